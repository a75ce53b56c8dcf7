/*
 * Covers several small units in one place: frame counts, performance metrics and their JSON form,
 * edit distance, language codes, script filters and token choice, error and result types, and the
 * default models folder. The tests are independent; the metrics and result tests share only
 * sampleMetrics(), which builds a fresh value on each call. A probe at the end lists the values of
 * ASRConstants by name.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/tdt/script_filters.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/runtime/asr_constants.h"
#include "libs/sondrel/runtime/asr_performance_metrics.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/string_utils.h"
#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel {
namespace {

// A partly filled encoder frame counts as a whole one: with 1280 samples to a frame, 1281 samples
// need 2, and 240000 / 1280 = 187.5 gives 188.
TEST(ASRConstants, DerivedCounts) {
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
  // Both expected values are 0.3 seconds of audio: 16000 × 0.3 = 4800 and 22050 × 0.3 = 6615.
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
  EXPECT_EQ(ASRConstants::melHopSize * ASRConstants::encoderSubsampling, ASRConstants::samplesPerEncoderFrame);
}

// Leaves gpuUtilization unset, so tests can check the absent case first and then set it. The
// numbers are picked up by the texts in SummaryText, so changing one here means changing the
// expected summary.
ASRPerformanceMetrics sampleMetrics() {
  ASRPerformanceMetrics m;
  m.preprocessorTime = 0.0125;
  m.encoderTime = 1.5;
  m.decoderTime = 0.25;
  m.totalProcessingTime = 1.7625;
  m.rtfx = 8.53f;
  m.peakMemoryMB = 512.25f;
  return m;
}

TEST(ASRPerformanceMetrics, SummaryText) {
  ASRPerformanceMetrics m = sampleMetrics();
  // Rounding works on the stored binary values. 0.0125 is stored slightly above its decimal value
  // and prints 0.013, 1.7625 slightly below and prints 1.762. 512.25 is an exact tie and goes to
  // the even digit, 512.2.
  const std::string head =
      "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 1.762s\n"
      "- RTFx: 8.5x real-time\n- Peak Memory: 512.2 MB\n- GPU Utilization: ";
  EXPECT_EQ(m.summary(), head + "N/A");
  m.gpuUtilization = 42.5f;
  EXPECT_EQ(m.summary(), head + "42.5%");
}

TEST(ASRPerformanceMetrics, JsonRoundTripAndRequiredKeys) {
  ASRPerformanceMetrics m = sampleMetrics();
  korvello::Json json = toJson(m);
  // An unset optional leaves its key out of the object.
  EXPECT_FALSE(json.contains("gpuUtilization"));
  EXPECT_EQ(performanceMetricsFromJson(json), m);

  m.gpuUtilization = 12.5f;
  json = toJson(m);
  // 12.5 is exact as a float and as a double, so plain equality holds.
  EXPECT_EQ(json["gpuUtilization"], 12.5);
  EXPECT_EQ(performanceMetricsFromJson(json), m);

  // Unknown keys are ignored on reading, and an explicit null counts the same as a missing
  // gpuUtilization.
  korvello::Json extra = toJson(sampleMetrics());
  extra["unknown"] = "ignored";
  extra["gpuUtilization"] = nullptr;
  EXPECT_EQ(performanceMetricsFromJson(extra), sampleMetrics());

  // Each required key is tried twice, once removed and once holding a string. Both start from a
  // fresh object, so only the key under test can cause the error.
  for (const char* key : {"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime", "rtfx",
                          "peakMemoryMB"}) {
    korvello::Json missing = toJson(sampleMetrics());
    missing.erase(key);
    EXPECT_THROW(performanceMetricsFromJson(missing), korvello::JsonError) << key;
    korvello::Json wrongType = toJson(sampleMetrics());
    wrongType[key] = "fast";
    EXPECT_THROW(performanceMetricsFromJson(wrongType), korvello::JsonError) << key;
  }
}

TEST(StringUtils, EditDistanceOfTextsAndLists) {
  // Two edits suffice: drop the "f" and append the "n".
  EXPECT_EQ(StringUtils::levenshteinDistance("flaw", "lawn"), 2u);
  EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3u);
  EXPECT_EQ(StringUtils::levenshteinDistance("same", "same"), 0u);
  // The first text spells ï as i plus a combining diaeresis, the second as one code point; they
  // count as the same character.
  EXPECT_EQ(StringUtils::levenshteinDistance("nai\u0308ve", "na\u00efve"), 0u);
  // The thumbs-up and its skin-tone modifier are two code points but one perceived character, so
  // removing them costs one edit.
  EXPECT_EQ(StringUtils::levenshteinDistance("\U0001F44D\U0001F3FD!", "!"), 1u);
  // Dropping 1 and appending 4 costs 2, less than the three substitutions of a
  // position-by-position comparison.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{2, 3, 4}), 2u);
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{7, 8}), 2u);
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat"},
                                             std::vector<std::string>{"a", "cat"}),
            1u);
}

TEST(Language, CodesAndScripts) {
  EXPECT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::english);
  EXPECT_EQ(allLanguages().back(), Language::greek);
  // Codes are matched with their case, so the upper-case form is not found.
  EXPECT_EQ(languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(languageFromRawValue("uk"), Language::ukrainian);
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(script(Language::bosnian), Script::latin);
  EXPECT_EQ(script(Language::greek), Script::greek);
  // Besides the round trip, this catches two languages sharing a code, since the lookup could
  // return only one of them.
  for (Language l : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(l)), l);
}

TEST(ScriptFilters, RangesOfEachSystem) {
  EXPECT_FALSE(containsNonLatinCharacter(""));
  EXPECT_FALSE(containsNonLatinCharacter("Größe, naïve! Đ ẞ"));
  EXPECT_TRUE(containsNonLatinCharacter("Привет"));
  EXPECT_TRUE(containsNonLatinCharacter("tab\there"));  // U+0009 is below the ranges
  // Spaces, digits and punctuation pass the Cyrillic filter; the Latin letters on the next line do
  // not.
  EXPECT_FALSE(containsNonCyrillicCharacter("Привет, 123!"));
  EXPECT_TRUE(containsNonCyrillicCharacter("и the"));
  // The ἀ lies in the Greek Extended block, so the filter has to accept more than the basic Greek
  // range.
  EXPECT_FALSE(containsNonGreekCharacter("Καλημέρα ἀγαθή"));
  EXPECT_TRUE(containsNonGreekCharacter("Καλημέρα a"));
}

TEST(TokenChoice, BestCandidateInTheScriptWithItsProbability) {
  const TokenVocabulary vocabulary = {
      {10, "\u2581the"}, {11, "\u2581\u0438"}, {12, "\u2581"}, {13, "\u2581\u043c\u0438\u0440"}};
  // "▁the" scores highest but is Latin; "▁и" beats the bare mark.
  auto chosen = bestTokenMatchingScript({10, 11, 12}, {3.0f, 2.0f, 1.0f}, vocabulary, Script::cyrillic);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->first, 11);
  // The probability is a softmax over all three scores, the rejected Latin one included, with the
  // highest score subtracted first: 0.368 / (1 + 0.368 + 0.135) is about 0.245.
  const float expected = std::exp(-1.0f) / (1.0f + std::exp(-1.0f) + std::exp(-2.0f));
  EXPECT_NEAR(chosen->second, expected, 1e-6);

  // The bare mark wins when it scores higher; equal scores keep the earlier position.
  chosen = bestTokenMatchingScript({10, 11, 12}, {3.0f, 1.0f, 2.0f}, vocabulary, Script::cyrillic);
  EXPECT_EQ(chosen->first, 12);
  chosen = bestTokenMatchingScript({13, 11}, {2.0f, 2.0f}, vocabulary, Script::cyrillic);
  EXPECT_EQ(chosen->first, 13);
  // Two equal scores share the probability: 1 / (1 + 1) = 0.5.
  EXPECT_NEAR(chosen->second, 0.5f, 1e-6);

  // Only the first min(candidates, scores) positions count.
  chosen = bestTokenMatchingScript({10, 11, 12}, {1.0f, 5.0f}, vocabulary, Script::latin);
  // Two scores for three ids leave 10 and 11. Id 11 scores higher but is Cyrillic, so the Latin 10
  // is chosen.
  EXPECT_EQ(chosen->first, 10);

  // Neither id is in the vocabulary, so there is no text to check and no choice.
  EXPECT_EQ(bestTokenMatchingScript({98, 99}, {1.0f, 2.0f}, vocabulary, Script::latin), std::nullopt);
  // Ids beyond 32 bits keep their value.
  const std::int64_t wide = std::int64_t{1} << 40;
  // Cut to 32 bits, these ids would become 0 and 1, and the returned id would no longer equal the
  // wide one.
  const TokenVocabulary wideVocabulary = {{wide, "\u2581\u043c\u0438\u0440"}, {wide + 1, "x"}};
  chosen = bestTokenMatchingScript({wide + 1, wide}, {4.0f, 1.0f}, wideVocabulary, Script::cyrillic);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->first, wide);
  // Subtracting an infinite maximum from itself would give NaN; the token must still be chosen,
  // with probability 0.
  chosen = bestTokenMatchingScript({11}, {-INFINITY}, vocabulary, Script::cyrillic);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->second, 0.0f);
}

TEST(ASRError, ProcessingFailedDescription) {
  const ASRError error = ASRError::processingFailed("VBx range");
  EXPECT_STREQ(error.what(), "ASR processing failed: VBx range");
  EXPECT_EQ(error.domain(), "ASRError");
  EXPECT_EQ(error.code(), 0);
}

TEST(ASRResult, CarriesOptionalMetricsAndTimings) {
  ASRResult result{"hello", 0.9f, 2.0, 0.5, std::vector<TokenTiming>{{"\u2581hello", 42, 0.0, 0.4, 0.95f}},
                   sampleMetrics(), std::nullopt, std::nullopt};
  EXPECT_EQ(result.performanceMetrics->encoderTime, 1.5);
  EXPECT_EQ(result.tokenTimings->front().tokenId, 42);
  ASRResult copy = result;
  // Changing one field of the copy must leave the original alone and make the two unequal.
  copy.text = "changed";
  EXPECT_NE(copy, result);
}

TEST(DefaultModelsRootDirectory, SondrelModelsUnderTheUsersDataDirectory) {
  // The expected path is built from the home directory, so the test stops here when there is none.
  const auto home = homeDirectory();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(defaultModelsRootDirectory(), *home / ".local" / "share" / "Sondrel" / "Models");
}

// Each string repeats the name of the constant beside it. The compiler does not check that the two
// agree, so rename both together.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "ASRConstants", answers) {
  answers.value("decoderHiddenSize", ASRConstants::decoderHiddenSize);
  answers.value("encoderHiddenSize", ASRConstants::encoderHiddenSize);
  answers.value("encoderSubsampling", ASRConstants::encoderSubsampling);
  answers.value("maxConfidence", ASRConstants::maxConfidence);
  answers.value("maxDurationSeconds", ASRConstants::maxDurationSeconds);
  answers.value("maxModelSamples", ASRConstants::maxModelSamples);
  answers.value("melHopSize", ASRConstants::melHopSize);
  answers.value("sampleRate", ASRConstants::sampleRate);
  answers.value("samplesPerEncoderFrame", ASRConstants::samplesPerEncoderFrame);
}

}  // namespace
}  // namespace sondrel
