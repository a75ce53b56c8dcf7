// The StyleTTS2 reference mel against a double-precision DFT written here,
// and the synthesis glue: schedule, noise, durations, alignment, products,
// shifts, style blending and the array conversions.
#include "libs/sondrel/tts/styletts2/styletts2_mel_extractor.h"
#include "libs/sondrel/tts/styletts2/styletts2_signal_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

// The reference below repeats the transform sizes, filter rate and log scaling as plain numbers,
// so a change to these constants has to be made there too.
StyleTTS2MelExtractor makeStyleTTS2TestExtractor() {
  return StyleTTS2MelExtractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                               StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                               StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                               StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
}

// The whole mel in double precision from an already padded signal: the
// centred periodic Hann window, a direct DFT, the HTK filter bank at 16 kHz.
std::vector<double> styletts2ReferenceMel(const std::vector<double>& padded, int frames) {
  // A transform of 2048 real samples has 2048 / 2 + 1 = 1025 distinct bins.
  constexpr int n = 2048, win = 1200, hop = 300, bands = 80, bins = n / 2 + 1;
  std::vector<double> window(n, 0.0);
  // The window covers samples 424 to 1623 of the 2048 and leaves zeros on both sides. Dividing by
  // win, not win - 1, makes it periodic.
  for (int i = 0; i < win; ++i) window[(n - win) / 2 + i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / win));
  // The HTK mel scale and, below it, its inverse.
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  std::vector<double> points(bands + 2);
  // 82 points evenly spaced in mel from 0 to 8000 Hz. Band j rises from point j to j + 1 and falls
  // to j + 2, so 80 bands need two points more than their number.
  for (int i = 0; i < bands + 2; ++i) points[i] = hz(mel(8000.0) * i / (bands + 1));
  std::vector<double> result(static_cast<std::size_t>(bands * frames));
  std::vector<double> power(bins);
  for (int frame = 0; frame < frames; ++frame) {
    for (int k = 0; k < bins; ++k) {
      double re = 0.0, im = 0.0;
      for (int t = 0; t < n; ++t) {
        const double x = padded[static_cast<std::size_t>(frame * hop + t)] * window[t];
        // Taking k · t modulo n drops whole turns, which keeps the angle small and the cosine and
        // sine accurate.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((static_cast<long>(k) * t) % n) / n;
        re += x * std::cos(angle);
        im += x * std::sin(angle);
      }
      power[k] = re * re + im * im;
    }
    for (int j = 0; j < bands; ++j) {
      double energy = 0.0;
      for (int k = 0; k < bins; ++k) {
        const double f = k * 16000.0 / n;
        const double l = points[j], c = points[j + 1], r = points[j + 2];
        double w = 0.0;
        // The peak itself belongs to the rising side only, so the two conditions cannot both hold.
        // The weights reach 1 at the peak and are not normalised by the band's width.
        if (f >= l && f <= c) w = (f - l) / (c - l);
        if (f > c && f <= r) w = (r - f) / (r - c);
        energy += w * power[k];
      }
      // Band-major: all frames of band 0 come first, then those of band 1. The small addend keeps
      // the logarithm finite for silence, and the rest is (value - mean) / deviation with mean -4
      // and deviation 4.
      result[static_cast<std::size_t>(j * frames + frame)] = (std::log(1e-5 + energy) + 4.0) / 4.0;
    }
  }
  return result;
}

