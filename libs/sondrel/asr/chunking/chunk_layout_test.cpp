// The chunk processor's record helpers and its layout planning: geometry,
// trimmed end, uniform and adaptive starts over synthetic energy profiles,
// the speech-follows test and the window of one chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/sondrel/asr/chunking/chunk_processor.h"

namespace sondrel {
namespace {

using LayoutDecision = ChunkProcessor::ChunkStartDecision;
using LayoutSpan = std::pair<std::int64_t, std::int64_t>;

// The total must be read before the samples are moved into the source. Mel context is fixed at
// 1280 samples, and there is no warm-up unless asked for.
ChunkProcessor layoutProcessor(std::vector<float> samples, double overlap = 2.0, std::int64_t warmupFrames = 0) {
  const auto total = static_cast<std::int64_t>(samples.size());
  return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), total,
                        AppLogger("ChunkProcessor"), overlap, 1280, warmupFrames);
}

// Loud alternating samples (energy 0.01) with the given ranges silent or scaled.
struct LayoutQuiet {
  std::int64_t begin;
  std::int64_t end;
  // Scales amplitude, so energy changes by its square: 0.45 leaves 0.2025 of the energy.
  float scale = 0;
};

// Ranges exclude their end, are cut off at the total, and multiply where they overlap.
std::vector<float> layoutProfile(std::int64_t total, const std::vector<LayoutQuiet>& quiet) {
  std::vector<float> samples(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.1f : -0.1f;
  for (const auto& range : quiet) {
    for (std::int64_t i = range.begin; i < range.end && i < total; ++i) samples[static_cast<std::size_t>(i)] *= range.scale;
  }
  return samples;
}

TEST(ChunkRecord, TokenHelpers) {
  // One character that is not punctuation is enough, as in "a."; a space counts as such a
  // character, while the euro sign does not.
  const struct {
    const char* text;
    bool expected;
  } rows[] = {{"", false}, {"...", false}, {"\u20AC", false}, {"a.", true}, {" ", true}, {"\u2581go", true}};
  for (const auto& row : rows) EXPECT_EQ(containsNonPunctuationScalar(row.text), row.expected) << row.text;

  // The third list has only two values, so two tokens are expected: the shortest list sets the
  // count.
  const auto tokens = zipTimedTokens({1, 2, 3}, {10, 11, 12}, {0.5f, 0.6f}, {1, 2, 3});
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1], (ChunkToken{2, 11, 0.6f, 2}));
}

