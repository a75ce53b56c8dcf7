/*
 * Checks the energy arithmetic through the static function, then the stored levels through a
 * fixture whose clock moves only when a test advances it. Fading is therefore tested without
 * sleeping. Each call goes through `blockingWait`, so a measurement has finished before the next
 * query begins.
 */
#include "audio/support/recording_audio_level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;
using namespace std::chrono_literals;

// The energy calculation goes by `frameLength`, so it is set to the full requested length here.
std::shared_ptr<AudioPCMBuffer> makeBuffer(AudioFormat format, std::uint32_t frames) {
  auto buffer = std::make_shared<AudioPCMBuffer>(*AudioPCMBuffer::create(format, frames));
  buffer->setFrameLength(frames);
  return buffer;
}

// A float buffer whose every sample of channel c is values[c].
std::shared_ptr<AudioPCMBuffer> constantFloat(std::vector<float> values, bool interleaved, std::uint32_t frames = 8) {
  AudioFormat format{AudioCommonFormat::float32, 48000, static_cast<std::uint32_t>(values.size()), interleaved};
  auto buffer = makeBuffer(format, frames);
  for (std::uint32_t c = 0; c < values.size(); ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      float* plane = static_cast<float*>(buffer->planeData(interleaved ? 0 : c));
      // Interleaved, channel c of frame i sits at i * channels + c: with two channels, frame 3 of
      // channel 1 is index 7.
      plane[interleaved ? i * values.size() + c : i] = values[c];
    }
  }
  return buffer;
}

TEST(RecordingAudioLevelMeterEnergy, ConvertsFormatsAndPicksChannels) {
  auto int16 = makeBuffer(AudioFormat{AudioCommonFormat::int16, 48000, 1, false}, 4);
  // 32767 / 32768 squared is about 0.99994 and -32768 gives exactly 1, so the mean is near
  // 0.99997: above the lower bound yet short of 1.
  const std::int16_t fullScale[] = {32767, -32768, 32767, -32768};
  std::memcpy(int16->planeData(0), fullScale, sizeof fullScale);
  const double int16Energy = RecordingAudioLevelMeter::meanSquareEnergy(*int16, false);
  EXPECT_LT(int16Energy, 1.0);
  EXPECT_GT(int16Energy, 0.9999);

  auto float32 = makeBuffer(AudioFormat::float32NonInterleaved(48000, 1), 4);
  const float ones[] = {1.0f, -1.0f, 1.0f, -1.0f};
  std::memcpy(float32->planeData(0), ones, sizeof ones);
  EXPECT_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*float32, false), 1.0);

  auto int32 = makeBuffer(AudioFormat{AudioCommonFormat::int32, 48000, 1, false}, 2);
  // 1 << 30 is half of 2^31, so the samples are 0.5 and -0.5. Squaring removes the sign and both
  // give 0.25.
  const std::int32_t half[] = {1 << 30, -(1 << 30)};
  std::memcpy(int32->planeData(0), half, sizeof half);
  EXPECT_DOUBLE_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*int32, false), 0.25);

  auto float64 = makeBuffer(AudioFormat{AudioCommonFormat::float64, 48000, 1, false}, 2);
  const double values64[] = {0.5, 2.0};  // the second clamps to 1
  std::memcpy(float64->planeData(0), values64, sizeof values64);
  EXPECT_DOUBLE_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*float64, false), (0.25 + 1.0) / 2);

  struct Case {
    const char* name;
    std::vector<float> channels;
    bool interleaved;
    bool twoChannels;
    double expected;
  };
  // The channels of a case hold different values, so picking a wrong channel or stride changes the
  // mean. In the last row the second channel is at full scale, and reading even one of its samples
  // would lift the result above 0.
  const Case cases[] = {
      {"system audio with one channel measures it", {0.5f}, false, true, 0.25},
      {"microphone with two channels measures the first", {0.5f, 1.0f}, false, false, 0.25},
      {"system audio averages the first two of three", {0.5f, 1.0f, 0.0f}, false, true, (0.25 + 1.0) / 2},
      {"interleaved stride is the channel count", {0.5f, 1.0f, 0.0f}, true, true, (0.25 + 1.0) / 2},
      {"interleaved microphone takes the first sample of each frame", {0.0f, 1.0f}, true, false, 0.0},
  };
  for (const Case& c : cases) {
    auto buffer = constantFloat(c.channels, c.interleaved);
    EXPECT_DOUBLE_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*buffer, c.twoChannels), c.expected) << c.name;
  }

  auto withNaN = makeBuffer(AudioFormat::float32NonInterleaved(48000, 1), 2);
  // One full-scale sample over two frames gives 0.5. Leaving the NaN out of the frame count as
  // well would give 1.
  const float nanAndOne[] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  std::memcpy(withNaN->planeData(0), nanAndOne, sizeof nanAndOne);
  EXPECT_DOUBLE_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*withNaN, false), 0.5);  // counted, adds nothing

  auto empty = makeBuffer(AudioFormat::float32NonInterleaved(48000, 2), 4);
  // The buffer was made with room for four frames but now reports none, so the early return has to
  // answer before the mean divides by zero.
  empty->setFrameLength(0);
  EXPECT_EQ(RecordingAudioLevelMeter::meanSquareEnergy(*empty, true), 0.0);
}