TEST(StyleTTS2MelExtractor, FrameCountsAndTheValueOfSilence) {
  const StyleTTS2MelExtractor extractor = makeStyleTTS2TestExtractor();
  EXPECT_EQ(extractor.nFreqBins(), 1025);
  EXPECT_EQ(extractor.log2N(), 11U);
  // Zero energy leaves only the addend: ln(1e-5) is about -11.513, and (-11.513 + 4) / 4 is about
  // -1.878.
  const float silence = (std::log(1e-5f) + 4.0f) / 4.0f;
  EXPECT_NEAR(silence, -1.878f, 1e-3f);
  // The centring pad equals the transform length, so the frame count is samples / 300 + 1 in whole
  // numbers: 24000 gives 81, 299 gives 1 and 300 gives 2. Empty input still gives one frame.
  for (auto [samples, frames] : {std::pair{24000, 81}, {0, 1}, {299, 1}, {300, 2}}) {
    const auto result = extractor.compute(std::vector<float>(static_cast<std::size_t>(samples), 0.0f));
    EXPECT_EQ(result.frames, frames) << samples;
    ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(80 * frames)) << samples;
    for (float value : result.mel) ASSERT_FLOAT_EQ(value, silence) << samples;
  }
}

TEST(StyleTTS2MelExtractor, ThreeChirpFramesMatchADirectTransformBandMajor) {
  // 600 samples give three frames, each window reaching into a reflected edge.
  std::vector<float> chirp(600);
  std::vector<double> padded(600 + 2048);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = static_cast<double>(i) / 24000.0;
    // The sweep starts at 200 Hz and its phase grows with t², so each frame sees other
    // frequencies. The constant 0.1 puts energy into the lowest bins as well.
    chirp[i] = static_cast<float>(0.1 + 0.5 * std::sin(2.0 * std::numbers::pi * (200.0 * t + 4.0e5 * t * t)));
  }
  // The left pad mirrors around sample 0 without repeating it: k = 1023 takes sample 1. The signal
  // is shorter than the pad, so indices beyond 599 stay at the last sample; k = 0 asks for 1024
  // and gets 599.
  for (std::size_t k = 0; k < 1024; ++k) padded[k] = chirp[1024 - k > 599 ? 599 : 1024 - k];
  for (std::size_t i = 0; i < 600; ++i) padded[1024 + i] = chirp[i];
  // The right pad mirrors around sample 599: m = 0 takes 598 and m = 598 takes 0. From there on
  // the first sample is held.
  for (std::size_t m = 0; m < 1024; ++m) padded[1624 + m] = chirp[m + 2 <= 600 ? 598 - m : 0];
  const auto result = makeStyleTTS2TestExtractor().compute(chirp);
  ASSERT_EQ(result.frames, 3);
  const std::vector<double> reference = styletts2ReferenceMel(padded, 3);
  for (std::size_t i = 0; i < reference.size(); ++i) ASSERT_NEAR(result.mel[i], reference[i], 1e-3) << i;
  // The frames differ, so a frame-major layout could not pass.
  EXPECT_GT(std::abs(reference[1] - reference[0]) + std::abs(reference[3 * 40 + 2] - reference[3 * 40]), 1e-2);
}

TEST(StyleTTS2MelExtractor, ASingleSampleFillsThePaddedSignal) {
  const auto result = makeStyleTTS2TestExtractor().compute(std::vector<float>{0.25f});
  ASSERT_EQ(result.frames, 1);
  // One sample has no neighbours to mirror, so the pad on both sides repeats it: 1024 + 1 + 1024 =
  // 2049 equal values.
  const std::vector<double> reference = styletts2ReferenceMel(std::vector<double>(2049, 0.25), 1);
  for (std::size_t j = 0; j < reference.size(); ++j) EXPECT_NEAR(result.mel[j], reference[j], 1e-3) << j;
}

