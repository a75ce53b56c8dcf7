/*
 * Turns a JSON string into an engine identifier, with one error kind for a value of the wrong type
 * and another for a string that names no engine.
 */
#include "transcription/core/full_audio_transcription_engine_id.h"

#include "core/json.h"

namespace korvello {

FullAudioTranscriptionEngineID decodeFullAudioTranscriptionEngineID(const Json& json) {
  if (!json.is_string()) throw JsonError(JsonError::Kind::wrongType, "engine identifier is not a string");
  auto id = fullAudioTranscriptionEngineIDFromRawValue(json.get<std::string>());
  if (!id) throw JsonError(JsonError::Kind::invalidValue, "Unknown engine identifier \"" + json.get<std::string>() + "\"");
  return *id;
}

}  // namespace korvello
