// `ContentViewRecordingControls`: the commands on the window's running
// recording, from the floating indicator (open, pause or resume, stop, the
// meeting reminder's start) and from the record detail (mute, microphone,
// system audio).
//
// Owned by `ContentViewState`; its tasks hold the owner. Main actor only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "domain/settings/audio_input_source.h"
#include "recording/values/recording_session_values.h"
#include "presentation/content_view_recording.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello {

class ContentViewState;
class Record;

class ContentViewRecordingControls {
public:
  explicit ContentViewRecordingControls(ContentViewState& window) : window_(window) {}
  ContentViewRecordingControls(const ContentViewRecordingControls&) = delete;
  ContentViewRecordingControls& operator=(const ContentViewRecordingControls&) = delete;

  // ---- The indicator's commands in this window
  // Set once the window's launch pass has ended.
  bool zoomReminderSceneReady() const { return zoomReminderSceneReady_; }
  // The indicator's commands for this window; they reach the state while it
  // lives. The reminder's start is offered when the launch pass had ended
  // at the time of this call.
  std::shared_ptr<RecordingIndicatorActions> recordingIndicatorActions();
  void pauseOrResumeRecording(const std::shared_ptr<Record>& record, RecordingIndicatorPauseResumeAction action);
  // The window's run is `identity`, the indicator shows it and the window's
  // library holds its record.
  bool ownsRecordingIndicator(const RecordingIndicatorIdentity& identity) const;
  // The title-bar notice's way back to the recording.
  void returnToActiveRecording();

  // ---- The record detail's input commands
  std::optional<RecordingInputControlState> activeInputControlState(const Record& record) const;
  void setRecordingInputMuted(bool muted, AudioInputSource input, const std::shared_ptr<Record>& record);
  void selectRecordingMicrophone(std::string deviceUID, const std::shared_ptr<Record>& record);
  void dismissRecordingMicrophoneIssue(const Uuid& issueID, const Record& record);
  void retryRecordingSystemAudio(const std::shared_ptr<Record>& record);

private:
  friend class ContentViewState;
  class IndicatorActions;

  // The window's run while it records `record`, else null.
  std::shared_ptr<RecordingRun> runOf(const Record* record) const;

  ContentViewState& window_;
  bool zoomReminderSceneReady_ = false;
};

}  // namespace korvello
