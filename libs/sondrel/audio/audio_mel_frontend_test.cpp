/*
 * Checks the log-mel front end against stored double-precision references and against frame counts
 * worked out by hand. The helpers load raw doubles, narrow the shared input to float and reduce a
 * comparison to its largest difference, so one tolerance covers a whole spectrogram. The tests
 * then cover values, frame counts with padding and floors, and the windows with the filter bank; a
 * probe at the end reports starting values. Flat results are stored band by band and transposed
 * ones frame by frame, and the index arithmetic below depends on that.
 */
#include "libs/sondrel/audio/audio_mel_frontend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

using MelFloorMode = AudioMelSpectrogram::LogFloorMode;
using MelPadding = AudioMelSpectrogram::PaddingMode;

// 2^-24; its natural logarithm is -24 × 0.693147 = -16.635532, the number the silence check below
// expects.
constexpr float kSortformerFloor = 0x1p-24f;

// The element count comes from the file size, so the file needs no header. The bytes are copied
// with memcpy because a string's buffer need not be aligned for double, and they are taken in the
// host's byte order.
std::vector<double> readMelReference(const std::string& name) {
  const std::string bytes = korvello::readFileContents(fmt::format("{}/{}", KORVELLO_MEL_REFERENCE, name));
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

std::vector<float> melReferenceInput() {
  const std::vector<double> input = readMelReference("input.f64");
  return {input.begin(), input.end()};
}

// The seventh argument is the multiple that frame counts are rounded up to; with 1, the flat
// results carry no padding frames.
AudioMelSpectrogram sortformerFrontEnd() {
  return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, kSortformerFloor, MelFloorMode::additive, false);
}

// Largest |ours − reference| over every cell.
double largestMelDifference(const std::vector<float>& ours, const std::vector<double>& reference) {
  // A non-fatal check, since fatal gtest assertions cannot be used in a function that returns a
  // value. The loop therefore stops at the shorter length, and a size mismatch is reported without
  // reading past either vector.
  EXPECT_EQ(ours.size(), reference.size());
  double largest = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
    largest = std::max(largest, std::abs(static_cast<double>(ours[i]) - reference[i]));
  }
  return largest;
}

// Frame-major back to mel-major.
std::vector<float> melMajor(const std::vector<float>& frameMajor, std::int64_t frames, std::int64_t mels) {
  std::vector<float> out(frameMajor.size());
  for (std::int64_t f = 0; f < frames; ++f) {
    // The input must hold frames × mels values. With 21 frames and 128 mels, frame 2 of band 3
    // moves from 2 × 128 + 3 = 259 to 3 × 21 + 2 = 65.
    for (std::int64_t m = 0; m < mels; ++m) out[m * frames + f] = frameMajor[f * mels + m];
  }
  return out;
}

TEST(AudioMelSpectrogram, MatchesTheDoublePrecisionReferenceInEveryCell) {
  const std::vector<float> audio = melReferenceInput();
  ASSERT_EQ(audio.size(), 3200u);

  AudioMelSpectrogram sortformer = sortformerFrontEnd();
  const auto flat = sortformer.computeFlat(audio, 0.25f);
  EXPECT_EQ(flat.melLength, 21);
  EXPECT_EQ(flat.numFrames, 21);
  const std::vector<double> sortformerReference = readMelReference("sortformer_flat.f64");
  EXPECT_LT(largestMelDifference(flat.mel, sortformerReference), 1e-3);
  const auto transposed = sortformer.computeFlatTransposed(audio, 0.25f);
  EXPECT_EQ(transposed.melLength, 21);
  EXPECT_EQ(transposed.numFrames, 21);
  // Turned back to mel-major so that one reference file serves both layouts.
  EXPECT_LT(largestMelDifference(melMajor(transposed.mel, 21, 128), sortformerReference), 1e-3);

  // Here the multiple is 8, so the 21 frames are padded to 24. The size check in the comparison
  // means the reference holds the padding frames too, 80 × 24 values.
  AudioMelSpectrogram eighty(16000, 80, 400, 160, 400, 0.0f, 8, 1e-10f, MelFloorMode::clamped, true);
  const auto padded = eighty.computeFlat(audio, 0.0f);
  EXPECT_EQ(padded.melLength, 21);
  EXPECT_EQ(padded.numFrames, 24);
  EXPECT_LT(largestMelDifference(padded.mel, readMelReference("eighty_mels_flat.f64")), 1e-3);
  // The padding frames are exactly 0, not merely close to it.
  for (std::int64_t m = 0; m < 80; ++m) {
    for (std::int64_t f = 21; f < 24; ++f) EXPECT_EQ(padded.mel[m * 24 + f], 0.0f) << m << " " << f;
  }

  const auto plain = sortformer.compute(audio);
  ASSERT_EQ(plain.mel.size(), 1u);
  // Fewer than the 21 of the flat results: 1 + (3200 − 400) / 160 = 18 in integer division,
  // against 3200 / 160 + 1 = 21.
  EXPECT_EQ(plain.melLength, 18);
  std::vector<float> rows;
  for (const auto& row : plain.mel[0]) rows.insert(rows.end(), row.begin(), row.end());
  EXPECT_LT(largestMelDifference(rows, readMelReference("sortformer_compute.f64")), 1e-3);
}

