// The indicator's and the record detail's commands on the window's running
// recording. Each acts only while its record (and, where it carries one,
// the run the indicator named) is still the window's recording.
#include "presentation/content_view_recording_controls.h"

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "records/record.h"
#include "presentation/content_view_state.h"

namespace korvello {
namespace {

const Logger& recordingControlsLog() {
  // Built on first use, so it does not depend on the initialization order of other static objects.
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

std::string recordingControlsDescription(const std::exception_ptr& error) { return localizedDescription(error); }

}  // namespace

std::shared_ptr<RecordingRun> ContentViewRecordingControls::runOf(const Record* record) const {
  // Records are matched by id, not by pointer, so another object for the same record is accepted.
  // The result is a strong reference: the run stays alive for the caller even if the window lets
  // go of it meanwhile.
  const std::shared_ptr<RecordingRun>& run = window_.recording().run();
  if (!record || !run || run->record()->id() != record->id()) return nullptr;
  return run;
}

// ---- Indicator actions ------------------------------------------------------------

class ContentViewRecordingControls::IndicatorActions final : public RecordingIndicatorActions {
public:
  // Holds the window weakly, so an indicator that keeps these actions does not keep a closed
  // window alive.
  IndicatorActions(std::weak_ptr<ContentViewState> window, bool canStartZoomRecording)
      : window_(std::move(window)), canStartZoomRecording_(canStartZoomRecording) {}

  bool containsRecord(const Uuid& recordID) const override {
    auto self = window_.lock();
    return self && self->findRecord(recordID) != nullptr;
  }
  void open(const RecordingIndicatorIdentity& identity, std::function<bool()> isStillValid) override {
    if (auto self = window_.lock()) {
      // No identity check here, unlike pause and stop: the caller's `isStillValid` goes along with
      // the request instead.
      self->selection().requestSelection(SidebarDestination{identity.recordID}, true, std::move(isStillValid));
    }
  }
  void pauseResume(const RecordingIndicatorIdentity& identity, RecordingIndicatorPauseResumeAction action) override {
    if (auto record = checked(identity)) window_.lock()->recordingControls().pauseOrResumeRecording(record, action);
  }
  void stop(const RecordingIndicatorIdentity& identity) override {
    if (auto record = checked(identity)) window_.lock()->recording().stopRecording(record);
  }
  bool canStartZoomRecording() const override { return canStartZoomRecording_; }
  void startZoomRecording() override {
    if (!canStartZoomRecording_) return;
    if (auto self = window_.lock()) self->recording().startNewRecording();
  }

private:
  // The indicator may still show an earlier run: it must be the window's.
  std::shared_ptr<Record> checked(const RecordingIndicatorIdentity& identity) const {
    // Yields null when the window is gone, holds no run or holds a run with another identity, and
    // also when the window no longer finds the record. Callers treat null as nothing to do, so a
    // click on an outdated indicator cannot pause or stop a newer recording.
    auto self = window_.lock();
    if (!self || !self->recording().run() || self->recording().run()->identity() != identity) return nullptr;
    return self->findRecord(identity.recordID);
  }

  std::weak_ptr<ContentViewState> window_;
  const bool canStartZoomRecording_;
};

std::shared_ptr<RecordingIndicatorActions> ContentViewRecordingControls::recordingIndicatorActions() {
  // The flag is copied: actions already handed out keep the value they were made with.
  return std::make_shared<IndicatorActions>(window_.weak_from_this(), zoomReminderSceneReady_);
}

namespace {

// Each command holds the run weakly: once the window let go of it, nothing
// is asked and nothing shown.
Task<void> pauseOrResumeWindowRecording(std::shared_ptr<ContentViewState> self, std::weak_ptr<RecordingRun> weak,
                                        bool pause) {
  co_await hopTo(MainActor::executor());
  // Strong from here to the end, so the run survives the awaits below even if the window drops it
  // in between.
  std::shared_ptr<RecordingRun> run = weak.lock();
  if (!run) co_return;
  try {
    // Another run, or one that stops: nothing to show either.
    if (!co_await run->pauseOrResume(pause)) co_return;
  } catch (const CancellationError&) {
    // Cancellation leaves at once, without the log entry or the sync below.
    throw;
  } catch (...) {
    // Only a failed resume is logged. After either failure the code goes on to the sync, so the
    // window shows the state the run really has, not the one asked for.
    if (!pause) {
      recordingControlsLog().error("Failed to resume recording session: {}",
                                   recordingControlsDescription(std::current_exception()));
    }
  }
  // The await may have resumed on another executor; window state is touched only on the main
  // actor.
  co_await hopTo(MainActor::executor());
  // Does nothing if the window's run has changed during the await, since the sync compares run
  // pointers.
  self->recording().syncActiveRecordingState(*run);
}

Task<void> setWindowRecordingMuted(std::shared_ptr<ContentViewState> self, std::weak_ptr<RecordingRun> weak, bool muted,
                                   AudioInputSource input) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingRun> run = weak.lock();
  if (!run) co_return;
  try {
    co_await run->setMuted(muted, input);
  } catch (const CancellationError&) {
    // Other failures are dropped without a log entry, and the sync still follows them.
    throw;
  } catch (...) {
  }
  co_await hopTo(MainActor::executor());
  // The sync copies only the pause reason, but it also notifies the window, so views can read the
  // new mute state from `activeInputControlState`.
  self->recording().syncActiveRecordingState(*run);
}

Task<void> switchWindowRecordingMicrophone(std::shared_ptr<ContentViewState> self, std::weak_ptr<RecordingRun> weak,
                                           std::string uid) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingRun> run = weak.lock();
  if (!run) co_return;
  // Nothing is caught here: an exception would end the command before the sync.
  co_await run->selectMicrophone(std::move(uid));
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(*run);
}

Task<void> retryWindowRecordingSystemAudio(std::shared_ptr<ContentViewState> self, std::weak_ptr<RecordingRun> weak) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingRun> run = weak.lock();
  if (!run) co_return;
  co_await run->retrySystemAudio();
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(*run);
}

}  // namespace

