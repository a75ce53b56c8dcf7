// The LuxTTS error texts, the prompt's mel frames against a direct DFT, the
// "tokens.txt" reader, the seeded noise, the reflection padding and the
// solver's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/frontend/tts_signal.h"
#include "libs/sondrel/tts/luxtts/luxtts_prompt_features.h"
#include "libs/sondrel/tts/luxtts/luxtts_solver.h"
#include "libs/sondrel/tts/luxtts/luxtts_types.h"

namespace sondrel {
namespace {

// Pins the full message of each error row, since callers see these texts. In the degenerate case
// the first argument is the features length and the second the token count, so swapping them would
// change the sentence.
TEST(LuxTtsErrorTest, DescriptionsOfEveryCase) {
  const std::vector<std::pair<LuxTtsError, std::string>> rows{
      {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
      {LuxTtsError::modelFileNotFound("gpu/TextEncoder.mlmodelc"),
       "LuxTTS model file not found: gpu/TextEncoder.mlmodelc"},
      {LuxTtsError::corruptedModel("a.mlmodelc", "bad"), "LuxTTS model a.mlmodelc failed to load: bad"},
      {LuxTtsError::tokenizerFailed("x"), "LuxTTS tokenizer failure: x"},
      {LuxTtsError::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
      {LuxTtsError::inputTooLong("y"), "LuxTTS input exceeds the fixed model shape bucket: y"},
      {LuxTtsError::degenerateDuration(40, 200),
       "LuxTTS duration estimate is degenerate: features length 40 < token count 200 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {LuxTtsError::inferenceFailed("FmDecoder step 0", "no v output"),
       "LuxTTS inference failed at FmDecoder step 0: no v output"},
      {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(error.errorDescription(), text);
    // what() only has to contain the description, so it may carry extra text around it.
    EXPECT_EQ(std::string(error.what()).find(text) != std::string::npos, true) << error.what();
  }
  EXPECT_EQ(LuxTtsConstants::maxPromptSamples, 120000);
  EXPECT_EQ(LuxTtsConstants::hop48k, 2 * LuxTtsConstants::hopLength);
}

// The pairs sit on both sides of each rounding step: 383 + 128 = 511 still divides down to 1,
// while 384 + 128 = 512 gives 2. For 120000 samples, 120128 / 256 is 469.25, hence 469.
TEST(LuxTtsMelTest, FrameCountsAndShortSignals) {
  for (const auto& [samples, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}}) {
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
  }
  LuxTtsMelExtractor extractor;
  for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {127, 0}, {128, 1}, {256, 1}, {384, 2}}) {
    // The early return for short audio and the frame count must agree: 127 samples give no frame
    // and 128 give exactly one, although the transform is 1024 long, because padding fills the
    // rest.
    EXPECT_EQ(extractor.extract(std::vector<float>(samples, 0.25f)).size(), frames) << samples;
  }
}

// A zero signal has zero magnitude in every bin, so each band falls to the floor and its value is
// ln(1e-7), about -16.118. The 1000 samples make 1128 / 256 = 4 whole frames.
TEST(LuxTtsMelTest, SilenceIsTheFloor) {
  LuxTtsMelExtractor extractor;
  const auto frames = extractor.extract(std::vector<float>(1000, 0.0f));
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& frame : frames) {
    for (float value : frame) EXPECT_NEAR(value, std::log(1e-7), 1e-5);
  }
}

TEST(LuxTtsMelTest, FilterbankMatchesADoubleRecomputation) {
  const std::vector<float>& bank = LuxTtsMelExtractor::melFilterbankFlat();
  ASSERT_EQ(bank.size(), 100u * 513u);
  const double melMax = 2595.0 * std::log10(1.0 + 12000.0 / 700.0);
  // The same 102 corner points as the implementation, with the numbers written out: 12000 is half
  // of the 24000 Hz sample rate and 101 is the number of gaps between the corners.
  auto hz = [&](int i) { return 700.0 * (std::pow(10.0, melMax * i / 101.0 / 2595.0) - 1.0); };
  for (int m = 0; m < 100; ++m) {
    for (int k = 0; k < 513; ++k) {
      const double f = 12000.0 * k / 512.0;
      const double expected =
          std::max(0.0, std::min((f - hz(m)) / (hz(m + 1) - hz(m)), (hz(m + 2) - f) / (hz(m + 2) - hz(m + 1))));
      // The flat table is indexed band first, so band m starts at m * 513. Swapping the two
      // dimensions would keep the size but fail here.
      const float weight = bank[static_cast<std::size_t>(m) * 513 + k];
      ASSERT_NEAR(weight, expected, 1e-6) << m << " " << k;
      ASSERT_GE(weight, 0.0f);
      ASSERT_LE(weight, 1.0f);
    }
  }
  // Band 0 begins rising at 0 Hz, so its weight at bin 0 is exactly 0. The window reaches 1 at
  // index 512 only in the periodic form that divides by 1024.
  EXPECT_EQ(bank[0], 0.0f);
  const std::vector<float>& window = LuxTtsMelExtractor::hannWindow();
  EXPECT_EQ(window[0], 0.0f);
  EXPECT_NEAR(window[512], 1.0f, 1e-6);
}

TEST(LuxTtsMelTest, FramesMatchADirectDft) {
  // A seeded chirp with a little noise, 700 samples: three frames, the last
  // two reaching into the right padding.
  std::mt19937 random(7);
  // The standard leaves the algorithm of normal_distribution to the library, so the noise can
  // differ between platforms. That does no harm, because the expected values are computed from the
  // same samples.
  std::normal_distribution<float> jitter(0.0f, 0.01f);
  std::vector<float> chirp(700);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = static_cast<double>(i) / 24000.0;
    // The phase grows with t squared, so the pitch at time t is 200 + 40000 * t Hz: from 200 Hz at
    // the start to about 1367 Hz at sample 700.
    chirp[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * (200.0 + 20000.0 * t) * t)) + jitter(random);
  }
  LuxTtsMelExtractor extractor;
  const auto frames = extractor.extract(chirp);
  ASSERT_EQ(frames.size(), 3u);
  // The reference uses the same padding helper as the extractor, so this test covers the window,
  // transform, bands and log; the padding itself is pinned by ReflectPadClampsShortSignals.
  const std::vector<float> padded = reflectPad(chirp, 512);
  const std::vector<float>& bank = LuxTtsMelExtractor::melFilterbankFlat();
  for (std::size_t t = 0; t < 3; ++t) {
    std::vector<double> magnitude(513);
    for (int k = 0; k < 513; ++k) {
      std::complex<double> sum = 0.0;
      for (int n = 0; n < 1024; ++n) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / 1024.0));
        // This is the plain, unscaled transform sum. An extra factor of 2 in the extractor's
        // transform would shift bands above the floor by ln 2, about 0.693, far beyond the 1e-3
        // tolerance.
        sum += padded[t * 256 + n] * w * std::polar(1.0, -2.0 * std::numbers::pi * k * n / 1024.0);
      }
      magnitude[k] = std::abs(sum);
    }
    for (int m = 0; m < 100; ++m) {
      double energy = 0.0;
      for (int k = 0; k < 513; ++k) energy += bank[static_cast<std::size_t>(m) * 513 + k] * magnitude[k];
      EXPECT_NEAR(frames[t][m], std::log(std::max(energy, 1e-7)), 1e-3) << t << " " << m;
    }
  }
}

