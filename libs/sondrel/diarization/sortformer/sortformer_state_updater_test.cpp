/*
 * Checks the state updater by feeding it hand-made states and comparing what comes back and what
 * is left in the state. Embedding rows carry a number in their first value, so a test can tell
 * which frame landed where after rows move from chunk to FIFO to cache. The cache compression is
 * checked twice: against a brute-force ranking written here and against stored reference arrays.
 * With the default preset a chunk of 14 rows and contexts 1 and 7 has a core of 6 rows, and a FIFO
 * that overflows gives up 31 rows.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_state_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "core/file_io.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"

namespace sondrel {
namespace {

constexpr std::int64_t kUpdaterTestDims = SortformerConfig::preEncoderDims;
constexpr std::int64_t kUpdaterTestSpeakers = SortformerConfig::numSpeakers;

// Rows whose first value names the row, the rest `fill`.
std::vector<float> updaterTestRows(std::int64_t rows, float first, float fill = 0.0f) {
  std::vector<float> out(static_cast<std::size_t>(rows * kUpdaterTestDims), fill);
  for (std::int64_t r = 0; r < rows; ++r) out[static_cast<std::size_t>(r * kUpdaterTestDims)] = first + static_cast<float>(r);
  return out;
}

std::vector<float> updaterTestPreds(std::int64_t rows, float value) {
  std::vector<float> out(static_cast<std::size_t>(rows * kUpdaterTestSpeakers));
  // Each value differs from its neighbours by 1e-4, so a slice taken at the wrong offset fails an
  // equality check.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = value + static_cast<float>(i) * 1e-4f;
  return out;
}

// Leaves out `fifoPreds`, the one field a refused update may still replace; callers check it on
// their own.
void expectSameState(const SortformerStreamingState& a, const SortformerStreamingState& b) {
  EXPECT_EQ(a.spkcache, b.spkcache);
  EXPECT_EQ(a.spkcacheLength, b.spkcacheLength);
  EXPECT_EQ(a.spkcachePreds, b.spkcachePreds);
  EXPECT_EQ(a.fifo, b.fifo);
  EXPECT_EQ(a.fifoLength, b.fifoLength);
  EXPECT_EQ(a.meanSilenceEmbedding, b.meanSilenceEmbedding);
  EXPECT_EQ(a.silenceFrameCount, b.silenceFrameCount);
}

TEST(SortformerStateUpdater, FirstChunkAndThePopIntoTheCache) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  const std::vector<float> preds = updaterTestPreds(13, 0.6f);
  const StreamingUpdateResult first = updater.streamingUpdate(state, updaterTestRows(13, 0.0f), preds, 0, 7);
  // The core is 13 - 0 - 7 = 6 frames, so 6 * 4 = 24 values are final and the other 28 tentative.
  EXPECT_EQ(first.confirmed, std::vector<float>(preds.begin(), preds.begin() + 24));
  EXPECT_EQ(first.tentative, std::vector<float>(preds.begin() + 24, preds.end()));
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.spkcacheLength, 0);
  // The start of the sixth and last core row, which `updaterTestRows` numbered 5.
  EXPECT_EQ(state.fifo[6 * kUpdaterTestDims - kUpdaterTestDims], 5.0f);
  ASSERT_TRUE(state.fifoPreds);
  EXPECT_EQ(state.fifoPreds->size(), 24u);

  // F = 36 before a chunk of 6 core rows: 42 > 40 pops max(2, 31) = 31 frames.
  state.fifo = updaterTestRows(36, 100.0f);
  state.fifoLength = 36;
  state.fifoPreds = std::vector<float>(36 * 4, 0.0f);
  // One row per FIFO frame and chunk row; the cache is still empty and takes none.
  const std::vector<float> morePreds = updaterTestPreds(36 + 14, 0.7f);
  (void)updater.streamingUpdate(state, updaterTestRows(14, 500.0f), morePreds, 1, 7);
  // 36 + 6 - 31 = 11 frames stay: the old rows 131 to 135, then the core rows 501 to 506. Row 500
  // is left context and is not appended.
  EXPECT_EQ(state.fifoLength, 11);
  EXPECT_EQ(state.spkcacheLength, 31);
  EXPECT_EQ(state.spkcache[0], 100.0f);
  EXPECT_EQ(state.spkcache[30 * kUpdaterTestDims], 130.0f);
  EXPECT_EQ(state.fifo[0], 131.0f);
  EXPECT_EQ(state.fifo[10 * kUpdaterTestDims], 506.0f);  // the core's last row
  EXPECT_FALSE(state.spkcachePreds);  // the cache has not overflowed
  // The popped frames' four probabilities add up to about 2.8 or more, far from silence.
  EXPECT_EQ(state.silenceFrameCount, 0);
}

TEST(SortformerStateUpdater, SilenceIsBelowTheThresholdOnly) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const SortformerStateUpdater updater(config);
  // A frame is silent when its speaker probabilities sum to strictly less than 0.2, so a sum of
  // exactly 0.2f must not count.
  for (const auto& [sum, counted] : {std::pair{0.19f, true}, std::pair{0.2f, false}}) {
    SCOPED_TRACE(sum);
    SortformerStreamingState state(config);
    // 40 rows plus a core of 6 overflow the FIFO, so its first row is popped; silence is counted
    // on popped frames. The fill of 2 is what the mean must pick up.
    state.fifo = updaterTestRows(40, 0.0f, 2.0f);
    state.fifoLength = 40;
    // The re-estimate of the FIFO frames: the first with the chosen sum, the rest loud.
    std::vector<float> preds(static_cast<std::size_t>((40 + 13) * 4), 0.9f);
    preds[0] = sum;
    preds[1] = preds[2] = preds[3] = 0.0f;
    (void)updater.streamingUpdate(state, updaterTestRows(13, 0.0f), preds, 0, 7);
    EXPECT_EQ(state.silenceFrameCount, counted ? 1 : 0);
    // Looks at the second value because the first one holds the row number. With one silent frame
    // the mean is that frame's own value.
    EXPECT_EQ(state.meanSilenceEmbedding[1], counted ? 2.0f : 0.0f);
  }
}

TEST(SortformerStateUpdater, RefusesShortOrInvalidInputChangingOnlyTheFifoEstimate) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  SortformerStreamingState base(config);
  base.fifo = updaterTestRows(10, 0.0f);
  base.fifoLength = 10;
  base.fifoPreds = std::vector<float>(40, 0.3f);
  SortformerConfig badThreshold = config;
  badThreshold.predScoreThreshold = 1.0f;
  SortformerConfig nanThreshold = config;
  nanThreshold.predScoreThreshold = std::numeric_limits<float>::quiet_NaN();
  SortformerConfig badSilence = config;
  badSilence.spkcacheSilFramesPerSpk = -1;
  // A full cache of 30000 rows that takes in 31 more must be compressed. Ranking 4 speakers over
  // that many frames needs flat indexes beyond 120000, which run into `maxIndex`, the marker for
  // an unused slot.
  SortformerConfig hugeCache = config;
  hugeCache.spkcacheLen = 30000;
  SortformerStreamingState full = base;
  full.spkcache = updaterTestRows(30000, 0.0f);
  full.spkcacheLength = 30000;
  full.fifo = updaterTestRows(40, 0.0f);
  full.fifoLength = 40;
  full.fifoPreds = std::vector<float>(160, 0.3f);
  struct RefusalCase {
    const char* name;
    SortformerConfig config;
    SortformerStreamingState state;
    std::int64_t chunkRows, predRows;
    SortformerError::Case error;
    std::string text;
    bool fifoEstimateReplaced;
  };
  // With 10 FIFO rows and no cache, the FIFO needs 10 * 4 = 40 values, the core ends at (10 + 1 +
  // 6) * 4 = 68, and the right context at (10 + 14) * 4 = 96. Each short case stops just below one
  // of these limits, and the last flag says whether the FIFO estimate had been replaced by then.
  // The negative core has 7 rows for contexts of 1 + 7, so 8 * 512 = 4096 values are asked of
  // 3584.
  const RefusalCase cases[] = {
      {"fifo", config, base, 14, 10 - 0, SortformerError::Case::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for FIFO in streaming update: 40 > 39", false},
      {"chunk", config, base, 14, 10 + 6, SortformerError::Case::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for chunk in streaming update: 68 > 64", true},
      {"tentative", config, base, 14, 10 + 14, SortformerError::Case::insufficientPredsLength,
       "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 96 > 95", true},
      {"negative core", config, base, 7, 24, SortformerError::Case::insufficientChunkLength,
       "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 3584", false},
      {"threshold 1", badThreshold, base, 14, 24, SortformerError::Case::configurationError, "predScoreThreshold", false},
      {"threshold NaN", nanThreshold, base, 14, 24, SortformerError::Case::configurationError, "predScoreThreshold",
       false},
      {"negative silence", badSilence, base, 14, 24, SortformerError::Case::configurationError,
       "spkcacheSilFramesPerSpk", false},
      {"index overflow", hugeCache, full, 14, 30000 + 40 + 14, SortformerError::Case::configurationError, "maxIndex",
       false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SortformerStateUpdater updater(c.config);
    SortformerStreamingState state = c.state;
    std::vector<float> preds = updaterTestPreds(c.predRows, 0.1f);
    // One value short of the row count, where the row count is the point.
    if (std::string(c.name) == "fifo" || std::string(c.name) == "tentative") preds.pop_back();
    try {
      (void)updater.streamingUpdate(state, updaterTestRows(c.chunkRows, 0.0f), preds, 1, 7);
      ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
      EXPECT_EQ(error.errorCase(), c.error);
      // A substring match, so the configuration cases need only name the offending field.
      EXPECT_NE(error.message().find(c.text), std::string::npos) << error.message();
    }
    expectSameState(state, c.state);
    if (c.fifoEstimateReplaced) {
      ASSERT_TRUE(state.fifoPreds);
      // The new estimate is the front of `preds`, since no cache rows come before the FIFO's.
      EXPECT_EQ(*state.fifoPreds, std::vector<float>(preds.begin(), preds.begin() + 40));
    } else {
      EXPECT_EQ(state.fifoPreds, c.state.fifoPreds);
    }
  }
}

// 170 cached rows plus 31 popped ones make 201, above the 188 the cache may hold, so compression
// runs. No probability exceeds 0.5, so no frame has a score to be chosen by and each slot falls
// back to the silence embedding.
TEST(SortformerStateUpdater, AnAllSilentCacheBecomesTheSilenceEmbedding) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  state.spkcache = updaterTestRows(170, 0.0f, 1.0f);
  state.spkcacheLength = 170;
  state.fifo = updaterTestRows(40, 1000.0f, 3.0f);
  state.fifoLength = 40;
  // A NaN probability scores as minus infinity: never chosen either.
  std::vector<float> preds((170 + 40 + 14) * 4, 0.0f);
  preds[0] = std::numeric_limits<float>::quiet_NaN();
  (void)updater.streamingUpdate(state, updaterTestRows(14, 2000.0f, 5.0f), preds, 1, 7);
  EXPECT_EQ(state.spkcacheLength, 188);
  ASSERT_TRUE(state.spkcachePreds);
  EXPECT_EQ(state.spkcachePreds->size(), 188u * 4u);
  // Only the popped FIFO rows feed the silence profile. The 170 cached rows, filled with 1, would
  // otherwise pull the mean below 3.
  EXPECT_EQ(state.silenceFrameCount, 31);
  const std::vector<float> silence = state.meanSilenceEmbedding;
  EXPECT_EQ(silence[1], 3.0f);
  for (std::int64_t row = 0; row < 188; ++row) {
    ASSERT_TRUE(std::equal(silence.begin(), silence.end(), state.spkcache.begin() + row * kUpdaterTestDims)) << row;
  }
  EXPECT_TRUE(std::all_of(state.spkcachePreds->begin(), state.spkcachePreds->end(), [](float p) { return p == 0.0f; }));
}

// The compression recomputed by brute force: every ranking is one full sort.
std::vector<std::int64_t> compressionOracle(const SortformerConfig& config, const std::vector<float>& p,
                                            std::int64_t T) {
  const std::int64_t N = 4;
  const std::int64_t K = config.spkcacheLen;
  const std::int64_t sil = config.spkcacheSilFramesPerSpk;
  const float theta = config.predScoreThreshold;
  // The integer division comes first: each speaker's share of the cache, less its reserved silence
  // slots. The three quotas below are fractions of it, cut to whole frames.
  const float q = static_cast<float>(K / N - sil);
  const auto strong = static_cast<std::int64_t>(config.strongBoostRate * q);
  const auto weak = static_cast<std::int64_t>(config.weakBoostRate * q);
  const auto minPos = static_cast<std::int64_t>(config.minPosScoresRate * q);
  const float minusInf = -std::numeric_limits<float>::infinity();
  std::vector<float> score(static_cast<std::size_t>(T * N));
  for (std::int64_t f = 0; f < T; ++f) {
    float rest = 0;
    // The log chance that nobody speaks in the frame, with each probability clamped so that no
    // logarithm is taken of zero.
    for (std::int64_t s = 0; s < N; ++s) rest += std::log(std::max(1.0f - std::min(p[f * N + s], 1.0f - theta), theta));
    for (std::int64_t s = 0; s < N; ++s) {
      const float v = p[f * N + s];
      // Log-odds of this speaker plus `rest` leaves log p for the speaker and log(1 - p) for the
      // others, so a frame scores best when one speaker talks alone. A lone speaker at 1 with the
      // others at 0 scores 0 + 0.693; a second speaker at 1 adds log(theta), which is negative.
      score[f * N + s] = std::log(std::max(v, theta)) - std::log(std::max(1.0f - std::min(v, 1.0f - theta), theta)) +
                         rest + 0.6931472f;
    }
  }
  for (std::int64_t s = 0; s < N; ++s) {
    std::int64_t positives = 0;
    // Counted over all frames before any score is dropped, since the next loop's decision depends
    // on the total.
    for (std::int64_t f = 0; f < T; ++f) positives += p[f * N + s] > 0.5f && score[f * N + s] > 0.0f;
    for (std::int64_t f = 0; f < T; ++f) {
      float& x = score[f * N + s];
      // A frame where the speaker is not above 0.5 is always dropped. A score of zero or less is
      // dropped only if the speaker has `minPos` positive ones, so a speaker with few clear frames
      // keeps the poorer ones.
      if (p[f * N + s] <= 0.5f || (x <= 0.0f && positives >= minPos)) x = minusInf;
    }
  }
  // Frames past the cache size are the newly popped ones; they get the recency bonus. Dropped
  // scores stay at minus infinity whatever is added.
  for (std::int64_t f = K; f < T; ++f) {
    for (std::int64_t s = 0; s < N; ++s) score[f * N + s] += config.scoresBoostLatest;
  }
  // Strong goes first, 2 ln 2, then weak, ln 2. The weak ranking sees the strong bonus, so a frame
  // may earn both, about 2.08 in total.
  for (const auto& [count, bonus] : {std::pair{strong, 1.3862944f}, std::pair{weak, 0.6931472f}}) {
    for (std::int64_t s = 0; s < N; ++s) {
      std::vector<std::int64_t> frames;
      for (std::int64_t f = 0; f < T; ++f) {
        if (score[f * N + s] != minusInf) frames.push_back(f);
      }
      // A stable sort over ascending frames gives a tie to the earlier frame; tied scores are what
      // the random test produces on purpose.
      std::stable_sort(frames.begin(), frames.end(),
                       [&](std::int64_t a, std::int64_t b) { return score[a * N + s] > score[b * N + s]; });
      for (std::size_t i = 0; i < frames.size() && static_cast<std::int64_t>(i) < count; ++i) {
        score[frames[i] * N + s] += bonus;
      }
    }
  }
  // Each speaker gets `sil` made-up frames after its T real ones, and a flat index is speaker * Tp
  // + frame.
  const std::int64_t Tp = T + sil;
  std::vector<std::int64_t> flat(static_cast<std::size_t>(N * Tp));
  std::iota(flat.begin(), flat.end(), 0);
  const auto flatScore = [&](std::int64_t i) {
    // The made-up frames score plus infinity, so they win their slots ahead of any real frame.
    return i % Tp >= T ? std::numeric_limits<float>::infinity() : score[(i % Tp) * N + i / Tp];
  };
  std::stable_sort(flat.begin(), flat.end(), [&](std::int64_t a, std::int64_t b) { return flatScore(a) > flatScore(b); });
  std::vector<std::int64_t> slots(static_cast<std::size_t>(K), SortformerConfig::maxIndex);
  for (std::int64_t i = 0; i < std::min(N * Tp, K); ++i) {
    // A winner that was dropped earlier is no winner: its slot keeps `maxIndex` and later becomes
    // silence.
    if (flatScore(flat[i]) != minusInf) slots[i] = flat[i];
  }
  // Back from rank order to flat order: speaker by speaker, frames in time order, each speaker's
  // silence after its frames, unused slots last. A frame chosen for two speakers appears twice.
  std::sort(slots.begin(), slots.end());
  std::vector<std::int64_t> frames;
  // The marker has to be tested before the remainder, because `maxIndex % Tp` could look like a
  // real frame.
  for (std::int64_t slot : slots) frames.push_back(slot == SortformerConfig::maxIndex || slot % Tp >= T ? -1 : slot % Tp);
  return frames;
}

TEST(SortformerStateUpdater, CompressionMatchesABruteForceRankingOnTiedScores) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const SortformerStateUpdater updater(config);
  // A new seed per run; it is printed and traced so a failing run can be repeated with it.
  const unsigned seed = std::random_device{}();
  std::printf("compression property seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  // Nine exact steps of 1/8 over 876 values make many equal scores, which puts the tie order to
  // the test.
  std::uniform_int_distribution<int> level(0, 8);
  for (int round = 0; round < 20; ++round) {
    SortformerStreamingState state(config);
    state.spkcache = updaterTestRows(188, 0.0f);
    state.spkcacheLength = 188;
    std::vector<float> cachePreds(188 * 4);
    for (float& v : cachePreds) v = static_cast<float>(level(random)) / 8.0f;
    // Once the cache has stored probabilities they are the ones compressed. The first 188 rows of
    // `preds` are different random values, so using them by mistake would show.
    state.spkcachePreds = cachePreds;
    // Numbering goes on from the cache's 0 to 187, so a row's first value equals its frame index
    // in the oracle.
    state.fifo = updaterTestRows(40, 188.0f);
    state.fifoLength = 40;
    // Keeps a silence row apart from cache row 0, which is all zeros.
    state.meanSilenceEmbedding[0] = -1.0f;
    std::vector<float> preds(static_cast<std::size_t>((188 + 40 + 14) * 4));
    for (float& v : preds) v = static_cast<float>(level(random)) / 8.0f;
    (void)updater.streamingUpdate(state, updaterTestRows(14, 500.0f), preds, 1, 7);
    // The 219 rows the compression saw: the stored cache, then the 31 popped FIFO rows.
    std::vector<float> seen = cachePreds;
    seen.insert(seen.end(), preds.begin() + 188 * 4, preds.begin() + (188 + 31) * 4);
    const std::vector<std::int64_t> expected = compressionOracle(config, seen, 219);
    ASSERT_EQ(state.spkcacheLength, 188);
    for (std::int64_t j = 0; j < 188; ++j) {
      const std::int64_t frame = expected[static_cast<std::size_t>(j)];
      const auto row = state.spkcache.begin() + j * kUpdaterTestDims;
      const auto rowPreds = state.spkcachePreds->begin() + j * 4;
      if (frame < 0) {
        // A disabled slot: the silence profile with no speaker.
        ASSERT_TRUE(std::equal(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), row))
            << "round " << round << " slot " << j;
        ASSERT_TRUE(std::all_of(rowPreds, rowPreds + 4, [](float v) { return v == 0.0f; }));
      } else {
        ASSERT_EQ(*row, static_cast<float>(frame)) << "round " << round << " slot " << j;
        // A kept frame takes its probabilities with it, from the same row of the input.
        ASSERT_TRUE(std::equal(rowPreds, rowPreds + 4, seen.begin() + frame * 4));
      }
    }
  }
}

template <class T>
std::vector<T> compressionFixture(const char* name) {
  const std::string bytes = korvello::readFileContents((std::filesystem::path(KORVELLO_SORTFORMER_COMPRESSION) / name).string());
  // Whole values only, read in the machine's own byte order; the caller checks the count.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

TEST(SortformerStateUpdater, CompressionMatchesTheNumpyReference) {
  const std::vector<float> probabilities = compressionFixture<float>("probabilities.f32");
  const std::vector<float> scores = compressionFixture<float>("scores.f32");
  const std::vector<std::int64_t> gather = compressionFixture<std::int64_t>("gather.i64");
  ASSERT_EQ(probabilities.size(), 219u * 4u);
  ASSERT_EQ(gather.size(), 188u);
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const std::vector<float> mine = SortformerStateUpdater::compressionScores(config, probabilities, 219);
  ASSERT_EQ(mine.size(), scores.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    // Infinite scores are compared exactly, because the difference of two equal infinities is NaN
    // and would fail a tolerance check.
    if (std::isinf(scores[i])) {
      ASSERT_EQ(mine[i], scores[i]) << i;
    } else {
      ASSERT_NEAR(mine[i], scores[i], 1e-5) << i;
    }
  }
  // The same cache through an update: 188 stored rows, and 31 that the FIFO pops.
  SortformerStreamingState state(config);
  state.spkcache = updaterTestRows(188, 0.0f);
  state.spkcacheLength = 188;
  state.spkcachePreds = std::vector<float>(probabilities.begin(), probabilities.begin() + 188 * 4);
  state.fifo = updaterTestRows(40, 188.0f);
  state.fifoLength = 40;
  // A slot without a frame shows up as -1 in the first value, so it matches a -1 in `gather`. This
  // holds only as long as no popped frame is silent and shifts the mean.
  state.meanSilenceEmbedding.assign(512, -1.0f);
  // The popped rows are the fixture's last 31, none of them silent.
  std::vector<float> preds((188 + 40 + 14) * 4, 0.9f);
  // Lands on the FIFO's first 31 rows, just those an overflow pops. The 0.9 left in the cache's
  // part is not used, as the state already has cache probabilities.
  std::copy(probabilities.begin() + 188 * 4, probabilities.end(), preds.begin() + 188 * 4);
  (void)SortformerStateUpdater(config).streamingUpdate(state, updaterTestRows(14, 500.0f), preds, 1, 7);
  for (std::size_t j = 0; j < 188; ++j) {
    ASSERT_EQ(state.spkcache[j * kUpdaterTestDims], static_cast<float>(gather[j])) << j;
  }
}

TEST(SortformerStateUpdater, Sigmoid) {
  EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
  EXPECT_TRUE(SortformerStateUpdater::applySigmoid({}).empty());
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "SortformerStateUpdater", answers) {
  const SortformerStateUpdater updater(SortformerConfig::defaultPreset());
  answers.text("logger.subsystem", updater.logger.subsystem());
  answers.text("logger.category", updater.logger.category());
}

}  // namespace
}  // namespace sondrel
