/*
 * Carries out folder and record commands against the window's state, the model context and the
 * directory coordinator. Commands that need to wait spawn a coroutine that owns this object, hops
 * to the main actor, awaits the coordinator and hops back before touching window state or showing
 * an alert. A deletion first claims its record ids in the window's state, then has the services
 * let go of each record, calls the coordinator with a last-moment check, and finally lifts the
 * claim and the service marks. The window state is held weakly by the object and strongly by a
 * running deletion.
 */
#include "presentation/window_library_operations.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/log.h"
#include "platform/store/model_context.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_failed_drafts.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "recording/session/recording_commands.h"
#include "records/directory/record_library_coordinating.h"
#include "records/files/record_document_sync.h"
#include "records/folders/record_folder_actions.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "transcription/queue/record_job_deletion.h"

namespace korvello {
namespace {

// Function-local static, so the logger is built on first use and shared by the later calls.
const Logger& libraryOperationsLog() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

// Rethrows the stored exception to reach its dynamic type: `typeid` on a reference to a
// polymorphic base gives the most derived class, so a `std::runtime_error` is reported as that and
// not as `std::exception`. Something thrown that does not derive from `std::exception` gives
// "unknown".
std::string libraryOperationsTypeName(const std::exception_ptr& error) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = &typeid(e);
  } catch (...) {
    return "unknown";
  }
  int status = 0;
  // The demangler returns a buffer from `malloc` that the caller owns, so the text is copied into
  // a `std::string` before the `free`. When demangling fails the mangled name is used, and freeing
  // the null pointer then does nothing.
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type->name();
  std::free(name);
  return text;
}

// A record held by a shared pointer can outlive its row in the store, so both the context and the
// deleted flag are checked before it is selected or accepted for deletion.
bool libraryOperationsIsStored(const Record& record) {
  return record.modelContext() != nullptr && !record.isDeleted();
}

// Tests an exception for type `E`, or a class derived from it, by rethrowing it; other types give
// null. The returned pointer refers to the exception object itself, so use it only while the
// caller still holds the `exception_ptr`.
template <class E>
const E* libraryOperationsErrorAs(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return &e;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

WindowLibraryOperations::WindowLibraryOperations(WindowLibraryServices services) : services_(std::move(services)) {
  const WindowLibraryServices& s = services_;
  // Checked once here because the methods below dereference the services without testing them.
  // Only `none()` gets round this check, through the private default constructor.
  if (!s.modelContext || !s.coordinator || !s.recording || !s.jobs || !s.documents || !s.newWork || !s.saving ||
      !s.diagnostics || !s.titles || !s.summaries) {
    throw std::invalid_argument("the window's library operations need every service");
  }
}

std::shared_ptr<WindowLibraryOperations> WindowLibraryOperations::none() {
  // Uses `new` directly because the default constructor is private and `std::make_shared` could
  // not call it.
  std::shared_ptr<WindowLibraryOperations> operations(new WindowLibraryOperations());
  operations->isOffered_ = false;
  return operations;
}

// ---- Folder commands ------------------------------------------------------------------

void WindowLibraryOperations::openNameSheet(RecordFolderNameRequest request) {
  // The state is held weakly, so before attachment or after the window is gone the request is
  // dropped here.
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  state->library().setRecordFolderNameSheetPresented(true);
  state->library().setRecordFolderNameRequest(request);
}

// The request's fields are a fresh id, the parent folder, the record to move and the folder to
// move. With all but the id empty, a plain top-level folder is asked for.
void WindowLibraryOperations::requestRootFolder() { openNameSheet({Uuid::random(), {}, {}, {}}); }

void WindowLibraryOperations::requestFolderForRecord(const Uuid& recordID) {
  openNameSheet({Uuid::random(), {}, recordID, {}});
}

// The folder passed here is the one to be moved: `createFolder` makes the new folder first and
// then moves this one into it.
void WindowLibraryOperations::requestDestinationFolder(const Uuid& folderID) {
  openNameSheet({Uuid::random(), {}, {}, folderID});
}

void WindowLibraryOperations::requestSubfolder(const Uuid& parentID) {
  openNameSheet({Uuid::random(), parentID, {}, {}});
}

void WindowLibraryOperations::requestFolderDeletion(std::shared_ptr<RecordFolder> folder) {
  if (std::shared_ptr<ContentViewState> state = state_.lock()) state->library().setDeletingFolder(std::move(folder));
}

std::optional<std::string> WindowLibraryOperations::parentPath(const RecordFolderNameRequest& request) const {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!request.parentID || !state) return std::nullopt;
  try {
    RecordFolderTree tree(state->environment().library.folders());
    // The sheet may still name a parent that has since left the library, so membership is tested
    // before the path is asked for.
    if (!tree.foldersByID.contains(*request.parentID)) return std::nullopt;
    std::string path;
    for (const auto& folder : tree.folderPath(*request.parentID)) {
      // The separator goes before each name except the first, so folders A, B and C give "A / B /
      // C" with nothing trailing.
      if (!path.empty()) path += " / ";
      path += folder->name();
    }
    return path;
  } catch (const RecordFolderTreeError&) {
    return std::nullopt;
  }
}

