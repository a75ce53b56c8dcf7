#include "libs/sondrel/diarization/offline/constrained_assignment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace sondrel {
namespace {

TEST(ConstrainedAssignment, LocalSpeakersOfAChunkGetDistinctClusters) {
  EXPECT_TRUE(assignWithinChunks({}, {}).empty());
  // One embedding: its best cluster.
  EXPECT_THAT(assignWithinChunks({{0.2, 0.7, 0.1}}, {4}), ::testing::ElementsAre(1));
  // Both prefer cluster 0; the best total (1.65) splits them.
  EXPECT_THAT(assignWithinChunks({{0.9, 0.8}, {0.85, 0.1}}, {0, 0}), ::testing::ElementsAre(1, 0));
  // The same rows in different chunks each take their best.
  EXPECT_THAT(assignWithinChunks({{0.9, 0.8}, {0.85, 0.1}}, {0, 1}), ::testing::ElementsAre(0, 0));
  // Three local speakers, two clusters: one is left without.
  const auto three = assignWithinChunks({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}}, {7, 7, 7});
  EXPECT_THAT(three, ::testing::ElementsAre(0, 1, kNoCluster));
  // All scores NaN: the replacement value ties them, clusters still distinct.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(assignWithinChunks({{nan, nan}, {nan, nan}, {nan, nan}}, {2, 2, 2}),
              ::testing::UnorderedElementsAre(0, 1, kNoCluster));
  // Groups follow the chunk index, not adjacency.
  EXPECT_THAT(assignWithinChunks({{0.9, 0.8}, {0.3, 0.2}, {0.85, 0.1}}, {5, 6, 5}), ::testing::ElementsAre(1, 0, 0));
}

TEST(ConstrainedAssignment, LocalSpeakersNeverHeardTogetherMayShareTheirCluster) {
  // One voice the segmentation split in two local speakers, one after the
  // other, both nearest the same cluster: forced apart, the second took
  // the cluster of another voice.
  const std::vector<std::vector<double>> split = {{0.614, 0.861, 0.489, 0.219}, {0.484, 0.846, 0.478, 0.446}};
  const auto never = [](std::size_t, std::size_t) { return false; };
  const auto always = [](std::size_t, std::size_t) { return true; };
  EXPECT_THAT(assignWithinChunks(split, {32, 32}, always), ::testing::ElementsAre(0, 1));
  EXPECT_THAT(assignWithinChunks(split, {32, 32}, never), ::testing::ElementsAre(1, 1));
  // Three local speakers: the first two sound together and stay apart; the
  // third, heard only after them, joins the one it is nearest.
  const auto firstTwo = [](std::size_t i, std::size_t k) { return i + k == 1; };
  EXPECT_THAT(assignWithinChunks({{0.9, 0.8, 0.1}, {0.85, 0.1, 0.2}, {0.7, 0.3, 0.6}}, {3, 3, 3}, firstTwo),
              ::testing::ElementsAre(1, 0, 0));
  // More local speakers than clusters: one heard with neither still gets one.
  EXPECT_THAT(assignWithinChunks({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.6}}, {7, 7, 7}, firstTwo),
              ::testing::ElementsAre(0, 1, 1));
  // Scores that are not numbers name no best cluster.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(assignWithinChunks({{nan, nan}, {nan, nan}}, {2, 2}, never), ::testing::UnorderedElementsAre(0, 1));
}

}  // namespace
}  // namespace sondrel
