/*
 * Checks the reconstruction on small hand-made activity grids whose results can be worked out on
 * paper. Most grids come from stacked, which lays chunks over the same one-second frames so that a
 * chunk's frame number is also the time in seconds, and looseConfig relaxes the length and gap
 * limits so that raw frame labels show through as segments. Tests then tighten single settings to
 * bring in re-embedding, filtering or the removal of overlaps. The static helpers are also called
 * directly for edge cases that are awkward to reach through reconstruct.
 */
#include "libs/sondrel/diarization/offline/offline_reconstruction.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/testing/capturing_log_sink.h"

namespace sondrel {
namespace {

using Frames = std::vector<std::vector<float>>;

// Zeroes the embedding length limit and the merge gap and turns overlap removal off; other
// settings keep their defaults. A test that needs one of these limits sets it on the returned
// copy.
OfflineDiarizerConfig looseConfig() {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  config.postProcessing.minGapDurationSeconds = 0;
  config.postProcessing.exclusiveSegments = false;
  return config;
}

// Chunks all starting at 0 with one-second frames, so every chunk covers the same grid.
SegmentationOutput stacked(const std::vector<Frames>& chunks) {
  SegmentationOutput out;
  out.speakerWeights.assign(chunks.begin(), chunks.end());
  out.numChunks = static_cast<std::int64_t>(chunks.size());
  // Taken from the first chunk, so there must be at least one, and the grid's length follows from
  // it.
  out.numFrames = static_cast<std::int64_t>(chunks.front().size());
  // Frames passed in carry three weights to match this, which also caps the speaker count at
  // three.
  out.numSpeakers = 3;
  out.chunkOffsets.assign(chunks.size(), 0.0);
  out.frameDuration = 1.0;
  return out;
}

std::vector<std::string> speakers(const std::vector<TimedSpeakerSegment>& segments) {
  std::vector<std::string> ids;
  for (const auto& s : segments) ids.push_back(s.speakerId);
  return ids;
}

// The third centroid lies between the first two, so cosine matches against it give a middling
// value rather than 0 or 1.
const std::vector<std::vector<double>> kThreeCentroids{{1, 0}, {0, 1}, {1, 1}};

TEST(OfflineReconstruction, SpeakerCountsRoundHalfToEven) {
  struct Case {
    Frames first, second;
    std::vector<std::string> expected;
  };
  // Each case is one grid frame seen by two chunks, so the count is the sum of six weights divided
  // by 2. In the last case the votes are 0, 2 and 2, which puts clusters 1 and 2 ahead of cluster
  // 0.
  const std::vector<Case> cases{
      {{{1, 1, 1}}, {{1, 1, 0}}, {"S1", "S2"}},  // 2.5 -> 2
      {{{1, 1, 0}}, {{1, 0, 0}}, {"S1", "S2"}},  // 1.5 -> 2
      {{{1, 0, 0}}, {{0, 0, 0}}, {}},            // 0.5 -> 0
      {{{0, 1, 1}}, {{0, 1, 1}}, {"S2", "S3"}},  // 2 of the largest sums
  };
  const OfflineReconstruction reconstruction{looseConfig()};
  for (const auto& c : cases) {
    const auto segments =
        reconstruction.reconstruct(stacked({c.first, c.second}), {{0, 1, 2}, {0, 1, 2}}, kThreeCentroids, {});
    EXPECT_EQ(speakers(segments), c.expected) << ::testing::PrintToString(c.first);
  }
  // One centroid caps the count at one however many speak.
  const auto single = reconstruction.reconstruct(stacked({{{1, 1, 1}}}), {{0, 0, 0}}, {{1, 0}}, {});
  EXPECT_EQ(speakers(single), std::vector<std::string>{"S1"});
}

TEST(OfflineReconstruction, OverlappingChunksAverageActivation) {
  // With the second chunk moved by one second, grid frame 1 gets weights 1 and 0.5, a mean of
  // 0.75, while frames 0 and 2 get a single 1.
  SegmentationOutput segmentation = stacked({{{1, 0, 0}, {1, 0, 0}}, {{0.5f, 0, 0}, {1, 0, 0}}});
  segmentation.chunkOffsets = {0.0, 1.0};
  // Frame 1 is covered by both chunks: A = 2, V = 2; frames 0 and 2 by one each.
  const OfflineReconstruction reconstruction{looseConfig()};
  const auto segments = reconstruction.reconstruct(segmentation, {{0, -2, -2}, {0, -2, -2}}, kThreeCentroids, {});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startTimeSeconds, 0.0f);
  EXPECT_EQ(segments[0].endTimeSeconds, 3.0f);  // frame 1: mean weight 0.75 still counts one speaker
  EXPECT_FLOAT_EQ(segments[0].qualityScore, (1.0f + 0.75f + 1.0f) / 3.0f);
  // The segment carries the centroid of its cluster, converted to float.
  EXPECT_EQ(segments[0].embedding, (std::vector<float>{1, 0}));
}

TEST(OfflineReconstruction, TieBreakAndZeroVoteReembedding) {
  korvello::testing::CapturingLogSink log;
  auto config = looseConfig();
  // Frames 0 and 1 count one speaker and frame 2 counts none, so the stretch without votes is [0,
  // 2) seconds.
  const auto segmentation = stacked({{{1, 0, 0}, {1, 0, 0}, {0, 0, 0}}});
  // No cluster votes: the tie-break gives cluster 0 with quality 0.
  const auto plain = OfflineReconstruction{config}.reconstruct(segmentation, {{-2, -2, -2}}, kThreeCentroids, {});
  ASSERT_EQ(speakers(plain), std::vector<std::string>{"S1"});
  EXPECT_EQ(plain[0].qualityScore, 0.0f);

  config.zeroVoteReembed.enabled = true;
  config.zeroVoteReembed.minDurationSeconds = 2.0;
  std::vector<std::pair<double, double>> calls;
  const auto reassigned = OfflineReconstruction{config}.reconstruct(
      segmentation, {{-2, -2, -2}}, kThreeCentroids, [&](double start, double end) {
        calls.emplace_back(start, end);
        // Close to the second centroid but not of unit length, so the cosines must be normalised:
        // 0.1 / sqrt(4.01) = 0.050 and 2 / sqrt(4.01) = 0.999.
        return std::optional<std::vector<float>>{{0.1f, 2.0f}};
      });
  // One call for the whole run, not one per frame, and exactly 2.0 s meets the minimum of 2.0.
  EXPECT_EQ(calls, (std::vector<std::pair<double, double>>{{0.0, 2.0}}));
  EXPECT_EQ(speakers(reassigned), std::vector<std::string>{"S2"});
  EXPECT_TRUE(log.contains("Zero-vote re-embed [0.00s\u20132.00s]: assigned S2 (cosines [0.050, 0.999, 0.742])",
                           korvello::LogLevel::info));

  // A failed embedding leaves the labels alone, so cluster 0 from the tie-break remains.
  const auto failed = OfflineReconstruction{config}.reconstruct(segmentation, {{-2, -2, -2}}, kThreeCentroids,
                                                                [](double, double) { return std::nullopt; });
  EXPECT_EQ(speakers(failed), std::vector<std::string>{"S1"});
  EXPECT_TRUE(log.contains("Zero-vote re-embed [0.00s\u20132.00s]: embedding failed; keeping tie-break assignment",
                           korvello::LogLevel::error));

  config.zeroVoteReembed.minDurationSeconds = 2.5;  // the run is too short
  calls.clear();
  OfflineReconstruction{config}.reconstruct(segmentation, {{-2, -2, -2}}, kThreeCentroids, [&](double s, double e) {
    calls.emplace_back(s, e);
    return std::nullopt;
  });
  EXPECT_TRUE(calls.empty());

  // In turn: a non-finite embedding, a centroid of another length, and a zero centroid whose
  // cosine would be 0/0.
  EXPECT_FALSE(OfflineReconstruction::bestCosineMatch({1, NAN}, {{1, 0}}));
  EXPECT_FALSE(OfflineReconstruction::bestCosineMatch({1, 0}, {{1, 0, 0}}));
  EXPECT_FALSE(OfflineReconstruction::bestCosineMatch({1, 0}, {{0, 0}}));
  // Both centroids point the same way and score 1; only a strictly greater cosine would replace
  // the first.
  EXPECT_EQ(OfflineReconstruction::bestCosineMatch({1, 0}, {{1, 0}, {2, 0}})->first, 0);  // first of equals
}

TEST(OfflineReconstruction, SegmentsClosingTogetherComeOutInClusterOrder) {
  const OfflineReconstruction reconstruction{looseConfig()};
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto segments =
        reconstruction.reconstruct(stacked({{{1, 1, 0}, {1, 1, 0}}}), {{2, 0, -2}}, kThreeCentroids, {});
    EXPECT_EQ(speakers(segments), (std::vector<std::string>{"S1", "S3"}));
  }
}

