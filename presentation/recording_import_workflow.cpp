/*
 * Carries one import of a media file from choosing the file through inspection and track selection
 * to the finished record. startRecordingImport takes a reservation and spawns a task that picks
 * and inspects the file; a single audio track is imported at once, otherwise the task ends and
 * importSelectedTracks starts the second half. ownedReservation_ and workflowID_ together name the
 * current workflow, and tasks compare them after waiting so that an outdated one changes nothing.
 * endImportWorkflow is the common way back to the idle state, and the state is handled on the main
 * actor.
 */
#include "presentation/recording_import_workflow.h"

#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "presentation/content_view_state.h"

namespace korvello {

// The host is kept as a plain pointer and used whenever it is not null, so detach() must be called
// before the host goes away while this object lives on.
RecordingImportWorkflow::RecordingImportWorkflow(std::shared_ptr<RecordingImporting> imports,
                                                 std::shared_ptr<RecordingImportFileChooser> chooser,
                                                 RecordingImportHost& host)
    : imports_(std::move(imports)), host_(&host), chooser_(std::move(chooser)) {
  phaseObserver_ = imports_->observePhase([this] { changed(); });
}

// The observer's callback captures a plain `this`, so it is released before the members it would
// reach are destroyed.
RecordingImportWorkflow::~RecordingImportWorkflow() { phaseObserver_.reset(); }

void RecordingImportWorkflow::detach() { host_ = nullptr; }

void RecordingImportWorkflow::changed() const {
  if (host_) host_->changed();
}

RecordingImportSheetValues RecordingImportWorkflow::sheetValues() const {
  // After detach() there is no host to ask for texts, so English ones stand in.
  return RecordingImportSheetValues{imports_->phase(), inspection_,
                                    host_ ? host_->strings() : AppStrings(AppLanguage::en), selectedTrackIDs_};
}

// Both parts must match: importSelectedTracks keeps the reservation but sets a new workflow ID, so
// the reservation alone could not tell its task from the earlier one.
bool RecordingImportWorkflow::isCurrentImportWorkflow(const RecordingImportReservation& reservation,
                                                      const Uuid& workflowID) const {
  return ownedReservation_ && *ownedReservation_ == reservation && workflowID_ && *workflowID_ == workflowID;
}

// Clears the state only for the workflow named by the arguments. A late call from an outdated task
// returns at the check and leaves its successor's sheet, selection and task alone, so callers may
// use it without checking first.
void RecordingImportWorkflow::endImportWorkflow(const RecordingImportReservation& reservation,
                                                const std::optional<Uuid>& workflowID) {
  if (!ownedReservation_ || *ownedReservation_ != reservation || workflowID_ != workflowID) return;
  ownedReservation_.reset();
  inspection_.reset();
  selectedTrackIDs_.clear();
  if (host_) host_->setSheetPresented(false);
  workflowTask_.reset();
  workflowID_.reset();
  changed();
}

// Offers one interrupted import at a time, the first in the list; once it is forgotten, the next
// call gives the one after it.
std::optional<InterruptedRecordingImport> RecordingImportWorkflow::interruptedImport() const {
  std::vector<InterruptedRecordingImport> imports = imports_->interruptedImports();
  if (imports.empty()) return std::nullopt;
  return std::move(imports.front());
}

void RecordingImportWorkflow::importInterruptedAgain() {
  // A copy, so attemptID and sourcePath stay usable after the import service has forgotten the
  // entry.
  const std::optional<InterruptedRecordingImport> interrupted = interruptedImport();
  if (!interrupted || !host_ || host_->isNewRecordingDisabled() || ownedReservation_) return;
  imports_->forgetInterruptedImport(interrupted->attemptID);
  // With a path given, the workflow skips the file chooser and goes straight to inspection.
  startRecordingImport(interrupted->sourcePath);
  changed();
}

void RecordingImportWorkflow::dismissInterruptedImport() {
  const std::optional<InterruptedRecordingImport> interrupted = interruptedImport();
  if (!interrupted) return;
  imports_->forgetInterruptedImport(interrupted->attemptID);
  changed();
}

void RecordingImportWorkflow::startRecordingImport(std::optional<std::string> file) {
  if (!host_ || host_->isNewRecordingDisabled()) return;
  // The closure goes to the import service, which this object itself holds; a strong pointer there
  // could keep the two alive through each other.
  std::weak_ptr<RecordingImportWorkflow> weakSelf = weak_from_this();
  RecordingImporting::CloseChooser cancelImportFileChooser = [weakSelf]() -> Task<void> {
    co_await hopTo(MainActor::executor());
    if (std::shared_ptr<RecordingImportWorkflow> self = weakSelf.lock()) co_await self->chooser_->cancelAndWait();
  };
  RecordingImportReservation reservation;
  // Nothing of the workflow's own state has changed yet, so a refused reservation only shows its
  // reason and leaves an earlier workflow as it was.
  try {
    reservation = imports_->reserve(true, std::move(cancelImportFileChooser));
  } catch (...) {
    host_->setError(recordingImportFailureReason(std::current_exception()));
    return;
  }
  ownedReservation_ = reservation;
  // Removes what an earlier import left behind, so the sheet cannot show old tracks; it opens
  // again once a file is chosen.
  inspection_.reset();
  selectedTrackIDs_.clear();
  host_->setSheetPresented(false);
  const Uuid workflowID = Uuid::random();
  workflowID_ = workflowID;
  std::shared_ptr<RecordingImportWorkflow> self = shared_from_this();
  // The coroutine takes its arguments by value, so its frame holds its own `self` and keeps the
  // workflow alive until the task ends, whatever happens to this lambda.
  workflowTask_ = spawn(TaskPriority::medium, MainActor::executor(),
                        [self, reservation, workflowID, file = std::move(file)]() {
                          return runRecordingImportWorkflow(self, reservation, workflowID, file);
                        });
  changed();
}

void RecordingImportWorkflow::importSelectedTracks() {
  if (!host_ || !ownedReservation_) return;
  // The tracks can be imported only while the service waits for the choice, so a second press
  // after the import has begun does nothing here.
  if (imports_->phase() != RecordingImporting::Phase::choosingTracks) return;
  if (selectedTrackIDs_.empty()) return;
  const RecordLanguage language = host_->importLanguage();
  const Uuid workflowID = Uuid::random();
  workflowID_ = workflowID;
  std::shared_ptr<RecordingImportWorkflow> self = shared_from_this();
  // The earlier task is not cancelled: the new identifier outdates it.
  workflowTask_ = spawn(TaskPriority::medium, MainActor::executor(),
                        [self, reservation = *ownedReservation_, workflowID, language]() {
                          return commitRecordingImport(self, reservation, workflowID, language);
                        });
}

// Cancels the running task and leaves the cleanup to a new one, because the cleanup has to wait
// for the chooser and the service and should not run inside the cancelled task.
void RecordingImportWorkflow::cancelOwnedRecordingImport() {
  if (!ownedReservation_) return;
  // Remembered now, so that the cleanup, which ends later, cannot close a workflow started in the
  // meantime.
  const std::optional<Uuid> workflowID = workflowID_;
  if (workflowTask_) workflowTask_->cancel();
  std::shared_ptr<RecordingImportWorkflow> self = shared_from_this();
  spawn(TaskPriority::medium, MainActor::executor(), [self, reservation = *ownedReservation_, workflowID]() {
    return finishImportCancellation(self, reservation, workflowID);
  });
}

void RecordingImportWorkflow::setTrackSelected(MediaAudioTrackID id, bool selected) {
  // insert().second and the erase count say whether the set really changed; ticking a ticked track
  // again reports nothing.
  const bool changedSelection = selected ? selectedTrackIDs_.insert(id).second : selectedTrackIDs_.erase(id) > 0;
  if (changedSelection) changed();
}

Task<void> RecordingImportWorkflow::runRecordingImportWorkflow(std::shared_ptr<RecordingImportWorkflow> self,
                                                               RecordingImportReservation reservation,
                                                               Uuid workflowID, std::optional<std::string> givenFile) {
  co_await hopTo(MainActor::executor());
  // The task may be cancelled or replaced between spawn and its first step.
  if (isTaskCancelled() || !self->isCurrentImportWorkflow(reservation, workflowID)) {
    self->endImportWorkflow(reservation, workflowID);
    co_return;
  }
  if (!self->imports_->isCurrent(reservation) || !self->host_ || !self->host_->allowsNewWork()) {
    self->endImportWorkflow(reservation, workflowID);
    co_return;
  }
  const AppStrings strings = self->host_->strings();
  std::optional<std::string> file = std::move(givenFile);
  if (!file) {
    file = co_await self->chooser_->chooseFile(strings);
    // Waiting may resume on another executor, and the members below belong to the main actor.
    co_await hopTo(MainActor::executor());
  }
  // The chooser can stay open for long, so both the local workflow and the service's reservation
  // are checked again before the file is used.
  if (!self->isCurrentImportWorkflow(reservation, workflowID) || !self->imports_->isCurrent(reservation)) {
    self->endImportWorkflow(reservation, workflowID);
    co_return;
  }
  // No file means the user closed the chooser: the reservation is given back first, then the local
  // state is cleared, with no error shown.
  if (!file) {
    co_await self->imports_->cancel(reservation);
    self->endImportWorkflow(reservation, workflowID);
    co_return;
  }
  // Read before the inspection, so a single-track import uses the language set when the file was
  // chosen. importSelectedTracks reads it afresh.
  const RecordLanguage language = self->host_ ? self->host_->importLanguage() : RecordLanguage::detect();
  if (self->host_) self->host_->setSheetPresented(true);

  std::optional<MediaFileInspection> inspection;
  // The exception is carried out of the handler because co_await is not allowed inside a catch
  // block.
  std::exception_ptr failure;
  try {
    inspection = co_await self->imports_->inspectFile(FileURL::file(*file), reservation);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (failure) {
    if (isCancellation(failure)) {
      self->endImportWorkflow(reservation, workflowID);
    } else {
      co_await presentImportFailure(self, failure, reservation, workflowID);
    }
    co_return;
  }
  // Another workflow has taken over; its inspection and selection must not be overwritten.
  if (!self->isCurrentImportWorkflow(reservation, workflowID)) co_return;
  self->inspection_ = inspection;
  // With one track there is nothing to choose, so the import goes on in this same task under the
  // same workflow ID. With none, the loop below selects nothing and importSelectedTracks returns
  // on the empty selection.
  if (inspection->audioTracks.size() == 1) {
    self->selectedTrackIDs_ = {inspection->audioTracks.front().id};
    self->changed();
    co_await commitRecordingImport(self, reservation, workflowID, language);
    co_return;
  }
  // Every audio track starts ticked: Import takes the whole file's sound at
  // once, and the user unticks what is not wanted.
  for (const MediaAudioTrack& track : inspection->audioTracks) self->selectedTrackIDs_.insert(track.id);
  // The task ends here, but the reservation and workflow ID stay, which is what
  // importSelectedTracks and cancelOwnedRecordingImport need to go on.
  self->workflowTask_.reset();
  self->changed();
}

Task<void> RecordingImportWorkflow::commitRecordingImport(std::shared_ptr<RecordingImportWorkflow> self,
                                                          RecordingImportReservation reservation, Uuid workflowID,
                                                          RecordLanguage language) {
  co_await hopTo(MainActor::executor());
  std::optional<RecordingImportResult> result;
  std::exception_ptr failure;
  try {
    result = co_await self->imports_->importFile(self->selectedTrackIDs_, language, reservation);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // Either the result or the failure is set. The record is selected only for the current workflow,
  // so an import that finishes after being replaced does not move the user's selection.
  if (result) {
    if (self->isCurrentImportWorkflow(reservation, workflowID)) {
      if (self->host_) {
        self->host_->selectImportedRecord(result->recordID);
        if (result->unreadableDuration > 0) self->host_->setUnreadableNote(result->unreadableDuration);
      }
      self->endImportWorkflow(reservation, workflowID);
    }
    co_return;
  }
  // A cancelled import ends quietly; other failures give back the reservation and show a reason.
  if (isCancellation(failure)) {
    self->endImportWorkflow(reservation, workflowID);
    co_return;
  }
  co_await presentImportFailure(self, failure, reservation, workflowID);
}

Task<void> RecordingImportWorkflow::presentImportFailure(std::shared_ptr<RecordingImportWorkflow> self,
                                                         std::exception_ptr error,
                                                         RecordingImportReservation reservation, Uuid workflowID) {
  // The reservation is cancelled even for an outdated workflow. Since this waits, the check for
  // the current workflow comes after it, and only then is the error shown.
  co_await self->imports_->cancel(reservation);
  co_await hopTo(MainActor::executor());
  if (!self->isCurrentImportWorkflow(reservation, workflowID)) co_return;
  if (self->host_) self->host_->setError(recordingImportFailureReason(error));
  self->endImportWorkflow(reservation, workflowID);
}

Task<void> RecordingImportWorkflow::finishImportCancellation(std::shared_ptr<RecordingImportWorkflow> self,
                                                             RecordingImportReservation reservation,
                                                             std::optional<Uuid> workflowID) {
  co_await hopTo(MainActor::executor());
  // The chooser is closed and waited for before the reservation is cancelled, so no file dialog is
  // left open for an import that no longer holds one.
  co_await self->chooser_->cancelAndWait();
  co_await self->imports_->cancel(reservation);
  co_await hopTo(MainActor::executor());
  if (self->ownedReservation_ == reservation && self->workflowID_ == workflowID) {
    self->endImportWorkflow(reservation, workflowID);
  }
}

void attachRecordingImportWorkflow(ContentViewState& state, std::shared_ptr<RecordingImportFileChooser> chooser) {
  std::shared_ptr<RecordingImporting> imports = state.environment().recordingImports;
  if (!imports->isOffered()) return;
  // Must be made as a shared pointer: starting, committing and cancelling call shared_from_this or
  // weak_from_this.
  auto workflow = std::make_shared<RecordingImportWorkflow>(std::move(imports), std::move(chooser),
                                                            state.imports().recordingImportHost());
  state.imports().attachRecordingImport(std::move(workflow));
}

RecordingImportWorkflow* recordingImportWorkflow(const ContentViewState& state) {
  // Gives null when the attached import is of another type, so callers must check the result.
  return dynamic_cast<RecordingImportWorkflow*>(state.imports().recordingImport());
}

}  // namespace korvello