void WindowLibraryOperations::setFolderExpanded(const Uuid& folderID, bool isExpanded) {
  // While new work is not allowed, the refusal is presented as a cancellation error.
  // `presentFolderError` singles out only an invalid name, so this appears as the persistence
  // alert.
  if (!services_.newWork->allowsNewWork()) {
    presentFolderError(std::make_exception_ptr(CancellationError()));
    return;
  }
  std::shared_ptr<RecordFolder> folder;
  try {
    folder = RecordFolderActions::fetchFolder(folderID, *services_.modelContext);
  } catch (...) {
    presentFolderError(std::current_exception());
    return;
  }
  // Nothing to change means no save, and so no chance of a save error for a repeated request.
  if (folder->isExpanded() == isExpanded) return;
  const bool old = folder->isExpanded();
  // The model is changed before the save, and the old value is put back if the save throws.
  // Otherwise the sidebar's folder would keep a state that was never stored.
  folder->setIsExpanded(isExpanded);
  try {
    services_.saving->save();
  } catch (...) {
    folder->setIsExpanded(old);
    presentFolderError(std::current_exception());
  }
}

bool WindowLibraryOperations::moveRecord(const Uuid& recordID, std::optional<Uuid> folderID) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  // The selection is read now, at the time of the command, because the task may run after the user
  // has selected something else.
  std::optional<Uuid> selected;
  if (state && state->selection().current()) selected = state->selection().current()->recordID;
  (void)spawn([self = shared_from_this(), recordID, folderID, selected] {
    return runRecordMove(self, recordID, folderID, selected);
  });
  // True means only that the task was started. A move that fails later is reported through
  // `presentFolderError`.
  return true;
}

void WindowLibraryOperations::moveFolder(const Uuid& folderID, std::optional<Uuid> parentID,
                                         RecordFolderPlacement placement) {
  (void)spawn([self = shared_from_this(), folderID, parentID, placement] {
    return runFolderMove(self, folderID, parentID, placement);
  });
}

