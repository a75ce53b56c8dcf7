/*
 * Sends every listed stage through JSON and back, and checks that wrong case, an empty text, a
 * mere prefix and a number are refused with an nlohmann exception.
 */
#include "domain/settings/segmented_capture_audio_engine_stage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvello {
namespace {

TEST(SegmentedCaptureAudioEngineStage, EncodesAsCaseNameAndDecodesOnlyKnownTexts) {
  for (auto stage : allSegmentedCaptureAudioEngineStages) {
    nlohmann::json json = stage;
    EXPECT_EQ(json.get<SegmentedCaptureAudioEngineStage>(), stage) << rawValue(stage);
  }
  EXPECT_EQ(nlohmann::json(SegmentedCaptureAudioEngineStage::microphoneDeviceResolution),
            "microphoneDeviceResolution");
  // cleanup is the last of 17 stages counted from 0, so this notices a stage inserted or removed
  // before it.
  EXPECT_EQ(static_cast<int>(SegmentedCaptureAudioEngineStage::cleanup), 16);
  for (const char* text : {"Cleanup", "", "streamstopped", "stream"}) {
    EXPECT_THROW(nlohmann::json(text).get<SegmentedCaptureAudioEngineStage>(), nlohmann::json::exception) << text;
  }
  EXPECT_THROW(nlohmann::json(3).get<SegmentedCaptureAudioEngineStage>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace korvello
