// The main window's share of a recording: the new-recording command and the
// start, the window's own record of the running recording, the user's stop
// and the window's finish, the reaction to a terminal completion, the
// finalization that hands the recording to post-recording, and the
// indicator's and the record detail's recording commands.
//
// Every continuation carries the identities it was started with (record,
// cleanup token, runtime token) and acts only while they are still the
// window's: no locks, and a late result never touches a newer recording.
#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <typeinfo>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/time_zone.h"
#include "domain/settings/app_settings.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "platform/store/model_context.h"
#include "records/files/record_file_set.h"
#include "records/record.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"

namespace korvello {
namespace {

const Logger& contentRecordingLog() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

std::string contentRecordingTypeName(const std::exception& error) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : typeid(error).name();
  std::free(name);
  return text;
}

std::string contentRecordingDescription(const std::exception_ptr& error) { return localizedDescription(error); }

// The stop the termination sequence runs for the window's recording.
Task<std::optional<double>> stopRecordingForTermination(std::weak_ptr<RecordingSessionController> weak,
                                                        Uuid recordID) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> controller = weak.lock();
  if (!controller) co_return std::nullopt;
  RecordingSessionStopResult result = co_await controller->stop(recordID, true);
  co_return result.duration;
}

bool isLocalTranscriptionMode(RecordTranscriptionMode mode) { return mode != RecordTranscriptionMode::cloud; }

// The identity of a directory: a path that names another directory by the
// time it is removed is left alone.
struct RecordDirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<RecordDirectoryIdentity> recordDirectoryIdentity(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return RecordDirectoryIdentity{status.st_dev, status.st_ino};
}

