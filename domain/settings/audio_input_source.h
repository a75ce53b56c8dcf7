// The two sources a recording captures: the selected microphone and the
// audio that other programs play. Stored and encoded as the raw value text
// (the case name); decoding any other text fails. Plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/raw_value.h"

namespace korvello {

enum class AudioInputSource { microphone, systemAudio };

inline constexpr std::array<AudioInputSource, 2> allAudioInputSources{AudioInputSource::microphone,
                                                                      AudioInputSource::systemAudio};

constexpr std::string_view rawValue(AudioInputSource value) {
  switch (value) {
    case AudioInputSource::microphone: return "microphone";
    case AudioInputSource::systemAudio: return "systemAudio";
  }
  return {};
}

constexpr std::optional<AudioInputSource> audioInputSourceFromRawValue(std::string_view text) {
  return valueFromRawText(allAudioInputSources, text);
}

// A stored text that names no source.
class AudioInputSourceDecodingError : public Error {
public:
  explicit AudioInputSourceDecodingError(std::string text);
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

// Throws `AudioInputSourceDecodingError`.
AudioInputSource decodeAudioInputSource(std::string_view text);

void to_json(nlohmann::json& json, const AudioInputSource& value);
void from_json(const nlohmann::json& json, AudioInputSource& value);

}  // namespace korvello
