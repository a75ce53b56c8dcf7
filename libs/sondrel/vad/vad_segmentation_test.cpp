#include "libs/sondrel/vad/vad_segmentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "libs/sondrel/vad/vad_manager.h"

namespace sondrel {
namespace {

using Ranges = VadSampleRanges;

constexpr std::int64_t kChunk = VadManager::chunkSize;
constexpr float kDefaultThreshold = 0.85f;

// `count` chunks of `value`.
std::vector<float> chunksOf(std::size_t count, float value) { return std::vector<float>(count, value); }

std::vector<float> probabilitiesJoined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Ranges rangesOf(const std::vector<float>& probabilities,
                const VadSegmentationConfig& config = VadSegmentationConfig{}) {
  return vadSpeechRanges(probabilities, static_cast<std::int64_t>(probabilities.size()) * kChunk, config,
                         kDefaultThreshold);
}

TEST(VadSegmentation, ThresholdsAndSampleCounts) {
  const VadThresholds explicitLower = vadThresholds(VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, 0.4f), 0.85f);
  EXPECT_FLOAT_EQ(explicitLower.speech, 0.55f);
  EXPECT_FLOAT_EQ(explicitLower.lower, 0.4f);
  const VadThresholds raised = vadThresholds(VadSegmentationConfig{}, 0.1f);
  EXPECT_FLOAT_EQ(raised.speech, 0.1f);
  EXPECT_FLOAT_EQ(raised.lower, 0.01f);
  EXPECT_FLOAT_EQ(vadThresholds(VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, 0.95f), 0.5f).speech, 1.0f);

  EXPECT_EQ(saturatingSampleCount(0.15, 16000), 2400);
  EXPECT_EQ(saturatingSampleCount(std::numeric_limits<double>::quiet_NaN(), 16000), 0);
  EXPECT_EQ(saturatingSampleCount(std::numeric_limits<double>::infinity(), 16000),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturatingSampleCount(-1e300, 16000), std::numeric_limits<std::int64_t>::min());
  const VadSegment segment{0.5, 1.25};
  EXPECT_EQ(segment.startSample(16000), 8000);
  EXPECT_EQ(segment.sampleCount(16000), 12000);
  EXPECT_DOUBLE_EQ(segment.duration(), 0.75);
}

TEST(VadSegmentation, SpeechStartsEndsAndIsPadded) {
  // One chunk of speech between quiet ones: 4,096 samples, 1,600 of padding each side.
  EXPECT_EQ(rangesOf(probabilitiesJoined({{0.1f}, {0.9f}, chunksOf(4, 0.1f)})), (Ranges{{4096 - 1600, 8192 + 1600}}));
  // The fourth low chunk (12,288 ≥ 12,000 samples after the first) ends the
  // speech at the first one; after three, high chunks carry it on.
  EXPECT_EQ(rangesOf(probabilitiesJoined({chunksOf(3, 0.9f), chunksOf(4, 0.1f), chunksOf(3, 0.9f)})),
            (Ranges{{0, 3 * kChunk + 1600}, {7 * kChunk - 1600, 10 * kChunk}}));
  EXPECT_EQ(rangesOf(probabilitiesJoined({chunksOf(3, 0.9f), chunksOf(3, 0.1f), chunksOf(3, 0.9f)})), (Ranges{{0, 9 * kChunk}}));
  // Between the thresholds a chunk neither ends nor restarts the pause.
  EXPECT_EQ(rangesOf(probabilitiesJoined({chunksOf(3, 0.9f), {0.1f, 0.1f, 0.8f, 0.1f, 0.1f}, chunksOf(3, 0.9f)})),
            (Ranges{{0, 3 * kChunk + 1600}, {8 * kChunk - 1600, 11 * kChunk}}));
  // Too short to keep.
  EXPECT_TRUE(rangesOf(probabilitiesJoined({{0.9f}, chunksOf(4, 0.1f)}), VadSegmentationConfig(0.3)).empty());
  EXPECT_TRUE(vadSpeechRanges({}, 4096, VadSegmentationConfig{}, kDefaultThreshold).empty());
  EXPECT_TRUE(vadSpeechRanges(chunksOf(2, 0.9f), 0, VadSegmentationConfig{}, kDefaultThreshold).empty());
  // Speech to the end stops at the audio's real length.
  EXPECT_EQ(vadSpeechRanges(chunksOf(3, 0.9f), 10000, VadSegmentationConfig{}, kDefaultThreshold),
            (Ranges{{0, 10000}}));
  // A lower threshold of 0.01 from a default of 0.1: 0.05 keeps the speech going.
  EXPECT_EQ(vadSpeechRanges(probabilitiesJoined({chunksOf(2, 0.2f), chunksOf(4, 0.05f), chunksOf(4, 0.005f)}), 10 * kChunk,
                            VadSegmentationConfig{}, 0.1f),
            (Ranges{{0, 6 * kChunk + 1600}}));
  // An explicit lower threshold 0.4 with offset 0.15: speech from 0.55.
  EXPECT_EQ(vadSpeechRanges(probabilitiesJoined({{0.5f}, chunksOf(2, 0.6f), chunksOf(4, 0.45f), chunksOf(4, 0.3f)}), 11 * kChunk,
                            VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, 0.4f), 0.85f),
            (Ranges{{kChunk - 1600, 7 * kChunk + 1600}}));
}