// Static, with the object passed as a parameter: the coroutine frame keeps its own copy of `self`,
// so the object stays alive across the awaits even after the spawning lambda is gone.
Task<void> WindowLibraryOperations::runRecordMove(std::shared_ptr<WindowLibraryOperations> self, Uuid recordID,
                                                  std::optional<Uuid> folderID, std::optional<Uuid> selectedRecordID) {
  co_await hopTo(MainActor::executor());
  // An empty selection never equals an id, so with nothing selected this is false.
  const bool isSelected = selectedRecordID == recordID;
  // C++ does not allow `co_await` inside a catch handler, so the error is stored and handled after
  // the hop back to the main actor. The other coroutines here use the same pattern.
  std::exception_ptr failure;
  try {
    co_await RecordFolderActions{*self->services_.modelContext, *self->services_.coordinator}.move(recordID, folderID,
                                                                                                   isSelected);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (failure) self->presentFolderError(failure);
}

Task<void> WindowLibraryOperations::runFolderMove(std::shared_ptr<WindowLibraryOperations> self, Uuid folderID,
                                                  std::optional<Uuid> parentID, RecordFolderPlacement placement) {
  co_await hopTo(MainActor::executor());
  std::exception_ptr failure;
  // The fetches are there for their exceptions: if the folder, the new parent or the sibling
  // cannot be fetched, the coordinator is never called. An empty parent is passed on as it is.
  try {
    store::ModelContext& context = *self->services_.modelContext;
    (void)RecordFolderActions::fetchFolder(folderID, context);
    if (parentID) (void)RecordFolderActions::fetchFolder(*parentID, context);
    if (placement.siblingID()) (void)RecordFolderActions::fetchFolder(*placement.siblingID(), context);
    co_await self->services_.coordinator->moveFolderInSection(folderID, parentID, placement, context);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) co_return;
  // Shown at once, whatever the name sheet shows.
  self->presentFolderMoveError(failure, false);
  if (std::shared_ptr<ContentViewState> state = self->state_.lock()) {
    // `presentFolderMoveError` leaves the error pending while the name sheet is up. This moves
    // such a leftover into the shown error; if it was already shown, nothing is pending and the
    // step does nothing.
    if (auto pending = state->library().pendingRecordFolderError()) {
      state->library().setPendingRecordFolderError(std::nullopt);
      state->library().setRecordFolderError(pending);
    }
  }
}

Task<void> WindowLibraryOperations::createFolder(std::string name, RecordFolderNameRequest request) {
  // A member coroutine's frame holds only a raw `this`, so this local keeps the object alive until
  // the coroutine ends.
  std::shared_ptr<WindowLibraryOperations> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  store::ModelContext& context = *services_.modelContext;
  std::shared_ptr<RecordFolder> created =
      co_await RecordFolderActions{context, *services_.coordinator}.createFolder(std::move(name), request.parentID,
                                                                                 request.movingRecordID);
  co_await hopTo(MainActor::executor());
  // Reached only when the folder was created, since a failure above leaves the coroutine as an
  // exception. Without a folder to move, the work is finished.
  if (!request.movingFolderID) co_return;
  // The requesting folder goes into the new one as a second folder command.
  std::exception_ptr failure;
  try {
    (void)RecordFolderActions::fetchFolder(*request.movingFolderID, context);
    (void)RecordFolderActions::fetchFolder(created->id(), context);
    co_await services_.coordinator->moveFolderInSection(*request.movingFolderID, created->id(),
                                                        RecordFolderPlacement::atEnd(), context);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // True records that the new folder exists although the move into it failed, so the alert can
  // tell this from a plain failed move.
  if (failure) presentFolderMoveError(failure, true);
}

void WindowLibraryOperations::folderNameSheetDismissed() {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  // The sheet is marked closed before the waiting error is taken over, so a move error that
  // arrives later is shown directly instead of being left pending.
  state->library().setRecordFolderNameSheetPresented(false);
  if (auto pending = state->library().pendingRecordFolderError()) {
    state->library().setPendingRecordFolderError(std::nullopt);
    state->library().setRecordFolderError(pending);
  }
}

void WindowLibraryOperations::presentFolderError(const std::exception_ptr& error) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  using Case = RecordFolderErrorPresentation::Case;
  // A null result covers the errors of other types, which then fall to the persistence case
  // together with the remaining folder action errors.
  const auto* actions = libraryOperationsErrorAs<RecordFolderActionsError>(error);
  const bool invalidName = actions != nullptr && actions->errorCase() == RecordFolderActionsError::Case::invalidName;
  state->library().setRecordFolderError(
      RecordFolderErrorPresentation{invalidName ? Case::invalidName : Case::persistence});
}

void WindowLibraryOperations::presentFolderMoveError(const std::exception_ptr& error, bool didCreateDestination) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  using Case = RecordFolderErrorPresentation::Case;
  // The default for any error that is not one of the two coordinator cases below, including a
  // failed folder fetch or a cancellation.
  Case presented = Case::movePartialFailure;
  if (const auto* directory = libraryOperationsErrorAs<RecordDirectoryCoordinatorError>(error)) {
    if (directory->errorCase() == RecordDirectoryCoordinatorError::Case::rollbackFailed) {
      presented = Case::moveRollbackFailure;
    } else if (directory->errorCase() == RecordDirectoryCoordinatorError::Case::committedFolderMoveNeedsRecovery) {
      presented = Case::moveCommittedNeedsRecovery;
    }
  }
  // The error is stored as pending first. With the name sheet up it stays there until
  // `folderNameSheetDismissed` takes it; without the sheet it is moved to the shown error right
  // away.
  state->library().setPendingRecordFolderError(RecordFolderErrorPresentation{presented, didCreateDestination});
  if (state->library().isRecordFolderNameSheetPresented()) return;
  if (auto pending = state->library().pendingRecordFolderError()) {
    state->library().setPendingRecordFolderError(std::nullopt);
    state->library().setRecordFolderError(pending);
  }
}