// The padding is longer than the signal, so a mirror alone runs out of samples. The ramp makes
// each value equal to its own index, which shows directly which sample was taken.
TEST(LuxTtsSignalTest, ReflectPadClampsShortSignals) {
  std::vector<float> samples(200);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  const std::vector<float> padded = reflectPad(samples, 512);
  ASSERT_EQ(padded.size(), 1224u);
  for (std::size_t k = 0; k < 512; ++k) {
    // The mirror leaves out the edge sample: the value just before the signal is 1, not 0. Going
    // left it climbs to 199 at k = 313 and stays there, since 512 - k would pass the last index.
    EXPECT_EQ(padded[k], k < 314 ? 199.0f : static_cast<float>(512 - k)) << k;
    // After the signal the values start at 198, again without repeating the edge, reach 0 at k =
    // 198 and stay 0.
    EXPECT_EQ(padded[712 + k], k < 199 ? static_cast<float>(198 - k) : 0.0f) << k;
  }
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(padded[512 + i], samples[i]);
  // Empty input still gets its padding on both sides, 2 * 3 zeros, and a padding of 0 returns the
  // samples unchanged.
  EXPECT_EQ(reflectPad(std::vector<float>{}, 3), std::vector<float>(6, 0.0f));
  EXPECT_EQ(reflectPad(std::vector<float>{1, 2, 3}, 0), (std::vector<float>{1, 2, 3}));
}