TEST(StyleTTS2MelExtractor, AnOddLengthHasNoTransformAndBrokenParametersGiveNothing) {
  const StyleTTS2MelExtractor odd(2047, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
  EXPECT_FALSE(odd.hasTransform());
  const auto result = odd.compute(std::vector<float>(600, 0.5f));
  ASSERT_EQ(result.frames, 2);  // (600 + 2 · 1023 − 2047) / 300 + 1
  // Without a transform the frames are still counted, but their energy is zero, so each value
  // equals that of silence even though the input is not silent.
  for (float value : result.mel) EXPECT_FLOAT_EQ(value, (std::log(1e-5f) + 4.0f) / 4.0f);
#ifdef NDEBUG
  // A window of 1200 does not fit a transform of 1024. This runs only with NDEBUG because debug
  // builds stop at an assert for such parameters.
  const StyleTTS2MelExtractor windowTooLong(1024, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
  EXPECT_EQ(windowTooLong.compute(std::vector<float>(600, 0.5f)).frames, 0);
  EXPECT_TRUE(windowTooLong.compute(std::vector<float>(600, 0.5f)).mel.empty());
#endif
}

TEST(StyleTTS2DiffusionSchedule, KarrasSigmasOfTheEngineConstants) {
  const std::vector<double> sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(
      StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin, StyleTTS2Constants::sigmaMax,
      StyleTTS2Constants::rhoSchedule);
  // Five levels from sigmaMax down to sigmaMin, then the closing zero. The steep first drop, from
  // 3.0 to 0.56, comes from interpolating in the rho-th root and not in sigma itself.
  const std::vector<double> expected{3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
  ASSERT_EQ(sigmas.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], 1e-6) << i;
}

TEST(StyleTTS2NoiseSource, SeededValuesAndTheZeroSeed) {
  StyleTTS2NoiseSource seeded(42);
  EXPECT_NEAR(seeded.nextGaussian(), 0.414720f, 1e-5f);
  EXPECT_NEAR(seeded.nextGaussian(), -0.891886f, 1e-5f);
  EXPECT_NEAR(seeded.nextGaussian(), 1.72959f, 1e-4f);
  // SplitMix64 adds this constant to its state once per draw. Three values at two draws each make
  // six additions, wrapping modulo 2^64.
  EXPECT_EQ(seeded.state(), 42ULL + 6ULL * 0x9E3779B97F4A7C15ULL);

  StyleTTS2NoiseSource zero(0);
  StyleTTS2NoiseSource fixed(0xDEADBEEFCAFEBABEULL);
  // The states agree before anything is drawn, so seed 0 is replaced at construction and not at
  // the first value.
  EXPECT_EQ(zero.state(), fixed.state());
  EXPECT_EQ(zero.nextGaussianArray(4), fixed.nextGaussianArray(4));

  StyleTTS2NoiseSource byCall(7);
  StyleTTS2NoiseSource byArray(7);
  // The order of the three calls is fixed: a braced list evaluates its elements from left to
  // right, which function arguments would not guarantee.
  const std::vector<float> calls{byCall.nextGaussian(), byCall.nextGaussian(), byCall.nextGaussian()};
  EXPECT_EQ(byArray.nextGaussianArray(3), calls);
  EXPECT_EQ(byArray.state(), byCall.state());
  EXPECT_TRUE(byArray.nextGaussianArray(0).empty());
  // A request for no values must leave the state alone, or later noise would change.
  EXPECT_EQ(byArray.state(), byCall.state());
}

TEST(StyleTTS2GlueOps, RoundDurationsRoundsHalvesUpKeepsOneFrameAndNamesABadRank) {
  // Token 0: five sigmoids of 0 sum to exactly 2.5; token 1 sums to almost 0.
  std::vector<float> logits(10, 0.0f);
  // Five sigmoids of -10 add up to about 0.0002, which rounds to 0 and is raised to the minimum of
  // one frame.
  for (std::size_t c = 5; c < 10; ++c) logits[c] = -10.0f;
  EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*StyleTTS2MultiArray::makeFloat32(logits, {1, 2, 5})),
            (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*StyleTTS2MultiArray::makeFloat32(std::vector<float>{-10.0f}, {1, 1, 1})),
            (std::vector<std::int64_t>{1}));
  try {
    // Twelve values do fill a 3 × 4 array, so making it succeeds and the error can only come from
    // the rank check in roundDurations.
    StyleTTS2GlueOps::roundDurations(*StyleTTS2MultiArray::makeFloat32(std::vector<float>(12, 0.0f), {3, 4}));
    FAIL() << "a rank-2 array was accepted";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::invalidTensorShape);
    EXPECT_EQ(error.errorDescription(),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 4]");
  }
}