// ---- Record deletion ----------------------------------------------------------------------

void WindowLibraryOperations::deletePendingRecords(std::vector<PendingRecordDeletion> deletions) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  // A snapshot of the listed records by id, taken before the task starts, so the task does not
  // depend on what the query lists later. `emplace` keeps the first entry if an id occurs twice.
  std::map<Uuid, std::shared_ptr<Record>> recordsByID;
  for (const auto& record : state->environment().library.records()) recordsByID.emplace(record->id(), record);
  // The task holds the window's state: it runs to its end after the window closed.
  (void)spawn([self = shared_from_this(), state, deletions = std::move(deletions),
               recordsByID = std::move(recordsByID)]() mutable {
    return self->runRecordDeletions(state, std::move(deletions), std::move(recordsByID));
  });
}

// Not a coroutine itself, so the weak state is locked during the call and handed on as a strong
// reference. Locking inside the coroutine could come too late if the window closed first.
Task<void> WindowLibraryOperations::deleteRecords(std::vector<PendingRecordDeletion> deletions,
                                                  std::map<Uuid, std::shared_ptr<Record>> recordsByID) {
  return runRecordDeletions(state_.lock(), std::move(deletions), std::move(recordsByID));
}

Task<void> WindowLibraryOperations::runRecordDeletions(StateHold state, std::vector<PendingRecordDeletion> deletions,
                                                       std::map<Uuid, std::shared_ptr<Record>> recordsByID) {
  std::shared_ptr<WindowLibraryOperations> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  // The result of each deletion is ignored on purpose of the loop: one that is refused or fails
  // does not stop the next, and failures set their own alert.
  for (const PendingRecordDeletion& deletion : deletions) {
    auto found = recordsByID.find(deletion.id);
    if (found == recordsByID.end()) continue;
    (void)co_await runRecordDeletion(state, found->second, deletion.expectedFolderID);
  }
}

Task<bool> WindowLibraryOperations::deleteRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID) {
  return runRecordDeletion(state_.lock(), std::move(record), expectedFolderID);
}

// Holds no reference to this object itself; both callers keep a `self` across the await. The order
// matters: the document writes are synchronized last, after the recording, jobs and summary
// generation have been told to stop. Each hop returns to the main actor before the next service is
// used.
Task<void> WindowLibraryOperations::letGoOf(Uuid id) {
  // The recording has let go before the job queue and the directory act.
  co_await services_.recording->letGoOf(id);
  co_await hopTo(MainActor::executor());
  co_await services_.jobs->beginRecordDeletion(id);
  // Only the cancelling is skipped when no summaries are offered; `discardState` is still called
  // after a deletion.
  if (services_.summaries->isOffered()) {
    co_await services_.summaries->cancelGeneration(id);
    co_await hopTo(MainActor::executor());
  }
  co_await services_.documents->synchronizeNow(id);
  co_await hopTo(MainActor::executor());
}

