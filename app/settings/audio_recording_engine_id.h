// The audio recording engines, stored by their raw values. Plain values.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class AudioRecordingEngineID { coreAudioStreamingAAC, screenCaptureKit };

// Inverse of the parser below; the strings are stored, so changing one makes saved choices
// unreadable.
inline std::string_view rawValue(AudioRecordingEngineID engine) {
  return engine == AudioRecordingEngineID::screenCaptureKit ? "screenCaptureKit" : "coreAudioStreamingAAC";
}

// Matches exactly, case included; empty or unknown text gives nullopt, which leaves the fallback
// to the caller.
inline std::optional<AudioRecordingEngineID> audioRecordingEngineIDFromRawValue(std::string_view text) {
  if (text == "coreAudioStreamingAAC") return AudioRecordingEngineID::coreAudioStreamingAAC;
  if (text == "screenCaptureKit") return AudioRecordingEngineID::screenCaptureKit;
  return std::nullopt;
}

}  // namespace korvello
