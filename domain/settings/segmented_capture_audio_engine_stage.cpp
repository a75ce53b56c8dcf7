/*
 * Converts a stage to and from its raw text in JSON. Decoding assigns the target only after both
 * checks pass, so a throw leaves it as it was.
 */
#include "domain/settings/segmented_capture_audio_engine_stage.h"

#include <nlohmann/json.hpp>
#include <string>

namespace korvello {

void to_json(nlohmann::json& json, const SegmentedCaptureAudioEngineStage& value) {
  json = std::string(rawValue(value));
}

void from_json(const nlohmann::json& json, SegmentedCaptureAudioEngineStage& value) {
  if (!json.is_string()) {
    throw nlohmann::json::type_error::create(302, "SegmentedCaptureAudioEngineStage must be a string", &json);
  }
  auto stage = segmentedCaptureAudioEngineStageFromRawValue(json.get<std::string>());
  // dump() puts the rejected text, in quotes, into the message.
  if (!stage) throw nlohmann::json::other_error::create(501, "invalid SegmentedCaptureAudioEngineStage " + json.dump(), &json);
  value = *stage;
}

}  // namespace korvello
