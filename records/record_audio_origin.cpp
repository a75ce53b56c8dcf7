/*
 * Turns an audio origin into its raw text and back, for stored text and for JSON. Both readers use
 * the same exact match and differ in the exception they throw when nothing matches.
 */
#include "records/record_audio_origin.h"

#include <nlohmann/json.hpp>

namespace korvello {

// The base is initialised before `text_`, so the message is built before `text` is moved away.
RecordAudioOriginDecodingError::RecordAudioOriginDecodingError(std::string text)
    : Error("RecordAudioOrigin.DecodingError", 0, "invalid audio origin \"" + text + "\""), text_(std::move(text)) {}

RecordAudioOrigin decodeRecordAudioOrigin(std::string_view text) {
  if (auto origin = recordAudioOriginFromRawValue(text)) return *origin;
  throw RecordAudioOriginDecodingError(std::string(text));
}

void to_json(nlohmann::json& json, const RecordAudioOrigin& value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, RecordAudioOrigin& value) {
  auto origin = recordAudioOriginFromRawValue(json.get<std::string>());
  if (!origin) throw nlohmann::json::other_error::create(501, "invalid RecordAudioOrigin " + json.dump(), &json);
  value = *origin;
}

}  // namespace korvello
