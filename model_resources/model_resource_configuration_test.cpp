/*
 * Checks how an engine and two models become one catalog set identifier. A table drives the first
 * test through the constructor, the accessors and the identifiers; the second test compares whole
 * configurations to show which constructor arguments count for equality.
 */
#include "model_resources/model_resource_configuration.h"

#include <gtest/gtest.h>

#include <set>

namespace korvello {
namespace {

using Engine = FullAudioTranscriptionEngineID;

TEST(ModelResourceConfigurationTest, EachConfigurationNamesExactlyOneSet) {
  // Both models are given in each case, as the constructor demands, but `setID` follows from the
  // model of `engine` alone.
  struct Case {
    Engine engine;
    WhisperModel whisper;
    LomarindModel lomarind;
    const char* setID;
  };
  // The model of the other engine is deliberately not the first case, so a
  // mix-up of the two shows.
  const Case cases[] = {
      {Engine::whisperCppSondrel, WhisperModel::largeV3TurboQ5_0, LomarindModel::legacyTurbo626MB,
       "final.whispercpp-son-drel.q5_0"},
      {Engine::whisperCppSondrel, WhisperModel::largeV3TurboQ8_0, LomarindModel::largeV3F16,
       "final.whispercpp-son-drel.q8_0"},
      {Engine::whisperCppSondrel, WhisperModel::largeV3TurboF16, LomarindModel::largeV3F16,
       "final.whispercpp-son-drel.f16"},
      {Engine::whisperCppSondrel, WhisperModel::keshmaraLargeV3Turbo, LomarindModel::largeV3F16,
       "final.whispercpp-son-drel.keshmara"},
      {Engine::lomarindTessivane, WhisperModel::largeV3TurboQ8_0, LomarindModel::largeV3TurboF16,
       "final.lomarind-tessivane.large-v3-turbo-f16"},
      {Engine::lomarindTessivane, WhisperModel::largeV3TurboQ8_0, LomarindModel::largeV3F16,
       "final.lomarind-tessivane.large-v3-f16"},
      {Engine::lomarindTessivane, WhisperModel::largeV3TurboQ8_0, LomarindModel::legacyTurbo626MB,
       "final.lomarind-tessivane.large-v3-v20240930-626mb"},
  };
  // Gathers the expected identifiers; a set drops duplicates, so its size shows whether two cases
  // share one.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    ModelResourceConfiguration configuration(c.engine, c.whisper, c.lomarind);
    // Comparing the whole vector also fails on a missing or an additional identifier, which a look
    // at the first element would not show.
    EXPECT_EQ(configuration.configurationSetIDs(), std::vector<std::string>{c.setID});
    EXPECT_EQ(configuration.finalEngine(), c.engine);
    if (c.engine == Engine::whisperCppSondrel) {
      EXPECT_EQ(configuration.finalWhisperCppModel(), c.whisper) << c.setID;
      EXPECT_FALSE(configuration.finalLomarindModel().has_value()) << c.setID;
      // The static function must agree with the member function, since callers can reach the
      // identifier by either way.
      EXPECT_EQ(ModelResourceConfiguration::whisperCppConfigurationSetID(c.whisper), c.setID);
    } else {
      EXPECT_EQ(configuration.finalLomarindModel(), c.lomarind) << c.setID;
      EXPECT_FALSE(configuration.finalWhisperCppModel().has_value()) << c.setID;
    }
    seen.insert(c.setID);
  }
  // Four models of one engine and three of the other give seven cases. A smaller size would mean
  // that two models lead to the same set.
  EXPECT_EQ(seen.size(), 7u);
}

// The dropped model is never stored, so the defaulted comparison sees two empty optionals and the
// differing arguments leave no trace.
TEST(ModelResourceConfigurationTest, TheUnusedModelPlaysNoPartInEquality) {
  EXPECT_EQ(ModelResourceConfiguration(Engine::whisperCppSondrel, WhisperModel::largeV3TurboF16,
                                       LomarindModel::largeV3F16),
            ModelResourceConfiguration(Engine::whisperCppSondrel, WhisperModel::largeV3TurboF16,
                                       LomarindModel::legacyTurbo626MB));
  // The models passed are identical here; the engine alone decides which of them is kept, so the
  // stored engine and both optionals differ.
  EXPECT_NE(ModelResourceConfiguration(Engine::whisperCppSondrel, WhisperModel::largeV3TurboF16,
                                       LomarindModel::largeV3F16),
            ModelResourceConfiguration(Engine::lomarindTessivane, WhisperModel::largeV3TurboF16,
                                       LomarindModel::largeV3F16));
}

}  // namespace
}  // namespace korvello