TEST(StyleTTS2GlueOps, AlignmentAndTheAlignedProduct) {
  const std::vector<std::int64_t> durations{2, 1};
  const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
  EXPECT_EQ(alignment.totalFrames, 3);
  EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 1}));

  // A token of no frames leaves no column; the product spreads each token's
  // features over its frames.
  const std::vector<std::int64_t> spread{2, 0, 1, 3};
  const auto wide = StyleTTS2GlueOps::buildAlignmentMatrix(spread);
  ASSERT_EQ(wide.totalFrames, 6);
  std::vector<float> features(3 * 4);
  // The features run from -2.0 to 3.5 with no value repeated, so a product that picked a wrong
  // token's column would show.
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = 0.5f * static_cast<float>(i) - 2.0f;
  const std::vector<float> product = StyleTTS2GlueOps::matmulAligned(features, 3, 4, wide.matrix, 6);
  ASSERT_EQ(product.size(), 18U);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 6; ++c) {
      float naive = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) naive += features[r * 4 + k] * wide.matrix[k * 6 + c];
      EXPECT_FLOAT_EQ(product[r * 6 + c], naive) << r << "," << c;
    }
  }
#ifdef NDEBUG
  // 3 × 5 asks for 15 features but only 12 are given. The asserts stop debug builds at both calls,
  // so the empty results can be seen only with NDEBUG.
  EXPECT_TRUE(StyleTTS2GlueOps::matmulAligned(features, 3, 5, wide.matrix, 6).empty());
  EXPECT_TRUE(StyleTTS2GlueOps::buildAlignmentMatrix(std::vector<std::int64_t>{1, -1}).matrix.empty());
#endif
}

TEST(StyleTTS2GlueOps, TransposeShiftAndStyleBlend) {
  EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 3),
            (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // Each channel shifts on its own: the second row does not take the first's last frame.
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(std::vector<float>{1, 2, 3, 7, 8, 9}, 2, 3),
            (std::vector<float>{1, 1, 2, 7, 7, 8}));
  // No channels is valid input even with no frames, so this line needs no NDEBUG guard.
  EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift(std::vector<float>{}, 0, 0).empty());

  std::vector<float> predicted(256), reference(256);
  for (std::size_t i = 0; i < 256; ++i) {
    // A ramp against a constant, with unequal weights, makes swapped halves, swapped weights or
    // swapped styles all give other numbers.
    predicted[i] = static_cast<float>(i);
    reference[i] = -1.0f;
  }
  const auto blended = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.25f, 0.75f);
  ASSERT_EQ(blended.ref128.size(), 128U);
  ASSERT_EQ(blended.s128.size(), 128U);
  EXPECT_FLOAT_EQ(blended.ref128[0], -0.75f);             // 0.25·0 + 0.75·(−1)
  EXPECT_FLOAT_EQ(blended.ref128[127], 31.0f);            // 0.25·127 − 0.75
  EXPECT_FLOAT_EQ(blended.s128[0], 0.75f * 128 - 0.25f);  // from the second halves
  EXPECT_FLOAT_EQ(blended.s128[127], 0.75f * 255 - 0.25f);
#ifdef NDEBUG
  EXPECT_TRUE(StyleTTS2GlueOps::blendStyle(std::vector<float>(255), reference, 0.3f, 0.7f).ref128.empty());
#endif
}

