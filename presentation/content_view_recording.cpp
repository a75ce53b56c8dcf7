// The main window's share of a recording: the new-recording command and the
// start, the window's own record of the running recording, the user's stop,
// the window's finish and the reaction to a terminal completion (each one
// call of the recording commands, which run everything after it), and the
// poll and the session observation that follow the recording.
//
// Every continuation carries the identities it was started with (record,
// cleanup token, runtime token) and acts only while they are still the
// window's: no locks, and a late result never touches a newer recording.
#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/time_zone.h"
#include "domain/settings/app_settings.h"
#include "platform/store/model_context.h"
#include "presentation/content_view_recording.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/recording_banner_presentation.h"
#include "records/files/record_file_set.h"
#include "records/record.h"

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
  const std::optional<RecordDirectoryIdentity> now = recordDirectoryIdentity(files.directoryURL.fileSystemPath());
  if (!now || now->device != identity.device || now->inode != identity.inode) return;
  for (const FileURL* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    struct stat status {};
    // Only the empty files of the new set: something written meanwhile stays.
    if (::lstat(url->fileSystemPath().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
      ::unlink(url->fileSystemPath().c_str());
    }
  }
  if (::rmdir(files.directoryURL.fileSystemPath().c_str()) != 0) return;
  ::rmdir(files.directoryURL.deletingLastPathComponent().fileSystemPath().c_str());
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------

void ContentViewRecording::clearRecordingState() {
  activeRecordingCleanupToken_.reset();
  activeRecordingRuntimeToken_.reset();
  // Notifies, and turns the detail of the record on screen to its transcript.
  setActiveRecording(std::nullopt);
}

void ContentViewRecording::saveModelContext() { window_.environment().recording.modelSaving->save(); }

// ---- New record and start ------------------------------------------------------------

bool ContentViewRecording::isNewRecordingDisabled() const {
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (!r.commands || !r.termination || !r.postRecordingQueue || r.modelContext == nullptr) return true;
  const RecordingReadout readout = r.commands->readout();
  return !r.termination->allowsNewWork() || r.termination->hasActiveRecording() || readout.isBusy ||
         activeRecording_.has_value() || !r.importActivity->isImportIdle() ||
         !window_.library().deletingRecordIDs().empty() || readout.isFinalizing;
}

RecordLanguage ContentViewRecording::newRecordLanguage() const {
  const RecordLanguagePreference preference = window_.environment().appSettings.recordLanguage();
  switch (preference.kind()) {
    case RecordLanguagePreference::Kind::language:
      return RecordLanguage::locale(*preference.appLanguage());
    case RecordLanguagePreference::Kind::interface:
      return RecordLanguage::locale(window_.settings().interfaceLanguage());
    case RecordLanguagePreference::Kind::automatic:
      break;
  }
  return RecordLanguage::detect();
}

void ContentViewRecording::startNewRecording() {
  if (isNewRecordingDisabled()) return;
  const RecordLanguage language = newRecordLanguage();
  const MainWindowRecordingServices& r = window_.environment().recording;
  const Date date = r.clock->now();
  const Uuid recordID = Uuid::random();
  const std::optional<SidebarDestination> previousSelection = window_.selection().current();
  // New records keep the Russian title whatever the interface shows.
  const std::string title = AppStrings(AppLanguage::ru).text(StringKey::newRecordTitle);
  try {
    const RecordFileSet files = RecordFileSet::createNew(title, date, r.recordsDirectory.fileSystemPath(),
                                                         TimeZone::current());
    const std::optional<RecordDirectoryIdentity> identity = recordDirectoryIdentity(files.directoryURL.fileSystemPath());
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

bool ContentViewRecording::startRecording(const Uuid& recordID, Date date, RecordLanguage language,
                                          const RecordFileSet& fileSet,
                                          std::optional<SidebarDestination> previousSelection) {
  const MainWindowRecordingServices& r = window_.environment().recording;
  const AppSettings& settings = window_.environment().appSettings;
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

  const std::optional<Uuid> cleanupToken =
      r.termination->beginRecording(recordID, r.commands->terminationStop());
  if (!cleanupToken) return false;
  RecordingRuntimeToken runtimeToken;
  try {
    runtimeToken = r.commands->reserveStart(*record);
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
  window_.environment().library.reload();

  activeRecordingCleanupToken_ = cleanupToken;
  activeRecordingRuntimeToken_ = runtimeToken;
  recordingIndicatorIdentity_ = RecordingIndicatorIdentity{recordID, runtimeToken};
  window_.selection_.current_ = SidebarDestination{recordID};
  setActiveRecording(ActiveRecording{recordID, ActiveRecordingState{}});

  std::shared_ptr<ContentViewState> self = window_.shared_from_this();
  observeSession();
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self, record, cleanup = *cleanupToken, runtimeToken, previousSelection]() {
                return runRecordingStart(self, record, cleanup, runtimeToken, previousSelection);
              });
  return true;
}

Task<void> ContentViewRecording::runRecordingStart(std::shared_ptr<ContentViewState> self,
                                                   std::shared_ptr<Record> record, Uuid cleanupToken,
                                                   RecordingRuntimeToken runtimeToken,
                                                   std::optional<SidebarDestination> previousSelection) {
  co_await hopTo(MainActor::executor());
  const MainWindowRecordingServices& r = self->environment().recording;
  // Read now, after scheduling: a termination that began since the
  // reservation is seen by the controller.
  const bool allowsStart = r.termination->isActiveRecording(cleanupToken);
  std::optional<RecordingStartOutcome> outcome;
  std::exception_ptr failure;
  try {
    std::shared_ptr<RecordingCommands> commands = r.commands;
    outcome = co_await commands->start(record, runtimeToken, allowsStart);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (failure) {
    self->recording().releaseActiveRecording(*record, cleanupToken, runtimeToken);
    if (isLocalTranscriptionMode(record->transcriptionMode())) {
      record->setPostRecordingStatus(PostRecordingStatus::failed);
      try {
        self->recording().saveModelContext();
      } catch (const std::exception& error) {
        contentRecordingLog().error("Failed to save recording start failure: {}", contentRecordingTypeName(error));
      }
    }
    contentRecordingLog().error("Failed to start recording session: {}", contentRecordingDescription(failure));
    co_return;
  }
  switch (*outcome) {
    case RecordingStartOutcome::started:
      if (self->recording().matchesActiveRecording(*record, cleanupToken, runtimeToken)) {
        self->recording().syncActiveRecordingState(record->id());
        self->recording().handleTerminalCompletion();
      }
      break;
    case RecordingStartOutcome::stoppedBeforeCapture:
      self->recording().releaseActiveRecording(*record, cleanupToken, runtimeToken);
      break;
    case RecordingStartOutcome::notAllowed:
      // Given up before capture: the selection goes back unless the user
      // has chosen something else meanwhile.
      if (self->recording().matchesActiveRecording(*record, cleanupToken, runtimeToken) &&
          self->selection().current() && self->selection().current()->recordID == record->id()) {
        self->selection().setCurrent(previousSelection);
      }
      self->recording().releaseActiveRecording(*record, cleanupToken, runtimeToken);
      break;
  }
}

// ---- The window's record of its recording --------------------------------------

bool ContentViewRecording::matchesActiveRecording(const Record& record, const Uuid& cleanupToken,
                                                  const RecordingRuntimeToken& runtimeToken) const {
  return activeRecording_ && activeRecording_->id == record.id() && activeRecordingCleanupToken_ &&
         *activeRecordingCleanupToken_ == cleanupToken && activeRecordingRuntimeToken_ &&
         *activeRecordingRuntimeToken_ == runtimeToken;
}

void ContentViewRecording::releaseActiveRecording(const Record& record, const Uuid& cleanupToken,
                                                  const RecordingRuntimeToken& runtimeToken) {
  if (matchesActiveRecording(record, cleanupToken, runtimeToken)) clearRecordingState();
  // Ended whoever holds the window now: the bookkeeping ends only its own token.
  if (window_.environment().recording.termination) {
    window_.environment().recording.termination->endRecording(cleanupToken);
  }
}

void ContentViewRecording::syncActiveRecordingState(const Uuid& recordID) {
  if (!activeRecording_ || activeRecording_->id != recordID || !window_.environment().recording.commands) {
    return;
  }
  const std::optional<RecordingInputControlState> state =
      window_.environment().recording.commands->inputControlState(recordID);
  if (!state) return;
  setActiveRecording(ActiveRecording{recordID, ActiveRecordingState{state->pauseReason}});
}

// ---- Stop and finish --------------------------------------------------------------

std::optional<RecordingStopRequest> ContentViewRecording::stopRequest(const std::shared_ptr<Record>& record) const {
  if (!record || !activeRecording_ || activeRecording_->id != record->id()) return std::nullopt;
  if (!activeRecordingCleanupToken_) return std::nullopt;
  return RecordingStopRequest{record, *activeRecordingCleanupToken_, activeRecordingRuntimeToken_};
}

void ContentViewRecording::stopRecording(const std::shared_ptr<Record>& record) {
  const std::optional<RecordingStopRequest> request = stopRequest(record);
  if (!request || !request->runtimeToken) return;
  window_.environment().recording.commands->stop(*request, [this] { clearRecordingState(); });
}

void ContentViewRecording::finishRecording(const std::shared_ptr<Record>& record) {
  const std::optional<RecordingStopRequest> request = stopRequest(record);
  if (!request) return;
  window_.environment().recording.commands->finish(*request, [this] { clearRecordingState(); });
}

void ContentViewRecording::handleTerminalCompletion() {
  if (!activeRecording_ || !activeRecordingCleanupToken_) return;
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (!r.commands) return;
  std::optional<RecordingStopRequest> request = stopRequest(window_.findRecord(activeRecording_->id));
  if (!request) return;
  r.commands->settleTerminalCompletion(*request, [this] { clearRecordingState(); });
}

// ---- The retry of an audio preparation ---------------------------------------------

void ContentViewRecording::retryAudioPreparation(const std::shared_ptr<Record>& record) {
  std::shared_ptr<AudioPreparationRetry> retry = window_.environment().recording.audioPreparationRetry;
  if (!record || !retry->offersRetry() || retryingAudioPreparationRecordIDs_.contains(record->id())) return;
  retryingAudioPreparationRecordIDs_.insert(record->id());
  window_.notify();
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), retry, record]() -> Task<void> {
                co_await retry->retryAudioPreparation(record);
                co_await hopTo(MainActor::executor());
                // Whatever the preparation did, the retry is offered again.
                self->recording_.retryingAudioPreparationRecordIDs_.erase(record->id());
                self->notify();
              });
}

