/*
 * Gates, repairs and serializes the outcome of one recognized fragment. Validation has two stages:
 * version, range and block times are checked here, then the engine's own payload check gets the
 * raw bytes with the same frame bounds. Decoding looks at member types and Base64 but not at
 * ranges or times, so a decoded result still has to go through validate() before it is relied on.
 */
#include "transcription/core/recognition_fragment_result.h"

#include <cmath>

#include "core/base64.h"
#include "core/json.h"
#include "core/text/text.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/native_payload_validator.h"

namespace korvello {

void RecognitionFragmentResult::validate() const {
  // The order matters: startFrame >= 0 and startFrame < endFrame are known to hold before the
  // subtraction runs, so the length is positive and cannot overflow. Frames 0 to 480000 pass; 0 to
  // 480001 do not.
  bool shapeValid = payloadVersion == 1 && range.ordinal >= 0 && range.startFrame >= 0 &&
                    range.startFrame < range.endFrame && range.endFrame - range.startFrame <= maximumFrames &&
                    blocksFitRange(blocks, range.startFrame, range.endFrame);
  if (!shapeValid) throw FullAudioProgressiveRecognitionError::invalidState();
  validateNativePayload(engineID, nativePayload, range.startFrame, range.endFrame);
}

void RecognitionFragmentResult::replaceInvalidText() {
  for (auto& block : blocks) {
    block.text = text::replacingInvalidUtf8(block.text);
    if (block.speaker) block.speaker = text::replacingInvalidUtf8(*block.speaker);
  }
}

bool RecognitionFragmentResult::blocksFitRange(const std::vector<FullAudioTranscriptBlock>& blocks,
                                               std::int64_t startFrame, std::int64_t endFrame) {
  // Frames become seconds at 16000 per second, so frames 16000 to 32000 allow times from 1.0 to
  // 2.0, both ends included.
  double lower = static_cast<double>(startFrame) / 16000.0;
  double upper = static_cast<double>(endFrame) / 16000.0;
  for (const auto& block : blocks) {
    if (!block.startTime || !block.endTime) return false;
    double start = *block.startTime;
    double end = *block.endTime;
    if (!std::isfinite(start) || !std::isfinite(end)) return false;
    // Blocks are compared with the range, not with each other, so overlapping or unordered blocks
    // pass.
    if (!(lower <= start && start <= end && end <= upper)) return false;
  }
  return true;
}

OrderedJson toJson(const RecognitionFragmentResult& result) {
  OrderedJson json = OrderedJson::object();
  json["range"] = toJson(result.range);
  OrderedJson blocks = OrderedJson::array();
  for (const auto& block : result.blocks) blocks.push_back(toJson(block));
  json["blocks"] = std::move(blocks);
  json["nativePayload"] = base64Encode(result.nativePayload);
  json["engineID"] = rawValue(result.engineID);
  json["payloadVersion"] = result.payloadVersion;
  return json;
}

RecognitionFragmentResult decodeRecognitionFragmentResult(const Json& json) {
  RecognitionFragmentResult result;
  result.range = decodeRecognitionAudioRange(requireMember(json, "range"));
  const Json& blocks = requireMember(json, "blocks");
  if (!blocks.is_array()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"blocks\" is not an array");
  for (const Json& block : blocks) result.blocks.push_back(decodeFullAudioTranscriptBlock(block));
  // A failed strict decode yields an empty optional, which is reported as a JsonError.
  auto payload = base64DecodeStrict(requireString(json, "nativePayload"));
  if (!payload) throw JsonError(JsonError::Kind::invalidValue, "JSON member \"nativePayload\" is not Base64 data");
  result.nativePayload = std::move(*payload);
  result.engineID = decodeFullAudioTranscriptionEngineID(requireMember(json, "engineID"));
  result.payloadVersion = requireInt64(json, "payloadVersion");
  return result;
}

}  // namespace korvello