// Removes the empty files and the directory a refused start made, then its
// day folder when that is empty. Anything else found there stays.
void removeUnstartedRecordDirectory(const RecordFileSet& files, const RecordDirectoryIdentity& identity) {
  const std::optional<RecordDirectoryIdentity> now = recordDirectoryIdentity(files.directoryURL);
  if (!now || now->device != identity.device || now->inode != identity.inode) return;
  for (const std::string* path : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    struct stat status {};
    // Only the empty files of the new set: something written meanwhile stays.
    if (::lstat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
      ::unlink(path->c_str());
    }
  }
  if (::rmdir(files.directoryURL.c_str()) != 0) return;
  ::rmdir(parentPath(files.directoryURL).c_str());
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------

std::shared_ptr<Record> ContentViewState::findRecord(const Uuid& id) const {
  if (environment_.library == nullptr) return nullptr;
  for (const auto& record : environment_.library->records()) {
    if (record->id() == id) return record;
  }
  return nullptr;
}

void ContentViewState::clearRecordingState() {
  activeRecordingCleanupToken_.reset();
  activeRecordingRuntimeToken_.reset();
  // Notifies, and turns the detail of the record on screen to its transcript.
  setActiveRecording(std::nullopt);
}

void ContentViewState::saveModelContext() {
  environment_.recording.modelSaving->save();
}

// ---- New record and start ------------------------------------------------------------

bool ContentViewState::isNewRecordingDisabled() const {
  const MainWindowRecordingServices& r = environment_.recording;
  if (!r.sessionController || !r.termination || !r.finalizationCoordinator || !r.postRecordingQueue ||
      r.modelContext == nullptr) {
    return true;
  }
  return !r.termination->allowsNewWork() || r.termination->hasActiveRecording() || r.sessionController->isBusy() ||
         activeRecording_.has_value() || !r.importActivity->isImportIdle() || !deletingRecordIDs_.empty() ||
         r.finalizationCoordinator->hasAnyActiveOperation();
}

RecordLanguage ContentViewState::newRecordLanguage() const {
  const RecordLanguagePreference preference = environment_.appSettings->recordLanguage();
  switch (preference.kind()) {
    case RecordLanguagePreference::Kind::language:
      return RecordLanguage::locale(*preference.appLanguage());
    case RecordLanguagePreference::Kind::interface:
      return RecordLanguage::locale(interfaceLanguage());
    case RecordLanguagePreference::Kind::automatic:
      break;
  }
  return RecordLanguage::detect();
}

void ContentViewState::startNewRecording() {
  if (isNewRecordingDisabled()) return;
  const RecordLanguage language = newRecordLanguage();
  const MainWindowRecordingServices& r = environment_.recording;
  const Date date = r.clock->now();
  const Uuid recordID = Uuid::random();
  const std::optional<SidebarDestination> previousSelection = selection_;
  // New records keep the Russian title whatever the interface shows.
  const std::string title = AppStrings(AppLanguage::ru).text(StringKey::newRecordTitle);
  try {
    const RecordFileSet files = RecordFileSet::createNew(title, date, r.recordsDirectory, TimeZone::current());
    const std::optional<RecordDirectoryIdentity> identity = recordDirectoryIdentity(files.directoryURL);
    bool started = false;
    try {
      started = startRecording(recordID, date, language, files, previousSelection);
    } catch (...) {
      if (identity) removeUnstartedRecordDirectory(files, *identity);
      throw;
    }
    if (!started && identity) removeUnstartedRecordDirectory(files, *identity);
  } catch (const std::exception& error) {
    contentRecordingLog().error("Failed to create record files: {}", error.what());
  }
}

bool ContentViewState::startRecording(const Uuid& recordID, Date date, RecordLanguage language,
                                      const RecordFileSet& fileSet, std::optional<SidebarDestination> previousSelection) {
  const MainWindowRecordingServices& r = environment_.recording;
  const AppSettings& settings = *environment_.appSettings;
  const FullAudioTranscriptionEngineID engine = settings.effectiveFullAudioTranscriptionEngineID();
  const Record::InitialValues values{
      .id = recordID,
      .title = AppStrings(AppLanguage::ru).text(StringKey::newRecordTitle),
      .meetingTitleState = MeetingTitleState::eligible,
      .date = date,
      .duration = 0,
      .hasSummary = false,
      .recordLanguage = language,
      .transcriptFormat = settings.transcriptFormat(),
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .realtimeWhisperModel = std::nullopt,
      .fullAudioTranscriptionEngine = engine,
      .fullAudioWhisperCppModel = engine == FullAudioTranscriptionEngineID::whisperCppSondrel
                                      ? std::optional(WhisperModel::largeV3TurboF16)
                                      : std::nullopt,
      .fullAudioLomarindModel = engine == FullAudioTranscriptionEngineID::lomarindTessivane
                                    ? std::optional(LomarindModel::largeV3TurboF16)
                                    : std::nullopt,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = settings.effectiveAudioRecordingEngineID(),
      .audioPreparationStatus = AudioPreparationStatus::ready,
      .audioPreparationHandoffState = std::nullopt,
      .audioPreparationArtifactPath = std::nullopt,
      .audioPreparationErrorMessage = std::nullopt,
      .cloudAPIBaseURL = settings.cloudAPIBaseURL(),
      .notesFilePath = fileSet.notesURL,
      .transcriptFilePath = fileSet.transcriptURL,
      .summaryFilePath = fileSet.summaryURL,
      .recordFilePath = fileSet.recordURL,
      .audioFilePath = fileSet.audioURL,
      .postRecordingStatus = PostRecordingStatus::pending,
      .postRecordingJobIdentity = std::nullopt,
      .speakerDataFilePath = fileSet.speakerDataURL,
      .folder = nullptr,
  };
  auto record = std::make_shared<Record>(values);

  std::weak_ptr<RecordingSessionController> weakController = r.sessionController;
  const std::optional<Uuid> cleanupToken =
      r.termination->beginRecording(recordID, [weakController](Uuid id) {
        return stopRecordingForTermination(weakController, id);
      });
  if (!cleanupToken) return false;
  RecordingRuntimeToken runtimeToken;
  try {
    runtimeToken = r.sessionController->reserveStart(*record);
  } catch (...) {
    r.termination->endRecording(*cleanupToken);
    throw;
  }
  r.recordObservation->noteRecordObserved(recordID);
  r.modelContext->insert(record);
  // The window's lists follow saves of the store: the row is saved now so
  // the sidebar, the indicator and the finish find the record.
  try {
    saveModelContext();
  } catch (const std::exception& error) {
    contentRecordingLog().error("Failed to save the new record: {}", error.what());
  }
  if (environment_.library != nullptr) environment_.library->reload();

  activeRecordingCleanupToken_ = cleanupToken;
  activeRecordingRuntimeToken_ = runtimeToken;
  recordingIndicatorIdentity_ = RecordingIndicatorIdentity{recordID, runtimeToken};
  selection_ = SidebarDestination{recordID};
  setActiveRecording(ActiveRecording{recordID, ActiveRecordingState{}});

  std::shared_ptr<ContentViewState> self = shared_from_this();
  observeSession();
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self, record, cleanup = *cleanupToken, runtimeToken, previousSelection]() {
                return runRecordingStart(self, record, cleanup, runtimeToken, previousSelection);
              });
  return true;
}

