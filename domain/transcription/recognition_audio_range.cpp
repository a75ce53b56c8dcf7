/*
 * Writes a fragment's position as JSON and reads it back under the same keys.
 */
#include "domain/transcription/recognition_audio_range.h"

#include "core/json.h"

namespace korvello {

OrderedJson toJson(const RecognitionAudioRange& range) {
  OrderedJson json = OrderedJson::object();
  // Assignment order sets the key order, as an ordered object keeps insertion order.
  json["ordinal"] = range.ordinal;
  json["startFrame"] = range.startFrame;
  json["endFrame"] = range.endFrame;
  return json;
}

RecognitionAudioRange decodeRecognitionAudioRange(const Json& json) {
  return {requireInt64(json, "ordinal"), requireInt64(json, "startFrame"), requireInt64(json, "endFrame")};
}

}  // namespace korvello