TEST(OfflineReconstruction, MergeFilterAndExclusivity) {
  const TimedSpeakerSegment a("S1", {}, 0.0f, 1.0f, 1.0f);
  const TimedSpeakerSegment b("S1", {}, 1.5f, 2.5f, 0.5f);
  const TimedSpeakerSegment between("S2", {}, 1.25f, 1.75f, 0.5f);
  // Passed in reverse to show that merging sorts first. The gap from 1.0 to 1.5 equals the limit
  // of 0.5, and equality still merges.
  const auto merged = OfflineReconstruction::mergeSegments({b, a}, 0.5);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].startTimeSeconds, 0.0f);
  EXPECT_EQ(merged[0].endTimeSeconds, 2.5f);
  EXPECT_FLOAT_EQ(merged[0].qualityScore, 0.75f);
  EXPECT_EQ(OfflineReconstruction::mergeSegments({a, b}, 0.25).size(), 2u);
  // S2 starts at 1.25, between the two S1 segments, and keeps them apart even though their gap is
  // within the limit.
  EXPECT_EQ(OfflineReconstruction::mergeSegments({a, between, b}, 0.5).size(), 3u);
  EXPECT_TRUE(OfflineReconstruction::mergeSegments({}, 1).empty());

  auto config = looseConfig();
  config.embedding.minSegmentDurationSeconds = 0.5;
  config.postProcessing.exclusiveSegments = true;
  const OfflineReconstruction reconstruction{config};
  // The first segment is kept up to 2.0, so later ones can start no earlier than that.
  const auto kept = reconstruction.filterSegments({
      TimedSpeakerSegment("S1", {}, 0.0f, 2.0f, 1.0f),
      TimedSpeakerSegment("S2", {}, 0.5f, 1.5f, 1.0f),  // inside the first: dropped
      TimedSpeakerSegment("S3", {}, 1.0f, 3.0f, 0.8f),  // half overlaps: keeps [2, 3] at half quality
      TimedSpeakerSegment("S2", {}, 3.5f, 3.75f, 1.0f),  // too short: dropped before exclusivity
  });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].speakerId, "S3");
  EXPECT_EQ(kept[1].startTimeSeconds, 2.0f);
  EXPECT_FLOAT_EQ(kept[1].qualityScore, 0.4f);
}