// Refusals come first and leave no marks behind. After the claim succeeds, each of the three
// return paths ends with `endRecordDeletion`. The result tells whether the record is gone, not
// whether everything went without an error.
Task<bool> WindowLibraryOperations::runRecordDeletion(StateHold state, std::shared_ptr<Record> record,
                                                      std::optional<Uuid> expectedFolderID) {
  std::shared_ptr<WindowLibraryOperations> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  if (!state) co_return false;
  const Uuid id = record->id();
  // The record being recorded now is refused before the claim, so there is nothing to undo.
  if (state->recording().activeRecording() && state->recording().activeRecording()->id == id) co_return false;
  // The claim set is shared with folder deletions, so a record whose claim is refused is left
  // alone here and its title marks stay untouched.
  if (!state->library().claimRecordDeletions({id})) co_return false;
  services_.titles->prepareForDeletion(id);
  // Remembered before the selection is cleared, because the later steps need it either to select
  // another record or to restore this one. Clearing it first means the window no longer shows the
  // record while the services let go of it.
  const bool wasSelected = state->selection().current() && state->selection().current()->recordID == id;
  if (wasSelected) state->selection().setCurrent(std::nullopt);

  co_await letGoOf(id);

  store::ModelContext* context = services_.modelContext;
  // Handed to the coordinator to check the record again, since the awaits before this give the
  // user time to move it or start recording. It captures the state weakly and the expected folder
  // by value.
  RecordLibraryCoordinating::RecordStillDeletable isUnchanged = [weak = state_, id, context,
                                                                  expectedFolderID](const Record& found) {
    std::shared_ptr<ContentViewState> current = weak.lock();
    if (current && current->recording().activeRecording() && current->recording().activeRecording()->id == id) {
      return false;
    }
    if (found.modelContext() != context || found.isDeleted()) return false;
    std::shared_ptr<RecordFolder> folder = found.folder();
    std::optional<Uuid> folderID = folder ? std::optional<Uuid>(folder->id()) : std::nullopt;
    // Both sides are optional, so "no folder" is compared too: a record expected at top level that
    // now sits in folder F gives false, and one still without a folder gives true.
    return folderID == expectedFolderID;
  };
  std::exception_ptr failure;
  try {
    co_await services_.coordinator->deleteRecord(record, expectedFolderID, *context, std::move(isUnchanged));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) {
    // Clean-up and the new selection come before the marks are lifted, so the record stays claimed
    // until the window has moved off it.
    settleDeletedRecord(id, wasSelected);
    endRecordDeletion(id);
    co_return true;
  }
  libraryOperationsLog().error("Failed to delete record: {}", libraryOperationsTypeName(failure));
  const auto* deletion = libraryOperationsErrorAs<RecordDeletionFailure>(failure);
  // The metadata step failed but the record is already deleted. This counts as a deletion: the
  // alert says so, the selection moves on and the result is true.
  if (deletion != nullptr && deletion->errorCase() == RecordDeletionFailure::Case::metadata &&
      deletion->recordDeleted()) {
    state->library().setRecordDeletionError(
        RecordDeletionErrorPresentation{RecordDeletionErrorPresentation::AfterCommit{}});
    settleDeletedRecord(id, wasSelected);
    endRecordDeletion(id);
    co_return true;
  }
  // False for any other kind of error, so the alert mentions the trash only when the failure
  // itself confirms the files are there.
  const bool inTrash = deletion != nullptr && deletion->errorCase() == RecordDeletionFailure::Case::metadata &&
                       deletion->filesConfirmedInTrash();
  state->library().setRecordDeletionError(
      RecordDeletionErrorPresentation{RecordDeletionErrorPresentation::BeforeCommit{inTrash}});
  // The selection is restored only if nothing else was selected in the meantime and the record is
  // still stored.
  if (wasSelected && !state->selection().current() && libraryOperationsIsStored(*record)) {
    state->selection().setCurrent(SidebarDestination{id});
  }
  endRecordDeletion(id);
  co_return false;
}

