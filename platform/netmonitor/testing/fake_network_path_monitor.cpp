/*
 * Keeps a handler and a satisfied flag under a mutex, and calls the handler on the caller's own
 * thread.
 */
#include "platform/netmonitor/testing/fake_network_path_monitor.h"

namespace korvello::testing {

void FakeNetworkPathMonitor::start(Handler handler) {
  bool satisfied = false;
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    ++starts_;
    satisfied = satisfied_;
  }
  handler(satisfied);
}

void FakeNetworkPathMonitor::report(bool satisfied) {
  // Copied out so that it runs unlocked and may call back into this object.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    satisfied_ = satisfied;
    handler = handler_;
  }
  if (handler) handler(satisfied);
}

int FakeNetworkPathMonitor::startCount() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace korvello::testing
