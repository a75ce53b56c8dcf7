// The indicator's and the record detail's commands on the window's running
// recording. Each acts only while its record (and, where it carries one,
// its runtime token) is still the window's recording.
#include "presentation/content_view_recording_controls.h"

#include "audio/runtime/audio_recording_runtime_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "records/record.h"
#include "recording/session/recording_session_controller.h"
#include "presentation/content_view_state.h"

namespace korvello {
namespace {

const Logger& recordingControlsLog() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

std::string recordingControlsDescription(const std::exception_ptr& error) { return localizedDescription(error); }

}  // namespace

const std::optional<ActiveRecording>& ContentViewRecordingControls::active() const {
  return window_.recording().activeRecording();
}

const std::optional<RecordingRuntimeToken>& ContentViewRecordingControls::activeRuntimeToken() const {
  return window_.recording().activeRecordingRuntimeToken();
}

// ---- Indicator actions ------------------------------------------------------------

class ContentViewRecordingControls::IndicatorActions final : public RecordingIndicatorActions {
public:
  IndicatorActions(std::weak_ptr<ContentViewState> window, bool canStartZoomRecording)
      : window_(std::move(window)), canStartZoomRecording_(canStartZoomRecording) {}

  bool containsRecord(const Uuid& recordID) const override {
    auto self = window_.lock();
    return self && self->findRecord(recordID) != nullptr;
  }
  void open(const RecordingIndicatorIdentity& identity, std::function<bool()> isStillValid) override {
    if (auto self = window_.lock()) {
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
  // The indicator may still show an earlier run: its token must be the window's.
  std::shared_ptr<Record> checked(const RecordingIndicatorIdentity& identity) const {
    auto self = window_.lock();
    if (!self || !self->recording().activeRecordingRuntimeToken() ||
        *self->recording().activeRecordingRuntimeToken() != identity.runtimeToken) {
      return nullptr;
    }
    return self->findRecord(identity.recordID);
  }

  std::weak_ptr<ContentViewState> window_;
  const bool canStartZoomRecording_;
};

std::shared_ptr<RecordingIndicatorActions> ContentViewRecordingControls::recordingIndicatorActions() {
  return std::make_shared<IndicatorActions>(window_.weak_from_this(), zoomReminderSceneReady_);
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
      recordingControlsLog().error("Failed to resume recording session: {}",
                                   recordingControlsDescription(std::current_exception()));
    }
  }
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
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
  self->recording().syncActiveRecordingState(recordID);
}

Task<void> switchWindowRecordingMicrophone(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingSessionController> controller, Uuid recordID,
                                           std::string uid, RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await controller->selectMicrophone(std::move(uid), recordID, token);
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
}

Task<void> retryWindowRecordingSystemAudio(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingSessionController> controller, Uuid recordID,
                                           RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await controller->retrySystemAudio(recordID, token);
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
}

}  // namespace

void ContentViewRecordingControls::pauseOrResumeRecording(const std::shared_ptr<Record>& record,
                                                          RecordingIndicatorPauseResumeAction action) {
  if (!record || !active() || active()->id != record->id() || !activeRuntimeToken()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), controller = window_.environment().recording.sessionController,
               record, token = *activeRuntimeToken(), pause = action == RecordingIndicatorPauseResumeAction::pause] {
                return pauseOrResumeWindowRecording(self, controller, record, token, pause);
              });
}

bool ContentViewRecordingControls::ownsRecordingIndicator(const Uuid& recordID,
                                                          const RecordingRuntimeToken& runtimeToken) const {
  if (!active() || active()->id != recordID) return false;
  if (!activeRuntimeToken() || *activeRuntimeToken() != runtimeToken) return false;
  if (!window_.environment().recording.sessionController) return false;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot =
      window_.environment().recording.sessionController->indicatorSessionSnapshot();
  if (!snapshot || snapshot->recordID != recordID || snapshot->runtimeToken != runtimeToken) return false;
  return window_.findRecord(recordID) != nullptr;
}

void ContentViewRecordingControls::returnToActiveRecording() {
  if (!active() || !activeRuntimeToken()) return;
  const Uuid recordID = active()->id;
  const RecordingRuntimeToken token = *activeRuntimeToken();
  if (!window_.findRecord(recordID)) return;
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  window_.selection_.requestSelection(SidebarDestination{recordID}, true, [weak, recordID, token] {
    auto self = weak.lock();
    return self && self->recordingControls().ownsRecordingIndicator(recordID, token);
  });
}

std::optional<RecordingInputControlState> ContentViewRecordingControls::activeInputControlState(
    const Record& record) const {
  if (!active() || active()->id != record.id() || !window_.environment().recording.sessionController) {
    return std::nullopt;
  }
  return window_.environment().recording.sessionController->inputControlState(record.id());
}

// ---- The record detail's input commands --------------------------------------------

void ContentViewRecordingControls::setRecordingInputMuted(bool muted, AudioInputSource input,
                                                          const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), controller = window_.environment().recording.sessionController,
               id = record->id(), control = RecordingInputControl::setMuted(muted, input)] {
                return applyWindowRecordingInput(self, controller, id, control);
              });
}

void ContentViewRecordingControls::selectRecordingMicrophone(std::string deviceUID,
                                                             const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  const auto& controller = window_.environment().recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), controller, id = record->id(), uid = std::move(deviceUID),
               token = *token] { return switchWindowRecordingMicrophone(self, controller, id, uid, token); });
}

void ContentViewRecordingControls::dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record) {
  if (!active() || active()->id != record.id()) return;
  const auto& controller = window_.environment().recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record.id());
  if (!token) return;
  controller->dismissMicrophoneIssue(record.id(), *token, issueID);
}

void ContentViewRecordingControls::retryRecordingSystemAudio(const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  const auto& controller = window_.environment().recording.sessionController;
  const std::optional<RecordingRuntimeToken> token = controller->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), controller, id = record->id(), token = *token] {
                return retryWindowRecordingSystemAudio(self, controller, id, token);
              });
}

}  // namespace korvello