// Fixed numbers for seed 42 keep the noise reproducible, so a change in the generator shows up
// here.
TEST(LuxTtsSignalTest, GaussianSourceIsSeeded) {
  SeededGaussianSource fortyTwo(42);
  EXPECT_NEAR(fortyTwo.nextGaussian(), 0.414720f, 1e-5);
  EXPECT_NEAR(fortyTwo.nextGaussian(), -0.891886f, 1e-5);
  EXPECT_NEAR(fortyTwo.nextGaussian(), 1.72959f, 1e-4);
  // Three draws move the state on by six increments, in unsigned 64-bit arithmetic that wraps
  // around.
  EXPECT_EQ(fortyTwo.state(), 42u + 6u * 0x9E3779B97F4A7C15ULL);
  // Seed 0 yields the same sequence as this constant, so the two seeds are interchangeable.
  EXPECT_EQ(SeededGaussianSource(0).nextGaussianArray(64),
            SeededGaussianSource(0xdeadbeefcafebabeULL).nextGaussianArray(64));
  EXPECT_NE(SeededGaussianSource(1).nextGaussianArray(8), SeededGaussianSource(2).nextGaussianArray(8));
  EXPECT_TRUE(SeededGaussianSource(5).nextGaussianArray(0).empty());
}

class LuxTtsTokenizerTest : public ::testing::Test {
protected:
  // The name is the same on each call, so a later write within one test replaces the earlier file;
  // a tokenizer has to be built before the next write.
  std::filesystem::path write(std::string_view contents) {
    const auto path = std::filesystem::path(scratch_.path()) / "tokens.txt";
    korvello::writeFileContents(path.string(), contents);
    return path;
  }
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("luxtts-tokens");
};

// Each row is a whole file that either loads or fails with an exact message. Loading rows keep '_'
// at 0 and add one more token, which is what lets the loop check a pad id of 0 and a size of 2 for
// all of them.
TEST_F(LuxTtsTokenizerTest, FilesAndTheirFailures) {
  struct TokensFileRow {
    std::string contents;
    std::string error;  // empty: loads
    std::string token;
    std::int64_t id = 0;
  };
  // Blank lines, a negative id, an explicit plus and even an empty token name are accepted. A
  // repeated token fails although its id is the same, and 9223372036854775808 fails because it is
  // one above the largest signed 64-bit value.
  const std::vector<TokensFileRow> rows{
      {"_\t0\na\t1\t2\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t1\t2", "", 0},
      {"_\t0\n\na\t-3\n\n", "", "a", -3},
      {"_\t0\n\t7\n", "", "", 7},
      {"_\t0\nb\t+5\n", "", "b", 5},
      {"_\t0\nb\t5\nb\t5\n", "LuxTTS tokenizer failure: duplicate token: b", "", 0},
      {"_\t0\r\na\t1\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r", "", 0},
      {"a\t1\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'", "", 0},
      {"_\t0\nb\t9223372036854775808\n",
       "LuxTTS tokenizer failure: malformed tokens.txt line: b\t9223372036854775808", "", 0},
      {"_\t0\nb\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: b\t", "", 0},
      {"_\t0\nb\t+-5\n", "LuxTTS tokenizer failure: malformed tokens.txt line: b\t+-5", "", 0},
      {"_\t0\nb 1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: b 1", "", 0},
  };
  for (const TokensFileRow& row : rows) {
    const auto path = write(row.contents);
    if (row.error.empty()) {
      const LuxTtsTokenizer tokenizer(path);
      EXPECT_EQ(tokenizer.padId(), 0);
      EXPECT_EQ(tokenizer.vocabSize(), 2u);
      EXPECT_EQ(tokenizer.tokenToId().at(row.token), row.id) << row.contents;
    } else {
      try {
        LuxTtsTokenizer tokenizer(path);
        // Reached only when the constructor did not throw; it records the failure and the loop
        // goes on to the next row.
        ADD_FAILURE() << row.contents;
      } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::tokenizerFailed);
        EXPECT_EQ(error.errorDescription(), row.error);
      }
    }
  }
}