void WindowLibraryOperations::discardFailedDrafts(const Uuid& recordID) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  if (const auto& drafts = state->environment().recordDetailDrafts.failedDrafts()) drafts->discardDrafts(recordID);
}

void WindowLibraryOperations::selectNewestRemaining(const std::set<Uuid>& gone) {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return;
  std::optional<SidebarDestination> next;
  // Takes the first match in the query's order. If every listed record is gone or no longer
  // stored, `next` stays empty and the selection is cleared.
  for (const auto& candidate : state->environment().library.records()) {
    if (gone.contains(candidate->id()) || !libraryOperationsIsStored(*candidate)) continue;
    next = SidebarDestination{candidate->id()};
    break;
  }
  state->selection().setCurrent(next);
}

void WindowLibraryOperations::settleDeletedRecord(const Uuid& recordID, bool wasSelected) {
  services_.summaries->discardState(recordID);
  discardFailedDrafts(recordID);
  std::shared_ptr<ContentViewState> state = state_.lock();
  // A selection made while the deletion ran is kept; only an empty one is filled.
  if (state && wasSelected && !state->selection().current()) selectNewestRemaining({recordID});
}

// The counterpart of the claim, `prepareForDeletion` and `letGoOf`. If the window's state is gone
// only the claim step is skipped, and the titles, jobs and recording still have their marks
// lifted.
void WindowLibraryOperations::endRecordDeletion(const Uuid& recordID) {
  if (std::shared_ptr<ContentViewState> state = state_.lock()) state->library().finishRecordDeletions({recordID});
  services_.titles->deletionDidFinish(recordID);
  services_.jobs->endRecordDeletion(recordID);
  services_.recording->deletionEnded(recordID);
}

// ---- Folder deletion ----------------------------------------------------------------------

std::vector<std::shared_ptr<Record>> WindowLibraryOperations::recordsInFolderBranch(const Uuid& folderID) const {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state) return {};
  const LibraryQueries& library = state->environment().library;
  // The ids are collected in a set first, so each record below needs just one lookup of its
  // folder.
  std::set<Uuid> branch;
  try {
    RecordFolderTree tree(library.folders());
    if (!tree.foldersByID.contains(folderID)) return {};
    for (const Uuid& id : tree.descendantIDs(folderID)) branch.insert(id);
  } catch (const RecordFolderTreeError&) {
    return {};
  }
  std::vector<std::shared_ptr<Record>> records;
  for (const auto& record : library.records()) {
    std::shared_ptr<RecordFolder> folder = record->folder();
    // Records without a folder belong to no branch and are passed over.
    if (folder && branch.contains(folder->id())) records.push_back(record);
  }
  return records;
}

bool WindowLibraryOperations::branchHoldsActiveRecording(const Uuid& folderID) const {
  std::shared_ptr<ContentViewState> state = state_.lock();
  if (!state || !state->recording().activeRecording()) return false;
  for (const auto& record : recordsInFolderBranch(folderID)) {
    if (record->id() == state->recording().activeRecording()->id) return true;
  }
  return false;
}

Task<RecordFolderDeletionResult> WindowLibraryOperations::deleteFolderBranch(std::shared_ptr<RecordFolder> folder) {
  return runFolderDeletion(state_.lock(), std::move(folder));
}

