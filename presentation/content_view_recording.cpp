// The main window's share of a recording: the new-recording command, the
// window's hold on its run (let go of when the run tells its end), the
// user's stop and the window's finish (each one call of the run, which runs
// everything after it), and the poll and the session observation that
// follow the recording.
//
// Every continuation holds the run weakly and acts only while it is still
// the window's: no locks, and a late result never touches a newer recording.
#include <chrono>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/log.h"
#include "domain/settings/app_settings.h"
#include "presentation/content_view_recording.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/recording_banner_presentation.h"
#include "records/record.h"
#include "recording/session/record_failure_sentence.h"

namespace korvello {
namespace {

const Logger& contentRecordingLog() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------

void ContentViewRecording::clearRecordingState() {
  runObservation_.reset();
  run_.reset();
  selectionBeforeRun_.reset();
  // Notifies, and turns the detail of the record on screen to its transcript.
  setActiveRecording(std::nullopt);
}

// ---- New record and start ------------------------------------------------------------

bool ContentViewRecording::isNewRecordingDisabled() const {
  const MainWindowRecordingServices& r = window_.environment().recording;
  if (!r.commands->offersRecording()) return true;
  const RecordingReadout readout = r.commands->readout();
  return !readout.allowsNewWork || readout.hasRegisteredRecording || readout.isBusy ||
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
  const MainWindowRecordingServices& r = window_.environment().recording;
  const AppSettings& settings = window_.environment().appSettings;
  const std::optional<SidebarDestination> previousSelection = window_.selection().current();
  std::shared_ptr<RecordingRun> run;
  try {
    run = r.commands->begin(NewRecording{
        .language = newRecordLanguage(),
        .transcriptFormat = settings.transcriptFormat(),
        .engine = settings.effectiveFullAudioTranscriptionEngineID(),
        .audioRecordingEngine = settings.effectiveAudioRecordingEngineID(),
        .cloudAPIBaseURL = settings.cloudAPIBaseURL(),
    });
  } catch (const std::exception& error) {
    contentRecordingLog().error("Failed to create record files: {}", error.what());
    setRecordingStartError(RecordingStartFailure{recordFailureCause(std::current_exception())});
    return;
  }
  if (!run) return;
  // The record was saved: the window's lists show it before it is selected.
  window_.environment().library.reload();

  const Uuid recordID = run->record()->id();
  run_ = run;
  selectionBeforeRun_ = previousSelection;
  recordingIndicatorIdentity_ = run->identity();
  runObservation_ = run->observe([this] { runChanged(); });
  window_.selection_.current_ = SidebarDestination{recordID};
  setActiveRecording(ActiveRecording{recordID, ActiveRecordingState{}});
  observeSession();
}

void ContentViewRecording::setRecordingStartError(std::optional<RecordingStartFailure> error) {
  if (recordingStartError_ == error) return;
  recordingStartError_ = std::move(error);
  window_.notify();
}

// ---- The window's recording ------------------------------------------------------------

void ContentViewRecording::runChanged() {
  // Kept for the pass: the window lets go of it below.
  const std::shared_ptr<RecordingRun> run = run_;
  if (!run) return;
  if (!run->end()) {
    syncActiveRecordingState(*run);
    return;
  }
  // Given up before capture: the selection goes back unless the user has
  // chosen something else meanwhile.
  if (*run->end() == RecordingRun::End::startNotAllowed && window_.selection().current() &&
      window_.selection().current()->recordID == run->record()->id()) {
    window_.selection().setCurrent(selectionBeforeRun_);
  }
  clearRecordingState();
}

void ContentViewRecording::syncActiveRecordingState(const RecordingRun& run) {
  if (run_.get() != &run || !activeRecording_) return;
  const std::optional<RecordingInputControlState> state = run.inputControlState();
  if (!state) return;
  setActiveRecording(ActiveRecording{activeRecording_->id, ActiveRecordingState{state->pauseReason}});
}

// ---- Stop and finish --------------------------------------------------------------

void ContentViewRecording::stopRecording(const std::shared_ptr<Record>& record) {
  if (!record || !run_ || run_->record()->id() != record->id()) return;
  run_->stop();
}

void ContentViewRecording::finishOnClose() {
  if (!run_ || !window_.findRecord(run_->record()->id())) return;
  run_->stop(RecordingRun::StopCause::windowClosed);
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
  if (r.commands->isFinalizing(record.id())) return true;
  // A job waiting for models does nothing until they are installed.
  return r.postRecordingQueue->hasActivity(record.id()) && !r.postRecordingQueue->isWaitingForModels(record.id());
}

bool ContentViewRecording::waitsForModels(const Record& record) const {
  if ((activeRecording_ && activeRecording_->id == record.id()) || isProcessing(record)) return false;
  const MainWindowRecordingServices& r = window_.environment().recording;
  return r.postRecordingQueue->isWaitingForModels(record.id());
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
  if (!identity) return;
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
  if (!gateObservations_.empty()) return;
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  if (weak.expired()) return;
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
