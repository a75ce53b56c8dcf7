// The two recording engines: direct capture of the microphone and the system
// audio with the streaming AAC writer, and segmented capture. Stored as the raw
// value text, which keeps the names records have always stored; encoded and
// decoded in JSON as that text. Plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/raw_value.h"

#include "core/error.h"

namespace korvello {

enum class AudioRecordingEngineID { directCaptureStreamingAAC, segmentedCapture };

inline constexpr std::array<AudioRecordingEngineID, 2> allAudioRecordingEngineIDs{
    AudioRecordingEngineID::directCaptureStreamingAAC, AudioRecordingEngineID::segmentedCapture};

constexpr std::string_view rawValue(AudioRecordingEngineID value) {
  switch (value) {
    case AudioRecordingEngineID::directCaptureStreamingAAC: return "coreAudioStreamingAAC";
    case AudioRecordingEngineID::segmentedCapture: return "screenCaptureKit";
  }
  return {};
}

constexpr std::optional<AudioRecordingEngineID> audioRecordingEngineIDFromRawValue(std::string_view text) {
  return valueFromRawText(allAudioRecordingEngineIDs, text);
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

// Decoding throws `AudioRecordingEngineIDDecodingError` for a text that names
// no engine (raw texts are case-sensitive).
void to_json(nlohmann::json& json, const AudioRecordingEngineID& value);
void from_json(const nlohmann::json& json, AudioRecordingEngineID& value);

}  // namespace korvello
