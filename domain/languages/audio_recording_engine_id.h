// The two recording engines: Core Audio capture with the streaming AAC
// writer, and ScreenCaptureKit capture. Stored as the raw value text (the case
// name); encoded and decoded in JSON as that text. Plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvello {

enum class AudioRecordingEngineID { coreAudioStreamingAAC, screenCaptureKit };

inline constexpr std::array<AudioRecordingEngineID, 2> allAudioRecordingEngineIDs{
    AudioRecordingEngineID::coreAudioStreamingAAC, AudioRecordingEngineID::screenCaptureKit};

constexpr std::string_view rawValue(AudioRecordingEngineID value) {
  switch (value) {
    case AudioRecordingEngineID::coreAudioStreamingAAC: return "coreAudioStreamingAAC";
    case AudioRecordingEngineID::screenCaptureKit: return "screenCaptureKit";
  }
  return {};
}

constexpr std::optional<AudioRecordingEngineID> audioRecordingEngineIDFromRawValue(std::string_view text) {
  for (auto value : allAudioRecordingEngineIDs) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

// `AudioRecordingEngineID.DecodingError`, single case `invalidEngineID` with the text.
class AudioRecordingEngineIDDecodingError : public Error {
public:
  enum class Case { invalidEngineID = 0 };
  explicit AudioRecordingEngineIDDecodingError(std::string text);
  Case errorCase() const { return Case::invalidEngineID; }
  const std::string& text() const { return text_; }
  friend bool operator==(const AudioRecordingEngineIDDecodingError& a, const AudioRecordingEngineIDDecodingError& b) {
    return a.text_ == b.text_;
  }

private:
  std::string text_;
};

// The strict reader of a stored engine text: throws `AudioRecordingEngineIDDecodingError`.
AudioRecordingEngineID decodeAudioRecordingEngineID(std::string_view text);

void to_json(nlohmann::json& json, const AudioRecordingEngineID& value);
void from_json(const nlohmann::json& json, AudioRecordingEngineID& value);

}  // namespace korvello
