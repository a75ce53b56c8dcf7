/*
 * Runs the production monitor against real kernel routes, in a forked child with its own network
 * namespace. The child adds and removes a default route through loopback and waits for the
 * monitor's report after each step. Its exit code carries the outcome back to the parent, which
 * turns it into a pass, a skip or a failure.
 */
#include "platform/netmonitor/network_path_monitor.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvello {
namespace {

// Adds or removes the default IPv4 route through `lo` over rtnetlink.
bool changeDefaultRoute(bool add) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  // NLM_F_ACK makes the kernel answer on success too; NLM_F_EXCL makes adding fail if the route
  // already exists.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  request.route.rtm_family = AF_INET;
  request.route.rtm_table = RT_TABLE_MAIN;
  request.route.rtm_protocol = RTPROT_STATIC;
  request.route.rtm_scope = RT_SCOPE_LINK;
  request.route.rtm_type = RTN_UNICAST;
  int index = static_cast<int>(if_nametoindex("lo"));
  // The attribute starts right after the aligned header and route: 16 + 12 = 28 bytes. With its
  // own 4-byte header and 4-byte index the final length is 28 + 8 = 36.
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = RTA_OIF;
  attribute->rta_len = RTA_LENGTH(sizeof index);
  std::memcpy(RTA_DATA(attribute), &index, sizeof index);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  bool ok = ::send(fd, &request, request.header.nlmsg_len, 0) >= 0;
  char answer[1024];
  ssize_t received = ok ? ::recv(fd, answer, sizeof answer, 0) : -1;
  if (received > 0) {
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    // An acknowledgement is an NLMSG_ERROR message whose error is 0.
    ok = header->nlmsg_type == NLMSG_ERROR && static_cast<nlmsgerr*>(NLMSG_DATA(header))->error == 0;
  } else {
    ok = false;
  }
  ::close(fd);
  return ok;
}

// The kernel refuses a route through an interface that is down, and loopback starts down in a new
// namespace. The flags are read first so that setting IFF_UP keeps the others.
bool bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

// A child in a network namespace of its own, where no default route exists
// and the child may change routes. Exit codes: 0 passed, 77 not permitted
// here, anything else a failure.
int runInPrivateNetwork() {
  // The new user namespace grants the rights to change the new network. This must come before the
  // monitor starts, because a process with several threads cannot enter a new user namespace.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  if (!bringLoopbackUp()) return 77;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> reports;
  {
    ProductionNetworkPathMonitor monitor("netmonitor-test");
    monitor.start([&](bool satisfied) {
      std::lock_guard lock(mutex);
      reports.push_back(satisfied);
      changed.notify_all();
    });
    auto waitFor = [&](std::size_t count) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    };
    // Each report is awaited before the next change; otherwise the monitor could drain an add and
    // a removal together and see no difference.
    if (!waitFor(1)) return 10;
    if (!changeDefaultRoute(true)) return 11;
    if (!waitFor(2)) return 12;
    if (!changeDefaultRoute(false)) return 13;
    if (!waitFor(3)) return 14;
  }
  // The monitor's destructor has joined its thread by now, so `reports` is read without the lock.
  return reports == std::vector<bool>{false, true, false} ? 0 : 15;
}

TEST(NetworkPathMonitorTest, ReportsADefaultRouteComingAndGoing) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` keeps the child from running the exit handlers and flushing the output buffers it
  // inherited from the test process.
  if (child == 0) ::_exit(runInPrivateNetwork());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "this machine does not let an unprivileged process make a user and network namespace "
                    "(unshare -rn), which the test needs to change routes without touching the host's";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see the codes in runInPrivateNetwork)";
}

}  // namespace
}  // namespace korvello
