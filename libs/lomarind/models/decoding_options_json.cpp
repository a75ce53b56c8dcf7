/*
 * Converts decoding options, tasks and chunking strategies to JSON and back. Writing builds an
 * ordered object one field at a time, so the order of the statements is the order of the keys in
 * the text. Reading goes through the same fields and throws at the first one it cannot accept, so
 * a caller gets either complete options or an exception. The options functions call the task and
 * strategy functions for those two members.
 */
#include "libs/lomarind/models/decoding_options_json.h"

#include <fmt/format.h>

#include "core/json.h"
#include "libs/lomarind/models/json_values.h"

namespace lomarind {

using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;
using namespace json_values;

// The task name becomes the key of an empty object, as in {"translate":{}}, so the reader looks
// for a key and not for a string value.
OrderedJson toJson(DecodingTask task) {
  OrderedJson json = OrderedJson::object();
  json[std::string(description(task))] = OrderedJson::object();
  return json;
}

// Looks up each known task name as a key and accepts the object only when exactly one is there.
DecodingTask decodingTaskFromJson(const Json& json) {
  if (!json.is_object()) throw JsonError(JsonError::Kind::wrongType, "A decoding task is not an object");
  // Members of other names play no part, as for any other record.
  std::optional<DecodingTask> found;
  // Counted instead of stopping at the first match, so that an object naming both tasks is refused
  // and not read as whichever comes first.
  int count = 0;
  for (DecodingTask task : allDecodingTasks()) {
    if (json.contains(std::string(description(task)))) {
      found = task;
      ++count;
    }
  }
  // Past this check found holds a value, which makes the dereferences below valid.
  if (count != 1) throw JsonError(JsonError::Kind::wrongType, "Invalid number of keys found, expected one.");
  // The member's content is not used, but it must be an object: {"translate":1} is refused.
  requireObject(json, description(*found));
  return *found;
}

OrderedJson toJson(ChunkingStrategy strategy) { return std::string(rawValue(strategy)); }

// Separates two failures: a value that is not a string is a wrongType error, a string that names
// no strategy an invalidValue error. The match is case-sensitive, so "VAD" is refused.
ChunkingStrategy chunkingStrategyFromJson(const Json& json) {
  if (!json.is_string()) throw JsonError(JsonError::Kind::wrongType, "A chunking strategy is not a string");
  auto strategy = chunkingStrategy(json.get<std::string>());
  if (!strategy) {
    throw JsonError(JsonError::Kind::invalidValue,
                    fmt::format("Cannot initialize ChunkingStrategy from invalid String value {}", json.get<std::string>()));
  }
  return *strategy;
}

OrderedJson toJson(const DecodingOptions& o) {
  OrderedJson json = OrderedJson::object();
  // Writes the key only when the value is present, so absence shows as a missing key and not as
  // null. A present but empty list is still written as [], which keeps it distinct from an absent
  // one.
  auto optional = [&](const char* key, const auto& value, auto write) {
    if (value) json[key] = write(*value);
  };
  auto same = [](const auto& v) { return OrderedJson(v); };
  // Floats go through floatNumber so that 0.2f is written as 0.2, without the extra digits that
  // plain widening to double would show.
  auto number = [](float v) { return OrderedJson(floatNumber(v)); };
  json["verbose"] = o.verbose;
  json["task"] = toJson(o.task);
  optional("language", o.language, same);
  json["temperature"] = floatNumber(o.temperature);
  json["temperatureIncrementOnFallback"] = floatNumber(o.temperatureIncrementOnFallback);
  json["temperatureFallbackCount"] = o.temperatureFallbackCount;
  json["sampleLength"] = o.sampleLength;
  json["topK"] = o.topK;
  json["usePrefillPrompt"] = o.usePrefillPrompt;
  json["detectLanguage"] = o.detectLanguage;
  json["skipSpecialTokens"] = o.skipSpecialTokens;
  json["withoutTimestamps"] = o.withoutTimestamps;
  json["wordTimestamps"] = o.wordTimestamps;
  optional("maxInitialTimestamp", o.maxInitialTimestamp, number);
  optional("maxWindowSeek", o.maxWindowSeek, same);
  json["clipTimestamps"] = floatNumbers(o.clipTimestamps);
  json["windowClipTime"] = floatNumber(o.windowClipTime);
  optional("promptTokens", o.promptTokens, same);
  optional("prefixTokens", o.prefixTokens, same);
  json["suppressBlank"] = o.suppressBlank;
  // Not optional in the finished options, so an empty list is written as [] and the reader insists
  // on the key.
  json["suppressTokens"] = o.suppressTokens;
  optional("compressionRatioThreshold", o.compressionRatioThreshold, number);
  optional("logProbThreshold", o.logProbThreshold, number);
  optional("firstTokenLogProbThreshold", o.firstTokenLogProbThreshold, number);
  optional("noSpeechThreshold", o.noSpeechThreshold, number);
  json["concurrentWorkerCount"] = o.concurrentWorkerCount;
  optional("chunkingStrategy", o.chunkingStrategy, [](ChunkingStrategy s) { return toJson(s); });
  return json;
}

// Each key is read on its own and stored as found, with no derivation between fields:
// usePrefillPrompt false beside detectLanguage false stays that way. A new field must be added
// here and in toJson, or it is lost on a round trip.
DecodingOptions decodingOptionsFromJson(const Json& json) {
  DecodingOptions o;
  o.verbose = korvello::requireBool(json, "verbose");
  o.task = decodingTaskFromJson(korvello::requireMember(json, "task"));
  // Assigned even when the key is missing, as are the optional fields below. This matters for the
  // four thresholds with defaults: without a noSpeechThreshold key the result is absent, not 0.6.
  o.language = korvello::optionalString(json, "language");
  o.temperature = requireFloat(json, "temperature");
  o.temperatureIncrementOnFallback = requireFloat(json, "temperatureIncrementOnFallback");
  o.temperatureFallbackCount = korvello::requireInt64(json, "temperatureFallbackCount");
  o.sampleLength = korvello::requireInt64(json, "sampleLength");
  o.topK = korvello::requireInt64(json, "topK");
  o.usePrefillPrompt = korvello::requireBool(json, "usePrefillPrompt");
  o.detectLanguage = korvello::requireBool(json, "detectLanguage");
  o.skipSpecialTokens = korvello::requireBool(json, "skipSpecialTokens");
  o.withoutTimestamps = korvello::requireBool(json, "withoutTimestamps");
  o.wordTimestamps = korvello::requireBool(json, "wordTimestamps");
  o.maxInitialTimestamp = optionalFloat(json, "maxInitialTimestamp");
  o.maxWindowSeek = korvello::optionalInt64(json, "maxWindowSeek");
  o.clipTimestamps = requireFloatArray(json, "clipTimestamps");
  o.windowClipTime = requireFloat(json, "windowClipTime");
  o.promptTokens = optionalInt64Array(json, "promptTokens");
  o.prefixTokens = optionalInt64Array(json, "prefixTokens");
  o.suppressBlank = korvello::requireBool(json, "suppressBlank");
  o.suppressTokens = requireInt64Array(json, "suppressTokens");
  o.compressionRatioThreshold = optionalFloat(json, "compressionRatioThreshold");
  o.logProbThreshold = optionalFloat(json, "logProbThreshold");
  o.firstTokenLogProbThreshold = optionalFloat(json, "firstTokenLogProbThreshold");
  o.noSpeechThreshold = optionalFloat(json, "noSpeechThreshold");
  o.concurrentWorkerCount = korvello::requireInt64(json, "concurrentWorkerCount");
  // The one field left unassigned when its key is missing or null; its default is already absent.
  if (const Json* strategy = optionalMember(json, "chunkingStrategy")) o.chunkingStrategy = chunkingStrategyFromJson(*strategy);
  return o;
}

}  // namespace lomarind