class RecordingAudioLevelMeterTest : public ::testing::Test {
protected:
  // Both channels carry the same amplitude, so the energy is its square whether the source
  // measures one channel or two.
  void record(AudioInputSource source, float amplitude) {
    CapturedAudioBuffer captured(constantFloat({amplitude, amplitude}, false), std::nullopt, std::nullopt);
    blockingWait([&]() -> Task<void> { return meter.record(captured, source); });
  }
  double level(RecordingInputMode mode) {
    return blockingWait([&]() -> Task<double> { return meter.level(mode); });
  }

  // Declared before the meter, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  ManualClock clock{ManualClock::time_point{10s}};
  RecordingAudioLevelMeter meter{clock};
};

TEST_F(RecordingAudioLevelMeterTest, FadesQuadraticallyAndForgetsStaleSources) {
  record(AudioInputSource::microphone, 0.8f);  // energy 0.64
  EXPECT_NEAR(level(RecordingInputMode::microphoneOnly), 0.8, 1e-6);
  // Half of the default 0.4 s timeout: the weight is 0.5, its square 0.25, and the level falls
  // from 0.8 to 0.4.
  clock.advance(200ms);
  EXPECT_NEAR(level(RecordingInputMode::microphoneOnly), std::sqrt(0.64 * 0.25), 1e-6);
  // The microphone entry is still live here, so these zeros come from the input mode alone.
  EXPECT_EQ(level(RecordingInputMode::systemAudioOnly), 0.0);
  EXPECT_EQ(level(RecordingInputMode::none), 0.0);
  // The age now reaches the timeout and the weight is no longer positive, so the next query erases
  // the entry.
  clock.advance(200ms);
  EXPECT_EQ(level(RecordingInputMode::microphoneOnly), 0.0);
  record(AudioInputSource::systemAudio, 0.5f);  // a fresh measurement of the other source
  EXPECT_NEAR(level(RecordingInputMode::microphoneAndSystemAudio), 0.5, 1e-6);  // the microphone entry is gone
}

TEST_F(RecordingAudioLevelMeterTest, CombinesSourcesOfTheModeAndTreatsABackwardClockAsNow) {
  record(AudioInputSource::microphone, 0.6f);   // 0.36
  record(AudioInputSource::systemAudio, 0.8f);  // 0.64
  // The energies add up to 0.36 + 0.64 = 1, whose root is 1.
  EXPECT_NEAR(level(RecordingInputMode::microphoneAndSystemAudio), 1.0, 1e-6);
  EXPECT_NEAR(level(RecordingInputMode::microphoneOnly), 0.6, 1e-6);

  // A separate clock and meter, so time can run backwards without affecting the fixture.
  ManualClock earlier{ManualClock::time_point{1s}};
  RecordingAudioLevelMeter backwards{earlier};
  clock.advance(1s);
  CapturedAudioBuffer captured(constantFloat({0.5f}, false), std::nullopt, std::nullopt);
  blockingWait([&]() -> Task<void> { return backwards.record(captured, AudioInputSource::microphone); });
  // The raw age is -0.5 s, which would give a weight of 2.25 and a level cut to 1. Treating it as
  // age 0 keeps 0.5.
  earlier.advance(-500ms);  // before the measurement
  EXPECT_NEAR(blockingWait([&]() -> Task<double> { return backwards.level(RecordingInputMode::microphoneOnly); }),
              0.5, 1e-6);
}

TEST_F(RecordingAudioLevelMeterTest, ClearingAndClosingForgetLevels) {
  record(AudioInputSource::microphone, 0.5f);
  record(AudioInputSource::systemAudio, 0.5f);
  blockingWait([&]() -> Task<void> { return meter.clearLevel(AudioInputSource::systemAudio); });
  EXPECT_EQ(level(RecordingInputMode::systemAudioOnly), 0.0);
  EXPECT_NEAR(level(RecordingInputMode::microphoneOnly), 0.5, 1e-6);

  blockingWait([&]() -> Task<void> { return meter.close(); });
  EXPECT_EQ(level(RecordingInputMode::microphoneOnly), 0.0);
  // Full scale, so a buffer accepted after closing would show up as 1 in the next query.
  record(AudioInputSource::microphone, 1.0f);
  EXPECT_EQ(level(RecordingInputMode::microphoneAndSystemAudio), 0.0);
}

}  // namespace
}  // namespace korvello
