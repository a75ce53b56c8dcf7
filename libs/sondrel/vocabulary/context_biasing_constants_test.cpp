/*
 * Tests the strict readers and the size tiers by direct calls, and the environment switches
 * through child processes. A child prints its switch values as one line of text, which the parent
 * compares with an expected string. Running in a child keeps variable changes out of the test
 * process and lets each case start from a known environment. The last block reports the values of
 * the constants to a probe.
 */
#include "libs/sondrel/vocabulary/context_biasing_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/child_process.h"

namespace sondrel {
namespace {

using BiasingConstants = ContextBiasingConstants;

// Prints pivot, exponent, the two similarities and the rescue flag in that order, which the
// expected strings below rely on. With %.9g a float keeps enough digits to be told apart from its
// neighbours, and 2.0 prints as "2".
void printBiasingSwitches() {
  std::printf("%lld %.9g %.9g %.9g %d", static_cast<long long>(BiasingConstants::defaultShortTermCbwTaperPivot()),
              BiasingConstants::defaultShortTermCbwTaperExponent(), BiasingConstants::defaultSpotterRescueMinSimilarity(),
              BiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
              BiasingConstants::defaultSpotterRescueEnabled() ? 1 : 0);
}

// Scenarios are handed over during static initialization, so they are in place before a test asks
// for one by name. The names must match those given to runChildScenario.
const bool kBiasingChildScenarios = testing::serveChildScenarios({
    {"biasing-switches", [] { printBiasingSwitches(); }},
    {"biasing-switch-change",
     [] {
       // Three reads around a set and an unset: default, 3.25, default again. A value cached at
       // the first read would print 2 three times.
       std::printf("%.9g ", BiasingConstants::defaultShortTermCbwTaperExponent());
       ::setenv("VOSKEL_CBW_TAPER_EXP", "3.25", 1);
       std::printf("%.9g ", BiasingConstants::defaultShortTermCbwTaperExponent());
       ::unsetenv("VOSKEL_CBW_TAPER_EXP");
       std::printf("%.9g", BiasingConstants::defaultShortTermCbwTaperExponent());
     }},
});

// Runs the printing scenario with just the given switches set and returns its output.
std::string biasingSwitchesWith(std::vector<std::pair<std::string, std::string>> environment) {
  testing::ChildOptions options;
  options.environment = std::move(environment);
  // Clears all five switches, so that values inherited from the shell running the tests cannot
  // alter the defaults.
  options.unsetEnvironment = {"VOSKEL_CBW_TAPER_PIVOT", "VOSKEL_CBW_TAPER_EXP", "VOSKEL_SPOTTER_MIN_SIM",
                              "VOSKEL_SPOTTER_MIN_SIM_MULTI", "VOSKEL_SPOTTER_RESCUE"};
  // Drops the names being set from the list to unset, so no variable is in both lists.
  std::erase_if(options.unsetEnvironment, [&](const std::string& name) {
    return std::any_of(options.environment.begin(), options.environment.end(),
                       [&](const auto& entry) { return entry.first == name; });
  });
  const testing::ChildResult result = testing::runChildScenario("biasing-switches", options);
  // A failed expectation does not stop the helper; the output is still returned and the child's
  // error text is shown.
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return result.standardOutput;
}

TEST(ContextBiasingConstants, VocabularySizeTiersCompareWithGreaterThan) {
  // Rows sit on both sides of each bound, plus zero and a negative size, which fall in the lowest
  // tier.
  const std::vector<std::pair<int, float>> rows{{-3, 0.5f}, {0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f},
                                                {101, 0.6f}};
  for (const auto& [size, similarity] : rows) {
    EXPECT_EQ(BiasingConstants::rescorerConfig(size), (BiasingConstants::VocabSizeConfig{similarity, 4.5f})) << size;
  }
}

TEST(ContextBiasingConstants, StrictReadersRefuseAnythingButTheWholeValue) {
  EXPECT_EQ(parseStrictInteger("+2"), 2);
  // The most negative value has no positive counterpart in 64 bits, so this passes only if the
  // sign is read with the digits.
  EXPECT_EQ(parseStrictInteger("-9223372036854775808"), INT64_MIN);
  // "+" has no digits after its sign, and 9223372036854775808 is all digits but one above the
  // largest value.
  for (std::string_view refused : {" 2", "2.0", "2 ", "+", "", "9223372036854775808", "0x10"}) {
    EXPECT_EQ(parseStrictInteger(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(parseStrictFloat("0x1p1"), 2.0f);
  EXPECT_EQ(parseStrictFloat("1e50"), INFINITY);
  EXPECT_EQ(parseStrictFloat("-inf"), -INFINITY);
  // NaN is unequal to itself, hence isnan. The fallback of 0 makes a refused text fail the check.
  EXPECT_TRUE(std::isnan(parseStrictFloat("nan").value_or(0.0f)));
  for (std::string_view refused : {" 1.5", "1.5x", "", "1.5 "}) {
    EXPECT_EQ(parseStrictFloat(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(parseStrictBool("OFF"), false);
  EXPECT_EQ(parseStrictBool("Yes"), true);
  // An unknown word gives no value instead of false, which lets a switch keep its own default.
  EXPECT_EQ(parseStrictBool("disabled"), std::nullopt);
}

TEST(ContextBiasingConstants, SwitchesReadTheEnvironmentAndFallBackToTheirDefaults) {
  EXPECT_EQ(biasingSwitchesWith({}), "1 2 0 0 1");
  // Each row sets one variable, so only its column may differ from "1 2 0 0 1". Malformed text
  // leaves the line unchanged: "1.5x" gives exponent 2, not 1.5. Hexadecimal "0x1p2" is 1 × 2²,
  // printed as 4.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> rows{
      {{"VOSKEL_CBW_TAPER_PIVOT", "+2"}, "2 2 0 0 1"},
      {{"VOSKEL_CBW_TAPER_PIVOT", " 2"}, "1 2 0 0 1"},
      {{"VOSKEL_CBW_TAPER_PIVOT", "2.0"}, "1 2 0 0 1"},
      {{"VOSKEL_CBW_TAPER_PIVOT", ""}, "1 2 0 0 1"},
      {{"VOSKEL_CBW_TAPER_EXP", "1.5"}, "1 1.5 0 0 1"},
      {{"VOSKEL_CBW_TAPER_EXP", "1.5x"}, "1 2 0 0 1"},
      {{"VOSKEL_CBW_TAPER_EXP", "0x1p2"}, "1 4 0 0 1"},
      {{"VOSKEL_SPOTTER_MIN_SIM", "inf"}, "1 2 inf 0 1"},
      {{"VOSKEL_SPOTTER_MIN_SIM", "nan"}, "1 2 nan 0 1"},
      {{"VOSKEL_SPOTTER_MIN_SIM_MULTI", "1e50"}, "1 2 0 inf 1"},
      {{"VOSKEL_SPOTTER_MIN_SIM_MULTI", "0.25"}, "1 2 0 0.25 1"},
      {{"VOSKEL_SPOTTER_RESCUE", "OFF"}, "1 2 0 0 0"},
      {{"VOSKEL_SPOTTER_RESCUE", "disabled"}, "1 2 0 0 1"},
  };
  for (const auto& [entry, expected] : rows) {
    EXPECT_EQ(biasingSwitchesWith({entry}), expected) << entry.first << "=" << entry.second;
  }
}

TEST(ContextBiasingConstants, AChangedVariableIsSeenOnTheNextRead) {
  testing::ChildOptions options;
  // The first read must find the variable absent, or the leading 2 in the expected output would
  // not hold.
  options.unsetEnvironment = {"VOSKEL_CBW_TAPER_EXP"};
  const testing::ChildResult result = testing::runChildScenario("biasing-switch-change", options);
  EXPECT_EQ(result.standardOutput, "2 3.25 2");
}

// Integer constants are widened to std::int64_t for the probe, while floats are passed as they
// are.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "ContextBiasingConstants", answers) {
  answers.value("baselineTokenCountForThreshold", std::int64_t{BiasingConstants::baselineTokenCountForThreshold});
  answers.value("bkTreeMaxDistance", std::int64_t{BiasingConstants::bkTreeMaxDistance});
  answers.value("blankBias", BiasingConstants::blankBias);
  answers.value("ctcTemperature", BiasingConstants::ctcTemperature);
  answers.value("defaultAlpha", BiasingConstants::defaultAlpha);
  answers.value("defaultBlankId", std::int64_t{BiasingConstants::defaultBlankId});
  answers.value("defaultReferenceTokenCount", std::int64_t{BiasingConstants::defaultReferenceTokenCount});
  answers.value("extraLargeVocabThreshold", std::int64_t{BiasingConstants::extraLargeVocabThreshold});
  answers.value("lengthRatioThreshold", BiasingConstants::lengthRatioThreshold);
  answers.value("minSimilarityFloor", BiasingConstants::minSimilarityFloor);
  answers.value("shortWordMaxLength", std::int64_t{BiasingConstants::shortWordMaxLength});
  answers.value("thresholdRelaxationPerToken", BiasingConstants::thresholdRelaxationPerToken);
  answers.value("wildcardTokenId", std::int64_t{BiasingConstants::wildcardTokenId});
}

}  // namespace
}  // namespace sondrel
