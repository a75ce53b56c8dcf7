// Fakes of what `ModelResourceSettings` uses: selections that answer from a
// table or hold every answer until the test gives it, and an installer whose
// streams, installation and readiness revision the test drives.
//
// Main actor only (the test's main loop).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/checked_continuation.h"
#include "presentation/model_resource_settings.h"

namespace korvello {

class FakeModelSelections final : public ModelResourceSelections {
public:
  using SelectionState = ModelResourceAvailability::SelectionState;
  struct Pending {
    std::string setID;
    CheckedContinuation<SelectionState> answer;
  };

  Task<SelectionState> selectionState(ModelResourceConfiguration configuration) const override;
  std::vector<std::string> installationResourceIDs(const ModelResourceConfiguration& configuration) const override;

  // By set identifier; an unlisted set answers an empty settled state.
  std::map<std::string, SelectionState> states;
  // While set, every evaluation waits in `pending` for the test's answer.
  bool holdAnswers = false;
  mutable std::vector<Pending> pending;
  mutable int evaluations = 0;
  // By set identifier; an unlisted set is one the catalog does not know.
  std::map<std::string, std::vector<std::string>> resourceIDs;
};

class FakeModelInstallation final : public ModelInstallationOperations {
public:
  Task<AsyncStream<ModelInstallationState>> stateUpdates() override;
  Task<AsyncStream<std::uint64_t>> readinessUpdates() override;
  Task<void> announceReadinessChange() override;
  Task<ModelInstallationResult> install(std::vector<std::string> resourceIDs) override;
  Task<ModelInstallationState> state() override;
  Task<void> cancel() override;

  // Sets the current state and sends it to the observer, if any.
  AsyncStreamYieldResult publish(ModelInstallationState state);
  AsyncStreamYieldResult publishRevision();
  // Ends the pending installation.
  void finishInstallation(ModelInstallationResult result = ModelInstallationResult::completed());

  ModelInstallationState current;
  std::uint64_t revision = 0;
  int announcements = 0;
  int cancellations = 0;
  std::vector<std::vector<std::string>> installations;
  std::optional<CheckedContinuation<ModelInstallationResult>> pendingInstallation;
  std::optional<AsyncStream<ModelInstallationState>::Continuation> stateObserver;
  std::optional<AsyncStream<std::uint64_t>::Continuation> readinessObserver;
};

}  // namespace korvello