TEST(AudioMelSpectrogram, CountsFramesPadsAndFloorsAsSpecified) {
  // One row of the table. An unset `padding` selects computeFlat, which takes no expected count,
  // so `expected` matters just for the transposed rows.
  struct MelCountCase {
    std::string name;
    std::size_t samples;
    std::int64_t padTo;
    std::optional<MelPadding> padding;  // none: computeFlat
    std::optional<std::int64_t> expected;
    std::int64_t melLength;
    std::int64_t numFrames;
  };
  // Centred, 16000 samples give 16000 / 160 + 1 = 101 frames, and a multiple of 8 makes that 104.
  // Pre-padded, they give 1 + (16000 − 512) / 160 = 97. An expected count replaces the computed
  // one before rounding, so 3 becomes 8 frames, but an empty signal keeps a length of 0 even when
  // 5 are expected.
  const std::vector<MelCountCase> cases = {
      {"one second centred", 16000, 1, std::nullopt, std::nullopt, 101, 101},
      {"one second padded to 8", 16000, 8, std::nullopt, std::nullopt, 101, 104},
      {"transposed centred padded to 8", 16000, 8, MelPadding::center, std::nullopt, 101, 104},
      {"pre-padded", 16000, 1, MelPadding::prePadded, std::nullopt, 97, 97},
      {"expected count larger", 16000, 1, MelPadding::center, 105, 105, 105},
      {"expected count smaller", 16000, 8, MelPadding::prePadded, 3, 3, 8},
      {"empty flat", 0, 8, std::nullopt, std::nullopt, 0, 1},
      {"empty transposed", 0, 8, MelPadding::center, 5, 0, 1},
  };
  std::vector<float> ramp(16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(static_cast<float>(i) * 0.05f);
  for (const MelCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, c.padTo, kSortformerFloor, MelFloorMode::additive, false);
    const std::span<const float> audio(ramp.data(), c.samples);
    const auto result =
        c.padding ? mel.computeFlatTransposed(audio, 0.0f, *c.padding, c.expected) : mel.computeFlat(audio, 0.0f);
    EXPECT_EQ(result.melLength, c.melLength);
    EXPECT_EQ(result.numFrames, c.numFrames);
    if (c.melLength == 0) {
      // An empty signal still yields one frame of zeros, and the multiple of 8 is not applied to
      // it.
      EXPECT_THAT(result.mel, ::testing::AllOf(::testing::SizeIs(128), ::testing::Each(0.0f)));
      continue;
    }
    ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(128 * c.numFrames));
    // Hides the layout difference, so the checks below can address a cell by frame and band for
    // either call.
    const auto at = [&](std::int64_t frame, std::int64_t band) {
      return c.padding ? result.mel[frame * 128 + band] : result.mel[band * c.numFrames + frame];
    };
    for (std::int64_t f = c.melLength; f < c.numFrames; ++f) EXPECT_EQ(at(f, 5), 0.0f) << f;
    // A frame past the end of the signal sees silence: the floor itself.
    if (c.expected && *c.expected > 101) {
      // Frame 104 is the last of the 105 expected. It counts as a computed frame and so holds the
      // logarithm of the floor, unlike a padding frame, which holds 0.
      EXPECT_FLOAT_EQ(at(104, 7), std::log(kSortformerFloor));
    }
  }

  AudioMelSpectrogram mel = sortformerFrontEnd();
  EXPECT_EQ(mel.compute(ramp).melLength, 98);
  // The counts follow 1 + (samples − 400) / 160 with division truncating toward zero: 241 gives 1
  // + (−159 / 160) = 1, while 240 gives 1 + (−1) = 0.
  for (const auto& [samples, frames] :
       std::vector<std::pair<std::size_t, std::int64_t>>{{300, 1}, {241, 1}, {240, 0}}) {
    const auto result = mel.compute(std::vector<float>(ramp.begin(), ramp.begin() + samples));
    EXPECT_EQ(result.melLength, frames) << samples;
    // Without frames the outer vector itself is empty, so callers must check it before taking
    // mel[0].
    EXPECT_EQ(result.mel.size(), frames == 0 ? 0u : 1u) << samples;
  }

  // Silence is the floor's logarithm in every computed cell, in both modes.
  const std::vector<float> silence(4000, 0.0f);
  for (MelFloorMode mode : {MelFloorMode::additive, MelFloorMode::clamped}) {
    AudioMelSpectrogram quiet(16000, 128, 512, 160, 400, 0.97f, 8, kSortformerFloor, mode, false);
    const auto flat = quiet.computeFlat(silence, 0.0f);
    for (std::int64_t m = 0; m < 128; ++m) {
      for (std::int64_t f = 0; f < flat.melLength; ++f) {
        // 4000 samples give 26 frames padded to 32. The stride is the padded count while the loop
        // ends at melLength, because the padding cells hold 0 rather than the floor.
        ASSERT_NEAR(flat.mel[m * flat.numFrames + f], -16.635532f, 1e-5f);
      }
    }
    const auto plain = quiet.compute(silence);
    for (const auto& row : plain.mel[0]) EXPECT_THAT(row, ::testing::Each(std::log(kSortformerFloor)));
  }
}