TEST_F(LuxTtsTokenizerTest, UnreadableFiles) {
  const auto missing = std::filesystem::path(scratch_.path()) / "none.txt";
  // One path has no file and the other holds the byte 0xff, which is never valid in UTF-8. The two
  // share the "cannot read" prefix and differ after the path, so only the prefix is compared.
  for (const std::filesystem::path& path : {missing, write("_\t0\n\xff\t1\n")}) {
    try {
      LuxTtsTokenizer tokenizer(path);
      ADD_FAILURE() << path;
    } catch (const LuxTtsError& error) {
      EXPECT_TRUE(error.errorDescription().starts_with("LuxTTS tokenizer failure: cannot read " + path.string() +
                                                       ": "))
          << error.errorDescription();
    }
  }
}

TEST_F(LuxTtsTokenizerTest, PhonemesByScalarAndTokensWhole) {
  const LuxTtsTokenizer tokenizer(write("_\t0\nn\t3\n\xcc\xa9\t4\nh\t5\n\xc9\x99\t6\nab\t9\n"));
  testing::LogCapture log;
  // Traced by scalar: h gives 5, x is dropped, n gives 3, ə gives 6, x is dropped again, the
  // combining mark gives 4 and y is dropped. The log names x once despite its two occurrences.
  EXPECT_EQ(tokenizer.tokenIds(std::string_view("hxnəx\xcc\xa9y")), (std::vector<std::int64_t>{5, 3, 6, 4}));
  EXPECT_EQ(log.lines("LuxTtsTokenizer"), (std::vector<std::string>{"WARN Skipped OOV phoneme tokens: x y"}));
  // Cleared so that the final check covers only the lookups below, which must log nothing.
  log.clear();
  // "n" with a combining syllabic mark is two tokens.
  EXPECT_EQ(tokenizer.tokenIds(std::string_view("n\xcc\xa9")), (std::vector<std::int64_t>{3, 4}));
  // Whole-text lookup finds "ab" as 9, which the scalar overload could never match because it
  // looks up one character at a time. "zz" and "a" are not in the vocabulary and vanish without a
  // warning.
  const std::vector<std::string> tokens{"ab", "zz", "h", "a"};
  EXPECT_EQ(tokenizer.tokenIds(std::span<const std::string>(tokens)), (std::vector<std::int64_t>{9, 5}));
  EXPECT_TRUE(log.lines("LuxTtsTokenizer").empty());
}

