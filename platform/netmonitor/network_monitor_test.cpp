#include "platform/netmonitor/network_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

// The verdicts a monitor reported, for a test thread to wait on.
class Verdicts {
public:
  void push(bool satisfied) {
    std::lock_guard lock(mutex_);
    all_.push_back(satisfied);
    pending_.push_back(satisfied);
    changed_.notify_all();
  }
  // The next verdict, or nullopt when none came in time.
  std::optional<bool> next(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !pending_.empty(); })) return std::nullopt;
    bool value = pending_.front();
    pending_.pop_front();
    return value;
  }
  std::vector<bool> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<bool> pending_;
  std::vector<bool> all_;
};

TEST(NetworkMonitorTest, TheFactoryHandsOutFakesThatFollowTheirPath) {
  Verdicts verdicts;
  {
    testing::FakeNetworkPath path(false);
    std::unique_ptr<NetworkMonitor> monitor = makeNetworkMonitor();
    monitor->start([&](const NetworkPathState& state) { verdicts.push(state.satisfied); });
    path.set(true);
    path.set(true);
    path.set(false);
    monitor->cancel();
    path.set(true);
    EXPECT_EQ(path.monitorCount(), 1);
  }
  EXPECT_EQ(verdicts.all(), (std::vector<bool>{false, true, false}));
}

void ip(const std::string& arguments) {
  std::string command = "ip " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs only in a network namespace of its own: its CTest entry starts it
// under `unshare -rn` with KORVELLO_NETWORK_NAMESPACE=1.
TEST(NetworkMonitorNamespaceTest, TheVerdictFollowsDefaultRoutesThroughCarryingLinks) {
  if (std::getenv("KORVELLO_NETWORK_NAMESPACE") == nullptr) GTEST_SKIP() << "needs a network namespace of its own";
  Verdicts verdicts;
  ProductionNetworkMonitor monitor;
  monitor.start([&](const NetworkPathState& state) {
    EXPECT_FALSE(state.isExpensive);
    EXPECT_FALSE(state.isConstrained);
    verdicts.push(state.satisfied);
  });
  EXPECT_EQ(verdicts.next(), false);

  ip("link add v0 type veth peer name v1");
  ip("link set v1 up");
  ip("link set v0 up");
  ip("addr add 10.9.0.1/24 dev v0");
  ip("route add default via 10.9.0.2 dev v0");
  EXPECT_EQ(verdicts.next(), true);

  ip("link set v1 down");  // v0 loses its carrier; its route turns "linkdown"
  EXPECT_EQ(verdicts.next(), false);
  ip("link set v1 up");
  EXPECT_EQ(verdicts.next(), true);
  ip("route del default");
  EXPECT_EQ(verdicts.next(), false);

  ip("-6 addr add fd00:9::1/64 dev v0 nodad");
  ip("-6 route add default via fd00:9::2 dev v0");
  EXPECT_EQ(verdicts.next(), true);
  ip("-6 route del default");
  EXPECT_EQ(verdicts.next(), false);

  ip("link set lo up");
  ip("route add default dev lo");
  EXPECT_FALSE(ProductionNetworkMonitor::currentPath().satisfied) << "a loopback never counts";
  // A change after the loopback's route proves its messages were read and
  // gave no report of their own.
  ip("route add default via 10.9.0.2 dev v0 metric 5");
  EXPECT_EQ(verdicts.next(), true);
  monitor.cancel();
  EXPECT_EQ(verdicts.all(), (std::vector<bool>{false, true, false, true, false, true, false, true}));
}

}  // namespace
}  // namespace korvello
