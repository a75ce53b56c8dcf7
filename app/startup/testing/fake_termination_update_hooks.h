// Termination's update hooks for tests: they count the reservation changes
// and answer with their fields; without an answer the quit is refused, as
// without hooks.
//
// Main actor only (the test's main loop).
#pragma once

#include <optional>

#include "app/startup/app_termination_storage.h"

namespace korvello::testing {

class FakeTerminationUpdateHooks final : public TerminationUpdateHooks {
public:
  int reservationChanges = 0;
  bool pendingSkipCancellation = false;
  std::optional<bool> mayQuit;

  void reservationDidChange() override { ++reservationChanges; }
  bool hasPendingSkipCancellation() const override { return pendingSkipCancellation; }
  Task<bool> prepareForQuit() override { co_return mayQuit.value_or(false); }
};

}  // namespace korvello::testing
