/*
 * Writes segments to ordered JSON and reads them back. The order of the assignments sets the order
 * of the keys in the output.
 */
#include "transcription/core/batch_transcript_segment.h"

#include "core/json.h"

namespace korvello {

OrderedJson toJson(const BatchTranscriptSegment& segment) {
  OrderedJson json = OrderedJson::object();
  json["startTime"] = segment.startTime;
  json["endTime"] = segment.endTime;
  json["text"] = segment.text;
  // Leaving the key out for an empty list matches the decoder, which turns a missing "words" back
  // into an empty list.
  if (!segment.words.empty()) {
    OrderedJson words = OrderedJson::array();
    for (const BatchTranscriptWord& word : segment.words) {
      OrderedJson item = OrderedJson::object();
      item["text"] = word.text;
      item["startTime"] = word.startTime;
      item["endTime"] = word.endTime;
      words.push_back(std::move(item));
    }
    json["words"] = std::move(words);
  }
  return json;
}

BatchTranscriptSegment decodeBatchTranscriptSegment(const Json& json) {
  BatchTranscriptSegment segment{requireDouble(json, "startTime"), requireDouble(json, "endTime"),
                                 requireString(json, "text"), {}};
  if (json.is_object() && json.contains("words")) {
    const Json& words = json.at("words");
    // A missing key is fine, but a present value must be an array; even null throws.
    if (!words.is_array()) throw JsonError(JsonError::Kind::wrongType, "words is not a JSON array");
    for (const Json& item : words) {
      segment.words.push_back({requireString(item, "text"), requireDouble(item, "startTime"),
                               requireDouble(item, "endTime")});
    }
  }
  return segment;
}

}  // namespace korvello