void ContentViewRecordingControls::pauseOrResumeRecording(const std::shared_ptr<Record>& record,
                                                          RecordingIndicatorPauseResumeAction action) {
  // The run is picked now, at the command, and handed on weakly. If it ends before the task
  // starts, the task finds nothing and does not turn to a newer run.
  std::shared_ptr<RecordingRun> run = runOf(record.get());
  if (!run) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), weak = std::weak_ptr<RecordingRun>(run),
               pause = action == RecordingIndicatorPauseResumeAction::pause] {
                // The arguments are taken by value and so live in the coroutine's own frame; it
                // does not rely on this lambda's captures once it has suspended.
                return pauseOrResumeWindowRecording(self, weak, pause);
              });
}

bool ContentViewRecordingControls::ownsRecordingIndicator(const RecordingIndicatorIdentity& identity) const {
  const std::shared_ptr<RecordingRun>& run = window_.recording().run();
  // The same run is not enough: it must also be one the indicator shows, and its record must still
  // be found in the window.
  if (!run || run->identity() != identity || !run->isShownByIndicator()) return false;
  return window_.findRecord(identity.recordID) != nullptr;
}

void ContentViewRecordingControls::returnToActiveRecording() {
  const std::shared_ptr<RecordingRun>& run = window_.recording().run();
  if (!run) return;
  // A copy, because the closure below may be called after the run has ended.
  const RecordingIndicatorIdentity identity = run->identity();
  if (!window_.findRecord(identity.recordID)) return;
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  // The closure asks again when it is called, so a request that had to wait turns invalid once the
  // run ends or another replaces it. It holds the window weakly, as the window's own selection
  // receives it.
  window_.selection_.requestSelection(SidebarDestination{identity.recordID}, true, [weak, identity] {
    auto self = weak.lock();
    return self && self->recordingControls().ownsRecordingIndicator(identity);
  });
}

std::optional<RecordingInputControlState> ContentViewRecordingControls::activeInputControlState(
    const Record& record) const {
  std::shared_ptr<RecordingRun> run = runOf(&record);
  // No value can mean two things: the record is not the window's recording, or its run has no
  // input state to give.
  if (!run) return std::nullopt;
  return run->inputControlState();
}

// ---- The record detail's input commands --------------------------------------------

void ContentViewRecordingControls::setRecordingInputMuted(bool muted, AudioInputSource input,
                                                          const std::shared_ptr<Record>& record) {
  std::shared_ptr<RecordingRun> run = runOf(record.get());
  if (!run) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), weak = std::weak_ptr<RecordingRun>(run), muted, input] {
                return setWindowRecordingMuted(self, weak, muted, input);
              });
}

void ContentViewRecordingControls::selectRecordingMicrophone(std::string deviceUID,
                                                             const std::shared_ptr<Record>& record) {
  std::shared_ptr<RecordingRun> run = runOf(record.get());
  // An inactive run is refused before a task is made. The task itself checks only that the run
  // still exists.
  if (!run || !run->isActive()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), weak = std::weak_ptr<RecordingRun>(run),
               uid = std::move(deviceUID)] { return switchWindowRecordingMicrophone(self, weak, uid); });
}

void ContentViewRecordingControls::dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record) {
  // Runs directly on the caller's turn, with no task and no sync afterwards; an issue of a record
  // that is not being recorded is ignored.
  if (std::shared_ptr<RecordingRun> run = runOf(&record)) run->dismissMicrophoneIssue(issueID);
}

void ContentViewRecordingControls::retryRecordingSystemAudio(const std::shared_ptr<Record>& record) {
  std::shared_ptr<RecordingRun> run = runOf(record.get());
  // The same gate as for the microphone: the run must be the window's and active when the command
  // is given.
  if (!run || !run->isActive()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), weak = std::weak_ptr<RecordingRun>(run)] {
                return retryWindowRecordingSystemAudio(self, weak);
              });
}

}  // namespace korvello
