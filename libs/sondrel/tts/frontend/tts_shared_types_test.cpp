// The synthesizers' shared types: compute-unit presets, the chunk splitter,
// the acronym test, the cache folder and the post-processing filters.
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/tts/frontend/audio_post_processor.h"

namespace sondrel {
namespace {

// Covers the parser's case folding, its alias lists and the table order: a misplaced row would
// break the round trips or the fixed expectations.
TEST(TtsComputeUnitPreset, CommandLineValuesRawValuesAndUniformUnits) {
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue("CPU"), TtsComputeUnitPreset::cpuOnly);
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue("M5"), TtsComputeUnitPreset::aneTailGpu);
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue("Neural-Engine"), TtsComputeUnitPreset::allAne);
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue("gpu"), TtsComputeUnitPreset::cpuAndGpu);
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue("tpu"), std::nullopt);
  // Guards the skip of empty padding entries, which would otherwise turn "" into `default_`.
  EXPECT_EQ(ttsComputeUnitPresetFromCliValue(""), std::nullopt);
  // Each preset's command-line and raw values lead back to it.
  for (TtsComputeUnitPreset preset : allTtsComputeUnitPresets()) {
    EXPECT_EQ(ttsComputeUnitPresetFromCliValue(cliValue(preset)), preset);
    EXPECT_EQ(ttsComputeUnitPresetFromRawValue(rawValue(preset)), preset);
  }
  EXPECT_EQ(rawValue(TtsComputeUnitPreset::default_), "default");
  // The raw lookup must not accept the command-line spelling, although both name the same preset.
  EXPECT_EQ(ttsComputeUnitPresetFromRawValue("all-ane"), std::nullopt);
  EXPECT_EQ(cliValue(TtsComputeUnitPreset::aneTailGpu), "ane-tail-gpu");
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::default_), std::nullopt);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::aneTailGpu), std::nullopt);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::cpuOnly), korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::allAne), korvello::MLComputeUnits::cpuAndNeuralAccelerator);
}

// Each row runs the splitter with the default break characters and compares the whole chunk list,
// so order, trimming and missing empty chunks are checked together.
TEST(TtsTextChunks, SplitsAtTheLastBreakOfEachWindow) {
  struct ChunkRow {
    std::string text;
    int limit;
    std::vector<std::string> chunks;
  };
  // In "Hello, wonderful world" the first window is "Hello, won"; its last cut character is the
  // space at index 6, so the chunk trims to "Hello,". The next window is "wonderful " and ends on
  // a space, which leaves "world" as the remainder. In "ab ,cdefgh" the second window ",cd" has
  // its comma in first place, where the scan does not look, so it is cut at three characters.
  const std::vector<ChunkRow> rows = {
      {"", 10, {}},
      {"   ", 10, {}},
      {"  Hello world  ", 80, {"Hello world"}},
      {"Hello, wonderful world", 10, {"Hello,", "wonderful", "world"}},
      {"Yes,no,maybe so", 10, {"Yes,no,", "maybe so"}},
      {std::string(25, 'x'), 10, {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}},
      // A decomposed "é" is one character.
      {"e\u0301e\u0301e\u0301 ab", 3, {"e\u0301e\u0301e\u0301", "ab"}},
      {"abc", 1, {"a", "b", "c"}},
      // The break at the window's first position is no cut point: the window is cut at its limit.
      {"ab ,cdefgh", 3, {"ab", ",cd", "efg", "h"}},
      {"one\u2014two", 5, {"one\u2014", "two"}},
  };
  for (const ChunkRow& row : rows) {
    EXPECT_EQ(splitTextIntoChunks(row.text, row.limit), row.chunks) << row.text << " / " << row.limit;
  }
}

// The clamp can be observed only where NDEBUG removes the assert; elsewhere the call would abort,
// so the test skips itself.
TEST(TtsTextChunks, ALimitBelowOneCountsAsOne) {
#ifdef NDEBUG
  // With the limit raised to 1 each window holds one character and the backward scan has nothing
  // to visit, so "a" is cut at the limit and "b" is left as the last chunk.
  EXPECT_EQ(splitTextIntoChunks("ab", 0), (std::vector<std::string>{"a", "b"}));
#else
  GTEST_SKIP() << "asserts in debug builds";
#endif
}

TEST(TtsAcronyms, TwoToFiveAsciiCapitals) {
  for (const char* yes : {"NASA", "AI", "ABCDE"}) EXPECT_TRUE(isAllCapsAcronym(yes)) << yes;
  // The rejected words are, in order, too short, too long, partly lower case, partly a digit,
  // capitals outside ASCII, and empty.
  for (const char* no : {"A", "ABCDEF", "Ab", "A1", "\u00C9T\u00C9", ""}) EXPECT_FALSE(isAllCapsAcronym(no)) << no;
  EXPECT_TRUE(letterNameOverrideWords().contains("AI"));
  EXPECT_FALSE(letterNameOverrideWords().contains("ai"));
}

// Walks the three states of the folder: absent, already a directory, and taken by a plain file.
TEST(TtsCacheDirectoryTest, CreatesKeepsOrReturnsWhatStandsThere) {
  const auto home = korvello::PrivateScratchDirectory::create("tts-home");
  const std::filesystem::path expected = std::filesystem::path(home.path()) / ".cache" / "sondrel";
  {
    // The block ends this override before the second one below is constructed, so the two never
    // overlap.
    testing::HomeDirectoryOverride override(std::filesystem::path(home.path()));
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // The marker file shows that a second call leaves the existing folder's contents alone.
    korvello::writeFileContents((expected / "kept").string(), "x");
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_EQ(korvello::readFileContents((expected / "kept").string()), "x");
  }
  const auto other = korvello::PrivateScratchDirectory::create("tts-home");
  const std::filesystem::path plain = std::filesystem::path(other.path()) / ".cache" / "sondrel";
  // Only ".cache" is made here, which leaves the name "sondrel" free for a plain file. `ensure`
  // must return that path before it tries to create a directory.
  std::filesystem::create_directories(plain.parent_path());
  korvello::writeFileContents(plain.string(), "plain");
  testing::HomeDirectoryOverride override(std::filesystem::path(other.path()));
  EXPECT_EQ(TtsCacheDirectory::ensure(), plain);
  EXPECT_TRUE(std::filesystem::is_regular_file(plain));
}

