// `FakeNetworkPathMonitor`: a network path monitor that reports what the test
// says, on the test's thread.
#pragma once

#include <mutex>

#include "platform/netmonitor/network_path_monitor.h"

namespace korvello::testing {

class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
  explicit FakeNetworkPathMonitor(bool initiallySatisfied = true) : satisfied_(initiallySatisfied) {}

  // Reports the current state at once, as the real monitor does.
  void start(Handler handler) override;
  // Reports a new state to the handler, when started.
  void report(bool satisfied);
  int startCount() const;

private:
  mutable std::mutex mutex_;
  Handler handler_;  // guarded by mutex_
  bool satisfied_;   // guarded by mutex_
  int starts_ = 0;   // guarded by mutex_
};

}  // namespace korvello::testing
