// `FakeNetworkPath`: while it lives, every monitor `makeNetworkMonitor()`
// makes follows this path instead of the machine's routes.
//
//   testing::FakeNetworkPath path(false);   // unsatisfied
//   ... code under test makes its monitors ...
//   path.set(true);                         // each started monitor hears it once
//
// Thread rule: `set` may be called from any thread; the monitors' handlers
// run on that thread, in `start()` for the first verdict. Ownership rule:
// one at a time; the destructor restores the production factory, and
// monitors made meanwhile may outlive it (they then hear nothing more).
#pragma once

#include <memory>

#include "platform/netmonitor/network_monitor.h"

namespace korvello::testing {

class FakeNetworkPath {
public:
  explicit FakeNetworkPath(bool satisfied);
  ~FakeNetworkPath();
  FakeNetworkPath(const FakeNetworkPath&) = delete;
  FakeNetworkPath& operator=(const FakeNetworkPath&) = delete;

  void set(bool satisfied);
  // Monitors made so far.
  int monitorCount() const;

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvello::testing