// Treats the branch as one unit: a claim for all its records, one coordinator call and one result.
// The records are fixed at the start, and any difference found later makes the check below refuse
// the deletion.
Task<RecordFolderDeletionResult> WindowLibraryOperations::runFolderDeletion(StateHold state,
                                                                            std::shared_ptr<RecordFolder> folder) {
  std::shared_ptr<WindowLibraryOperations> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  const Uuid folderID = folder->id();
  const std::vector<std::shared_ptr<Record>> branch = recordsInFolderBranch(folderID);
  std::set<Uuid> ids;
  for (const auto& record : branch) ids.insert(record->id());
  const std::size_t n = branch.size();
  // The answer for a branch that cannot be deleted as it was confirmed. For three records it holds
  // no deleted ids, a count of 3 and the `branchChanged` failure.
  RecordFolderDeletionResult refused{{}, n, RecordFolderDeletionResult::Failure{RecordFolderDeletionResult::Failure::Case::branchChanged}};
  if (!state) co_return refused;
  if (state->recording().activeRecording() && ids.contains(state->recording().activeRecording()->id)) co_return refused;
  // The ids are claimed in one call, so a refusal ends the deletion before any title is marked or
  // any service is asked to let go.
  if (!state->library().claimRecordDeletions(ids)) co_return refused;
  for (const Uuid& id : ids) services_.titles->prepareForDeletion(id);

  // One record after the other, each going through the full sequence before the next begins.
  for (const auto& record : branch) co_await letGoOf(record->id());

  std::optional<RecordFolderDeletionResult> outcome;
  RecordLibraryCoordinating::RecordsStillDeletable branchIsUnchanged =
      [weak = state_, ids](const std::vector<std::shared_ptr<Record>>& found) {
        std::shared_ptr<ContentViewState> current = weak.lock();
        if (current && current->recording().activeRecording() &&
            ids.contains(current->recording().activeRecording()->id)) {
          return false;
        }
        std::set<Uuid> foundIDs;
        for (const auto& record : found) foundIDs.insert(record->id());
        // Compares whole sets, so a record that was added counts as much as one that left: with A
        // and B confirmed, finding A, B and C gives false, and so does finding A alone.
        if (foundIDs != ids) return false;
        for (const auto& record : found) {
          if (!libraryOperationsIsStored(*record)) return false;
        }
        return true;
      };
  std::exception_ptr failure;
  try {
    outcome = co_await services_.coordinator->deleteFolder(folderID, ids, *services_.modelContext,
                                                           std::move(branchIsUnchanged));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());

  // Stays empty when the coordinator threw. In that case no summaries or drafts are discarded and
  // the selection does not move.
  std::set<Uuid> deleted;
  if (outcome) deleted.insert(outcome->deletedRecordIDs.begin(), outcome->deletedRecordIDs.end());
  // Marks are lifted for the whole branch, deleted or not, because `letGoOf` ran for each of its
  // records. Only those reported as deleted also lose their summary state and failed drafts.
  for (const auto& record : branch) {
    services_.jobs->endRecordDeletion(record->id());
    services_.recording->deletionEnded(record->id());
    if (deleted.contains(record->id())) {
      services_.summaries->discardState(record->id());
      discardFailedDrafts(record->id());
    }
  }
  // Unlike in a single deletion, the selection was not cleared beforehand, so it changes only if
  // it points to a deleted record.
  if (state->selection().current() && deleted.contains(state->selection().current()->recordID)) selectNewestRemaining(deleted);
  state->library().finishRecordDeletions(ids);
  for (const Uuid& id : ids) services_.titles->deletionDidFinish(id);

  if (failure) {
    // The coordinator's own `branchChanged` error gets the same answer as the early refusals and
    // is not logged.
    const auto* directory = libraryOperationsErrorAs<RecordDirectoryCoordinatorError>(failure);
    if (directory != nullptr && directory->errorCase() == RecordDirectoryCoordinatorError::Case::branchChanged) {
      co_return refused;
    }
    // Anything else is a failure of the library, not a changed branch: it is
    // logged, kept for feedback reports and shown as files still in place.
    libraryOperationsLog().error("Failed to delete folder: {}: {}", libraryOperationsTypeName(failure),
                                 localizedDescription(failure));
    services_.diagnostics->record({FeedbackStage::folder, FeedbackCause::storageFailed});
    co_return RecordFolderDeletionResult{{}, n, RecordFolderDeletionResult::Failure::files()};
  }
  // Without a failure the assignment in the try block has run, so `outcome` holds a value. A
  // completed deletion is reported with a count of 0 and no failure; a partial one is passed on
  // unchanged.
  if (outcome->completed()) co_return RecordFolderDeletionResult{outcome->deletedRecordIDs, 0, std::nullopt};
  co_return *outcome;
}

}  // namespace korvello