Task<void> ContentViewState::runRecordingStart(std::shared_ptr<ContentViewState> self, std::shared_ptr<Record> record,
                                               Uuid cleanupToken, RecordingRuntimeToken runtimeToken,
                                               std::optional<SidebarDestination> previousSelection) {
  co_await hopTo(MainActor::executor());
  const MainWindowRecordingServices& r = self->environment_.recording;
  // Read now, after scheduling: a termination that began since the
  // reservation is seen by the controller.
  const bool allowsStart = r.termination->isActiveRecording(cleanupToken);
  std::optional<RecordingStartOutcome> outcome;
  std::exception_ptr failure;
  try {
    std::shared_ptr<RecordingSessionController> controller = r.sessionController;
    outcome = co_await controller->start(record, runtimeToken, allowsStart);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (failure) {
    self->releaseActiveRecording(*record, cleanupToken, runtimeToken);
    if (isLocalTranscriptionMode(record->transcriptionMode())) {
      record->setPostRecordingStatus(PostRecordingStatus::failed);
      try {
        self->saveModelContext();
      } catch (const std::exception& error) {
        contentRecordingLog().error("Failed to save recording start failure: {}", contentRecordingTypeName(error));
      }
    }
    contentRecordingLog().error("Failed to start recording session: {}", contentRecordingDescription(failure));
    co_return;
  }
  switch (*outcome) {
    case RecordingStartOutcome::started:
      if (self->matchesActiveRecording(*record, cleanupToken, runtimeToken)) {
        self->syncActiveRecordingState(record->id());
        self->handleTerminalCompletion();
      }
      break;
    case RecordingStartOutcome::stoppedBeforeCapture:
      self->releaseActiveRecording(*record, cleanupToken, runtimeToken);
      break;
    case RecordingStartOutcome::notAllowed:
      // Given up before capture: the selection goes back unless the user
      // has chosen something else meanwhile.
      if (self->matchesActiveRecording(*record, cleanupToken, runtimeToken) && self->selection_ &&
          self->selection_->recordID == record->id()) {
        self->setSelection(previousSelection);
      }
      self->releaseActiveRecording(*record, cleanupToken, runtimeToken);
      break;
  }
}

// ---- The window's record of its recording --------------------------------------

bool ContentViewState::matchesActiveRecording(const Record& record, const Uuid& cleanupToken,
                                              const RecordingRuntimeToken& runtimeToken) const {
  return activeRecording_ && activeRecording_->id == record.id() && activeRecordingCleanupToken_ &&
         *activeRecordingCleanupToken_ == cleanupToken && activeRecordingRuntimeToken_ &&
         *activeRecordingRuntimeToken_ == runtimeToken;
}

void ContentViewState::releaseActiveRecording(const Record& record, const Uuid& cleanupToken,
                                              const RecordingRuntimeToken& runtimeToken) {
  if (matchesActiveRecording(record, cleanupToken, runtimeToken)) clearRecordingState();
  // Ended whoever holds the window now: the bookkeeping ends only its own token.
  if (environment_.recording.termination) environment_.recording.termination->endRecording(cleanupToken);
}

void ContentViewState::syncActiveRecordingState(const Uuid& recordID) {
  if (!activeRecording_ || activeRecording_->id != recordID || !environment_.recording.sessionController) return;
  const std::optional<RecordingInputControlState> state =
      environment_.recording.sessionController->inputControlState(recordID);
  if (!state) return;
  setActiveRecording(ActiveRecording{recordID, ActiveRecordingState{state->pauseReason}});
}

// ---- Stop and finish --------------------------------------------------------------

void ContentViewState::stopRecording(const std::shared_ptr<Record>& record) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return;
  if (!activeRecordingRuntimeToken_) return;
  const RecordingRuntimeToken token = *activeRecordingRuntimeToken_;
  RecordingSessionController& controller = *environment_.recording.sessionController;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = controller.indicatorSessionSnapshot();
  if (!snapshot || snapshot->recordID != record->id() || snapshot->runtimeToken != token ||
      snapshot->phase == RecordingIndicatorSessionSnapshot::Phase::stopping) {
    return;
  }
  // True: the start still under way takes the stop and ends the run itself.
  if (controller.requestStop(record->id(), token)) return;
  finishRecording(record);
}