// ---- The window's record of the running recording ----------------------------------

void ContentViewRecording::setActiveRecording(std::optional<ActiveRecording> recording) {
  std::optional<Uuid> before = activeRecording_ ? std::optional(activeRecording_->id) : std::nullopt;
  std::optional<Uuid> after = recording ? std::optional(recording->id) : std::nullopt;
  activeRecording_ = recording;
  // When the recording of the record on screen ends, its detail turns to
  // the transcript.
  window_.selection_.recordingChanged(before, after);
  window_.notify();
}

std::optional<ActiveRecording> ContentViewRecording::recordingTitlebarNotice() const {
  const bool inLibrary = activeRecording_ && window_.environment().records.containsRecord(activeRecording_->id);
  const std::optional<Uuid> recording = inLibrary ? std::optional(activeRecording_->id) : std::nullopt;
  const std::optional<SidebarDestination>& selection = window_.selection().current();
  const std::optional<Uuid> selected = selection ? std::optional(selection->recordID) : std::nullopt;
  if (!recordSelectionNeedsUpdate(recording, selected, window_.settings().settingsSection().has_value())) {
    return std::nullopt;
  }
  return activeRecording_;
}

void ContentViewRecording::returnToRecording() {
  if (!activeRecording_) return;
  const Uuid recordID = activeRecording_->id;
  if (window_.settings().settingsSection()) window_.settings_.closeSettings();
  window_.selection_.setCurrent(SidebarDestination{recordID});
}

