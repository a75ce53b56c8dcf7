/*
 * Checks that JSON texts decode to a recording engine only on an exact raw-value match, and that
 * other texts raise an error carrying the rejected text.
 */
#include "domain/languages/audio_recording_engine_id.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvello {
namespace {

TEST(AudioRecordingEngineID, DecodesOnlyTheExactRawTexts) {
  EXPECT_EQ(nlohmann::json("coreAudioStreamingAAC").get<AudioRecordingEngineID>(),
            AudioRecordingEngineID::directCaptureStreamingAAC);
  EXPECT_EQ(nlohmann::json("screenCaptureKit").get<AudioRecordingEngineID>(), AudioRecordingEngineID::segmentedCapture);
  for (const char* text : {"coreaudiostreamingaac", "ScreenCaptureKit", " screenCaptureKit", ""}) {
    try {
      (void)nlohmann::json(text).get<AudioRecordingEngineID>();
      // Reached only when decoding did not throw.
      ADD_FAILURE() << text;
    } catch (const AudioRecordingEngineIDDecodingError& error) {
      // Equality compares the text held by the error, so this shows that the input arrives there
      // unchanged.
      EXPECT_EQ(error, AudioRecordingEngineIDDecodingError(text)) << text;
    }
  }
}

}  // namespace
}  // namespace korvello