TEST(VadSegmentation, PaddingMeetsInTheMiddleOfShortGaps) {
  EXPECT_EQ(padVadSpeechRanges({{10000, 20000}, {22000, 30000}}, 1600, 40000), (Ranges{{8400, 21000}, {21000, 31600}}));
  EXPECT_EQ(padVadSpeechRanges({{1000, 20000}, {30000, 39000}}, 1600, 40000), (Ranges{{0, 21600}, {28400, 40000}}));
  // A gap of 3,199 < 3,200: each side takes 1,599.
  EXPECT_EQ(padVadSpeechRanges({{5000, 6000}, {9199, 10000}}, 1600, 20000), (Ranges{{3400, 7599}, {7600, 11600}}));
  EXPECT_TRUE(padVadSpeechRanges({{5000, 5000}}, 0, 20000).empty());
}

// 60 chunks of speech with pauses: at chunks 10-11 (0.5), 20 (0.2), 30
// (0.25) and 40-41 (0.6). Without a change the forced split comes at chunk 53.
std::vector<float> speechWithPauses(float first, float second, float third, float fourth) {
  std::vector<float> p = chunksOf(60, 0.9f);
  p[10] = p[11] = first;
  p[20] = second;
  p[30] = third;
  p[40] = p[41] = fourth;
  return p;
}

TEST(VadSegmentation, OverLongSpeechIsSplitAtItsBestPause) {
  const std::int64_t total = 60 * kChunk;
  // No pause at all: a hard cut at chunk 53 (217,088 > 216,704 samples; at
  // chunk 52, 212,992 do not split), which starts nothing itself.
  EXPECT_EQ(rangesOf(chunksOf(60, 0.9f)), (Ranges{{0, 53 * kChunk + 1600}, {54 * kChunk - 1600, total}}));
  // The longest pause at or below 0.3, the earliest of two equal ones (20 before 30).
  EXPECT_EQ(rangesOf(speechWithPauses(0.5f, 0.2f, 0.25f, 0.6f)),
            (Ranges{{0, 20 * kChunk + 1600}, {21 * kChunk - 1600, total}}));
  // No pause quiet enough: the longest of all, the earliest on ties (10-11, not 40-41).
  EXPECT_EQ(rangesOf(speechWithPauses(0.5f, 0.4f, 0.45f, 0.6f)),
            (Ranges{{0, 10 * kChunk + 1600}, {12 * kChunk - 1600, total}}));
  // ... and without useMaxPossibleSilenceAtMaxSpeech the most recent pause.
  const VadSegmentationConfig recent(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false);
  EXPECT_EQ(rangesOf(speechWithPauses(0.5f, 0.4f, 0.45f, 0.6f), recent),
            (Ranges{{0, 40 * kChunk + 1600}, {42 * kChunk - 1600, total}}));
  // Unlimited speech is never split.
  EXPECT_EQ(rangesOf(chunksOf(60, 0.9f), VadSegmentationConfig(0.15, 0.75, std::numeric_limits<double>::infinity())),
            (Ranges{{0, total}}));
}

TEST(VadSegmentation, SeededRandomSegmentsAreOrderedDisjointInsideAndShortEnough) {
  const std::uint32_t seed = std::random_device{}();
  std::cout << "VadSegmentation seed: " << seed << "\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> probability(0.0f, 1.0f);
  std::uniform_real_distribution<double> seconds(0.0, 1.5);
  for (int run = 0; run < 200; ++run) {
    std::vector<float> p(std::uniform_int_distribution<std::size_t>(1, 120)(random));
    // Runs of similar values, so that speech and pauses of every length occur.
    float level = probability(random);
    for (float& value : p) {
      if (probability(random) < 0.3f) level = probability(random);
      value = level;
    }
    const std::int64_t total = static_cast<std::int64_t>(p.size()) * kChunk -
                               std::uniform_int_distribution<std::int64_t>(0, kChunk - 1)(random);
    const VadSegmentationConfig config(seconds(random) * 0.3, seconds(random), 0.2 + seconds(random) * 6,
                                       seconds(random) * 0.2, probability(random), std::nullopt,
                                       probability(random) * 0.5f, seconds(random) * 0.2, probability(random) < 0.5f);
    const Ranges ranges = vadSpeechRanges(p, total, config, probability(random));
    const std::int64_t longest = saturatingSampleCount(config.maxSpeechDuration, 16000);
    const bool bounded = longest > kChunk + 2 * saturatingSampleCount(config.speechPadding, 16000);
    std::int64_t previousEnd = 0;
    for (const auto& [start, end] : ranges) {
      ASSERT_LE(previousEnd, start) << "run " << run;
      ASSERT_LT(start, end) << "run " << run;
      ASSERT_LE(end, total) << "run " << run;
      if (bounded) {
        ASSERT_LE(end - start, longest) << "run " << run;
      }
      previousEnd = end;
    }
  }
}

}  // namespace
}  // namespace sondrel
