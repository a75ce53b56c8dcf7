/*
 * Groups decoded tokens into timed words and converts results and timings to and from JSON. The
 * grouping keeps one open word and hands it over when another word starts or the list ends. A
 * result reads its nested timings and metrics through their own readers, and the first bad value
 * throws, so no half-filled result is returned. An absent list and an empty one stay distinct in
 * both directions: no key against an empty array.
 */
#include "libs/sondrel/runtime/asr_result.h"

#include <algorithm>

#include "core/json.h"
#include "core/text/text.h"

namespace sondrel {
namespace {

bool isSkippedTimingToken(const std::string& text) { return text.empty() || text == "<blank>" || text == "<pad>"; }

// Looks at the very first bytes only: a tab or a mark further inside the token does not open a
// word.
bool isWordInitialTiming(const std::string& text) { return text.starts_with("\u2581") || text.starts_with(' '); }

// Works on code points because a whitespace character can take several UTF-8 bytes. Text made only
// of whitespace gives an empty string.
std::string trimmedWordText(const std::string& text) {
  const std::u32string scalars = korvello::text::toUtf32(text);
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && korvello::text::isHorizontalWhitespace(scalars[first])) ++first;
  while (last > first && korvello::text::isHorizontalWhitespace(scalars[last - 1])) --last;
  return korvello::text::fromUtf32(scalars.substr(first, last - first));
}

// Null counts as absent.
const korvello::Json* optionalResultMember(const korvello::Json& object, std::string_view key) {
  // Checked first because nlohmann's find returns end() for a non-object, which would pass for an
  // absent member. The returned pointer refers into the object and lasts no longer than it.
  if (!object.is_object()) throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "expected an object");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const korvello::Json& requireResultArray(const korvello::Json& value, std::string_view key) {
  // nlohmann also iterates objects and single values, so without this check {"a": "b"} would be
  // read as a list holding "b".
  if (!value.is_array()) {
    throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "\"" + std::string(key) + "\" is not an array");
  }
  return value;
}

std::vector<std::string> termsFromJson(const korvello::Json& value, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : requireResultArray(value, key)) {
    if (!item.is_string()) {
      throw korvello::JsonError(korvello::JsonError::Kind::wrongType,
                                "\"" + std::string(key) + "\" holds a value that is not a string");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  // Confidence, times, token timings and metrics carry over as they are, so the token timings
  // still spell the text from before the replacement.
  ASRResult copy = *this;
  copy.text = std::move(newText);
  copy.ctcDetectedTerms = std::move(detected);
  copy.ctcAppliedTerms = std::move(applied);
  return copy;
}

// For example "▁Hel" 0.0–0.1, "lo" 0.1–0.2, "<blank>", "▁world" 0.3–0.5 give "Hello" 0.0–0.2 and
// "world" 0.3–0.5.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
  std::vector<WordTiming> words;
  std::string current;
  double start = 0;
  double end = 0;
  // Leaves the current word in place, so the caller must overwrite it or stop afterwards;
  // otherwise the same word would be added twice.
  const auto emit = [&] {
    if (current.empty()) return;
    std::string word = trimmedWordText(current);
    if (!word.empty()) words.push_back({std::move(word), start, end});
  };
  for (const TokenTiming& timing : tokenTimings) {
    // Skipping neither closes the open word nor moves its end time, so a blank between two pieces
    // does not split them.
    if (isSkippedTimingToken(timing.token)) continue;
    const bool initial = isWordInitialTiming(timing.token);
    // A continuing piece with nothing open starts a word itself. This happens at the start of the
    // list and after a bare "▁", and the word then takes the piece's start time, not the mark's.
    if (!initial && !current.empty()) {
      current += timing.token;
      end = timing.endTime;
      continue;
    }
    emit();
    if (initial) {
      const auto boundaries = korvello::text::graphemeBoundaries(timing.token);
      // A token that is just the mark has nothing after its first grapheme. Cutting at its full
      // size is valid for substr and leaves an empty word.
      const std::size_t firstEnd = boundaries.size() > 1 ? boundaries[1] : timing.token.size();
      current = timing.token.substr(firstEnd);
    } else {
      current = timing.token;
    }
    start = timing.startTime;
    end = timing.endTime;
  }
  // The last word has no following opener to hand it over.
  emit();
  return words;
}

nlohmann::json toJson(const TokenTiming& timing) {
  return korvello::Json{{"token", timing.token},
                        {"tokenId", timing.tokenId},
                        {"startTime", timing.startTime},
                        {"endTime", timing.endTime},
                        {"confidence", timing.confidence}};
}

nlohmann::json toJson(const WordTiming& timing) {
  return korvello::Json{{"word", timing.word}, {"startTime", timing.startTime}, {"endTime", timing.endTime}};
}

nlohmann::json toJson(const ASRResult& result) {
  korvello::Json json = {{"text", result.text},
                         {"confidence", result.confidence},
                         {"duration", result.duration},
                         {"processingTime", result.processingTime}};
  if (result.tokenTimings) {
    korvello::Json timings = korvello::Json::array();
    for (const auto& timing : *result.tokenTimings) timings.push_back(toJson(timing));
    json["tokenTimings"] = std::move(timings);
  }
  if (result.performanceMetrics) json["performanceMetrics"] = toJson(*result.performanceMetrics);
  if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
  if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
  return json;
}

TokenTiming tokenTimingFromJson(const nlohmann::json& json) {
  TokenTiming timing;
  timing.token = korvello::requireString(json, "token");
  timing.tokenId = korvello::requireInt64(json, "tokenId");
  timing.startTime = korvello::requireDouble(json, "startTime");
  timing.endTime = korvello::requireDouble(json, "endTime");
  timing.confidence = static_cast<float>(korvello::requireDouble(json, "confidence"));
  return timing;
}

WordTiming wordTimingFromJson(const nlohmann::json& json) {
  WordTiming timing;
  timing.word = korvello::requireString(json, "word");
  timing.startTime = korvello::requireDouble(json, "startTime");
  timing.endTime = korvello::requireDouble(json, "endTime");
  return timing;
}

ASRResult asrResultFromJson(const nlohmann::json& json) {
  ASRResult result;
  result.text = korvello::requireString(json, "text");
  result.confidence = static_cast<float>(korvello::requireDouble(json, "confidence"));
  result.duration = korvello::requireDouble(json, "duration");
  result.processingTime = korvello::requireDouble(json, "processingTime");
  if (const auto* timings = optionalResultMember(json, "tokenTimings")) {
    std::vector<TokenTiming> list;
    // One malformed timing fails the whole result rather than being left out of the list.
    for (const auto& item : requireResultArray(*timings, "tokenTimings")) list.push_back(tokenTimingFromJson(item));
    result.tokenTimings = std::move(list);
  }
  if (const auto* metrics = optionalResultMember(json, "performanceMetrics")) {
    result.performanceMetrics = performanceMetricsFromJson(*metrics);
  }
  if (const auto* detected = optionalResultMember(json, "ctcDetectedTerms")) {
    result.ctcDetectedTerms = termsFromJson(*detected, "ctcDetectedTerms");
  }
  if (const auto* applied = optionalResultMember(json, "ctcAppliedTerms")) {
    result.ctcAppliedTerms = termsFromJson(*applied, "ctcAppliedTerms");
  }
  return result;
}

}  // namespace sondrel
