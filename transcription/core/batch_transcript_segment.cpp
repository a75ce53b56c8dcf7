#include "transcription/core/batch_transcript_segment.h"

#include "core/json.h"

namespace korvello {

OrderedJson toJson(const BatchTranscriptSegment& segment) {
  OrderedJson json = OrderedJson::object();
  json["startTime"] = segment.startTime;
  json["endTime"] = segment.endTime;
  json["text"] = segment.text;
  return json;
}

BatchTranscriptSegment decodeBatchTranscriptSegment(const Json& json) {
  return {requireDouble(json, "startTime"), requireDouble(json, "endTime"), requireString(json, "text")};
}

}  // namespace korvello