// ---- Derived values ---------------------------------------------------------------

std::optional<Uuid> ContentViewRecording::selectedActiveRecordingID() const {
  const std::optional<SidebarDestination>& selection = window_.selection().current();
  if (!activeRecording_ || !selection || selection->recordID != activeRecording_->id) return std::nullopt;
  return activeRecording_->id;
}

bool ContentViewRecording::isProcessing(const Record& record) const {
  if (activeRecording_ && activeRecording_->id == record.id()) return false;
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (r.commands && r.commands->isFinalizing(record.id())) return true;
  // A job waiting for models does nothing until they are installed.
  return r.postRecordingQueue && r.postRecordingQueue->hasActivity(record.id()) &&
         !r.postRecordingQueue->isWaitingForModels(record.id());
}

bool ContentViewRecording::waitsForModels(const Record& record) const {
  if ((activeRecording_ && activeRecording_->id == record.id()) || isProcessing(record)) return false;
  const MainWindowRecordingServices& r = window_.environment().recording;
  return r.postRecordingQueue && r.postRecordingQueue->isWaitingForModels(record.id());
}

// ---- The live-progress poll ---------------------------------------------------------

Task<void> ContentViewRecording::runLiveProgressPoll(std::weak_ptr<ContentViewState> weak, MonotonicClock& clock,
                                                     std::shared_ptr<RecordJobActivity> queue, Uuid recordID) {
  // Holds the window weakly: the poll never keeps a closed window.
  while (!isTaskCancelled()) {
    try {
      co_await sleepUntil(clock, clock.now() + std::chrono::seconds(1));
    } catch (...) {
      // Only cancellation ends the loop, and it is checked next.
    }
    co_await hopTo(MainActor::executor());
    if (isTaskCancelled() || weak.expired()) co_return;
    co_await queue->syncProgressiveFeedState(recordID);
  }
}

