// What a recording runtime currently records, and what the session asks it to
// record (`AudioRecordingInputConfiguration` with its `resolved`). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "audio/capture/microphone_device.h"

namespace korvello {

struct AudioRecordingInputState {
  RecordingInputMode inputMode = RecordingInputMode::none;
  std::optional<MicrophoneDevice> microphoneDevice;
  bool isMicrophoneAvailable = false;
  bool isSystemAudioAvailable = false;
  // Advanced whenever a runtime creates a new microphone capture.
  std::uint64_t microphoneGeneration = 0;

  friend bool operator==(const AudioRecordingInputState&, const AudioRecordingInputState&) = default;
};

struct AudioRecordingInputConfiguration {
  // Capture this microphone; none means capture no microphone.
  struct Replace {
    std::optional<MicrophoneDevice> device;
    friend bool operator==(const Replace&, const Replace&) = default;
  };
  // Keep whatever microphone the runtime has.
  struct KeepCurrent {
    friend bool operator==(const KeepCurrent&, const KeepCurrent&) = default;
  };
  using MicrophoneChange = std::variant<Replace, KeepCurrent>;

  RecordingInputMode inputMode = RecordingInputMode::none;
  MicrophoneChange microphone = Replace{};

  // The configuration a runtime actually applies in `state`: `keepCurrent`
  // takes the state's microphone and limits the mode to the sources that are
  // available.
  AudioRecordingInputConfiguration resolved(const AudioRecordingInputState& state) const;

  friend bool operator==(const AudioRecordingInputConfiguration&, const AudioRecordingInputConfiguration&) = default;
};

}  // namespace korvello
