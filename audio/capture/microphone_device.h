// The values with which the recorder talks about microphones: a device the
// catalog lists (`MicrophoneDevice`), what a selection turned into at
// recording time (`MicrophoneResolution`) and which sources a recording
// takes (`RecordingInputMode`). Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "domain/settings/audio_input_source.h"
#include "domain/settings/microphone_selection.h"

namespace korvello {

struct MicrophoneDevice {
  std::uint32_t audioDeviceID = 0;
  std::string uid;
  std::string name;

  const std::string& id() const { return uid; }
  friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};

// The selection is available: for a device selection the catalog's device
// of that UID, for the system default the current default input.
struct MicrophoneSelected {
  MicrophoneDevice device;
  friend bool operator==(const MicrophoneSelected&, const MicrophoneSelected&) = default;
};

// The selection is not available and another microphone stands in.
struct MicrophoneFallback {
  MicrophoneSelection requested;
  MicrophoneDevice actual;
  friend bool operator==(const MicrophoneFallback&, const MicrophoneFallback&) = default;
};

// No microphone is available at all.
struct MicrophoneUnavailable {
  MicrophoneSelection requested;
  friend bool operator==(const MicrophoneUnavailable&, const MicrophoneUnavailable&) = default;
};

using MicrophoneResolution = std::variant<MicrophoneSelected, MicrophoneFallback, MicrophoneUnavailable>;

enum class RecordingInputMode { microphoneAndSystemAudio, microphoneOnly, systemAudioOnly, none };

constexpr bool includesMicrophone(RecordingInputMode mode) {
  return mode == RecordingInputMode::microphoneAndSystemAudio || mode == RecordingInputMode::microphoneOnly;
}

constexpr bool includesSystemAudio(RecordingInputMode mode) {
  return mode == RecordingInputMode::microphoneAndSystemAudio || mode == RecordingInputMode::systemAudioOnly;
}

constexpr bool includes(RecordingInputMode mode, AudioInputSource source) {
  return source == AudioInputSource::microphone ? includesMicrophone(mode) : includesSystemAudio(mode);
}

// The mode made of a microphone part and a system-audio part.
constexpr RecordingInputMode recordingInputMode(bool microphone, bool systemAudio) {
  if (microphone && systemAudio) return RecordingInputMode::microphoneAndSystemAudio;
  if (microphone) return RecordingInputMode::microphoneOnly;
  if (systemAudio) return RecordingInputMode::systemAudioOnly;
  return RecordingInputMode::none;
}

}  // namespace korvello
