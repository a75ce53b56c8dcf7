/*
 * Turns the segments of a fragment into compact JSON text and back, and checks that their times
 * lie within a frame range. Validation builds on decoding, so malformed text fails with JsonError
 * before any time is compared.
 */
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

#include <cmath>

#include "core/json.h"
#include "core/text/text.h"

#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {

std::string encodeWhisperCppSondrelNativePayload(const std::vector<BatchTranscriptSegment>& segments) {
  OrderedJson array = OrderedJson::array();
  for (const auto& segment : segments) {
    // A character the transcriber split between tokens cannot be stored as
    // JSON text; it becomes U+FFFD as in the result's blocks.
    BatchTranscriptSegment stored = segment;
    stored.text = text::replacingInvalidUtf8(segment.text);
    // Words hold their own strings, so cleaning the segment's text does not clean theirs.
    for (BatchTranscriptWord& word : stored.words) word.text = text::replacingInvalidUtf8(word.text);
    array.push_back(toJson(stored));
  }
  return dumpCompact(array);
}

std::vector<BatchTranscriptSegment> decodeWhisperCppSondrelNativePayload(std::string_view payload) {
  Json json = parseJson(payload);
  // Without this check an object would pass into the loop, which would then walk its values as if
  // they were segments.
  if (!json.is_array()) throw JsonError(JsonError::Kind::wrongType, "native payload is not a JSON array");
  std::vector<BatchTranscriptSegment> segments;
  segments.reserve(json.size());
  for (const Json& item : json) segments.push_back(decodeBatchTranscriptSegment(item));
  return segments;
}

void validateWhisperCppSondrelNativePayload(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame) {
  std::vector<BatchTranscriptSegment> segments = decodeWhisperCppSondrelNativePayload(payload);
  // Frames become seconds at 16000 per second: frames 16000 to 32000 give 1.0 to 2.0.
  double lower = static_cast<double>(startFrame) / 16000.0;
  double upper = static_cast<double>(endFrame) / 16000.0;
  for (const auto& segment : segments) {
    // Both bounds are inclusive: in that range 1.5 to 2.0 fits and 1.5 to 2.01 does not. An empty
    // array passes.
    bool fits = std::isfinite(segment.startTime) && std::isfinite(segment.endTime) && lower <= segment.startTime &&
                segment.startTime <= segment.endTime && segment.endTime <= upper;
    if (!fits) throw FullAudioProgressiveRecognitionError::invalidState();
  }
}

}  // namespace korvello
