/*
 * Runs one import attempt at a time as a state machine on the main actor. The reservation, phase,
 * inspection outcome, task handles and cleanup token belong to the current attempt, and endAttempt
 * clears them together. inspectFile and importFile spawn their work, store its handle so that
 * cancel can reach it, and hop back to the main actor after the wait. They then compare the
 * reservation again, because cancel or a newer attempt may have changed the state meanwhile. The
 * free functions turn exceptions into failure reasons, from which report chooses the feedback
 * issue.
 */
#include "services/recording_import/recording_import_controller.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/out_of_space.h"
#include "domain/settings/app_settings.h"
#include "services/recording_import/ffmpeg_media_file_importer.h"
#include "services/recording_import/media_file_importer_error.h"

namespace korvello {

namespace {

std::string importControllerErrorMessage(RecordingImportControllerError::Case errorCase) {
  switch (errorCase) {
    case RecordingImportControllerError::Case::reservationUnavailable: return "An import is already running";
    case RecordingImportControllerError::Case::staleReservation: return "The import attempt is no longer current";
    case RecordingImportControllerError::Case::unexpectedPreparedAudioLocation:
      return "The prepared audio is not where it was expected";
    case RecordingImportControllerError::Case::persistenceFailed: return "The imported record could not be saved";
  }
  return "Import failed";
}

// Folds the importer's cases into the reasons a caller can tell apart. The choice also decides
// what report records: preparationFailed becomes generic and yields a feedback issue, while
// noAudioTracks becomes noAudio and yields none.
RecordingImportFailureReason importReasonOfMediaError(MediaFileImporterError::Case errorCase) {
  using C = MediaFileImporterError::Case;
  switch (errorCase) {
    case C::inspectionFailed:
    case C::invalidAudioTrack:
    case C::invalidSource:
    case C::sourceUnavailable:
    case C::inspectionOutputTooLarge:
    case C::invalidInspectionResponse:
    case C::unsupportedExternalMediaReference:
    case C::invalidDuration:
    case C::invalidTimeline: return RecordingImportFailureReason::unreadableFile;
    case C::sourceChanged: return RecordingImportFailureReason::sourceChanged;
    case C::runtimeUnavailable: return RecordingImportFailureReason::runtimeUnavailable;
    case C::noAudioTracks:
    case C::insufficientAudio: return RecordingImportFailureReason::noAudio;
    case C::undecodableAudio: return RecordingImportFailureReason::undecodableAudio;
    case C::preparationFailed:
    case C::publicationFailed:
    case C::emptyTrackSelection:
    case C::staleTrackSelection:
    case C::destinationAlreadyExists:
    case C::invalidDestination:
    case C::invalidPreparedAudio: return RecordingImportFailureReason::generic;
    case C::insufficientSpace: return RecordingImportFailureReason::insufficientSpace;
  }
  return RecordingImportFailureReason::generic;
}


}  // namespace

RecordingImportSettings RecordingImportSettings::from(const AppSettings& settings) {
  RecordingImportSettings values;
  values.fullAudioTranscriptionEngineID = settings.effectiveFullAudioTranscriptionEngineID();
  // The Whisper model is set only for this engine, but the Lomarind model below is set for every
  // engine, so its presence does not tell which engine was chosen.
  if (values.fullAudioTranscriptionEngineID == FullAudioTranscriptionEngineID::whisperCppSondrel) {
    values.fullAudioWhisperCppModel = WhisperModel::largeV3TurboF16;
  }
  values.fullAudioLomarindModel = LomarindModel::largeV3TurboF16;
  values.transcriptFormat = settings.transcriptFormat();
  values.cloudAPIBaseURL = settings.cloudAPIBaseURL();
  return values;
}

RecordingImportControllerError::RecordingImportControllerError(Case errorCase)
    : Error("RecordingImportControllerError", static_cast<int>(errorCase), importControllerErrorMessage(errorCase)),
      case_(errorCase) {}

// The pointer must not be null, because rethrowing a null exception pointer is undefined. The
// out-of-space check comes first, so such an error becomes diskFull whatever its type.
RecordingImportFailure recordingImportFailureReason(const std::exception_ptr& error) {
  if (isOutOfSpace(error)) return RecordingImportFailureReason::diskFull;
  try {
    std::rethrow_exception(error);
  } catch (const RecordingImportControllerError& e) {
    switch (e.errorCase()) {
      case RecordingImportControllerError::Case::reservationUnavailable: return RecordingImportFailureReason::alreadyActive;
      case RecordingImportControllerError::Case::persistenceFailed: return RecordingImportFailureReason::persistence;
      case RecordingImportControllerError::Case::staleReservation:
      case RecordingImportControllerError::Case::unexpectedPreparedAudioLocation:
        return RecordingImportFailureReason::generic;
    }
  } catch (const MediaFileImporterError& e) {
    // The byte counts travel with the reason: insufficientSpace(5'000'000, 1'200) keeps both
    // numbers for the message.
    return {importReasonOfMediaError(e.errorCase()), e.requiredBytes(), e.availableBytes()};
  } catch (...) {
  }
  // Foreign exception types end here, CancellationError among them, so a caller that treats
  // cancellation apart must test for it first, as report does.
  return RecordingImportFailureReason::generic;
}

std::string_view recordingImportPhaseName(RecordingImportController::Phase phase) {
  using P = RecordingImportController::Phase;
  switch (phase) {
    case P::idle: return "idle";
    case P::choosingFile: return "choosingFile";
    case P::inspecting: return "inspecting";
    case P::choosingTracks: return "choosingTracks";
    case P::preparing: return "preparing";
    case P::committing: return "committing";
  }
  return "idle";
}

const Logger& RecordingImportController::logger() {
  static const Logger instance("com.korvello.Import", "RecordingImportController");
  return instance;
}

// The constructor is private, which rules out std::make_shared. Shared ownership is needed because
// reserve and the spawned tasks use weak_from_this and shared_from_this.
std::shared_ptr<RecordingImportController> RecordingImportController::make(Dependencies dependencies) {
  return std::shared_ptr<RecordingImportController>(new RecordingImportController(std::move(dependencies)));
}

RecordingImportController::RecordingImportController(Dependencies dependencies) : d_(std::move(dependencies)) {
  assert(d_.feedbackIssues && d_.settings && d_.testHooks);
  if (!d_.clock) d_.clock = [] { return Date(std::chrono::system_clock::now()); };
  if (!d_.idProvider) d_.idProvider = [] { return Uuid::random(); };
  // Without a records directory nothing is read and the list stays empty. The list is a snapshot:
  // markers that this controller's own imports write later are not added to it.
  if (!d_.recordsDirectory.fileSystemPath().empty()) {
    interruptedImports_ = RecordingImportFileCommitter::interruptedImports(d_.recordsDirectory);
  }
}

void RecordingImportController::forgetInterruptedImport(const Uuid& attemptID) {
  const auto found = std::find_if(interruptedImports_.begin(), interruptedImports_.end(),
                                  [&](const InterruptedRecordingImport& import) { return import.attemptID == attemptID; });
  // An identifier that is not listed, such as one already forgotten, leaves the disk alone as
  // well.
  if (found == interruptedImports_.end()) return;
  interruptedImports_.erase(found);
  RecordingImportFileCommitter::forgetInterruptedImport(d_.recordsDirectory, attemptID);
}

void RecordingImportController::setPhase(Phase phase) {
  if (phase_ == phase) return;
  // Stored before observers are told, so that an observer reading phase() sees the new value.
  phase_ = phase;
  phaseObservers_.notify();
}

bool RecordingImportController::isCurrent(const RecordingImportReservation& reservation) const {
  return currentReservation_ && *currentReservation_ == reservation;
}

// The phase must match too: a second inspectFile with the current reservation finds choosingTracks
// instead of choosingFile and is refused.
void RecordingImportController::requireCurrent(const RecordingImportReservation& reservation, Phase phase) const {
  if (!isCurrent(reservation) || phase_ != phase) {
    throw RecordingImportControllerError(RecordingImportControllerError::Case::staleReservation);
  }
}

void RecordingImportController::endAttempt(const RecordingImportReservation& reservation) {
  if (!isCurrent(reservation)) return;
  currentReservation_.reset();
  currentInspection_.reset();
  // Let go, not cancelled: the caller of `cancel` awaits them itself.
  inspectionTask_.reset();
  importTask_.reset();
  // Taken out before setPhase, so that an observer which reserves anew on seeing idle can store
  // its own token without this call completing it. The token is empty when reserve is undoing a
  // rejected registration.
  const std::optional<AppTerminationCleanupRegistration::CleanupToken> token =
      std::exchange(terminationCleanupToken_, std::nullopt);
  setPhase(Phase::idle);
  if (token) d_.terminationCleanupRegistration->completeCleanup(*token);
}

void RecordingImportController::report(const std::exception_ptr& error) const {
  // Must come before the switch: recordingImportFailureReason maps a cancellation to generic,
  // which would be recorded as importFailed.
  if (isCancellation(error)) return;
  switch (recordingImportFailureReason(error).reason) {
    case RecordingImportFailureReason::generic:
      d_.feedbackIssues->record(FeedbackIssue{FeedbackStage::import, FeedbackCause::importFailed});
      break;
    case RecordingImportFailureReason::persistence:
      d_.feedbackIssues->record(FeedbackIssue{FeedbackStage::import, FeedbackCause::storageFailed});
      break;
    default: break;
  }
}

RecordingImportReservation RecordingImportController::reserve(bool canStart, CloseChooser closeChooser) {
  using E = RecordingImportControllerError;
  AppTerminationCleanupRegistration& registration = *d_.terminationCleanupRegistration;
  if (!canStart || !registration.allowsStart() || currentReservation_ ||
      phase_ != Phase::idle) {
    throw E(E::Case::reservationUnavailable);
  }
  const RecordingImportReservation reservation{d_.idProvider()};
  currentReservation_ = reservation;
  setPhase(Phase::choosingFile);
  std::weak_ptr<RecordingImportController> weakSelf = weak_from_this();
  // The chooser is closed before the attempt is cancelled, and an empty closer is skipped. The hop
  // is needed because the closer may resume elsewhere. The captured reservation makes a late run
  // harmless, since cancel ignores an attempt that is no longer current.
  AppTerminationCleanupRegistration::Cleanup cleanup = [closeChooser = std::move(closeChooser), reservation,
                                                        weakSelf]() -> Task<void> {
    if (closeChooser) co_await closeChooser();
    co_await hopTo(MainActor::executor());
    if (std::shared_ptr<RecordingImportController> self = weakSelf.lock()) co_await self->cancel(reservation);
  };
  const AppTerminationCleanupRegistration::Attempt attempt = registration.registerCleanup(std::move(cleanup));
  // The attempt is already held here, so it is undone. Observers see choosingFile and then idle,
  // and no cleanup is completed because no token was stored.
  if (attempt.attemptCase == AppTerminationCleanupRegistration::Attempt::Case::rejected) {
    endAttempt(reservation);
    throw E(E::Case::reservationUnavailable);
  }
  terminationCleanupToken_ = attempt.token;
  return reservation;
}

Task<MediaFileInspection> RecordingImportController::runInspection(std::shared_ptr<RecordingImportController> self,
                                                                   FileURL url) {
  co_return co_await self->d_.mediaImporter->inspectMedia(std::move(url));
}

Task<MediaFileInspection> RecordingImportController::inspectFile(FileURL url, RecordingImportReservation reservation) {
  // Stands outside the try below, so a stale request neither gets reported nor ends the attempt
  // that is current.
  requireCurrent(reservation, Phase::choosingFile);
  setPhase(Phase::inspecting);
  std::shared_ptr<RecordingImportController> self = shared_from_this();
  TaskHandle<MediaFileInspection> task =
      spawn(TaskPriority::medium, MainActor::executor(), [self, url]() { return runInspection(self, url); });
  inspectionTask_ = task;
  std::exception_ptr failure;
  try {
    MediaFileInspection inspection = co_await task.value();
    co_await hopTo(MainActor::executor());
    // The attempt may have ended during the wait; without this check an old outcome could be
    // stored over a newer attempt's state.
    requireCurrent(reservation, Phase::inspecting);
    currentInspection_ = inspection;
    inspectionTask_.reset();
    setPhase(Phase::choosingTracks);
    co_return inspection;
  } catch (...) {
    // Kept for later, because a coroutine cannot co_await inside a catch handler and the clean-up
    // has to hop first.
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  report(failure);
  if (isCurrent(reservation)) {
    inspectionTask_.reset();
    endAttempt(reservation);
  }
  std::rethrow_exception(failure);
}

Task<RecordingImportResult> RecordingImportController::importFile(std::unordered_set<MediaAudioTrackID> trackIDs,
                                                                  RecordLanguage language,
                                                                  RecordingImportReservation reservation) {
  requireCurrent(reservation, Phase::choosingTracks);
  if (!currentInspection_) {
    endAttempt(reservation);
    throw RecordingImportControllerError(RecordingImportControllerError::Case::staleReservation);
  }
  // Checks the choice before any work is spawned. A bad choice ends the attempt but does not pass
  // through report, so it records no feedback issue.
  try {
    (void)FFmpegMediaFileImporter::selectedTracks(trackIDs, *currentInspection_);
  } catch (...) {
    endAttempt(reservation);
    throw;
  }
  setPhase(Phase::preparing);
  std::shared_ptr<RecordingImportController> self = shared_from_this();
  // The task gets its own copy of the inspection, since endAttempt resets currentInspection_.
  // performImport takes its arguments by value, so its coroutine does not depend on this lambda's
  // captures.
  TaskHandle<RecordingImportResult> task =
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, reservation, inspection = *currentInspection_, trackIDs, language]() {
              return performImport(self, reservation, inspection, trackIDs, language);
            });
  importTask_ = task;
  std::exception_ptr failure;
  try {
    RecordingImportResult result = co_await task.value();
    co_await hopTo(MainActor::executor());
    // Unlike inspectFile, a finished import is returned even if its attempt has ended, and a newer
    // attempt is left alone.
    if (isCurrent(reservation)) {
      importTask_.reset();
      endAttempt(reservation);
    }
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  report(failure);
  if (isCurrent(reservation)) {
    importTask_.reset();
    endAttempt(reservation);
  }
  std::rethrow_exception(failure);
}

Task<void> RecordingImportController::cancel(std::optional<RecordingImportReservation> reservation) {
  if (reservation && !isCurrent(*reservation)) co_return;
  // Copied before the first wait: inspectFile or importFile may resume meanwhile and reset the
  // members through endAttempt.
  const std::optional<RecordingImportReservation> remembered = currentReservation_;
  const std::optional<TaskHandle<MediaFileInspection>> inspection = inspectionTask_;
  const std::optional<TaskHandle<RecordingImportResult>> import = importTask_;
  if (inspection) inspection->cancel();
  if (import) import->cancel();
  // Waiting lets the cancelled work finish its own clean-up before this returns. The exceptions
  // are dropped here because inspectFile and importFile receive them from the same task.
  if (inspection) {
    try {
      (void)co_await inspection->value();
    } catch (...) {
    }
  }
  if (import) {
    try {
      (void)co_await import->value();
    } catch (...) {
    }
  }
  co_await hopTo(MainActor::executor());
  // Ends an attempt that had no task to do so, as in choosingFile or choosingTracks. If the
  // resumed caller got there first, the check makes this a no-op.
  if (remembered && isCurrent(*remembered)) endAttempt(*remembered);
}

}  // namespace korvello
