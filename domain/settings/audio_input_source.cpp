/*
 * Turns stored texts and JSON into audio input sources and back, through the raw-value functions
 * of the header.
 */
#include "domain/settings/audio_input_source.h"

#include <nlohmann/json.hpp>

namespace korvello {

// The base class is initialized first, so the message copies the text before the member takes it
// over.
AudioInputSourceDecodingError::AudioInputSourceDecodingError(std::string text)
    : Error("AudioInputSource.DecodingError", 0, "invalid audio input source \"" + text + "\""),
      text_(std::move(text)) {}

AudioInputSource decodeAudioInputSource(std::string_view text) {
  if (auto source = audioInputSourceFromRawValue(text)) return *source;
  throw AudioInputSourceDecodingError(std::string(text));
}

void to_json(nlohmann::json& json, const AudioInputSource& value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, AudioInputSource& value) {
  // Both checks come before the assignment, so a failed decoding leaves value unchanged.
  if (!json.is_string()) throw nlohmann::json::type_error::create(302, "AudioInputSource must be a string", &json);
  auto source = audioInputSourceFromRawValue(json.get<std::string>());
  if (!source) throw nlohmann::json::other_error::create(501, "invalid AudioInputSource " + json.dump(), &json);
  value = *source;
}

}  // namespace korvello
