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
  // A text naming no engine is the engine's own decoding error, as for
  // stored raw texts; a value that is no text stays a JSON type error.
  value = decodeAudioRecordingEngineID(json.get<std::string>());
}

}  // namespace korvello