TEST(AudioMelSpectrogram, HannWindowsAndTheFilterBankOfTheStreamingDiarizer) {
  // The periodic form divides the cosine's turn by the length, the symmetric one by the length
  // less one. Four periodic points thus equal the first four of five symmetric ones, which end on
  // 0 again.
  EXPECT_THAT(AudioMelSpectrogram::makeHannWindow(4, true),
              ::testing::Pointwise(::testing::FloatNear(1e-6f), std::vector<float>{0, 0.5f, 1, 0.5f}));
  EXPECT_THAT(AudioMelSpectrogram::makeHannWindow(5, false),
              ::testing::Pointwise(::testing::FloatNear(1e-6f), std::vector<float>{0, 0.5f, 1, 0.5f, 0}));
  EXPECT_TRUE(AudioMelSpectrogram::makeHannWindow(0, false).empty());

  AudioMelSpectrogram mel = sortformerFrontEnd();
  EXPECT_EQ(mel.nFFT(), 512);
  EXPECT_EQ(mel.getHannWindow().size(), 400u);
  ASSERT_EQ(mel.getFilterbank().size(), 128u);
  // A real transform of 512 points has 512 / 2 + 1 = 257 distinct bins, one weight for each.
  EXPECT_THAT(mel.getFilterbank(), ::testing::Each(::testing::SizeIs(257)));
  // Area normalization: a triangle wide enough to span many bins has an
  // area of about 1 (its weights times the bin spacing of 31.25 Hz).
  const auto& band = mel.getFilterbank()[120];
  double area = 0;
  for (float w : band) area += w * (16000.0 / 512.0);
  EXPECT_NEAR(area, 1.0, 0.05);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "AudioMelSpectrogram", answers) {
  // An odd FFT size: the initializer leaves the transform absent.
  const AudioMelSpectrogram mel(16000, 8, 401, 160, 400, 0.0f, 1, 1e-6f, MelFloorMode::additive, false);
  answers.value("fMin", mel.fMin);
  answers.value("padValue", mel.padValue);
  answers.state("fftSetup", korvello::testing::absence(mel.hasTransform()));
}

}  // namespace
}  // namespace sondrel