TEST(TtsCacheDirectoryTest, NoHomeIsAFileError) {
  testing::HomeDirectoryOverride override(std::nullopt);
  EXPECT_THROW(TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
  // The models folder asks `ensure` first, so the missing home surfaces as the same exception
  // type.
  EXPECT_THROW(ttsModelsDirectory(), std::filesystem::filesystem_error);
}

TEST(TtsCacheDirectoryTest, TheModelsFolderIsMadeBelowTheCache) {
  const auto home = korvello::PrivateScratchDirectory::create("tts-home");
  testing::HomeDirectoryOverride override(std::filesystem::path(home.path()));
  const std::filesystem::path models = std::filesystem::path(home.path()) / ".cache" / "sondrel" / "Models";
  EXPECT_EQ(ttsModelsDirectory(), models);
  EXPECT_TRUE(std::filesystem::is_directory(models));
  // A plain file in its place cannot become the folder.
  std::filesystem::remove(models);
  korvello::writeFileContents(models.string(), "plain");
  // `ensure` still succeeds here because its own folder exists; it is the creation of "Models"
  // over a regular file that throws.
  EXPECT_THROW(ttsModelsDirectory(), std::filesystem::filesystem_error);
}

// The phase is computed in double from the index, not accumulated, so rounding does not build up
// over long signals.
std::vector<float> ttsSine(float frequency, float sampleRate, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
  }
  return samples;
}

// `from` must be below the sample count; otherwise the divisor is zero or wraps around, being
// unsigned.
double ttsRms(const std::vector<float>& samples, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < samples.size(); ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

// Measures the filter's gain at one frequency as 20·log10 of the RMS after over the RMS before, so
// half the level reads as about -6.02 dB. Both measurements skip the first 4000 of 24000 samples,
// which keeps the filter's start-up out of the result.
double ttsShelfGainDb(float frequency) {
  std::vector<float> samples = ttsSine(frequency, 24000.0f, 24000);
  const double before = ttsRms(samples, 4000);
  AudioPostProcessor::deEss(samples, 24000.0f, 6000.0f, -6.0f);
  return 20.0 * std::log10(ttsRms(samples, 4000) / before);
}

TEST(TtsAudioPostProcessor, FiltersMatchTheirResponses) {
  std::vector<float> constant(64, 1.0f);
  AudioPostProcessor::removeRumble(constant, 24000.0f, 80.0f);
  // A constant input must give its first sample unchanged and then exact zeros, so these
  // comparisons allow no tolerance.
  EXPECT_EQ(constant[0], 1.0f);
  for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f) << i;

  // The three probes lie far below the 6000 Hz corner, on it and well above it: no change, half of
  // the -6 dB amount, and the full amount.
  EXPECT_NEAR(ttsShelfGainDb(100.0f), 0.0, 0.05);
  EXPECT_NEAR(ttsShelfGainDb(6000.0f), -3.0, 0.1);
  EXPECT_NEAR(ttsShelfGainDb(10000.0f), -6.0, 0.1);

  std::vector<float> level(64, 0.5f);
  AudioPostProcessor::smoothHighFrequencies(level, 24000.0f, 10000.0f);
  // A constant level must pass from the first sample on, so a filter that starts from zero and
  // climbs to 0.5 would fail.
  for (float sample : level) EXPECT_FLOAT_EQ(sample, 0.5f);
}

TEST(TtsAudioPostProcessor, ChainSkipsTheShelfUnlessTheAmountIsNegative) {
  const std::vector<float> input = ttsSine(7000.0f, 24000.0f, 256);
  std::vector<float> highPassOnly = input;
  AudioPostProcessor::removeRumble(highPassOnly, 24000.0f, 80.0f);
  // Zero and a positive amount must skip the shelf. NaN must too: every ordered comparison with it
  // is false, so it does not count as negative.
  for (float amount : {0.0f, 2.0f, std::nanf("")}) {
    std::vector<float> chained = input;
    AudioPostProcessor::applyTtsPostProcessing(chained, 24000.0f, amount, false);
    EXPECT_EQ(chained, highPassOnly) << amount;
  }
  std::vector<float> deEssed = input;
  AudioPostProcessor::applyTtsPostProcessing(deEssed, 24000.0f, -6.0f, true);
  // Shows that a negative amount with the last flag set changes the signal beyond the high-pass.
  EXPECT_NE(deEssed, highPassOnly);

  // `tiny` is a copy, so the filters can work in place while `before` keeps the input. One and two
  // samples are too short for the shelf, and the chain is given only a single sample; neither may
  // change anything.
  for (std::vector<float> tiny : {std::vector<float>{0.7f}, std::vector<float>{0.7f, -0.2f}}) {
    const std::vector<float> before = tiny;
    AudioPostProcessor::deEss(tiny, 24000.0f, 6000.0f, -6.0f);
    AudioPostProcessor::applyTtsPostProcessing(std::span<float>(tiny).first(1), 24000.0f, -6.0f, true);
    EXPECT_EQ(tiny, before);
  }
}

}  // namespace
}  // namespace sondrel
