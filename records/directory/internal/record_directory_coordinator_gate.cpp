// The record operation gate and the folder command scope: the two frames in
// which the library changes. Lock order is the same in both: the
// folder-commands key first, record keys after it; the gate never waits for
// the folder-commands key while it holds a record key.
#include <exception>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/error.h"
#include "core/log.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/meeting_access_projecting.h"
#include "records/record.h"

namespace korvello {

using namespace record_directory_internal;
using Lease = RecordArtifactTransactionCoordinator::Lease;
using Key = RecordArtifactTransactionCoordinator::Key;

namespace {


std::vector<Uuid> participantIDs(const record_directory::FolderJournal& journal) {
  std::vector<Uuid> ids;
  for (const auto& participant : journal.participants) ids.push_back(participant.recordID);
  return ids;
}

bool journalNames(const record_directory::FolderJournal& journal,
                  const RecordDirectoryCoordinator::FolderCommandTargets& targets) {
  if (targets.everything || targets.folderIDs.contains(journal.folderID)) return true;
  for (const auto& participant : journal.participants) {
    if (targets.recordIDs.contains(participant.recordID)) return true;
    if (participant.oldFolderID && targets.folderIDs.contains(*participant.oldFolderID)) return true;
    if (participant.newFolderID && targets.folderIDs.contains(*participant.newFolderID)) return true;
  }
  return false;
}

bool isUnmatchedJournal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UnmatchedFolderJournalError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// How many keys a visit takes ahead: enough that the launch visits the
// transaction coordinator once for many records, few enough that a command
// arriving meanwhile waits for no more than a few milliseconds.
constexpr std::size_t kKeysTakenAhead = 31;

}  // namespace

std::vector<Uuid> RecordDirectoryCoordinator::upcomingRecords(DeferredFinish& deferred, const Uuid& recordID) {
  std::vector<Uuid> ahead;
  // The order lists each record once; the launch asks in that order.
  while (deferred.next < deferred.order.size() && deferred.order[deferred.next] != recordID) ++deferred.next;
  if (deferred.next == deferred.order.size()) return ahead;
  for (std::size_t i = deferred.next + 1; i < deferred.order.size() && ahead.size() < kKeysTakenAhead; ++i) {
    ahead.push_back(deferred.order[i]);
  }
  return ahead;
}

// Recovers one journal under a folder transaction over its participants. A
// journal whose store shows neither side is reported once per attempt: an
// error line naming the file and a validation failure on each participant,
// so the record detail shows why the record cannot be changed.
static Task<std::exception_ptr> recoverUnderTransaction(RecordDirectoryCoordinator& coordinator,
                                                        record_directory::FolderJournal journal) {
  const std::vector<Uuid> ids = participantIDs(journal);
  auto transaction = co_await coordinator.transactionCoordinator()->beginFolderTransaction(ids);
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  try {
    (void)coordinator.steps().recoverFolderOperation(journal);
  } catch (...) {
    error = std::current_exception();
  }
  co_await coordinator.transactionCoordinator()->finishFolderTransaction(std::move(transaction));
  co_await hopTo(MainActor::executor());
  if (error && isUnmatchedJournal(error)) {
    log().error("The folder journal {} matches neither the old nor the new state of the store; it was kept",
                coordinator.journalStore().folderJournalURL(journal.folderID).fileSystemPath());
    for (const auto& participant : journal.participants) coordinator.storeFailure(participant.recordID, error);
  }
  co_return error;
}

Task<void> RecordDirectoryCoordinator::settlePendingFolderJournals(FolderCommandTargets targets) {
  co_await hopTo(MainActor::executor());
  for (auto& journal : journalStore_->loadFolderJournals()) {
    const bool named = journalNames(journal, targets);
    std::exception_ptr error = co_await recoverUnderTransaction(*this, std::move(journal));
    if (!error) continue;
    // An unresolvable journal refuses only the commands on its own folder and
    // records; the rest of the library stays usable.
    if (isUnmatchedJournal(error) && !named) continue;
    std::rethrow_exception(error);
  }
}

Task<void> RecordDirectoryCoordinator::settlePendingFolderJournals(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  const auto transactions = transactionCoordinator_;
  Lease lease = co_await settlePendingFolderJournalsKeepingFolderCommands(recordID);
  co_await transactions->releaseFolderCommands(lease);
  co_await hopTo(MainActor::executor());
}

Task<Lease> RecordDirectoryCoordinator::settlePendingFolderJournalsKeepingFolderCommands(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  const auto transactions = transactionCoordinator_;
  Lease lease = co_await transactions->acquire(Key::folderCommands());
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  while (!error) {
    std::optional<record_directory::FolderJournal> journal;
    try {
      journal = journalStore_->pendingFolderJournal(recordID);
    } catch (...) {
      error = std::current_exception();
      break;
    }
    if (!journal) break;
    try {
      error = co_await recoverUnderTransaction(*this, std::move(*journal));
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    co_await transactions->releaseFolderCommands(lease);
    co_await hopTo(MainActor::executor());
    std::rethrow_exception(error);
  }
  co_return lease;
}

Task<Lease> RecordDirectoryCoordinator::beginRecordOperation(std::shared_ptr<Record> record) {
  return beginRecordOperation(std::move(record), nullptr);
}

void RecordDirectoryCoordinator::holdOperationsUntil(TaskHandle<void> work) {
  MainActor::assertIsolated();
  heldUntil_ = std::move(work);
}

Task<void> RecordDirectoryCoordinator::awaitHeldWork() {
  const TaskHandle<void> work = *heldUntil_;
  std::exception_ptr failure;
  try {
    co_await work.value();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // The first operation to go on reports it; a failed launch step must not
  // refuse every later operation.
  if (!heldUntil_) co_return;
  heldUntil_.reset();
  if (failure) log().error("Launch work on the records directory failed: {}", describe(failure));
}

std::vector<Lease> RecordDirectoryCoordinator::DeferredFinish::takeHeld() {
  std::vector<Lease> held = std::exchange(finished, {});
  for (const auto& [id, lease] : ahead) held.push_back(lease);
  ahead.clear();
  return held;
}

Task<void> RecordDirectoryCoordinator::finishDeferred(DeferredFinish& deferred) {
  co_await hopTo(MainActor::executor());
  std::vector<Lease> held = deferred.takeHeld();
  if (deferred.lease) held.push_back(*std::exchange(deferred.lease, std::nullopt));
  if (held.empty()) co_return;
  co_await transactionCoordinator_->releaseRecordTransactions(std::move(held));
  co_await hopTo(MainActor::executor());
  deferred.active.reset();
}

Task<void> RecordDirectoryCoordinator::giveBackAhead(DeferredFinish& deferred) {
  co_await hopTo(MainActor::executor());
  std::vector<Lease> held = deferred.takeHeld();
  if (held.empty()) co_return;
  co_await transactionCoordinator_->releaseRecordTransactions(std::move(held));
  co_await hopTo(MainActor::executor());
}

Task<Lease> RecordDirectoryCoordinator::beginRecordOperation(std::shared_ptr<Record> record, SettledLayout* layout,
                                                            DeferredFinish* deferred) {
  co_await hopTo(MainActor::executor());
  ActiveOperation active = beginOperation();
  if (heldUntil_) co_await awaitHeldWork();
  const auto transactions = transactionCoordinator_;
  Lease lease;
  Uuid id;
  // The launch reconciliation asks for a key of every record, whose folder
  // journals are almost never pending: its first pass takes and gives back
  // `folderCommands` and asks for the record's key in one visit, and only a
  // journal that the check below finds then costs the settling pass. No
  // folder operation can journal the record while its key is held, so the
  // check sees every journal that the settling pass would have found.
  bool behindFolderCommands = layout != nullptr;
  // That first pass takes the key without withdrawing the record from the
  // meeting-access catalog: most records have nothing to settle, and a
  // withdrawal and republication for each would rewrite a connected
  // library's whole catalog twice per record.
  bool withdrawn = true;
  for (;;) {
    id = record->id();
    if (behindFolderCommands) {
      behindFolderCommands = false;
      auto takenAhead = deferred ? deferred->ahead.find(id) : std::map<Uuid, Lease>::iterator();
      if (deferred && takenAhead != deferred->ahead.end()) {
        // Taken by an earlier visit: no visit now; the key before it goes
        // back with the next one, counted as active until then.
        lease = takenAhead->second;
        deferred->ahead.erase(takenAhead);
        if (deferred->lease) deferred->finished.push_back(*std::exchange(deferred->lease, std::nullopt));
        withdrawn = false;
      } else {
        std::vector<Lease> releasing;
        std::vector<Uuid> ahead;
        if (deferred) {
          releasing = deferred->takeHeld();
          if (deferred->lease) releasing.push_back(*std::exchange(deferred->lease, std::nullopt));
          ahead = upcomingRecords(*deferred, id);
        }
        std::exception_ptr failure;
        try {
          auto keys = co_await transactions->acquireRecordKeysBehindFolderCommands(id, std::move(ahead),
                                                                                   std::move(releasing));
          lease = keys.first;
          if (deferred) {
            for (const Lease& taken : keys.ahead) deferred->ahead.emplace(taken.key.recordID, taken);
          }
          withdrawn = false;
        } catch (...) {
          failure = std::current_exception();
        }
        co_await hopTo(MainActor::executor());
        // Given back in that visit, whatever became of the rest.
        if (deferred) deferred->active.reset();
        if (failure) std::rethrow_exception(failure);
      }
    } else {
      Lease folderCommands = co_await settlePendingFolderJournalsKeepingFolderCommands(id);
      // One visit gives `folderCommands` back and asks for the record's key.
      lease = co_await transactions->releaseFolderCommandsAndBeginRecordTransaction(folderCommands, id);
      withdrawn = true;
    }
    co_await hopTo(MainActor::executor());
    std::exception_ptr error;
    bool journaled = false;
    try {
      journaled = steps_->pendingFolderJournal(id).has_value();
    } catch (...) {
      error = std::current_exception();
    }
    if (!error && !journaled) break;
    // A folder journal names the record (one published while this task
    // waited for its key, or one the first pass did not settle): give the key
    // back before settling, so that the folder-commands key is never awaited
    // while a record key is held.
    if (deferred) co_await giveBackAhead(*deferred);
    if (withdrawn) {
      co_await transactions->finishRecordTransaction(lease);
    } else {
      co_await transactions->releaseRecordTransaction(lease);
    }
    co_await hopTo(MainActor::executor());
    if (error) std::rethrow_exception(error);
  }

  std::exception_ptr error;
  try {
    if (!withdrawn) {
      // Nothing but leftovers of interrupted writes to clear, which no
      // reader of the catalog looks at: the record stays published, and its
      // key goes back untouched.
      if (placementSteps_->isSettled(*record)) {
        placementSteps_->removeInterruptedWriteLeftovers(*record);
        *layout = SettledLayout::untouched;
      } else {
        // A record whose files change is the only one whose key is held.
        if (deferred) co_await giveBackAhead(*deferred);
        co_await transactions->withdrawRecord(lease);
        withdrawn = true;
      }
      co_await hopTo(MainActor::executor());
    }
    if (withdrawn) {
      const SettledLayout settled = co_await placementSteps_->settleRecord(record);
      if (layout) *layout = settled;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // A failed withdrawal gave the key back already.
    if (withdrawn) co_await transactions->finishRecordTransaction(lease);
    co_await hopTo(MainActor::executor());
    std::rethrow_exception(error);
  }
  if (const auto& projection = transactions->meetingAccess()) {
    std::set<Uuid> failed = projection->failedTransitions();
    if (failed.erase(id) > 0) projection->setFailedTransitions(std::move(failed));
  }
  co_return lease;
}

Task<void> RecordDirectoryCoordinator::runFolderCommand(FolderCommandTargets targets, FolderCommandBody body) {
  return runFolderCommand(std::move(targets), FolderCommandResumption(), std::move(body));
}

Task<void> RecordDirectoryCoordinator::runFolderCommand(FolderCommandTargets targets, FolderCommandResumption resume,
                                                        FolderCommandBody body) {
  co_await hopTo(MainActor::executor());
  ActiveOperation active = beginOperation();
  if (heldUntil_) co_await awaitHeldWork();
  const auto transactions = transactionCoordinator_;
  Lease lease = co_await transactions->acquire(Key::folderCommands());
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  try {
    bool finished = false;
    if (resume) {
      finished = co_await resume();
      co_await hopTo(MainActor::executor());
    }
    if (!finished) {
      co_await settlePendingFolderJournals(std::move(targets));
      co_await body();
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await transactions->releaseFolderCommands(lease);
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

}  // namespace korvello
