/*
 * Runs the shared DiarizerContractTest suite on ScriptedDiarizer and adds one test of its
 * enrolment rules.
 */
#include <gtest/gtest.h>

#include "libs/sondrel/testing/diarizer_contract.h"
#include "libs/sondrel/testing/scripted_diarizer.h"

namespace sondrel::testing {
namespace {

// The second function may downcast because the first one creates a ScriptedDiarizer; change both
// together.
DiarizerContract scriptedContract() {
  return {"Scripted", [] { return std::make_unique<ScriptedDiarizer>(); },
          [](Diarizer& diarizer) { static_cast<ScriptedDiarizer&>(diarizer).initialize(); },
          [] {
            // Five frames of slot 1, then one silent frame.
            std::vector<float> sample(6 * ScriptedDiarizer::samplesPerFrame, 0.0f);
            std::fill(sample.begin(), sample.begin() + 5 * ScriptedDiarizer::samplesPerFrame, 2.0f);
            return sample;
          },
          "DiarizerError", 1};
}

INSTANTIATE_TEST_SUITE_P(Scripted, DiarizerContractTest, ::testing::Values(scriptedContract()),
                         [](const auto& info) { return info.param.name; });

TEST(ScriptedDiarizer, EnrolmentGivesUpWithoutActiveFrames) {
  ScriptedDiarizer diarizer;
  diarizer.initialize();
  // Silence gives no active frame to tie the name to, so the result is null.
  EXPECT_EQ(diarizer.enrollSpeaker(std::vector<float>(3200, 0.0f), std::nullopt, "Ada", false), nullptr);
  std::vector<float> first(3200, 1.0f);
  ASSERT_NE(diarizer.enrollSpeaker(first, std::nullopt, "Ada", false), nullptr);
  EXPECT_EQ(diarizer.enrollSpeaker(first, std::nullopt, "Bo", false), nullptr);  // slot 0 is named
  // The same audio maps to the slot already named Ada, so only the overwrite flag lets Bo replace
  // it.
  EXPECT_EQ(diarizer.enrollSpeaker(first, std::nullopt, "Bo", true)->name(), "Bo");
}

}  // namespace
}  // namespace sondrel::testing
