/*
 * Converts a word with its speaker to and from JSON by handing each half to its own converter, and
 * folds the fields of both into one hash.
 */
#include "libs/tessivane/result/speaker_word_timing.h"

#include <string>

#include "core/json.h"
#include "libs/lomarind/models/transcription_result_json.h"

namespace tessivane {
namespace {

std::size_t mixWordTimingHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

// The ordered object keeps insertion order, so these assignments fix the order of the keys in the
// text.
korvello::OrderedJson toJson(const SpeakerWordTiming& word) {
  korvello::OrderedJson json = korvello::OrderedJson::object();
  json["wordTiming"] = lomarind::toJson(word.wordTiming);
  json["speaker"] = toJson(word.speaker);
  return json;
}

// Braced initializers run left to right, so when both members are missing the error concerns
// "wordTiming".
SpeakerWordTiming speakerWordTimingFromJson(const korvello::Json& json) {
  return SpeakerWordTiming{lomarind::wordTimingFromJson(korvello::requireMember(json, "wordTiming")),
                           speakerInfoFromJson(korvello::requireMember(json, "speaker"))};
}

}  // namespace tessivane

std::size_t std::hash<tessivane::SpeakerWordTiming>::operator()(const tessivane::SpeakerWordTiming& word) const noexcept {
  const lomarind::WordTiming& timing = word.wordTiming;
  std::size_t seed = std::hash<std::string>{}(timing.word);
  // Tokens are mixed in one by one, so their order counts and an empty list leaves the seed
  // unchanged.
  for (std::int64_t token : timing.tokens) seed = tessivane::mixWordTimingHash(seed, std::hash<std::int64_t>{}(token));
  seed = tessivane::mixWordTimingHash(seed, std::hash<float>{}(timing.start));
  seed = tessivane::mixWordTimingHash(seed, std::hash<float>{}(timing.end));
  seed = tessivane::mixWordTimingHash(seed, std::hash<float>{}(timing.probability));
  return tessivane::mixWordTimingHash(seed, std::hash<tessivane::SpeakerInfo>{}(word.speaker));
}
