/*
 * Runs one task per record at a time and lets a token decide whether that task may still act.
 * `beginOperation` spawns the task and files it under a fresh token; the task checks the token
 * before its body and removes its own entry afterwards. A deletion sets a tombstone first, then
 * cancels and awaits the task, so `isCurrent` turns false at once while the entry stays until the
 * task has ended. Reads and writes of both collections are reported to the registrar for
 * observers.
 */
#include "recording/session/internal/recording_finalization_coordinator.h"

#include <cassert>
#include <exception>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {

namespace {

const Logger& finalizationLog() {
  static const Logger log("com.korvello.Recording", "RecordingFinalizationCoordinator");
  return log;
}

}  // namespace

std::shared_ptr<RecordingFinalizationCoordinator> RecordingFinalizationCoordinator::make(
    std::shared_ptr<const RecordOperationAdmission> admission) {
  return std::make_shared<RecordingFinalizationCoordinator>(std::move(admission));
}

RecordingFinalizationCoordinator::RecordingFinalizationCoordinator(
    std::shared_ptr<const RecordOperationAdmission> admission)
    : admission_(std::move(admission)) {
  assert(admission_);
}

bool RecordingFinalizationCoordinator::beginOperation(Uuid recordID, Operation operation) {
  if (!admission_->canStartOperation()) return false;
  if (activeOperations_.contains(recordID)) return false;
  if (deletionTombstones_.contains(recordID)) return false;
  // The random id keeps two operations on the same record apart, so a token from an earlier one
  // compares unequal to the current one.
  OperationToken token{recordID, Uuid::random()};
  std::weak_ptr<RecordingFinalizationCoordinator> weak = weak_from_this();
  TaskHandle<void> task = spawn(TaskPriority::medium, MainActor::executor(),
                                [weak, token, operation = std::move(operation)]() -> Task<void> {
                                  {
                                    // Catches a deletion that came between the spawn and this
                                    // first run. The inner scope drops the strong reference before
                                    // the operation is awaited, so a long operation does not keep
                                    // the coordinator alive.
                                    auto self = weak.lock();
                                    if (!self || !self->isCurrent(token)) co_return;
                                  }
                                  try {
                                    co_await operation(token);
                                  } catch (...) {
                                    // The task produces nothing and cannot fail.
                                    if (!isCancellation(std::current_exception())) {
                                      // Rethrown only to reach the typed error and its text; a
                                      // cancellation is an expected end and is not logged.
                                      try {
                                        throw;
                                      } catch (const std::exception& error) {
                                        finalizationLog().error("Finalization of {} failed: {}", token.recordID.uuidString(),
                                                       error.what());
                                      }
                                    }
                                  }
                                  // Reached after success, a logged failure or a cancellation, but
                                  // not after the early return above, which leaves the entry for
                                  // `prepareForDeletion` to remove.
                                  if (auto self = weak.lock()) self->finishOperation(token);
                                });
  // The entry needs the task's handle, so it is filed after the spawn. The task's first check
  // looks for this entry and gives up without it, so the body must not run before this point.
  registrar_.withMutation(kActiveOperations,
                          [&] { activeOperations_.insert_or_assign(recordID, ActiveOperation{token, task}); });
  return true;
}

void RecordingFinalizationCoordinator::finishOperation(const OperationToken& token) {
  auto entry = activeOperations_.find(token.recordID);
  // A repeated call with the same token finds no entry and returns without notifying anyone.
  if (entry == activeOperations_.end() || !(entry->second.token == token)) return;
  registrar_.withMutation(kActiveOperations, [&] { activeOperations_.erase(entry); });
}

bool RecordingFinalizationCoordinator::isCurrent(const OperationToken& token) const {
  // Asks about the calling task, whichever it is, so the same token can be current in one task and
  // not in another that was cancelled.
  if (isTaskCancelled()) return false;
  if (deletionTombstones().contains(token.recordID)) return false;
  std::optional<OperationToken> active = activeOperationToken(token.recordID);
  return active && *active == token;
}

Task<void> RecordingFinalizationCoordinator::waitForActiveOperation(Uuid recordID) {
  auto entry = activeOperations_.find(recordID);
  if (entry == activeOperations_.end()) co_return;
  // The handle is copied because the operation erases its entry as it ends, which would leave
  // `entry` dangling across the wait.
  TaskHandle<void> task = entry->second.task;
  co_await task.value();
}

Task<void> RecordingFinalizationCoordinator::prepareForDeletion(Uuid recordID) {
  // Set before anything can suspend, so the running operation loses its currency and no new one
  // starts during the wait. It is set even when the record has no operation.
  registrar_.withMutation(kDeletionTombstones, [&] { deletionTombstones_.insert(recordID); });
  auto entry = activeOperations_.find(recordID);
  if (entry == activeOperations_.end()) co_return;
  // Token and handle are copied out, since the finishing task may erase the entry during the wait.
  OperationToken cancelled = entry->second.token;
  TaskHandle<void> task = entry->second.task;
  task.cancel();
  co_await task.value();
  // Removes the entry of a task that returned before its body; after a normal end the entry is
  // already gone and this does nothing.
  finishOperation(cancelled);
}

void RecordingFinalizationCoordinator::clearDeletionTombstone(const Uuid& recordID) {
  registrar_.withMutation(kDeletionTombstones, [&] { deletionTombstones_.erase(recordID); });
}

std::optional<RecordingSessionTerminalCompletion> RecordingFinalizationCoordinator::takeTerminalCompletion(
    RecordingSessionController& controller, const Uuid& recordID,
    const std::optional<RecordingRuntimeToken>& runtimeToken) {
  std::optional<RecordingSessionTerminalCompletion> completion = controller.terminalCompletion(recordID);
  if (!completion) return std::nullopt;
  if (runtimeToken && !(*runtimeToken == completion->runtimeToken)) return std::nullopt;
  // Passes the runtime of the completion just read, so an absent `runtimeToken` still removes
  // exactly that one.
  return controller.removeTerminalCompletion(recordID, completion->runtimeToken);
}

bool RecordingFinalizationCoordinator::hasAnyActiveOperation() const {
  registrar_.access(kActiveOperations);
  return !activeOperations_.empty();
}

bool RecordingFinalizationCoordinator::hasActiveOperation(const Uuid& recordID) const {
  registrar_.access(kActiveOperations);
  return activeOperations_.contains(recordID);
}

std::optional<RecordingFinalizationCoordinator::OperationToken> RecordingFinalizationCoordinator::activeOperationToken(
    const Uuid& recordID) const {
  registrar_.access(kActiveOperations);
  auto entry = activeOperations_.find(recordID);
  if (entry == activeOperations_.end()) return std::nullopt;
  return entry->second.token;
}

const std::set<Uuid>& RecordingFinalizationCoordinator::deletionTombstones() const {
  registrar_.access(kDeletionTombstones);
  return deletionTombstones_;
}

}  // namespace korvello
