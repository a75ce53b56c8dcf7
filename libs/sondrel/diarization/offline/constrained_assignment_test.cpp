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

}  // namespace
}  // namespace sondrel
