#include "domain/languages/audio_recording_engine_id.h"

#include <nlohmann/json.hpp>

namespace korvello {

AudioRecordingEngineIDDecodingError::AudioRecordingEngineIDDecodingError(std::string text)
    : Error("AudioRecordingEngineID.DecodingError", 0, "invalid recording engine \"" + text + "\""),
      text_(std::move(text)) {}

AudioRecordingEngineID decodeAudioRecordingEngineID(std::string_view text) {
  if (auto engine = audioRecordingEngineIDFromRawValue(text)) return *engine;
  throw AudioRecordingEngineIDDecodingError(std::string(text));
}

void to_json(nlohmann::json& json, const AudioRecordingEngineID& value) { json = std::string(rawValue(value)); }

void from_json(const nlohmann::json& json, AudioRecordingEngineID& value) {
  auto engine = audioRecordingEngineIDFromRawValue(json.get<std::string>());
  if (!engine) throw nlohmann::json::other_error::create(501, "invalid AudioRecordingEngineID " + json.dump(), &json);
  value = *engine;
}

}  // namespace korvello