TEST(ChunkLayout, GeometryAndStride) {
  // Geometry does not depend on the audio, so the content and length of the samples do not matter
  // here.
  const ChunkProcessor processor = layoutProcessor(std::vector<float>(1000));
  EXPECT_EQ(processor.chunkGeometry(true, AsrModelVersion::v3), (ChunkGeometry{238080, 206080, 1280, 0}));
  // Without context 239840 samples are left, which hold 187 frames instead of 186.
  EXPECT_EQ(processor.chunkGeometry(false, AsrModelVersion::v3), (ChunkGeometry{239360, 207360, 0, 0}));
  // 10 s would be 160000 samples; half the chunk caps it at 119680, and rounding to 93 frames
  // gives an overlap of 119040.
  EXPECT_EQ(layoutProcessor({0.0f}, 10.0).chunkGeometry(false, std::nullopt).strideSamples, 120320);
  EXPECT_EQ(layoutProcessor({0.0f}, 0.0).chunkGeometry(false, std::nullopt).strideSamples, 239360);
  // The overlap of -16000 rounds toward zero to -12 frames, so the stride becomes 239360 + 15360 =
  // 254720.
  EXPECT_GT(layoutProcessor({0.0f}, -1.0).strideSamples(239360), 239360);  // gaps between chunks
  const ChunkProcessor warming = layoutProcessor({0.0f}, 2.0, 7);
  // Seven frames of 1280 samples; the next two checks show that v2 or mel context turns the prefix
  // off.
  EXPECT_EQ(warming.chunkGeometry(false, AsrModelVersion::v3).warmupPrefixSamples, 8960);
  EXPECT_EQ(warming.chunkGeometry(false, AsrModelVersion::v2).warmupPrefixSamples, 0);
  EXPECT_EQ(warming.chunkGeometry(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
}

TEST(ChunkLayout, TrimmedEndAndUniformStarts) {
  // Every block is below the threshold, so the length comes back untrimmed.
  EXPECT_EQ(layoutProcessor(std::vector<float>(5000, 0.0f)).trimmedEndSample(), 5000);
  EXPECT_EQ(layoutProcessor({}).trimmedEndSample(), 0);
  // Blocks count back from T: the block [479520, 480800) still holds speech.
  EXPECT_EQ(layoutProcessor(layoutProfile(500000, {{480000, 500000}})).trimmedEndSample(), 480800);

  // The next start would be 618240, past the end, so three remain.
  const auto starts = layoutProcessor(std::vector<float>(500000)).uniformChunkStarts(206080);
  EXPECT_EQ(starts, (std::vector<LayoutDecision>{{0, false}, {206080, false}, {412160, false}}));
}

// A silent range of 2560 samples exactly fills the energy window of one candidate: [190720,
// 193280) is centred on 192000, while the neighbouring frames still hold half the loud energy.
TEST(ChunkLayout, AdaptiveStartsOnEnergyProfiles) {
  // Chunk and stride match the geometry without mel context at 2 s of overlap. The nominal frame
  // is 162, so the wide search starts at frame 112, which is sample 143360 in the all-silent row.
  constexpr std::int64_t kW = 239360;
  constexpr std::int64_t kS = 207360;
  // The 0.45 range has energy 0.002025, above the wide limit of 0.0005 but below the narrow one of
  // 0.0035. Only the 600000 row is long enough for the later point, 423680, to lie inside the
  // audio and bring the fallback back.
  const struct {
    const char* name;
    std::int64_t total;
    std::vector<LayoutQuiet> quiet;
    bool allowWarmup;
    LayoutDecision expected;
  } rows[] = {
      {"a silent frame is taken", 400000, {{190720, 193280}}, false, {192000, false}},
      {"the earlier of two equal", 400000, {{165120, 167680}, {216320, 218880}}, false, {166400, false}},
      {"all silent: the first candidate", 400000, {{0, 400000}}, true, {143360, false}},
      {"the narrow search decides", 400000, {{203520, 206080, 0.45f}}, false, {204800, false}},
      {"no quiet candidate: the fallback", 400000, {}, false, {207360, false}},
      {"warm-up when speech follows", 400000, {{190720, 193280}}, true, {192000, true}},
      {"no warm-up after 0.2 s of silence", 400000, {{190720, 196000}}, true, {192000, false}},
      {"loud at the fallback and a chunk later", 600000, {{190720, 193280}}, true, {207360, false}},
  };
  for (const auto& row : rows) {
    const auto plan = layoutProcessor(layoutProfile(row.total, row.quiet)).adaptiveChunkStarts(kW, kS, row.allowWarmup);
    // Stops the test before plan[1] is read from a plan that is too short.
    ASSERT_GE(plan.size(), 2u) << row.name;
    EXPECT_EQ(plan[0], (LayoutDecision{0, false})) << row.name;
    EXPECT_EQ(plan[1], row.expected) << row.name;
  }
  // The stride of 207360 already exceeds the total, so the plan is the first start alone.
  EXPECT_EQ(layoutProcessor(layoutProfile(200000, {})).adaptiveChunkStarts(kW, kS, true),
            (std::vector<LayoutDecision>{{0, false}}));
}

TEST(ChunkLayout, SpeechFollows) {
  const ChunkProcessor silent = layoutProcessor(std::vector<float>(10000, 0.0f));
  // All ten blocks from 0 are silent and the audio goes on past them.
  EXPECT_FALSE(silent.speechFollows(0));
  EXPECT_TRUE(silent.speechFollows(8000));  // the audio ends within 0.2 s
  // Speech begins at 3100, inside the tenth and last block [2880, 3200); its 100 loud samples lift
  // the RMS to about 0.056.
  const ChunkProcessor speech = layoutProcessor(layoutProfile(10000, {{0, 3100}}));
  EXPECT_TRUE(speech.speechFollows(0));
}

TEST(ChunkLayout, ChunkWindows) {
  const ChunkProcessor processor = layoutProcessor(std::vector<float>(500000, 0.1f));
  const ChunkGeometry mel = processor.chunkGeometry(true, AsrModelVersion::v3);
  // Warm-up is off and the mel geometry is shared, so only position, end limit and tail handling
  // vary.
  auto window = [&](std::int64_t start, std::int64_t index, std::int64_t endLimit, bool tail) {
    return processor.chunkWindow(start, index, false, mel, endLimit, tail);
  };
  // The chunk ends at 238080, short of the total, so tail handling adds no lead.
  const ChunkWindow first = window(0, 0, 500000, true);
  EXPECT_EQ(std::pair(first.readStart, first.readEnd), LayoutSpan(0, 238080));
  EXPECT_EQ(first.startSample, 0);
  EXPECT_FALSE(first.isLastChunk);
  // Reading starts one context length early, but the start sample stays at the nominal position.
  const ChunkWindow second = window(206080, 1, 500000, true);
  EXPECT_EQ(std::pair(second.readStart, second.readEnd), LayoutSpan(204800, 444160));
  EXPECT_EQ(std::pair(second.contextSamples, second.startSample), LayoutSpan(1280, 206080));
  // The lead replaces the context, hence a context of 0. The unclipped end is 500480, cut to the
  // total of 500000, and recording begins at frame 412160 / 1280 = 322.
  const ChunkWindow last = window(412160, 2, 500000, true);
  EXPECT_EQ(last.lead, 149760);
  EXPECT_EQ(std::pair(last.readStart, last.readEnd), LayoutSpan(262400, 500000));
  EXPECT_EQ(std::pair(last.contextSamples, last.startSample), LayoutSpan(0, 262400));
  EXPECT_EQ(last.recordFromFrame, 322);
  EXPECT_EQ(last.startFrame, 0);
  EXPECT_TRUE(last.isLastChunk);

  // Only 67840 samples remain before the limit, so the lead grows to exactly 133 frames. The
  // window then ends at 480000, below the total of 500000, which leaves the last-chunk flag unset.
  const ChunkWindow trimmed = window(412160, 2, 480000, true);
  EXPECT_EQ(trimmed.lead, 170240);
  EXPECT_EQ(std::pair(trimmed.readStart, trimmed.readEnd), LayoutSpan(241920, 480000));
  EXPECT_FALSE(trimmed.isLastChunk);

  // With tail handling off there is no lead: the chunk keeps its context and is simply cut at the
  // total.
  const ChunkWindow untrimmed = processor.chunkWindow(412160, 2, false, processor.chunkGeometry(true, AsrModelVersion::v2),
                                                      500000, false);
  EXPECT_EQ(std::pair(untrimmed.readStart, untrimmed.readEnd), LayoutSpan(410880, 500000));
  EXPECT_EQ(std::pair(untrimmed.contextSamples, untrimmed.startSample),
            LayoutSpan(1280, 412160));
  EXPECT_TRUE(untrimmed.isLastChunk);

  // A warm-up chunk without mel context decodes its lead and records from its start.
  const ChunkProcessor warming = layoutProcessor(std::vector<float>(700000, 0.1f), 2.0, 7);
  // The chunk ends at 437760, well inside the audio, so the lead is just the prefix of 8960 and
  // reading starts at 207360 - 8960 = 198400.
  const ChunkWindow warm =
      warming.chunkWindow(207360, 1, true, warming.chunkGeometry(false, AsrModelVersion::v3), 700000, true);
  EXPECT_EQ(std::pair(warm.readStart, warm.startSample), LayoutSpan(198400, 198400));
  EXPECT_EQ(warm.recordFromFrame, 162);
  EXPECT_EQ(warm.startFrame, 0);
  EXPECT_EQ(warm.contextSamples, 0);
  // A last chunk wholly in trailing silence is not decoded.
  EXPECT_TRUE(window(412160, 2, 400000, true).empty);
}

}  // namespace
}  // namespace sondrel
