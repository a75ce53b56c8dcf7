// The result of one recognition and the timing of each decoded token.
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;        // seconds of recognised audio
  double processingTime = 0;  // wall-clock seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  friend bool operator==(const ASRResult&, const ASRResult&) = default;
};

}  // namespace sondrel
