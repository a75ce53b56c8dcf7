// Loading long recordings: a 25-minute file in its 600-second pieces, and
// the peak memory of loading an hour incrementally, measured in a child
// process of its own. Left out of the sanitizer builds, whose memory and
// speed would say nothing here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;

constexpr const char* kHourVariable = "KORVELLO_TEST_LOMARIND_HOUR_FILE";
constexpr const char* kResultVariable = "KORVELLO_TEST_LOMARIND_HOUR_RESULT";

TEST(LongAudioLoadingTest, TwentyFiveMinutesLoadInThreePiecesToTheExactLength) {
  testing::AudioFixtureFiles files("lomarind-long-test");
  // Silence encodes fastest; the length is what counts.
  const std::string path = files.make(
      "25min.m4a",
      "-f lavfi -i anullsrc=sample_rate=44100:channel_layout=stereo -t 1500 -c:a aac -aac_coder fast -b:a 16k");
  testing::CapturedLog log;
  const std::vector<float> samples = AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::specificChannel(0));
  EXPECT_EQ(samples.size(), 24000000u);
  std::vector<std::string> pieces;
  for (const std::string& message : log.messages) {
    if (message.ends_with(" seconds of audio")) pieces.push_back(message);
  }
  EXPECT_THAT(pieces, ElementsAre("Resampling 600.00 seconds of audio", "Resampling 600.00 seconds of audio",
                                  "Resampling 300.00 seconds of audio"));
}

// Run by the test below in a child process: loads the hour incrementally,
// completing each chunk as a transcriber would, and writes how far the
// peak resident size rose.
TEST(LongAudioLoadingTest, DISABLED_ChildLoadsTheHourIncrementally) {
  const char* path = std::getenv(kHourVariable);
  const char* result = std::getenv(kResultVariable);
  ASSERT_TRUE(path && result) << "run only by HourLoadsIncrementallyInBoundedMemory";
  const std::int64_t before = testing::peakResidentBytes();
  auto stream = AudioProcessor::incrementalChunks(path, ChannelMode::specificChannel(0), 2, 480000,
                                                  defaultVoiceActivityDetector(), 120);
  const std::int64_t samples = korvello::testing::blockingWait(
      [&stream]() -> korvello::Task<std::int64_t> {
        std::int64_t total = 0;
        while (auto chunk = co_await stream.next()) {
          total += static_cast<std::int64_t>(chunk->audioChunk.audioSamples.size());
          chunk->completionSignal();
        }
        co_return total;
      },
      std::chrono::minutes(5));
  std::ofstream(result) << samples << " " << testing::peakResidentBytes() - before;
}

TEST(LongAudioLoadingTest, HourLoadsIncrementallyInBoundedMemory) {
  testing::AudioFixtureFiles files("lomarind-hour-test");
  const std::string hour = testing::makeHourRecording(files);
  const std::string resultPath = files.path("result.txt");
  ASSERT_EQ(testing::runTestInChild("LongAudioLoadingTest.DISABLED_ChildLoadsTheHourIncrementally",
                                    {std::string(kHourVariable) + "=" + hour,
                                     std::string(kResultVariable) + "=" + resultPath}),
            "");

  std::int64_t samples = 0;
  std::int64_t rise = -1;
  std::ifstream(resultPath) >> samples >> rise;
  EXPECT_NEAR(static_cast<double>(samples), 3600.0 * 16000, 16000.0);  // the hour, give or take the encoder's padding
  EXPECT_GE(rise, 0);
  EXPECT_LT(rise, 64ll << 20) << "peak resident size rose by " << (rise >> 20) << " MB";
  std::cout << "peak resident size rose by " << (rise >> 20) << " MB\n";
}

}  // namespace
}  // namespace lomarind
