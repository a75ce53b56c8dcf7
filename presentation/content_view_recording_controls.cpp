// The indicator's and the record detail's commands on the window's running
// recording. Each acts only while its record (and, where it carries one,
// its runtime token) is still the window's recording.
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
                                        std::shared_ptr<RecordingCommands> commands, std::shared_ptr<Record> record,
                                        RecordingRuntimeToken token, bool pause) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  try {
    // Another run, or one that stops: nothing to show either.
    if (!co_await commands->pauseOrResume(recordID, token, pause)) co_return;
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

Task<void> setWindowRecordingMuted(std::shared_ptr<ContentViewState> self, std::shared_ptr<RecordingCommands> commands,
                                   Uuid recordID, bool muted, AudioInputSource input) {
  co_await hopTo(MainActor::executor());
  try {
    co_await commands->setMuted(recordID, muted, input);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
  }
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
}

Task<void> switchWindowRecordingMicrophone(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingCommands> commands, Uuid recordID,
                                           std::string uid, RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await commands->selectMicrophone(recordID, token, std::move(uid));
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
}

Task<void> retryWindowRecordingSystemAudio(std::shared_ptr<ContentViewState> self,
                                           std::shared_ptr<RecordingCommands> commands, Uuid recordID,
                                           RecordingRuntimeToken token) {
  co_await hopTo(MainActor::executor());
  co_await commands->retrySystemAudio(recordID, token);
  co_await hopTo(MainActor::executor());
  self->recording().syncActiveRecordingState(recordID);
}

}  // namespace

void ContentViewRecordingControls::pauseOrResumeRecording(const std::shared_ptr<Record>& record,
                                                          RecordingIndicatorPauseResumeAction action) {
  if (!record || !active() || active()->id != record->id() || !activeRuntimeToken()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), commands = window_.environment().recording.commands, record,
               token = *activeRuntimeToken(), pause = action == RecordingIndicatorPauseResumeAction::pause] {
                return pauseOrResumeWindowRecording(self, commands, record, token, pause);
              });
}

bool ContentViewRecordingControls::ownsRecordingIndicator(const Uuid& recordID,
                                                          const RecordingRuntimeToken& runtimeToken) const {
  if (!active() || active()->id != recordID) return false;
  if (!activeRuntimeToken() || *activeRuntimeToken() != runtimeToken) return false;
  if (!window_.environment().recording.commands) return false;
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot =
      window_.environment().recording.commands->readout().indicator;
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
  if (!active() || active()->id != record.id() || !window_.environment().recording.commands) {
    return std::nullopt;
  }
  return window_.environment().recording.commands->inputControlState(record.id());
}

// ---- The record detail's input commands --------------------------------------------

void ContentViewRecordingControls::setRecordingInputMuted(bool muted, AudioInputSource input,
                                                          const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), commands = window_.environment().recording.commands,
               id = record->id(), muted, input] { return setWindowRecordingMuted(self, commands, id, muted, input); });
}

void ContentViewRecordingControls::selectRecordingMicrophone(std::string deviceUID,
                                                             const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  const auto& commands = window_.environment().recording.commands;
  const std::optional<RecordingRuntimeToken> token = commands->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), commands, id = record->id(), uid = std::move(deviceUID),
               token = *token] { return switchWindowRecordingMicrophone(self, commands, id, uid, token); });
}

void ContentViewRecordingControls::dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record) {
  if (!active() || active()->id != record.id()) return;
  const auto& commands = window_.environment().recording.commands;
  const std::optional<RecordingRuntimeToken> token = commands->activeRuntimeToken(record.id());
  if (!token) return;
  commands->dismissMicrophoneIssue(record.id(), *token, issueID);
}

void ContentViewRecordingControls::retryRecordingSystemAudio(const std::shared_ptr<Record>& record) {
  if (!record || !active() || active()->id != record->id()) return;
  const auto& commands = window_.environment().recording.commands;
  const std::optional<RecordingRuntimeToken> token = commands->activeRuntimeToken(record->id());
  if (!token) return;
  (void)spawn(TaskPriority::medium, MainActor::executor(),
              [self = window_.shared_from_this(), commands, id = record->id(), token = *token] {
                return retryWindowRecordingSystemAudio(self, commands, id, token);
              });
}

}  // namespace korvello