void ContentViewState::finishRecording(const std::shared_ptr<Record>& record) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return;
  if (!activeRecordingCleanupToken_) return;
  const MainWindowRecordingServices& r = environment_.recording;
  RecordingSessionController& controller = *r.sessionController;
  const Uuid recordID = record->id();
  if (activeRecordingRuntimeToken_ && controller.hasAcceptedStopBeforeCapture(recordID, *activeRecordingRuntimeToken_)) {
    return;
  }
  std::optional<RecordingRuntimeToken> effective = activeRecordingRuntimeToken_;
  if (!effective) effective = controller.activeRuntimeToken(recordID);
  if (!effective) {
    const std::optional<RecordingSessionDurationSample>& sample = controller.durationSample();
    if (sample && sample->recordID == recordID) effective = sample->runtimeToken;
  }
  const std::optional<RecordingSessionTerminalCompletion> completion =
      r.finalizationCoordinator->takeTerminalCompletion(controller, recordID, effective);
  std::optional<double> duration = controller.finishDuration(recordID, effective);
  if (!duration && completion) duration = completion->result.duration;
  const Uuid cleanupToken = *activeRecordingCleanupToken_;

  clearRecordingState();
  record->setDuration(duration.value_or(0));
  try {
    saveModelContext();
  } catch (const std::exception& error) {
    PostRecordingFailureDiagnostic::log(PostRecordingFailureDiagnostic::Step::saveRecordingDuration,
                                        PostRecordingFailureDiagnostic::causeCode(error));
  }
  const bool accepted = [&] {
    std::optional<RecordingSessionStopResult> stopResult;
    if (completion) stopResult = completion->result;
    std::shared_ptr<ContentViewState> self = shared_from_this();
    return r.finalizationCoordinator->beginOperation(
        recordID, [self, record, cleanupToken, effective, stopResult](RecordingFinalizationCoordinator::OperationToken token) {
          return finalizeRecording(self, record, token.recordID, token.id, cleanupToken, effective, stopResult);
        });
  }();
  // The indicator shows the stopping phase while the finalization runs.
  if (accepted && effective) controller.acceptStop(recordID, *effective);
}

