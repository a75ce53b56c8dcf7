/*
 * Converts timings, words, segments and whole results to and from JSON. The converters nest: a
 * result calls those for its segments and timings, and a segment calls the one for its words.
 * Timings go through one table of names and member pointers in both directions, so the two cannot
 * drift apart. The two result types share everything but the seek time: TranscriptionResult writes
 * null when there is none and insists on the key when reading, while TranscriptionResultStruct
 * leaves the key out and accepts its absence.
 */
#include "libs/lomarind/models/transcription_result_json.h"

#include <string>
#include <utility>

#include "core/json.h"
#include "libs/lomarind/models/json_values.h"

namespace lomarind {

using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;
using namespace json_values;

namespace {

// The 33 members in field order.
const std::pair<const char*, double TranscriptionTimings::*> kTimingMembers[] = {
      {"pipelineStart", &TranscriptionTimings::pipelineStart},
      {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
      {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
      {"modelLoading", &TranscriptionTimings::modelLoading},
      {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
      {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
      {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
      {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
      {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
      {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
      {"audioLoading", &TranscriptionTimings::audioLoading},
      {"audioProcessing", &TranscriptionTimings::audioProcessing},
      {"logmels", &TranscriptionTimings::logmels},
      {"encoding", &TranscriptionTimings::encoding},
      {"decodingInit", &TranscriptionTimings::decodingInit},
      {"decodingLoop", &TranscriptionTimings::decodingLoop},
      {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
      {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
      {"decodingSampling", &TranscriptionTimings::decodingSampling},
      {"decodingFallback", &TranscriptionTimings::decodingFallback},
      {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
      {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
      {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
      {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
      {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
      {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
      {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
      {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
      {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
      {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
      {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
      {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
      {"fullPipeline", &TranscriptionTimings::fullPipeline},
};

// Keeps the segment order; no segments give an empty array, not a missing member.
OrderedJson segmentsJson(const std::vector<TranscriptionSegment>& segments) {
  OrderedJson array = OrderedJson::array();
  for (const auto& segment : segments) array.push_back(toJson(segment));
  return array;
}

// Reads in document order. An exception from one segment abandons the whole list, so no partial
// result is returned.
std::vector<TranscriptionSegment> segmentsFromJson(const Json& json) {
  std::vector<TranscriptionSegment> segments;
  for (const auto& element : requireArray(json, "segments")) segments.push_back(transcriptionSegmentFromJson(element));
  return segments;
}

}  // namespace

OrderedJson toJson(const TranscriptionTimings& timings) {
  OrderedJson json = OrderedJson::object();
  // Follows the table's order, so moving a row there moves the member in the output.
  for (const auto& [key, member] : kTimingMembers) json[key] = timings.*member;
  return json;
}

TranscriptionTimings transcriptionTimingsFromJson(const Json& json) {
  TranscriptionTimings timings;
  // A row added to the table is at once required of the documents read here, including those
  // written before it existed.
  for (const auto& [key, member] : kTimingMembers) timings.*member = requireNumber(json, key);
  return timings;
}

// The three float fields pass through floatNumber, while the token ids are stored directly as
// integers.
OrderedJson toJson(const WordTiming& word) {
  OrderedJson json = OrderedJson::object();
  json["word"] = word.word;
  json["tokens"] = word.tokens;
  json["start"] = floatNumber(word.start);
  json["end"] = floatNumber(word.end);
  json["probability"] = floatNumber(word.probability);
  return json;
}

WordTiming wordTimingFromJson(const Json& json) {
  WordTiming word;
  word.word = korvello::requireString(json, "word");
  word.tokens = requireInt64Array(json, "tokens");
  word.start = requireFloat(json, "start");
  word.end = requireFloat(json, "end");
  word.probability = requireFloat(json, "probability");
  return word;
}

OrderedJson toJson(const TranscriptionSegment& segment) {
  OrderedJson json = OrderedJson::object();
  json["id"] = segment.id;
  json["seek"] = segment.seek;
  json["start"] = floatNumber(segment.start);
  json["end"] = floatNumber(segment.end);
  json["text"] = segment.text;
  json["tokens"] = segment.tokens;
  OrderedJson logProbs = OrderedJson::array();
  for (const auto& probabilities : segment.tokenLogProbs) {
    OrderedJson entry = OrderedJson::object();
    // JSON object keys are text, so the token id is written in decimal: token 50 becomes the key
    // "50". The map is sorted by number, so 9 comes before 10, which sorting as text would
    // reverse.
    for (const auto& [token, logProb] : probabilities) entry[std::to_string(token)] = floatNumber(logProb);
    logProbs.push_back(std::move(entry));
  }
  json["tokenLogProbs"] = std::move(logProbs);
  json["temperature"] = floatNumber(segment.temperature);
  json["avgLogprob"] = floatNumber(segment.avgLogprob);
  json["compressionRatio"] = floatNumber(segment.compressionRatio);
  json["noSpeechProb"] = floatNumber(segment.noSpeechProb);
  // Absent words leave the key out, while a present but empty list is written as []. The reader
  // keeps the two apart.
  if (segment.words) {
    OrderedJson words = OrderedJson::array();
    for (const auto& word : *segment.words) words.push_back(toJson(word));
    json["words"] = std::move(words);
  }
  return json;
}

TranscriptionSegment transcriptionSegmentFromJson(const Json& json) {
  TranscriptionSegment segment;
  segment.id = korvello::requireInt64(json, "id");
  segment.seek = korvello::requireInt64(json, "seek");
  segment.start = requireFloat(json, "start");
  segment.end = requireFloat(json, "end");
  segment.text = korvello::requireString(json, "text");
  segment.tokens = requireInt64Array(json, "tokens");
  // Each object becomes one map at the same position. An empty object still adds an empty map, so
  // the entries after it do not shift.
  for (const auto& entry : requireArray(json, "tokenLogProbs")) {
    if (!entry.is_object()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"tokenLogProbs\" is not a list of objects");
    std::map<std::int64_t, float> probabilities;
    for (const auto& [key, value] : entry.items()) {
      // Keys are token ids in decimal; anything else is no token id.
      size_t used = 0;
      std::int64_t token = 0;
      try {
        // Puts the number of characters consumed into used. It throws when the key does not start
        // with a number or the number does not fit.
        token = std::stoll(key, &used);
      } catch (const std::exception&) {
        // Sends a failed conversion into the check below, so the caller sees a JsonError and not a
        // standard library exception.
        used = 0;
      }
      // The whole key must be consumed: "12a" stops after 2 of 3 characters and is refused, while
      // "12" uses both and passes.
      if (used == 0 || used != key.size()) {
        throw JsonError(JsonError::Kind::wrongType, "JSON member \"tokenLogProbs\" has the key \"" + key + "\", not a token id");
      }
      // Looks the value up again by its key, since requireFloat takes an object and a member name.
      probabilities[token] = requireFloat(entry, key);
    }
    segment.tokenLogProbs.push_back(std::move(probabilities));
  }
  segment.temperature = requireFloat(json, "temperature");
  segment.avgLogprob = requireFloat(json, "avgLogprob");
  segment.compressionRatio = requireFloat(json, "compressionRatio");
  segment.noSpeechProb = requireFloat(json, "noSpeechProb");
  // A null pointer leaves segment.words unset, which stands for a transcription without word
  // timestamps.
  if (const Json* words = optionalMember(json, "words")) {
    if (!words->is_array()) throw JsonError(JsonError::Kind::wrongType, "JSON member \"words\" is not an array");
    // Must come before the loop: it makes the list present even when the array is empty, and the
    // loop dereferences it.
    segment.words.emplace();
    for (const auto& word : *words) segment.words->push_back(wordTimingFromJson(word));
  }
  return segment;
}

// Each getter copies under its own lock, so the JSON is not a single snapshot if another thread
// changes the result meanwhile.
OrderedJson toJson(const TranscriptionResult& result) {
  OrderedJson json = OrderedJson::object();
  json["text"] = result.text();
  json["segments"] = segmentsJson(result.segments());
  json["language"] = result.language();
  json["timings"] = toJson(result.timings());
  // Fetched once into a local, so the test and the dereference below see the same value even if
  // another thread clears it.
  const auto seekTime = result.seekTime();
  json["seekTime"] = seekTime ? OrderedJson(floatNumber(*seekTime)) : OrderedJson(nullptr);
  return json;
}

std::shared_ptr<TranscriptionResult> transcriptionResultFromJson(const Json& json) {
  auto text = korvello::requireString(json, "text");
  auto segments = segmentsFromJson(json);
  auto language = korvello::requireString(json, "language");
  auto timings = transcriptionTimingsFromJson(requireObject(json, "timings"));
  korvello::requireMember(json, "seekTime");  // the key is required, its value may be null
  auto seekTime = optionalFloat(json, "seekTime");
  // Built only after all members have been read. The class cannot be copied, so it is handed out
  // by shared pointer.
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), std::move(language),
                                               std::move(timings), seekTime);
}

OrderedJson toJson(const TranscriptionResultStruct& result) {
  OrderedJson json = OrderedJson::object();
  json["text"] = result.text;
  json["segments"] = segmentsJson(result.segments);
  json["language"] = result.language;
  json["timings"] = toJson(result.timings);
  // With no seek time the key is missing, and transcriptionResultFromJson refuses such a document
  // because it requires the key.
  if (result.seekTime) json["seekTime"] = floatNumber(*result.seekTime);
  return json;
}

TranscriptionResultStruct transcriptionResultStructFromJson(const Json& json) {
  TranscriptionResultStruct result;
  result.text = korvello::requireString(json, "text");
  result.segments = segmentsFromJson(json);
  result.language = korvello::requireString(json, "language");
  result.timings = transcriptionTimingsFromJson(requireObject(json, "timings"));
  // Takes a missing key as no seek time, and null as well, so documents written from a
  // TranscriptionResult can be read here too.
  result.seekTime = optionalFloat(json, "seekTime");
  return result;
}

}  // namespace lomarind