TEST(StyleTTS2MultiArray, ArraysMadeAndReadBackInEveryElementType) {
  const auto floats = StyleTTS2MultiArray::makeFloat32(std::vector<float>{1.5f, -2.0f, 3.0f, 4.0f}, {1, 2, 2});
  EXPECT_EQ(floats->dataType(), korvello::MLMultiArrayDataType::float32);
  EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (std::vector<std::int64_t>{1, 2, 2}));
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*floats), (std::vector<float>{1.5f, -2.0f, 3.0f, 4.0f}));

  // 1 << 20 is a whole number that float holds exactly, so the comparison needs no tolerance.
  const auto ints = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{7, -3, 1 << 20}, {1, 3});
  EXPECT_EQ(ints->dataType(), korvello::MLMultiArrayDataType::int32);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{7.0f, -3.0f, 1048576.0f}));
  // An empty shape is a scalar with one element, so one value fills it.
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{5}, {})),
            (std::vector<float>{5.0f}));

  const auto halves = korvello::MLMultiArray::make({3}, korvello::MLMultiArrayDataType::float16);
  auto* halfBits = static_cast<std::uint16_t*>(halves->dataPointer());
  // Gives -1.0, -0.5 and 0.0, which half precision holds exactly, so the values can be compared
  // for equality after the round trip.
  for (std::size_t i = 0; i < 3; ++i) halfBits[i] = korvello::accelerate::floatToHalf(0.5f * static_cast<float>(i) - 1.0f);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*halves), (std::vector<float>{-1.0f, -0.5f, 0.0f}));

  // A transposed view of a 2 × 3 buffer is read in its own row-major order.
  std::vector<float> storage{1, 2, 3, 4, 5, 6};
  // Strides {1, 3} put element [r, c] at r + 3c, so the rows of the view are 1 4, 2 5 and 3 6.
  // Reading the buffer straight through would give 1 to 6 in order.
  const auto view = korvello::MLMultiArray::wrap(storage.data(), {3, 2}, korvello::MLMultiArrayDataType::float32, {1, 3});
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*view), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  std::vector<std::int32_t> intStorage{1, 2, 3, 4, 5, 6};
  const auto intView =
      korvello::MLMultiArray::wrap(intStorage.data(), {3}, korvello::MLMultiArrayDataType::int32, {2});
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*intView), (std::vector<float>{1, 3, 5}));

  // Two values fail against each shape for its own reason: {1, 3} needs three, the empty shape
  // needs one, and {2, -2} has a negative extent.
  for (const std::vector<std::int64_t>& shape : {std::vector<std::int64_t>{1, 3}, {}, {2, -2}}) {
    try {
      StyleTTS2MultiArray::makeFloat32(std::vector<float>{1.0f, 2.0f}, shape);
      // ADD_FAILURE records the fault and lets the loop go on to the remaining shapes; FAIL would
      // leave the test here.
      ADD_FAILURE() << "two values filled shape of rank " << shape.size();
    } catch (const korvello::MLModelError& error) {
      EXPECT_EQ(error.errorCode(), korvello::MLModelErrorCode::invalidMultiArray);
    }
  }
  EXPECT_THROW(StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{1}, {2}), korvello::MLModelError);
}

class StyleTTS2NoComputation : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>>&) const override {
    return {};
  }
};

TEST(StyleTTS2MultiArray, OutputNamesSortCapitalsFirst) {
  korvello::MLModelDescription description;
  // Given out of order on purpose. An order that ignored case would put "audio" first and "Zeta"
  // last, so the expected list settles which rule applies.
  for (const char* name : {"har_source", "N_pred", "audio", "F0_pred", "Zeta"}) {
    description.outputDescriptionsByName[name].name = name;
  }
  const auto model = korvello::MLModel::computed(description, std::make_shared<StyleTTS2NoComputation>());
  EXPECT_EQ(sortedOutputNames(*model),
            (std::vector<std::string>{"F0_pred", "N_pred", "Zeta", "audio", "har_source"}));
}

}  // namespace
}  // namespace sondrel
