// The sound server's return during a recording: a daemon that crashed or
// was restarted on the same socket takes both captures with it, and nothing
// else brings them back. The session takes its inputs again, the system
// audio and the chosen microphone (the default input standing in, as at a
// start), and says that the sound system came back. A new daemon may list
// its devices a moment after it answers: until every input is back, and the
// chosen microphone rather than a stand-in, each change of the catalog's
// devices is another try.
#include <utility>
#include <variant>

#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {
namespace {

// The microphone to record from again, as a start would resolve it.
std::optional<std::string> microphoneToReopen(const ActiveRecordingRuntime& session,
                                              const MicrophoneDeviceProviding& devices) {
  const MicrophoneResolution resolution = resolveMicrophoneSelection(session.microphoneSelection, devices);
  if (const auto* selected = std::get_if<MicrophoneSelected>(&resolution)) return selected->device.uid;
  if (const auto* fallback = std::get_if<MicrophoneFallback>(&resolution)) return fallback->actual.uid;
  return std::nullopt;
}

bool isInputLossIssue(const RecordingSessionIssue& issue) {
  return issue.kind == RecordingSessionIssue::Kind::systemAudioUnavailable ||
         issue.kind == RecordingSessionIssue::Kind::microphoneUnavailable;
}

}  // namespace

void RecordingSessionController::watchSoundServer(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  if (!dependencies_.microphoneDevices) return;
  // Looked at when the devices of the server that came back are listed.
  lookOnCatalogChange(session, [this] { (void)dependencies_.microphoneDevices->soundServerReturns(); },
                      &RecordingSessionController::soundServerReturned);
}

Task<void> RecordingSessionController::soundServerReturned(std::shared_ptr<ActiveRecordingRuntime> session) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  if (activeSession_ != session || stoppingSession_) co_return;
  watchSoundServer(session);
  // Only our own capture takes lost inputs back: a segmented recording's
  // runtime refuses to restart system audio.
  if (session->engineID != AudioRecordingEngineID::directCaptureStreamingAAC) co_return;
  auto issue = issuesByRecordID_.find(session->record->id());
  const bool lostInputs = !session->audioState.isMicrophoneAvailable || !session->audioState.isSystemAudioAvailable ||
                          (issue != issuesByRecordID_.end() && isInputLossIssue(issue->second));
  if (!lostInputs) co_return;
  session->awaitsSoundServerInputs = true;
  co_await takeInputsBackFromSoundServer(std::move(session));
}

void RecordingSessionController::watchDevicesForSoundServerInputs(
    const std::shared_ptr<ActiveRecordingRuntime>& session) {
  lookOnCatalogChange(session, [this] { (void)dependencies_.microphoneDevices->devices(); },
                      &RecordingSessionController::takeInputsBackFromSoundServer);
}

Task<void> RecordingSessionController::takeInputsBackFromSoundServer(std::shared_ptr<ActiveRecordingRuntime> session) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  if (activeSession_ != session || stoppingSession_ || !session->awaitsSoundServerInputs ||
      session->isTakingSoundServerInputs) {
    co_return;
  }
  session->isTakingSoundServerInputs = true;
  const Uuid recordID = session->record->id();
  const RecordingRuntimeToken runtimeToken = session->runtimeToken;
  auto systemAudioMissing = [&] { return !session->audioState.isSystemAudioAvailable && canRetrySystemAudio(*session); };
  auto microphoneMissing = [&] {
    const AudioRecordingInputState& state = session->audioState;
    if (!state.isMicrophoneAvailable) return true;
    // A stand-in for the chosen microphone, which the new server may list a moment later.
    const MicrophoneSelection& selection = session->microphoneSelection;
    return !selection.isSystemDefault() && !session->isMicrophoneChosenByUser && state.microphoneDevice &&
           state.microphoneDevice->uid != selection.deviceUID();
  };

  // Each input is asked for once per try; a switch of "System Default"
  // that the same change of the catalog started may run meanwhile and
  // does the same.
  bool askedForSystemAudio = false;
  bool askedForMicrophone = false;
  for (;;) {
    while (session->isTransitioning && activeSession_ == session) {
      co_await session->waitForTransitionCompletion();
      co_await hopTo(MainActor::executor());
    }
    if (activeSession_ != session || stoppingSession_) break;
    if (!askedForSystemAudio && systemAudioMissing()) {
      askedForSystemAudio = true;
      co_await retrySystemAudio(recordID, runtimeToken);
    } else if (!askedForMicrophone && microphoneMissing()) {
      askedForMicrophone = true;
      std::optional<std::string> uid = microphoneToReopen(*session, *dependencies_.microphoneDevices);
      const std::optional<MicrophoneDevice>& current = session->audioState.microphoneDevice;
      if (uid && !(session->audioState.isMicrophoneAvailable && current && current->uid == *uid)) {
        co_await switchMicrophone(std::move(*uid), recordID, runtimeToken);
      }
    } else {
      break;
    }
    co_await hopTo(MainActor::executor());
  }
  session->isTakingSoundServerInputs = false;
  if (activeSession_ != session || stoppingSession_) co_return;

  const AudioRecordingInputState& state = session->audioState;
  if (state.isMicrophoneAvailable || state.isSystemAudioAvailable) {
    // Said once something records again; the issue of an input still
    // missing stays.
    auto issue = issuesByRecordID_.find(recordID);
    bool replacesIssue = issue == issuesByRecordID_.end();
    if (!replacesIssue && isInputLossIssue(issue->second)) {
      const bool isSystemAudioIssue = issue->second.kind == RecordingSessionIssue::Kind::systemAudioUnavailable;
      replacesIssue = isSystemAudioIssue ? state.isSystemAudioAvailable : state.isMicrophoneAvailable;
    }
    if (replacesIssue) setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::soundSystemReturned));
  }
  session->awaitsSoundServerInputs = systemAudioMissing() || microphoneMissing();
  if (session->awaitsSoundServerInputs) watchDevicesForSoundServerInputs(session);
  publishInputControlState(session);
}

}  // namespace korvello
