/*
 * Checks the windowed reader and the strict decoding in front of it. `layOut` feeds a queue of
 * made-up buffers through `nextWindow` until it returns none and joins the windows, so a test can
 * look at positions on the whole timeline. `ones` builds buffers of one constant value, which
 * makes added silence stand out as zeros. The decode test starts from a valid two-channel buffer
 * and then spoils copies of it or the expected channel count.
 */
#include "transcription/audio/mono_window_state.h"

#include <gtest/gtest.h>

#include <deque>

#include "transcription/audio/post_recording_mono_audio_normalizer_error.h"

namespace korvello {
namespace {

// The sizes show where the output was cut; `samples` is the windows joined, so an index is a
// position on the timeline.
struct Laid {
  std::vector<std::size_t> windowSizes;
  std::vector<float> samples;
};

// Runs the windowed reader over decoded buffers given as (start, sums).
Laid layOut(std::deque<DecodedMonoSamples> buffers, std::int64_t channels = 1,
            std::optional<std::int64_t> latestStart = std::nullopt) {
  MonoWindowState state;
  state.channelCount = channels;
  state.latestBufferStart = latestStart;
  Laid laid;
  auto readNext = [&]() -> std::optional<DecodedMonoSamples> {
    if (buffers.empty()) return std::nullopt;
    DecodedMonoSamples next = std::move(buffers.front());
    buffers.pop_front();
    return next;
  };
  while (auto window = nextWindow(state, readNext)) {
    laid.windowSizes.push_back(window->size());
    laid.samples.insert(laid.samples.end(), window->begin(), window->end());
  }
  return laid;
}

DecodedMonoSamples ones(std::int64_t start, std::size_t count, float value = 1.0f) {
  return DecodedMonoSamples{start, std::vector<float>(count, value)};
}

TEST(MonoWindowStateTest, LaysBuffersOutOnTheTimeline) {
  // A late first buffer: silence before it.
  Laid late = layOut({ones(8000, 100)});
  // The audio ends at 8100, short of 8192, so a single tail window holds it.
  ASSERT_EQ(late.samples.size(), 8100u);
  EXPECT_EQ(std::count(late.samples.begin(), late.samples.begin() + 8000, 0.0f), 8000);
  EXPECT_EQ(late.samples[8000], 1.0f);

  // A gap of 160 samples between two buffers.
  Laid gap = layOut({ones(0, 100), ones(260, 100)});
  ASSERT_EQ(gap.samples.size(), 360u);
  EXPECT_EQ(std::count(gap.samples.begin() + 100, gap.samples.begin() + 260, 0.0f), 160);

  // A first buffer stamped before 0 loses its early samples.
  Laid early = layOut({ones(-50, 100)});
  EXPECT_EQ(early.samples.size(), 50u);

  // 20000 samples come as 8192, 8192 and 3616.
  Laid chunks = layOut({ones(0, 7000), ones(7000, 13000)});
  // The second buffer covers 7000 to 20000 and has to stay pending across two window ends, 8192
  // and 16384.
  EXPECT_EQ(chunks.windowSizes, (std::vector<std::size_t>{8192, 8192, 3616}));

  // Channel sums are averaged and clamped.
  EXPECT_EQ(layOut({ones(0, 1, 0.75f)}, 2).samples[0], 0.375f);
  EXPECT_EQ(layOut({ones(0, 1, 3.0f)}, 2).samples[0], 1.0f);
  // A third is not exact in binary, so the comparison allows for rounding.
  EXPECT_FLOAT_EQ(layOut({ones(0, 1, 1.0f)}, 3).samples[0], 1.0f / 3);

  EXPECT_TRUE(layOut({}).samples.empty());
}

TEST(MonoWindowStateTest, RefusesOverlapsAndAbsurdTimeStamps) {
  struct Case {
    const char* name;
    std::deque<DecodedMonoSamples> buffers;
    std::optional<std::int64_t> latestStart;
    bool refused;
  };
  const std::int64_t tenMinutes = 16000LL * 600;
  // Silence counts from the previous end, so after a buffer ending at 10 a start of 10 + 9600000
  // is just allowed; a first buffer counts from 0. 48000 is the latest start for a duration of two
  // seconds: 32000 + 16000.
  std::vector<Case> cases = {
      {"overlap by one sample", {ones(0, 100), ones(99, 10)}, std::nullopt, true},
      {"touching buffers", {ones(0, 100), ones(100, 10)}, std::nullopt, false},
      {"gap of ten minutes", {ones(0, 10), ones(10 + tenMinutes, 10)}, std::nullopt, false},
      {"gap over ten minutes", {ones(0, 10), ones(11 + tenMinutes, 10)}, std::nullopt, true},
      {"late first buffer over ten minutes", {ones(tenMinutes + 1, 10)}, std::nullopt, true},
      {"start within duration plus a second", {ones(0, 10), ones(48000, 10)}, 48000, false},
      {"start beyond duration plus a second", {ones(0, 10), ones(48001, 10)}, 48000, true},
  };
  for (auto& c : cases) {
    try {
      Laid laid = layOut(c.buffers, 1, c.latestStart);
      // Reached only when nothing was thrown, so a missing refusal fails here.
      EXPECT_FALSE(c.refused) << c.name;
    } catch (const PostRecordingMonoAudioNormalizerError& error) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(error, PostRecordingMonoAudioNormalizerError::invalidTrackTimeline(0)) << c.name;
    }
  }
}

TEST(MonoWindowStateTest, DecodesSampleBuffersStrictly) {
  AudioSampleBuffer buffer;
  buffer.presentationTimeStamp = MediaTime::make(1, 2);  // 0.5 s
  buffer.numSamples = 2;
  buffer.formatDescription = AudioFormatDescription{
      MediaType::audio, AudioStreamBasicDescription{kAudioFormatLinearPCM, 16000, kAudioFormatFlagIsFloat, 2, 32}};
  buffer.planes = {{0.5f, 1.0f}, {0.25f, 1.0f}};
  buffer.channelsPerPlane = {1, 1};
  // 0.5 s at 16 kHz is sample 8000. The planes add up per frame to 0.5 + 0.25 and 1 + 1; the 2.0
  // stays, because averaging and clamping wait until `nextWindow`.
  DecodedMonoSamples decoded = decodeSampleBuffer(buffer, 0, 2);
  EXPECT_EQ(decoded.start, 8000);
  EXPECT_EQ(decoded.sums, (std::vector<float>{0.75f, 2.0f}));

  // Takes the buffer by value, so a case leaves the valid one untouched; a successful decode
  // returns a text that none of the expectations match.
  auto failure = [&](AudioSampleBuffer changed, std::int64_t channels) -> std::string {
    try {
      decodeSampleBuffer(changed, 0, channels);
    } catch (const PostRecordingMonoAudioNormalizerError& error) {
      return error.causeCode() + ":" + error.text();
    }
    return "accepted";
  };
  AudioSampleBuffer nonFinite = buffer;
  nonFinite.planes[1][1] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(failure(nonFinite, 2), "normalizer.invalidDecodedFormat:Decoded buffer contains a non-finite sample");
  EXPECT_EQ(failure(buffer, 1), "normalizer.invalidDecodedFormat:Expected Float32 PCM at 16 kHz with 1 channels");
  AudioSampleBuffer noTime = buffer;
  noTime.presentationTimeStamp = MediaTime{};
  EXPECT_EQ(failure(noTime, 2), "normalizer.invalidPresentationTimestamp:");
  AudioSampleBuffer shortData = buffer;
  // One sample is 4 bytes where two frames need 8.
  shortData.planes[0].resize(1);
  EXPECT_EQ(failure(shortData, 2), "normalizer.invalidDecodedFormat:Decoded buffer is shorter than its sample count");
  AudioSampleBuffer missing = buffer;
  missing.planes.pop_back();
  missing.channelsPerPlane.pop_back();
  // The description still states two channels, so the format check passes and the count of
  // channels found has to catch the lost plane.
  missing.formatDescription->streamDescription->channelsPerFrame = 2;
  EXPECT_EQ(failure(missing, 2), "normalizer.invalidDecodedFormat:Decoded 1 channels instead of 2");
}

}  // namespace
}  // namespace korvello