TEST(LuxTtsSolverTest, DurationsScheduleAndUpdates) {
  // The first two results fit 100 + 100 / 50 * 25 / speed: 150 at normal speed and 125 at double
  // speed, where only the added part shrinks.
  EXPECT_EQ(LuxTtsSolver::featuresLength(100, 50, 25, 1.0), 150);
  EXPECT_EQ(LuxTtsSolver::featuresLength(100, 50, 25, 2.0), 125);
  EXPECT_EQ(LuxTtsSolver::generatedFrames(20, 100, 100, 1.0), 20);
  // A tiny speed would make the length astronomically large; the result stops at the 32-bit
  // maximum.
  EXPECT_EQ(LuxTtsSolver::featuresLength(94, 10, 10, 1e-30), std::numeric_limits<std::int32_t>::max());

  const std::vector<double> times = LuxTtsSolver::timeSteps(4, 0.5);
  // Four steps need five points. They fit 0.5 * u / (1 - 0.5 * u) for u = i / 4; for example u =
  // 0.25 gives 0.125 / 0.875 = 1/7. The ends stay at 0 and 1.
  const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
  ASSERT_EQ(times.size(), expected.size());
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-15);

  const std::vector<std::int64_t> index = LuxTtsSolver::tokensIndex(50, 151);
  ASSERT_EQ(index.size(), 151u);
  // 151 frames over 50 tokens give 3 whole frames each, so frames 0 to 149 map to f / 3. The one
  // left over gets index 50, just past the last token.
  for (std::int64_t f = 0; f < 150; ++f) EXPECT_EQ(index[f], f / 3);
  EXPECT_EQ(index[150], 50);
  try {
    // 40 frames cannot give 200 tokens one frame each, so the call has to throw, and the error
    // carries both numbers.
    LuxTtsSolver::tokensIndex(200, 40);
    ADD_FAILURE();
  } catch (const LuxTtsError& error) {
    EXPECT_EQ(error.errorCase(), LuxTtsError::Case::degenerateDuration);
    EXPECT_EQ(error.featuresLength(), 40);
    EXPECT_EQ(error.tokenCount(), 200);
  }

  // x = 2, v = 4, tCur = 0.25, tNext = 0.5: x1 = 2 + 0.75·4 = 5, x0 = 2 − 1 = 1.
  const std::vector<double> x{2.0}, v{4.0};
  // With the flag true the result is x1 itself, 5. With false it is x0 and x1 mixed by tNext: 0.5
  // * 1 + 0.5 * 5 = 3. These values are exact in binary, so plain equality works.
  EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, true), std::vector<double>{5.0});
  EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false), std::vector<double>{3.0});

  // Whole speeds keep one decimal, and 0.1f must print as "0.1" and not with the extra digits it
  // shows once widened to double.
  for (const auto& [speed, text] : std::vector<std::pair<float, std::string>>{
           {0.0f, "0.0"}, {-1.5f, "-1.5"}, {std::nanf(""), "nan"}, {2.0f, "2.0"}, {0.1f, "0.1"}}) {
    EXPECT_EQ(LuxTtsSolver::speedText(speed), text);
  }
}

// The integer constants are cast to std::int64_t before they are handed over, while defaultSpeed
// goes in with its own type.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "LuxTtsConstants", answers) {
  answers.value("defaultSpeed", LuxTtsConstants::defaultSpeed);
  answers.value("featDim", static_cast<std::int64_t>(LuxTtsConstants::featDim));
  answers.value("hop48k", static_cast<std::int64_t>(LuxTtsConstants::hop48k));
  answers.value("hopLength", static_cast<std::int64_t>(LuxTtsConstants::hopLength));
  answers.value("maxFrames", static_cast<std::int64_t>(LuxTtsConstants::maxFrames));
  answers.value("maxTokens", static_cast<std::int64_t>(LuxTtsConstants::maxTokens));
  answers.value("melSampleRate", static_cast<std::int64_t>(LuxTtsConstants::melSampleRate));
  answers.value("nFFT", static_cast<std::int64_t>(LuxTtsConstants::nFFT));
  answers.value("nMels", static_cast<std::int64_t>(LuxTtsConstants::nMels));
  answers.value("numSteps", static_cast<std::int64_t>(LuxTtsConstants::numSteps));
}

// The values reported are static constants; creating the extractor additionally runs its
// constructor, which sets up the transform and the shared tables.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "LuxTtsMelExtractor", answers) {
  const LuxTtsMelExtractor extractor;
  (void)extractor;
  answers.value("hop", static_cast<std::int64_t>(LuxTtsMelExtractor::hop));
  answers.value("nFFT", static_cast<std::int64_t>(LuxTtsMelExtractor::nFFT));
  answers.value("nMels", static_cast<std::int64_t>(LuxTtsMelExtractor::nMels));
  answers.value("sampleRate", static_cast<std::int64_t>(LuxTtsMelExtractor::sampleRate));
}

}  // namespace
}  // namespace sondrel
