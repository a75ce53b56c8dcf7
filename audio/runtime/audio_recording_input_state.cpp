/*
 * Turns a requested configuration into the one to apply: a `Replace` request passes through
 * untouched, while `KeepCurrent` becomes a `Replace` of the state's microphone, with the mode cut
 * down to the available sources.
 */
#include "audio/runtime/audio_recording_input_state.h"

namespace korvello {

AudioRecordingInputConfiguration AudioRecordingInputConfiguration::resolved(
    const AudioRecordingInputState& state) const {
  if (std::holds_alternative<Replace>(microphone)) return *this;
  const bool wantsMicrophone =
      inputMode == RecordingInputMode::microphoneAndSystemAudio || inputMode == RecordingInputMode::microphoneOnly;
  const bool wantsSystemAudio =
      inputMode == RecordingInputMode::microphoneAndSystemAudio || inputMode == RecordingInputMode::systemAudioOnly;
  const bool microphoneIncluded = wantsMicrophone && state.isMicrophoneAvailable;
  const bool systemAudioIncluded = wantsSystemAudio && state.isSystemAudioAvailable;
  RecordingInputMode mode = RecordingInputMode::none;
  if (microphoneIncluded && systemAudioIncluded) {
    mode = RecordingInputMode::microphoneAndSystemAudio;
  } else if (microphoneIncluded) {
    mode = RecordingInputMode::microphoneOnly;
  } else if (systemAudioIncluded) {
    mode = RecordingInputMode::systemAudioOnly;
  }
  // The device is carried over even when the mode drops the microphone: both sources requested
  // with neither available gives `none` plus the state's device.
  return AudioRecordingInputConfiguration{mode, Replace{state.microphoneDevice}};
}

}  // namespace korvello
