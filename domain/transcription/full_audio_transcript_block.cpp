/*
 * Both directions use the same four keys, so what toJson writes can be read back by
 * decodeFullAudioTranscriptBlock.
 */
#include "domain/transcription/full_audio_transcript_block.h"

#include "core/json.h"

namespace korvello {

OrderedJson toJson(const FullAudioTranscriptBlock& block) {
  OrderedJson json = OrderedJson::object();
  json["text"] = block.text;
  // Tests whether a value is present, not what it is, so a start time of 0.0 is still written.
  if (block.startTime) json["startTime"] = *block.startTime;
  if (block.endTime) json["endTime"] = *block.endTime;
  if (block.speaker) json["speaker"] = *block.speaker;
  return json;
}

FullAudioTranscriptBlock decodeFullAudioTranscriptBlock(const Json& json) {
  FullAudioTranscriptBlock block;
  block.text = requireString(json, "text");
  block.startTime = optionalDouble(json, "startTime");
  block.endTime = optionalDouble(json, "endTime");
  block.speaker = optionalString(json, "speaker");
  return block;
}

}  // namespace korvello