void ContentViewState::handleTerminalCompletion() {
  if (!activeRecording_ || !activeRecordingCleanupToken_) return;
  const MainWindowRecordingServices& r = environment_.recording;
  if (!r.sessionController || !r.finalizationCoordinator) return;
  const Uuid recordID = activeRecording_->id;
  const Uuid cleanupToken = *activeRecordingCleanupToken_;
  std::shared_ptr<Record> record = findRecord(recordID);
  if (!record) return;
  std::optional<RecordingSessionTerminalCompletion> completion =
      r.finalizationCoordinator->takeTerminalCompletion(*r.sessionController, recordID, activeRecordingRuntimeToken_);
  if (!completion) return;
  clearRecordingState();
  std::shared_ptr<WindowRecordingTermination> termination = r.termination;
  try {
    completion->apply(
        *record, [&] { termination->endRecording(cleanupToken); }, [this](Record&) { saveModelContext(); });
  } catch (const std::exception& error) {
    PostRecordingFailureDiagnostic::log(PostRecordingFailureDiagnostic::Step::saveRecordingMetadata,
                                        PostRecordingFailureDiagnostic::causeCode(error));
  }
  std::shared_ptr<ContentViewState> self = shared_from_this();
  (void)r.finalizationCoordinator->beginOperation(
      recordID, [self, record, cleanupToken, completion = *completion](RecordingFinalizationCoordinator::OperationToken token) {
        return finalizeRecording(self, record, token.recordID, token.id, cleanupToken, completion.runtimeToken,
                                 completion.result);
      });
}

// ---- Finalization ----------------------------------------------------------------

Task<void> ContentViewState::finalizeRecording(std::shared_ptr<ContentViewState> self, std::shared_ptr<Record> record,
                                               Uuid operationRecordID, Uuid operationID, Uuid cleanupToken,
                                               std::optional<RecordingRuntimeToken> runtimeToken,
                                               std::optional<RecordingSessionStopResult> stopResult) {
  using Diagnostic = PostRecordingFailureDiagnostic;
  co_await hopTo(MainActor::executor());
  // Copies: the operation keeps its services even if the window goes.
  const MainWindowRecordingServices services = self->environment_.recording;
  const RecordingFinalizationCoordinator::OperationToken operation{operationRecordID, operationID};
  const Uuid recordID = record->id();
  if (!stopResult) {
    std::shared_ptr<RecordingSessionController> controller = services.sessionController;
    stopResult = co_await controller->stop(recordID, false);
    co_await hopTo(MainActor::executor());
    // Taken and dropped, so the completion reaction does not finalize twice.
    (void)services.finalizationCoordinator->takeTerminalCompletion(*controller, recordID, runtimeToken);
  }
  services.termination->endRecording(cleanupToken);
  if (!services.finalizationCoordinator->isCurrent(operation)) co_return;

  if (!std::holds_alternative<RecordingSessionStopResult::Completed>(stopResult->outcome)) {
    std::shared_ptr<WindowPostRecordingQueue> queue = services.postRecordingQueue;
    co_await queue->failProgressiveRecording(
        recordID, std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed,
                                                                "Mandatory recording audio was not finalized")));
    co_await hopTo(MainActor::executor());
    record->setPostRecordingStatus(PostRecordingStatus::failed);
    try {
      self->saveModelContext();
    } catch (const std::exception& error) {
      Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
    }
    co_return;
  }

  const auto terminating = [&] { return services.termination->isTerminating(); };
  if (terminating()) co_return;
  if (!services.finalizationCoordinator->isCurrent(operation)) co_return;
  std::exception_ptr failure;
  try {
    const PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::fromRecord(*record, services.recordsDirectory);
    const bool failedProgressive = services.postRecordingQueue->hasProgressiveFailureAwaitingStop(recordID);
    const bool hasProgressiveJob = services.postRecordingQueue->hasProgressiveJob(recordID);
    if (!failedProgressive && !hasProgressiveJob) services.postRecordingQueue->persistDurableIntent(record);
    services.sessionController->markAudioReady(*record);
    if (!terminating() && services.finalizationCoordinator->isCurrent(operation) && !failedProgressive) {
      std::shared_ptr<WindowPostRecordingQueue> queue = services.postRecordingQueue;
      const bool handed = co_await queue->markProgressiveRecordingReady(record, snapshot);
      co_await hopTo(MainActor::executor());
      if (!handed) services.postRecordingQueue->enqueue(record, snapshot, false);
    }
  } catch (const CancellationError&) {
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (!services.finalizationCoordinator->isCurrent(operation)) co_return;
  Diagnostic::log(Diagnostic::Step::enqueue, Diagnostic::causeCode(failure));
  if (services.postRecordingQueue->hasDurableIntent(*record)) co_return;
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  try {
    self->saveModelContext();
  } catch (const std::exception& error) {
    Diagnostic::log(Diagnostic::Step::saveStatus, Diagnostic::causeCode(error));
  }
}

