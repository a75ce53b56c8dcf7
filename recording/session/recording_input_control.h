// `RecordingInputControl`: a user's command to a running recording (mute or
// unmute one source, pause, resume), and the mode arithmetic every input
// operation of a session shares. Plain values and pure functions.
#pragma once

#include <variant>

#include "audio/capture/microphone_device.h"
#include "audio/runtime/audio_recording_input_state.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

struct RecordingInputControl {
  struct SetMuted {
    bool muted = false;
    AudioInputSource source = AudioInputSource::microphone;
    friend bool operator==(const SetMuted&, const SetMuted&) = default;
  };
  struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  struct Resume {
    friend bool operator==(const Resume&, const Resume&) = default;
  };

  std::variant<SetMuted, Pause, Resume> value;

  static RecordingInputControl setMuted(bool muted, AudioInputSource source) { return {SetMuted{muted, source}}; }
  static RecordingInputControl pause() { return {Pause{}}; }
  static RecordingInputControl resume() { return {Resume{}}; }
  friend bool operator==(const RecordingInputControl&, const RecordingInputControl&) = default;
};

// The sources of `mode` that `state` says are available.
RecordingInputMode availablePart(RecordingInputMode mode, const AudioRecordingInputState& state);

}  // namespace korvello