// One frame of the second speaker between two turns of the first: too
// short for a segment, it is given apart as a brief stretch.
TEST(OfflineReconstruction, AStretchTooShortForASegmentIsGivenAsBrief) {
  // Above the one-second turn of S2 and below the three-second turns of S1.
  auto config = looseConfig();
  config.embedding.minSegmentDurationSeconds = 1.5;
  const Frames frames{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  std::vector<TimedSpeakerSegment> brief{TimedSpeakerSegment("S9", {}, 0.0f, 1.0f, 1.0f)};  // replaced
  const auto segments =
      OfflineReconstruction{config}.reconstruct(stacked({frames}), {{0, 1, -2}}, kThreeCentroids, {}, &brief);
  // S1 comes out twice: merging runs before the length filter, while S2 still stands between the
  // two turns, and nothing joins them after S2 is dropped.
  EXPECT_EQ(speakers(segments), (std::vector<std::string>{"S1", "S1"}));
  ASSERT_EQ(speakers(brief), std::vector<std::string>{"S2"});
  EXPECT_EQ(brief[0].startTimeSeconds, 3.0f);
  EXPECT_EQ(brief[0].endTimeSeconds, 4.0f);
  // Without the filter nothing is brief.
  OfflineReconstruction{looseConfig()}.reconstruct(stacked({frames}), {{0, 1, -2}}, kThreeCentroids, {}, &brief);
  EXPECT_TRUE(brief.empty());
}

// The end of one voice's turn, a pause, and the next voice, over five
// windows: the two earlier ones keep the voices apart, the three later ones
// carry both on one local speaker that their one embedding gives to the
// second voice. Three votes to two lent the first voice's end to the second;
// a stretch given its own cluster keeps it.
TEST(OfflineReconstruction, AStretchOfALocalSpeakerVotesForItsOwnCluster) {
  const Frames apart{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  const Frames carried{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  const auto segmentation = stacked({apart, apart, carried, carried, carried});
  // Chunks 0 and 1 give the two voices clusters 0 and 1; chunks 2 to 4 give cluster 1 to the
  // single local speaker that carries both.
  const std::vector<std::vector<std::int64_t>> clusters{{0, 1, -2}, {0, 1, -2}, {1, -2, -2}, {1, -2, -2}, {1, -2, -2}};
  const OfflineReconstruction reconstruction{looseConfig()};
  const auto voted = reconstruction.reconstruct(segmentation, clusters, kThreeCentroids, {});
  // In frames 0 to 2 cluster 1 has three votes and cluster 0 two. The silent frame 3 splits the
  // result into two S2 segments.
  EXPECT_EQ(speakers(voted), (std::vector<std::string>{"S2", "S2"}));

  std::vector<StretchCluster> stretches;
  // Moves frames 0 to 2 of local speaker 0 to cluster 0 in the three later chunks, so cluster 0
  // has all five votes there. Frame 3 onwards keeps the chunk-wide cluster.
  for (std::int64_t chunk : {2, 3, 4}) stretches.push_back({chunk, 0, 0, 3, 0});
  const auto kept = reconstruction.reconstruct(segmentation, clusters, kThreeCentroids, {}, nullptr, &stretches);
  ASSERT_EQ(speakers(kept), (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(kept[0].endTimeSeconds, 3.0f);
  EXPECT_EQ(kept[1].startTimeSeconds, 4.0f);
  // A stretch names frames of its own local speaker only.
  const std::vector<StretchCluster> other{{2, 1, 0, 3, 0}, {3, 1, 0, 3, 0}, {4, 1, 0, 3, 0}};
  EXPECT_EQ(speakers(reconstruction.reconstruct(segmentation, clusters, kThreeCentroids, {}, nullptr, &other)),
            (std::vector<std::string>{"S2", "S2"}));
}

TEST(OfflineReconstruction, UnusableInputsAndDatabase) {
  const OfflineReconstruction reconstruction{looseConfig()};
  auto segmentation = stacked({{{1, 0, 0}}});
  segmentation.frameDuration = 0;
  EXPECT_TRUE(reconstruction.reconstruct(segmentation, {{0}}, kThreeCentroids, {}).empty());
  segmentation = stacked({{{1, 0, 0}}});
  segmentation.numChunks = 0;
  EXPECT_TRUE(reconstruction.reconstruct(segmentation, {{0}}, kThreeCentroids, {}).empty());
  // Without centroids cluster 0 still speaks, with an empty embedding.
  const auto bare = reconstruction.reconstruct(stacked({{{1, 0, 0}}}), {{0, -2, -2}}, {}, {});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].embedding.empty());

  // S1 has two segments, so its entry is the mean of {1, 2} and {3, 4}, {2, 3}; S2's single
  // embedding comes back unchanged.
  const auto database = OfflineReconstruction::speakerDatabase({TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1),
                                                                TimedSpeakerSegment("S2", {0, 1}, 1, 2, 1),
                                                                TimedSpeakerSegment("S1", {3, 4}, 2, 3, 1)});
  EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {2, 3}}, {"S2", {0, 1}}}));
  EXPECT_TRUE(l2Normalized({}).empty());
  const auto unit = l2Normalized({3, 4});
  EXPECT_FLOAT_EQ(unit[0], 0.6f);
  EXPECT_FLOAT_EQ(unit[1], 0.8f);
  // A zero vector has no direction to scale, and is expected back as zeros rather than NaN.
  EXPECT_EQ(l2Normalized({0, 0}), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace sondrel