// ---- The retry of an audio preparation ---------------------------------------------

void ContentViewState::retryAudioPreparation(const std::shared_ptr<Record>& record) {
  std::shared_ptr<AudioPreparationRetry> retry = environment_.recording.audioPreparationRetry;
  if (!record || !retry->offersRetry() || retryingAudioPreparationRecordIDs_.contains(record->id())) return;
  retryingAudioPreparationRecordIDs_.insert(record->id());
  notify();
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this(), retry, record]() -> Task<void> {
                co_await retry->retryAudioPreparation(record);
                co_await hopTo(MainActor::executor());
                // Whatever the preparation did, the retry is offered again.
                self->retryingAudioPreparationRecordIDs_.erase(record->id());
                self->notify();
              });
}

// ---- Indicator actions ------------------------------------------------------------

RecordingIndicatorActions ContentViewState::recordingIndicatorActions() {
  RecordingIndicatorActions actions;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  actions.containsRecord = [weak](const Uuid& recordID) {
    auto self = weak.lock();
    return self && self->findRecord(recordID) != nullptr;
  };
  actions.open = [weak](const RecordingIndicatorIdentity& identity, std::function<bool()> isStillValid) {
    if (auto self = weak.lock()) self->requestSelection(SidebarDestination{identity.recordID}, true, std::move(isStillValid));
  };
  // The indicator may still show an earlier run: its token must be the window's.
  auto checked = [weak](const RecordingIndicatorIdentity& identity) -> std::shared_ptr<Record> {
    auto self = weak.lock();
    if (!self || !self->activeRecordingRuntimeToken_ || *self->activeRecordingRuntimeToken_ != identity.runtimeToken) {
      return nullptr;
    }
    return self->findRecord(identity.recordID);
  };
  actions.pauseResume = [weak, checked](const RecordingIndicatorIdentity& identity,
                                        RecordingIndicatorPauseResumeAction action) {
    if (auto record = checked(identity)) weak.lock()->pauseOrResumeRecording(record, action);
  };
  actions.stop = [weak, checked](const RecordingIndicatorIdentity& identity) {
    if (auto record = checked(identity)) weak.lock()->stopRecording(record);
  };
  if (zoomReminderSceneReady_) {
    actions.startZoomRecording = [weak] {
      if (auto self = weak.lock()) self->startNewRecording();
    };
  }
  return actions;
}

namespace {

Task<void> pauseOrResumeWindowRecording(std::shared_ptr<ContentViewState> self,
                                        std::shared_ptr<RecordingSessionController> controller,
                                        std::shared_ptr<Record> record, RecordingRuntimeToken token, bool pause) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  const std::optional<RecordingRuntimeToken> active = controller->activeRuntimeToken(recordID);
  if (!active || *active != token || controller->isStopping(recordID, token)) co_return;
  try {
    co_await controller->applyInputControl(pause ? RecordingInputControl::pause() : RecordingInputControl::resume(),
                                           recordID);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    if (!pause) {
      contentRecordingLog().error("Failed to resume recording session: {}",
                                  contentRecordingDescription(std::current_exception()));
    }
  }
  co_await hopTo(MainActor::executor());
  self->syncActiveRecordingState(recordID);
}

