/*
 * Keeps two separate maps: unsaved texts by record and field, and the newest exit-save chain of
 * each record. Draft changes are made on a copy and swapped in by one setter, so observers are
 * told only once the whole change is in place. A new exit-save chain first awaits the record's
 * previous one, then its own tasks, and finally takes its entry out. The waiting coroutines loop
 * until no entry is left, which also covers chains registered while they were suspended.
 */
#include "presentation/record_detail/record_failed_drafts.h"

#include "core/concurrency/main_actor.h"
#include "domain/settings/disk_full_outcome.h"

namespace korvello {

std::optional<RecordFailedDrafts::Draft> RecordFailedDrafts::draft(const Uuid& recordID, Field field) const {
  auto record = records_.find(recordID);
  if (record == records_.end()) return std::nullopt;
  auto entry = record->second.find(field);
  if (entry == record->second.end()) return std::nullopt;
  return entry->second;
}

void RecordFailedDrafts::setDraft(const Uuid& recordID, Field field, Draft draft) {
  Drafts next = records_;
  next[recordID][field] = std::move(draft);
  // Set before the swap, so an observer called by it already reads the failure as unacknowledged.
  failedSinceAcknowledged_ = true;
  setRecords(std::move(next));
}

void RecordFailedDrafts::removeDraft(const Uuid& recordID, Field field) {
  Drafts next = records_;
  auto record = next.find(recordID);
  if (record == next.end()) return;
  record->second.erase(field);
  // An empty inner map is dropped, so a record found in `records()` has at least one draft.
  if (record->second.empty()) next.erase(record);
  setRecords(std::move(next));
}

void RecordFailedDrafts::removeStaleSummaryDraft(const Uuid& recordID, std::int64_t revision) {
  const auto summary = draft(recordID, Field::summary);
  // A draft stored without a revision equals no number, so it counts as stale even against
  // revision 0.
  if (!summary || summary->generationRevision == revision) return;
  removeDraft(recordID, Field::summary);
}

void RecordFailedDrafts::discardDrafts(const Uuid& recordID) {
  Drafts next = records_;
  next.erase(recordID);
  setRecords(std::move(next));
}

std::string RecordFailedDrafts::failureMessage(const FailureDetail& detail, const AppStrings& strings) {
  // The disk-full text is complete in itself and returns without the "draftSaveFailure" prefix.
  if (std::holds_alternative<DiskFull>(detail.value)) return strings.diskFull(DiskFullOutcome::changesNotSaved);
  std::string text;
  if (const auto* message = std::get_if<std::string>(&detail.value)) {
    text = *message;
  } else {
    switch (std::get<RecordDirectoryFailureReason>(detail.value)) {
      case RecordDirectoryFailureReason::destinationOccupied:
        text = strings.text(StringKey::recordDirectoryDestinationOccupied);
        break;
      case RecordDirectoryFailureReason::validation:
        text = strings.text(StringKey::recordDirectoryValidationFailure);
        break;
      case RecordDirectoryFailureReason::rollback:
        text = strings.text(StringKey::recordDirectoryRollbackFailure);
        break;
      case RecordDirectoryFailureReason::save:
        text = strings.text(StringKey::recordDirectorySaveFailure);
        break;
    }
  }
  return strings.text(StringKey::draftSaveFailure) + " " + text;
}

void RecordFailedDrafts::registerExitSaves(const Uuid& recordID, std::vector<TaskHandle<void>> tasks) {
  MainActor::assertIsolated();
  if (tasks.empty()) return;
  std::optional<TaskHandle<void>> predecessor;
  if (auto current = savesOnExit_.find(recordID); current != savesOnExit_.end()) predecessor = current->second.task;
  // Tells this chain from a later one that may have replaced the map entry by the time it ends.
  const Uuid registration = Uuid::random();
  TaskHandle<void> chain = spawn(
      TaskPriority::medium, MainActor::executor(),
      [weak = weak_from_this(), predecessor, tasks = std::move(tasks), recordID, registration]() -> Task<void> {
        // The saves handle their own failures; a chain only waits.
        if (predecessor) {
          try {
            co_await predecessor->value();
          } catch (...) {
          }
        }
        for (const auto& task : tasks) {
          try {
            co_await task.value();
          } catch (...) {
          }
        }
        // Locked only after the waits, so a pending chain doesn't keep the store alive.
        auto self = weak.lock();
        if (!self) co_return;
        auto entry = self->savesOnExit_.find(recordID);
        // With a newer chain registered, the entry stays: erasing it would let waiters return
        // while that chain's saves still run.
        if (entry != self->savesOnExit_.end() && entry->second.id == registration) self->savesOnExit_.erase(entry);
      });
  savesOnExit_.insert_or_assign(recordID, ExitSave{registration, chain});
}

Task<void> RecordFailedDrafts::waitForExitSaves(Uuid recordID) {
  auto self = shared_from_this();
  for (;;) {
    auto entry = savesOnExit_.find(recordID);
    if (entry == savesOnExit_.end()) co_return;
    // The handle is copied because the entry may be erased or replaced during the wait; the next
    // pass looks it up afresh.
    TaskHandle<void> chain = entry->second.task;
    co_await chain.value();
  }
}

Task<void> RecordFailedDrafts::waitForAllExitSaves() {
  auto self = shared_from_this();
  while (!savesOnExit_.empty()) {
    TaskHandle<void> chain = savesOnExit_.begin()->second.task;
    co_await chain.value();
  }
}

void RecordFailedDrafts::setRecords(Drafts records) {
  // Every mutation is told, even one that changed nothing.
  records_ = std::move(records);
  notify();
}

void RecordFailedDrafts::notify() { observers_.notify(); }

}  // namespace korvello
