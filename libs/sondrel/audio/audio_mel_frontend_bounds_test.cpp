// Run again under the address sanitizer: parameters a caller never passes
// and transform lengths without a transform must never touch memory outside
// the front end's buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "libs/sondrel/audio/audio_mel_frontend.h"

namespace sondrel {
namespace {

using BoundsMode = AudioMelSpectrogram::LogFloorMode;

std::vector<float> boundsTestTone(std::size_t count) {
  std::vector<float> tone(count);
  for (std::size_t i = 0; i < count; ++i) tone[i] = std::sin(static_cast<float>(i) * 0.3f);
  return tone;
}

TEST(AudioMelSpectrogramBounds, AnOddFftLengthHasNoTransformAndGivesTheFloor) {
  // The odd length 401 still passes parametersValid(), so this exercises the path where the power
  // spectrum stays zero, not the too-short result.
  AudioMelSpectrogram mel(16000, 20, 401, 160, 400, 0.97f, 4, 1e-6f, BoundsMode::clamped, true);
  EXPECT_FALSE(mel.hasTransform());
  const std::vector<float> tone = boundsTestTone(3200);
  const auto flat = mel.computeFlat(tone, 0.0f);
  EXPECT_EQ(flat.melLength, (3200 + 400 - 400) / 160 + 1);
  for (std::int64_t m = 0; m < 20; ++m) {
    // The frame count is 21, rounded up to 24 by padTo 4. Rows are therefore 24 values apart, and
    // the loop stops at melLength because the last three columns hold 0 instead of the floor.
    for (std::int64_t f = 0; f < flat.melLength; ++f)
      ASSERT_FLOAT_EQ(flat.mel[m * flat.numFrames + f], std::log(1e-6f));
  }
  const auto plain = mel.compute(tone);
  ASSERT_EQ(plain.mel.size(), 1u);
  for (const auto& row : plain.mel[0]) EXPECT_THAT(row, ::testing::Each(std::log(1e-6f)));

  AudioMelSpectrogram smallest(16000, 4, 2, 1, 2, 0.0f, 1, 1e-6f, BoundsMode::additive, false);
  EXPECT_TRUE(smallest.hasTransform());
  // Padding by 1 on each side gives 3202 samples, and (3202 - 2) / 1 + 1 = 3201 frames.
  EXPECT_EQ(smallest.computeFlat(tone, 0.0f).melLength, 3201);
}

TEST(AudioMelSpectrogramBounds, ASymmetricWindowOfOnePointIsOne) {
  EXPECT_THAT(AudioMelSpectrogram::makeHannWindow(1, false), ::testing::ElementsAre(1.0f));
  EXPECT_THAT(AudioMelSpectrogram::makeHannWindow(1, true), ::testing::ElementsAre(0.0f));
  // With that window every value is finite, not the NaN of 0 / 0.
  AudioMelSpectrogram mel(16000, 8, 16, 4, 1, 0.0f, 1, 1e-6f, BoundsMode::additive, false);
  // The 64 samples pad to 80 and give 20 frames. The last window would start at 19 * 4 + 7 = 83,
  // past the end, so this also covers a frame without any samples.
  const auto flat = mel.computeFlatTransposed(boundsTestTone(64), 0.0f);
  ASSERT_GT(flat.melLength, 0);
  for (float value : flat.mel) ASSERT_TRUE(std::isfinite(value));
}

TEST(AudioMelSpectrogramBounds, ParametersNoCallerPassesGiveTheTooShortResult) {
  struct BadMelParameters {
    const char* name;
    std::int64_t nMels, nFFT, hop, window;
  };
  // Each case breaks a single rule of parametersValid(), so a failure points to one check.
  const BadMelParameters cases[] = {
      {"window longer than the FFT", 8, 256, 160, 400},
      {"hop of 0", 8, 512, 0, 400},
      {"negative hop", 8, 512, -160, 400},
      {"no band", 0, 512, 160, 400},
      {"negative bands", -3, 512, 160, 400},
  };
  const std::vector<float> tone = boundsTestTone(2000);
  for (const BadMelParameters& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef NDEBUG
    // With NDEBUG the constructor's assert is gone, so the object exists and its methods can be
    // tested.
    AudioMelSpectrogram mel(16000, c.nMels, c.nFFT, c.hop, c.window, 0.97f, 4, 1e-6f, BoundsMode::additive, false);
    const std::size_t zeros = static_cast<std::size_t>(std::max<std::int64_t>(0, c.nMels));
    // The third call asks for 9 frames, showing that an expected count does not bypass the
    // parameter check.
    for (const auto& result : {mel.computeFlat(tone, 0.0f), mel.computeFlatTransposed(tone, 0.0f),
                               mel.computeFlatTransposed(tone, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, 9)}) {
      EXPECT_EQ(result.melLength, 0);
      EXPECT_EQ(result.numFrames, 1);
      EXPECT_THAT(result.mel, ::testing::AllOf(::testing::SizeIs(zeros), ::testing::Each(0.0f)));
    }
    EXPECT_TRUE(mel.compute(tone).mel.empty());
#else
    // With asserts active the constructor aborts, and "FFT" is matched against the text of the
    // assert's message.
    EXPECT_DEATH(
        AudioMelSpectrogram(16000, c.nMels, c.nFFT, c.hop, c.window, 0.97f, 4, 1e-6f, BoundsMode::additive, false),
        "FFT");
#endif
  }
}

}  // namespace
}  // namespace sondrel
