// `RecordingFinalizationCoordinator`: at most one finalization operation per
// record, each fenced by a token that it checks before every lasting step,
// and the deletion tombstones on which no operation starts or goes on.
//
// Main actor only; no locks. Ownership rule: made once by the composition
// root and shared; the operations' tasks hold it weakly.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "records/directory/record_directory_ports.h"
#include "recording/session/recording_finalizations.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordingSessionController;

class RecordingFinalizationCoordinator final : public RecordingFinalizationActivity,
                                               public std::enable_shared_from_this<RecordingFinalizationCoordinator> {
public:
  struct OperationToken {
    Uuid recordID;
    Uuid id;
    bool operator==(const OperationToken&) const = default;
  };
  // Runs on the main actor; its errors are logged and dropped.
  using Operation = std::function<Task<void>(OperationToken)>;

  enum Property : std::size_t { kActiveOperations, kDeletionTombstones };

  // `admission`: whether the application still takes new work; never null.
  static std::shared_ptr<RecordingFinalizationCoordinator> make(
      std::shared_ptr<const RecordOperationAdmission> admission);

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // False while new work is refused, while the record has an operation or a
  // tombstone; otherwise starts `operation` in a task of its own.
  bool beginOperation(Uuid recordID, Operation operation);
  // False in a cancelled task, for a record with a tombstone, and for a
  // token that is not the record's active one.
  bool isCurrent(const OperationToken& token) const;
  // Ends when the record's active operation (if any) has ended; cancels nothing.
  Task<void> waitForActiveOperation(Uuid recordID);
  // Tombstones the record, then cancels and awaits its operation.
  Task<void> prepareForDeletion(Uuid recordID);
  // For a deletion that did not go through.
  void clearDeletionTombstone(const Uuid& recordID);
  // The record's terminal completion when `runtimeToken` is absent or names
  // its runtime; a completion of another runtime stays stored.
  std::optional<RecordingSessionTerminalCompletion> takeTerminalCompletion(
      RecordingSessionController& controller, const Uuid& recordID,
      const std::optional<RecordingRuntimeToken>& runtimeToken);

  // Observed reads.
  bool hasActiveOperation(const Uuid& recordID) const;
  // Whether any record's operation runs now.
  bool hasAnyActiveOperation() const override;
  std::optional<OperationToken> activeOperationToken(const Uuid& recordID) const;
  const std::set<Uuid>& deletionTombstones() const;

  // Removes the record's entry while it still holds `token`: an operation
  // never removes a newer one's. Called by the operation's task.
  void finishOperation(const OperationToken& token);

  explicit RecordingFinalizationCoordinator(std::shared_ptr<const RecordOperationAdmission> admission);

private:
  struct ActiveOperation {
    OperationToken token;
    TaskHandle<void> task;
  };

  std::shared_ptr<const RecordOperationAdmission> admission_;
  mutable store::ObservationRegistrar registrar_;
  std::map<Uuid, ActiveOperation> activeOperations_;  // observed
  std::set<Uuid> deletionTombstones_;                 // observed
};

}  // namespace korvello
