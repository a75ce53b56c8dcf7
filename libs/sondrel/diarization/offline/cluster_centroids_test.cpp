/*
 * Checks the centroid helpers on inputs small enough to work out by hand, from the choice of
 * usable embeddings to the public chunk list. Much of the weight lies on the edges: non-finite
 * values, empty lists, ties, and positions outside the table. Most results are compared exactly,
 * since the chosen numbers are computed without rounding; quotients and cosines that may round get
 * a tolerance.
 */
#include "libs/sondrel/diarization/offline/cluster_centroids.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/testing/capturing_log_sink.h"

namespace sondrel {
namespace {

using Rows = std::vector<std::vector<double>>;
using IndexMap = std::map<std::int64_t, std::int64_t>;

// Start and end follow from the chunk, so chunk 1 runs from 1.0 to 2.5 and a mix-up of fields
// shows in the comparison.
TimedEmbedding timed(std::int64_t chunk, std::int64_t speaker, std::vector<float> values = {1, 0}) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.startTime = chunk;
  e.endTime = chunk + 1.5;
  e.embedding256 = std::move(values);
  e.rho128 = {0.5};
  return e;
}

// Index 2 is kept although its embedding is empty, as it holds no non-finite value.
TEST(ClusterCentroids, FiniteIndicesFallBackToAll) {
  EXPECT_EQ(finiteEmbeddingIndices({timed(0, 0), timed(0, 1, {1, NAN}), timed(1, 0, {}), timed(1, 1, {INFINITY})}),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(finiteEmbeddingIndices({timed(0, 0, {NAN}), timed(0, 1, {INFINITY})}), (std::vector<std::size_t>{0, 1}));
}

TEST(ClusterCentroids, CentroidTable) {
  const Rows vectors{{1, 1}, {0, 2}, {3, 3}};
  // Label 5 averages (1, 1) and (3, 3) to (2, 2), and label 2 comes first although it appears
  // second.
  EXPECT_EQ(computeLabelMeanCentroids(vectors, {5, 2, 5}), (Centroids{Rows{{0, 2}, {2, 2}}, IndexMap{{2, 0}, {5, 1}}}));
  EXPECT_EQ(computeLabelMeanCentroids(vectors, {5, 2}), Centroids{});

  VBxOutput vbx;
  // The middle prior is below the epsilon, so cluster 1 gets no row and the map goes from 0 to 2.
  vbx.pi = {0.5, 0.00000005, 0.5};
  vbx.gamma = {{1, 0, 0}, {0.5, 0, 0}, {0.5, 1, 0}};
  // Cluster 0: (1·(1,1) + 0.5·(0,2) + 0.5·(3,3)) / 2; cluster 2 has no weight: zeros.
  EXPECT_EQ(computeVBxCentroids(vectors, vbx, {0, 0, 1}), (Centroids{Rows{{1.25, 1.75}, {0, 0}}, IndexMap{{0, 0}, {2, 1}}}));

  VBxOutput adjusted;
  adjusted.wasAdjusted = true;
  adjusted.centroids = {{9, 9}, {8, 8}, {7, 7}};
  EXPECT_EQ(computeVBxCentroids(vectors, adjusted, {0, 1, 2}),
            (Centroids{adjusted.centroids, IndexMap{{0, 0}, {1, 1}, {2, 2}}}));

  // Responsibilities without priors are not enough, so the label means must come back.
  VBxOutput noPriors;
  noPriors.gamma = {{1}, {1}, {1}};
  EXPECT_EQ(computeVBxCentroids(vectors, noPriors, {5, 2, 5}), computeLabelMeanCentroids(vectors, {5, 2, 5}));
  EXPECT_EQ(computeVBxCentroids({}, vbx, {}), Centroids{});

  const auto global = computeGlobalCentroid(vectors);
  ASSERT_EQ(global.size(), 1u);
  EXPECT_NEAR(global[0][0], 4.0 / 3, 1e-12);
  EXPECT_NEAR(global[0][1], 2.0, 1e-12);
  EXPECT_TRUE(computeGlobalCentroid({}).empty());
}

TEST(ClusterCentroids, NearestCentroid) {
  // Equal centroids: the first wins; a zero embedding scores 0 everywhere and takes centroid 0.
  EXPECT_EQ(assignToNearestCentroid({{1, 0}, {0, 1}}, {{1, 1}, {1, 1}}), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(assignToNearestCentroid({{0, 0}, {0, 3}, {2, 0.1}}, {{1, 0}, {0, 1}}), (std::vector<std::int64_t>{0, 1, 0}));
  EXPECT_EQ(assignToNearestCentroid({{1, 0}}, {}), (std::vector<std::int64_t>{0}));
  // The cosine with the NaN centroid is NaN and never wins, so even an exactly opposite centroid,
  // at -1, is chosen.
  EXPECT_EQ(assignToNearestCentroid({{1, 0}}, {{NAN, 1}, {-1, 0}}), (std::vector<std::int64_t>{1}));
  const auto similarities = cosineSimilarities({{3, 4}, {1, 0, 0}}, {{6, 8}, {0, 0}});
  EXPECT_NEAR(similarities[0][0], 1.0, 1e-12);
  EXPECT_EQ(similarities[0][1], 0.0);
  EXPECT_EQ(similarities[1], (std::vector<double>{0, 0}));
}

TEST(ClusterCentroids, ChunkSpeakerTableAndPublicEmbeddings) {
  SegmentationOutput segmentation;
  segmentation.numChunks = 2;
  segmentation.numSpeakers = 3;
  const std::vector<TimedEmbedding> embeddings{timed(0, 1), timed(1, 2), timed(1, 0), timed(5, 0), timed(0, -1)};
  // Only two embeddings reach the table. The third has speaker 5 where just 0 to 4 exist, the
  // fourth names chunk 5 of 2, and the last has a negative slot.
  EXPECT_EQ(buildChunkSpeakerAssignments(segmentation, embeddings, {4, 0, 5, 1, 1}, 5),
            (std::vector<std::vector<std::int64_t>>{{-2, 4, -2}, {-2, -2, 0}}));
  // Two speakers for five embeddings: the loop ends with the shorter list, and both negative
  // values leave their cells at -2.
  EXPECT_EQ(buildChunkSpeakerAssignments(segmentation, embeddings, {-2, -1}, 5),
            (std::vector<std::vector<std::int64_t>>{{-2, -2, -2}, {-2, -2, -2}}));

  korvello::testing::CapturingLogSink log;
  const AppLogger logger("OfflineDiarizer");
  const auto chunks = buildPublicChunkEmbeddings({timed(0, 0), timed(1, 2)}, {0, 2}, logger);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].speakerId, "S1");
  EXPECT_EQ(chunks[1], (ChunkEmbedding{"S3", 1, 2, 1.0, 2.5, {1, 0}, {0.5}}));
  EXPECT_TRUE(buildPublicChunkEmbeddings({timed(0, 0), timed(1, 2)}, {0, 1, 2}, logger).empty());
  EXPECT_TRUE(log.contains("buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count (3); "
                           "chunkEmbeddings will be empty"));
}

}  // namespace
}  // namespace sondrel
