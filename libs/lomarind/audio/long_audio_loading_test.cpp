// Loading long recordings: a 25-minute file in its 600-second pieces, and
// the peak memory of loading an hour incrementally, measured in a child
// process of its own. Left out of the sanitizer builds, whose memory and
// speed would say nothing here.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"

extern char** environ;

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
  // A minute of tone, its packets copied sixty times: an hour made in a second.
  const std::string minute = files.make(
      "minute.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -ac 2 -c:a aac -aac_coder fast");
  {
    std::ofstream list(files.path("list.txt"));
    for (int i = 0; i < 60; ++i) list << "file '" << minute << "'\n";
  }
  const std::string hour = files.make("hour.m4a", "-f concat -safe 0 -i '" + files.path("list.txt") + "' -c copy");
  const std::string resultPath = files.path("result.txt");

  std::string hourVariable = std::string(kHourVariable) + "=" + hour;
  std::string resultVariable = std::string(kResultVariable) + "=" + resultPath;
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
  environment.push_back(hourVariable.data());
  environment.push_back(resultVariable.data());
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=LongAudioLoadingTest.DISABLED_ChildLoadsTheHourIncrementally";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";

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
