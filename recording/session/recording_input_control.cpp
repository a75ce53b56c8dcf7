/*
 * Narrows a wanted input mode to the available sources: both wanted with no microphone available
 * leaves system audio alone.
 */
#include "recording/session/recording_input_control.h"

namespace korvello {

RecordingInputMode availablePart(RecordingInputMode mode, const AudioRecordingInputState& state) {
  return recordingInputMode(includesMicrophone(mode) && state.isMicrophoneAvailable,
                            includesSystemAudio(mode) && state.isSystemAudioAvailable);
}

}  // namespace korvello
