#include "recording/session/recording_input_control.h"

namespace korvello {

bool includesMicrophone(RecordingInputMode mode) {
  return mode == RecordingInputMode::microphoneAndSystemAudio || mode == RecordingInputMode::microphoneOnly;
}

bool includesSystemAudio(RecordingInputMode mode) {
  return mode == RecordingInputMode::microphoneAndSystemAudio || mode == RecordingInputMode::systemAudioOnly;
}

bool includes(RecordingInputMode mode, AudioInputSource source) {
  return source == AudioInputSource::microphone ? includesMicrophone(mode) : includesSystemAudio(mode);
}

RecordingInputMode recordingInputMode(bool microphone, bool systemAudio) {
  if (microphone && systemAudio) return RecordingInputMode::microphoneAndSystemAudio;
  if (microphone) return RecordingInputMode::microphoneOnly;
  if (systemAudio) return RecordingInputMode::systemAudioOnly;
  return RecordingInputMode::none;
}

RecordingInputMode availablePart(RecordingInputMode mode, const AudioRecordingInputState& state) {
  return recordingInputMode(includesMicrophone(mode) && state.isMicrophoneAvailable,
                            includesSystemAudio(mode) && state.isSystemAudioAvailable);
}

}  // namespace korvello
