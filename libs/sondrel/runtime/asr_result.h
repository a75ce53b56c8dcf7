// The values every Parakeet recognizer hands out: the result of one
// recognition (`ASRResult`), the timing of each decoded token and of each
// word, the grouping of token timings into words, and their keyed JSON form
// (the field names as keys; absent optionals write no key, and read as
// missing or null). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "libs/sondrel/runtime/asr_performance_metrics.h"

namespace sondrel {

struct TokenTiming {
  std::string token;  // as the vocabulary spells it; a leading "▁" or space starts a word
  std::int64_t tokenId = 0;
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;
  float confidence = 0;

  friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

struct WordTiming {
  std::string word;  // without its word mark and surrounding spaces
  double startTime = 0;
  double endTime = 0;

  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;        // seconds of recognised audio
  double processingTime = 0;  // wall-clock seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;  // absent when no vocabulary boosting ran
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  // Duration over processing time, both as 32-bit floats: infinite for a
  // zero processing time, NaN for 0/0. Never stored or encoded.
  float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

  // A copy with the text and both term lists replaced (absent lists too).
  ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;

  friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

// Groups token timings into words: a token starting with "▁" or a space
// opens a word (its first grapheme dropped), any other continues the current
// one; "", "<blank>" and "<pad>" are passed over; words are trimmed of
// horizontal whitespace and dropped when nothing remains.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

nlohmann::json toJson(const TokenTiming& timing);
nlohmann::json toJson(const WordTiming& timing);
nlohmann::json toJson(const ASRResult& result);
// Throw korvello::JsonError for a missing or mistyped key; other keys are ignored.
TokenTiming tokenTimingFromJson(const nlohmann::json& json);
WordTiming wordTimingFromJson(const nlohmann::json& json);
ASRResult asrResultFromJson(const nlohmann::json& json);

}  // namespace sondrel
