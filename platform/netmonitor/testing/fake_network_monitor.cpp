/*
 * Replaces the monitor factory with one whose monitors follow a state set by the test. The path,
 * the factory and the monitors share one `Shared` block, which holds the state, the registered
 * handlers and the lock held during every delivery. A monitor registers in `start` and leaves in
 * `cancel`.
 */
#include "platform/netmonitor/testing/fake_network_monitor.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace korvello::testing {

struct FakeNetworkPath::Shared {
  std::recursive_mutex mutex;  // handlers may make monitors
  NetworkPathState state;
  // Points into the monitors themselves, so each must unregister before it is destroyed.
  std::vector<NetworkMonitor::Handler*> handlers;
  int made = 0;
};

namespace {

class FakeNetworkMonitor final : public NetworkMonitor {
public:
  explicit FakeNetworkMonitor(std::shared_ptr<FakeNetworkPath::Shared> shared) : shared_(std::move(shared)) {}
  ~FakeNetworkMonitor() override { cancel(); }

  void start(Handler handler) override {
    std::lock_guard lock(shared_->mutex);
    handler_ = std::move(handler);
    shared_->handlers.push_back(&handler_);
    // Called under the lock, so no `set` from another thread can fall between registering and the
    // first verdict.
    handler_(shared_->state);
  }

  void cancel() override {
    std::lock_guard lock(shared_->mutex);
    // Removes nothing if the monitor never started or was already cancelled, so the destructor can
    // repeat it.
    std::erase(shared_->handlers, &handler_);
  }

private:
  std::shared_ptr<FakeNetworkPath::Shared> shared_;
  Handler handler_;
};

}  // namespace

FakeNetworkPath::FakeNetworkPath(bool satisfied) : shared_(std::make_shared<Shared>()) {
  shared_->state.satisfied = satisfied;
  // Captures the shared block rather than `this`, so the factory does not depend on the path
  // object's lifetime.
  setNetworkMonitorFactory([shared = shared_]() -> std::unique_ptr<NetworkMonitor> {
    {
      std::lock_guard lock(shared->mutex);
      ++shared->made;
    }
    return std::make_unique<FakeNetworkMonitor>(shared);
  });
}

FakeNetworkPath::~FakeNetworkPath() {
  setNetworkMonitorFactory({});
  std::lock_guard lock(shared_->mutex);
  shared_->handlers.clear();
}

void FakeNetworkPath::set(bool satisfied) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->state.satisfied == satisfied) return;
  shared_->state.satisfied = satisfied;
  for (NetworkMonitor::Handler* handler : shared_->handlers) (*handler)(shared_->state);
}

int FakeNetworkPath::monitorCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->made;
}

}  // namespace korvello::testing