void ContentViewRecording::updateLiveProgressPoll() {
  const std::optional<Uuid> identity = selectedActiveRecordingID();
  if (identity == livePollRecordID_) return;
  livePollRecordID_ = identity;
  if (livePollTask_) livePollTask_->cancel();
  livePollTask_.reset();
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (!identity || r.pollClock == nullptr || !r.postRecordingQueue) return;
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  if (weak.expired()) return;
  livePollTask_ = spawn(TaskPriority::userInitiated, MainActor::executor(),
                        [weak, clock = r.pollClock, queue = r.postRecordingQueue, id = *identity] {
                          return runLiveProgressPoll(weak, *clock, queue, id);
                        });
}

void ContentViewRecording::stopLiveProgressPoll() {
  if (livePollTask_) livePollTask_->cancel();
  livePollTask_.reset();
  livePollRecordID_.reset();
}

// ---- Session observation ------------------------------------------------------------

void ContentViewRecording::observeSession() {
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (terminalCompletionObservation_ || !r.commands) return;
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  if (weak.expired()) return;
  terminalCompletionObservation_ = r.commands->observeTerminalCompletions([weak] {
    // After the controller's write, outside its notification.
    (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
      if (auto self = weak.lock()) self->recording().handleTerminalCompletion();
      co_return;
    });
  });
  // The gate of new work follows the session's slots and the finalizations.
  auto redraw = [weak] {
    (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
      if (auto self = weak.lock()) self->notify();
      co_return;
    });
  };
  for (store::ObservationToken& token : r.commands->observeReadout(redraw)) gateObservations_.push_back(std::move(token));
}

}  // namespace korvello
