// `ContextBiasingConstants`: the numeric defaults of vocabulary boosting
// (CTC and similarity thresholds, rescorer weights, vocabulary-size tiers)
// and five tuning switches read from "VOSKEL_" environment variables on
// every read, plus the strict readers those switches parse with.
//
//   float exponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sondrel {

// An optional sign and decimal digits within 64 bits; anything else, spaces
// included, gives none.
std::optional<std::int64_t> parseStrictInteger(std::string_view text);
// The whole text as a C-locale float (decimal, hexadecimal, infinity and NaN
// forms); leading white space or trailing characters give none. Overflow
// gives ±infinity.
std::optional<float> parseStrictFloat(std::string_view text);
// "1", "true", "yes", "on" / "0", "false", "no", "off", in any case.
std::optional<bool> parseStrictBool(std::string_view text);

struct ContextBiasingConstants {
  ContextBiasingConstants() = delete;

  struct VocabSizeConfig {
    float minSimilarity;
    float cbw;
    friend bool operator==(const VocabSizeConfig&, const VocabSizeConfig&) = default;
  };

  static constexpr int wildcardTokenId = -1;
  static constexpr int defaultBlankId = 1024;
  static constexpr float defaultMinSpotterScore = -15.0f;
  static constexpr float defaultMinVocabCtcScore = -12.0f;
  static constexpr float ctcTemperature = 1.0f;
  static constexpr float blankBias = 0.0f;
  static constexpr float minSimilarityFloor = 0.5f;
  static constexpr float defaultMinSimilarity = 0.52f;
  static constexpr float defaultMinCombinedConfidence = 0.54f;
  static constexpr float lengthRatioThreshold = 0.75f;
  static constexpr float shortWordSimilarity = 0.8f;
  static constexpr float stopwordSpanSimilarity = 0.85f;
  static constexpr float defaultCbw = 3.0f;
  static constexpr float defaultAlpha = 0.5f;
  static constexpr double defaultMarginSeconds = 0.1;
  static constexpr int largeVocabThreshold = 10;
  static constexpr int extraLargeVocabThreshold = 100;
  static constexpr int baselineTokenCountForThreshold = 3;
  static constexpr float thresholdRelaxationPerToken = 1.0f;
  static constexpr int defaultReferenceTokenCount = 3;
  static constexpr bool defaultUseAdaptiveThresholds = true;
  static constexpr int shortWordMaxLength = 4;
  static constexpr bool useBkTree = false;
  static constexpr int bkTreeMaxDistance = 3;

  static VocabSizeConfig rescorerConfig(int vocabSize);

  // "VOSKEL_CBW_TAPER_PIVOT", default 1.
  static std::int64_t defaultShortTermCbwTaperPivot();
  // "VOSKEL_CBW_TAPER_EXP", default 2.0.
  static float defaultShortTermCbwTaperExponent();
  // "VOSKEL_SPOTTER_MIN_SIM", default 0.0.
  static float defaultSpotterRescueMinSimilarity();
  // "VOSKEL_SPOTTER_MIN_SIM_MULTI", default 0.0.
  static float defaultSpotterRescueMultiWordMinSimilarity();
  // "VOSKEL_SPOTTER_RESCUE", default true.
  static bool defaultSpotterRescueEnabled();
};

}  // namespace sondrel