Task<void> applyWindowRecordingInput(std::shared_ptr<ContentViewState> self,
                                     std::shared_ptr<RecordingSessionController> controller, Uuid recordID,
                                     RecordingInputControl control) {
  co_await hopTo(MainActor::executor());
  try {
    co_await controller->applyInputControl(control, recordID);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
  }
  co_await hopTo(MainActor::executor());
  self->syncActiveRecordingState(recordID);
}

Task<void> switchWindowRecordingMicrophone(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingSessionController> controller, Uuid recordID,
                                           std::string uid, RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await controller->selectMicrophone(std::move(uid), recordID, token);
  co_await hopTo(MainActor::executor());
  self->syncActiveRecordingState(recordID);
}

Task<void> retryWindowRecordingSystemAudio(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingSessionController> controller, Uuid recordID,
                                           RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await controller->retrySystemAudio(recordID, token);
  co_await hopTo(MainActor::executor());
  self->syncActiveRecordingState(recordID);
}

}  // namespace

void ContentViewState::pauseOrResumeRecording(const std::shared_ptr<Record>& record,
                                              RecordingIndicatorPauseResumeAction action) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id() || !activeRecordingRuntimeToken_) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this(), controller = environment_.recording.sessionController, record,
               token = *activeRecordingRuntimeToken_, pause = action == RecordingIndicatorPauseResumeAction::pause] {
                return pauseOrResumeWindowRecording(self, controller, record, token, pause);
              });
}

bool ContentViewState::ownsRecordingIndicator(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const {
  if (!activeRecording_ || activeRecording_->id != recordID) return false;
  if (!activeRecordingRuntimeToken_ || *activeRecordingRuntimeToken_ != runtimeToken) return false;
  if (!environment_.recording.sessionController) return false;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot =
      environment_.recording.sessionController->indicatorSessionSnapshot();
  if (!snapshot || snapshot->recordID != recordID || snapshot->runtimeToken != runtimeToken) return false;
  return findRecord(recordID) != nullptr;
}

void ContentViewState::returnToActiveRecording() {
  if (!activeRecording_ || !activeRecordingRuntimeToken_) return;
  const Uuid recordID = activeRecording_->id;
  const RecordingRuntimeToken token = *activeRecordingRuntimeToken_;
  if (!findRecord(recordID)) return;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  requestSelection(SidebarDestination{recordID}, true, [weak, recordID, token] {
    auto self = weak.lock();
    return self && self->ownsRecordingIndicator(recordID, token);
  });
}

std::optional<RecordingInputControlState> ContentViewState::activeInputControlState(const Record& record) const {
  if (!activeRecording_ || activeRecording_->id != record.id() || !environment_.recording.sessionController) {
    return std::nullopt;
  }
  return environment_.recording.sessionController->inputControlState(record.id());
}

// ---- The record detail's input commands --------------------------------------------

void ContentViewState::setRecordingInputMuted(bool muted, AudioInputSource input, const std::shared_ptr<Record>& record) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this(), controller = environment_.recording.sessionController, id = record->id(),
               control = RecordingInputControl::setMuted(muted, input)] {
                return applyWindowRecordingInput(self, controller, id, control);
              });
}

void ContentViewState::selectRecordingMicrophone(std::string deviceUID, const std::shared_ptr<Record>& record) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return;
  const auto& controller = environment_.recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this(), controller, id = record->id(), uid = std::move(deviceUID), token = *token] {
                return switchWindowRecordingMicrophone(self, controller, id, uid, token);
              });
}

void ContentViewState::dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record) {
  if (!activeRecording_ || activeRecording_->id != record.id()) return;
  const auto& controller = environment_.recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record.id());
  if (!token) return;
  controller->dismissMicrophoneIssue(record.id(), *token, issueID);
}

void ContentViewState::retryRecordingSystemAudio(const std::shared_ptr<Record>& record) {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return;
  const auto& controller = environment_.recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = shared_from_this(), controller, id = record->id(), token = *token] {
                return retryWindowRecordingSystemAudio(self, controller, id, token);
              });
}

}  // namespace korvello
