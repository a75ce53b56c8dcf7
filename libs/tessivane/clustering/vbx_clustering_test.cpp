// The clustering chain over hand-made embeddings: raw vectors pointing one
// way per voice, PLDA vectors placed apart in a space with a synthetic Phi.
#include "libs/tessivane/clustering/vbx_clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/clustering/vbx.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

FloatVector clusteringTestPhi() {
  FloatVector phi(kPLDADimension);
  for (std::size_t d = 0; d < kPLDADimension; ++d) {
    // Falls geometrically from about 25.88 at index 0 to about 0.57 at index 127, each value about
    // 0.97 times the one before, so the first axes, where the voices lie, separate speakers most
    // strongly.
    phi[d] = 25.882383f * std::pow(0.569605f / 25.882383f, static_cast<float>(d) / 127.0f);
  }
  return phi;
}

// A voice: its raw direction (one of 4 axes of 8 values) and where its
// PLDA vector lies along the first axes.
struct Voice {
  // Has to stay below 4, since the values 4 to 7 of the raw vector carry the spread. It also
  // serves as the local speaker index.
  std::size_t axis = 0;
  std::vector<float> pldaPosition;
};

// A and B lie 14 apart and stay two speakers; with near B, 3 from B, they
// make three voices of which VBx keeps two.
const Voice kVoiceA{0, {10.0f, 0, 0}};
const Voice kVoiceB{1, {0, 10.0f, 0}};
// Close to B only in PLDA space. Its raw direction is at a right angle to B's, so K-means on the
// raw vectors can tell apart what VBx merges.
const Voice kVoiceNearB{2, {0, 10.0f, 3.0f}};

// The defaults make an embedding that trains, as 0.9 lies above the default threshold of 0.2, and
// that has a PLDA vector.
SpeakerEmbedding handMadeEmbedding(const Voice& voice, std::int64_t window, float ratio = 0.9f, bool plda = true) {
  SpeakerEmbedding made;
  made.embedding.assign(8, 0.0f);
  made.embedding[voice.axis] = 1.0f;
  // A little spread, the same for every run.
  made.embedding[4 + window % 4] = 0.01f * static_cast<float>(1 + window % 3);
  if (plda) {
    FloatVector position(kPLDADimension, 0.0f);
    for (std::size_t d = 0; d < voice.pldaPosition.size(); ++d) position[d] = voice.pldaPosition[d];
    // Shifts one of the positions 3 to 7, beyond the three coordinates that the voices use.
    position[3 + window % 5] += 0.05f;
    made.pldaEmbedding = position;
  }
  made.windowIndex = window;
  made.speakerIndex = static_cast<std::int64_t>(voice.axis);
  made.nonOverlappedFrameRatio = ratio;
  return made;
}

struct ClusteringOutcome {
  ClusteringResult result;
  std::vector<std::string> log;
};

// Runs one fresh clusterer per call, so no embeddings carry over between cases. The log capture is
// set up first and read after the wait, so it covers the whole run.
ClusteringOutcome clustered(std::vector<SpeakerEmbedding> embeddings, VBxClusteringParameters parameters) {
  lomarind::testing::SharedCapturedLog log;
  auto clustering = std::make_shared<VBxClustering>();
  ClusteringOutcome outcome;
  // The lambda captures locals by reference, which holds because blockingWait returns only once
  // the task has its result.
  outcome.result = korvello::testing::blockingWait([&]() -> korvello::Task<ClusteringResult> {
    korvello::Task<void> adding = clustering->addEmbeddings(std::move(embeddings));
    co_await std::move(adding);
    korvello::Task<ClusteringResult> clustering_ = clustering->clusterEmbeddings(std::move(parameters));
    co_return co_await std::move(clustering_);
  });
  outcome.log = log.messages();
  return outcome;
}

VBxClusteringParameters withPhi() {
  VBxClusteringParameters parameters;
  parameters.pldaPhi = clusteringTestPhi();
  return parameters;
}

// One embedding per window, the voices taking turns.
std::vector<SpeakerEmbedding> turns(const std::vector<Voice>& voices, std::int64_t windows) {
  std::vector<SpeakerEmbedding> embeddings;
  for (std::int64_t w = 0; w < windows; ++w) {
    embeddings.push_back(handMadeEmbedding(voices[static_cast<std::size_t>(w) % voices.size()], w));
  }
  return embeddings;
}

// The labels expected for `turns` when speakers are numbered by first appearance: three voices
// over five windows give 0, 1, 2, 0, 1.
std::vector<std::int64_t> turnLabels(std::size_t voices, std::int64_t windows) {
  std::vector<std::int64_t> labels;
  for (std::int64_t w = 0; w < windows; ++w) labels.push_back(w % static_cast<std::int64_t>(voices));
  return labels;
}

// The log lines show which way each case took through the chain: VBx alone, K-means, the
// agglomerative fallback or the single cluster. The labels, the order and the centroid count are
// then checked for all cases alike.
TEST(VBxClusteringTest, ChainCasesWithTheirLogLines) {
  struct ChainCase {
    const char* name;
    std::vector<SpeakerEmbedding> embeddings;
    VBxClusteringParameters parameters;
    std::vector<std::int64_t> labels;  // for K-means: equal where these are equal
    std::vector<std::string> log;
    // K-means may number its clusters in another order, so such a case compares only which
    // embeddings share a label, not the numbers.
    bool kMeans = false;
  };
  VBxClusteringParameters three = withPhi();
  three.numberOfSpeakers = 3;
  VBxClusteringParameters two = withPhi();
  two.numberOfSpeakers = 2;
  std::vector<SpeakerEmbedding> borderline = turns({kVoiceA, kVoiceB}, 30);
  // Exactly the default threshold, and the comparison is strict, so window 0 is left out and 29 of
  // the 30 embeddings train. Window 2, just above it, still does.
  borderline[0].nonOverlappedFrameRatio = 0.2f;
  borderline[2].nonOverlappedFrameRatio = 0.2001f;
  const std::vector<SpeakerEmbedding> inOrder = turns({kVoiceA, kVoiceB}, 30);
  // Window 29 arrives first here. The expected labels are those of the ordered input, which holds
  // only if sorting comes before clustering.
  const std::vector<SpeakerEmbedding> reversed(inOrder.rbegin(), inOrder.rend());
  std::vector<std::int64_t> swappedTurns = turnLabels(2, 30);
  for (std::int64_t& label : swappedTurns) label = 1 - label;
  const std::vector<std::string> twoSpeakers = {"Calling vbx with 30 embeddings",
                                                "VBx clustering completed with 2 speakers",
                                                "Cluster reassignment completed"};
  const ChainCase cases[] = {
      {"two voices 10 apart stay two", turns({kVoiceA, kVoiceB}, 30), withPhi(), turnLabels(2, 30), twoSpeakers},
      {"a requested count equal to VBx's skips K-means", turns({kVoiceA, kVoiceB}, 30), two, turnLabels(2, 30),
       twoSpeakers},
      {"three requested where VBx merges two voices 3 apart",
       turns({kVoiceA, kVoiceB, kVoiceNearB}, 15),
       three,
       turnLabels(3, 15),
       {"Calling vbx with 15 embeddings", "VBx clustering completed with 2 speakers",
        "K-Means correction: VBx gave 2 speakers, requested 3", "Cluster reassignment completed"},
       true},
      // Window 0, at 0.2, trains nothing: the first trained window, B's,
      // names speaker 0.
      {"a ratio of 0.2 does not train, 0.2001 does",
       borderline,
       withPhi(),
       swappedTurns,
       {"Calling vbx with 29 embeddings", "VBx clustering completed with 2 speakers",
        "Cluster reassignment completed"}},
      {"without PLDA vectors the agglomerative labels decide",
       {handMadeEmbedding(kVoiceA, 0, 0.9f, false), handMadeEmbedding(kVoiceB, 1, 0.9f, false),
        handMadeEmbedding(kVoiceA, 2, 0.9f, false)},
       VBxClusteringParameters{},
       {0, 1, 0},
       {"Calling vbx with 3 embeddings", "VBx clustering completed with 0 speakers",
        "Cluster reassignment from AHC fallback completed"}},
      {"no trainable embedding",
       {handMadeEmbedding(kVoiceA, 0, 0.1f), handMadeEmbedding(kVoiceB, 1, 0.2f)},
       withPhi(),
       {0, 0},
       {"Calling vbx with 0 embeddings", "VBx clustering completed with 0 speakers",
        "No trainable embeddings; assigning all to cluster 0"}},
      {"arrivals out of window order come back sorted", reversed, withPhi(), turnLabels(2, 30), twoSpeakers},
      {"nothing collected", {}, withPhi(), {}, {}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusteringOutcome outcome = clustered(c.embeddings, c.parameters);
    EXPECT_THAT(outcome.log, ElementsAreArray(c.log));
    // The size checks are assertions because the loops below index the results by the expected
    // count.
    ASSERT_EQ(outcome.result.clusterIds.size(), c.labels.size());
    ASSERT_EQ(outcome.result.embeddings.size(), c.labels.size());
    if (!c.kMeans) {
      EXPECT_THAT(outcome.result.clusterIds, ElementsAreArray(c.labels));
    }
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      // Each case uses windows from 0 without gaps, so after sorting the position equals the
      // window index.
      EXPECT_EQ(outcome.result.embeddings[i].windowIndex, static_cast<std::int64_t>(i));
      EXPECT_EQ(outcome.result.embeddings[i].clusterId, outcome.result.clusterIds[i]);
      for (std::size_t j = 0; j < i; ++j) {
        // Compares the grouping pair by pair: 0, 1, 0 and 1, 0, 1 count as the same, while 0, 0, 1
        // does not.
        EXPECT_EQ(outcome.result.clusterIds[i] == outcome.result.clusterIds[j], c.labels[i] == c.labels[j])
            << i << " and " << j;
      }
    }
    // Holds because the cases keep the default centroid source, where each embedding counts for
    // its final label.
    const std::set<std::int64_t> distinct(c.labels.begin(), c.labels.end());
    EXPECT_EQ(outcome.result.centroids.size(), distinct.size());
  }
}

TEST(VBxClusteringTest, CentroidsFollowTheirSourceAndRunsRepeat) {
  // An untrainable embedding of voice A, marked on value 3, counts in A's
  // centroid only with the final assignment.
  std::vector<SpeakerEmbedding> embeddings = turns({kVoiceA, kVoiceB}, 30);
  // Window 4 is an even turn and so voice A. Value 3 is no voice's axis and carries no spread, so
  // it is 0 in the other embeddings and shows this one alone.
  embeddings[4].nonOverlappedFrameRatio = 0.1f;
  embeddings[4].embedding[3] = 0.3f;
  VBxClusteringParameters parameters = withPhi();
  const ClusteringOutcome all = clustered(embeddings, parameters);
  // Stays set for the rest of the test; the check for empty centroids further down relies on it.
  parameters.centroidSource = SpeakerCentroidSource::trainableOnly;
  const ClusteringOutcome trained = clustered(embeddings, parameters);
  ASSERT_EQ(all.result.centroids.count(0), 1u);
  ASSERT_EQ(trained.result.centroids.count(0), 1u);
  // Voice A has 15 of the 30 windows, so the one marked value averages to 0.3 / 15 = 0.02. With
  // the trainable source the marked embedding drops out and the mean of the other 14 is 0.
  EXPECT_FLOAT_EQ(all.result.centroids.at(0)[3], 0.02f);
  EXPECT_FLOAT_EQ(trained.result.centroids.at(0)[3], 0.0f);
  EXPECT_FLOAT_EQ(all.result.centroids.at(0)[0], 1.0f);

  // No trainable embedding: one speaker from all of them, or none from the
  // trainable ones.
  const std::vector<SpeakerEmbedding> untrainable = {handMadeEmbedding(kVoiceA, 0, 0.1f),
                                                     handMadeEmbedding(kVoiceB, 1, 0.1f)};
  // Both embeddings fall into cluster 0, which gives one centroid although they are different
  // voices. With the trainable source both are skipped and the map stays empty.
  EXPECT_EQ(clustered(untrainable, withPhi()).result.centroids.size(), 1u);
  EXPECT_TRUE(clustered(untrainable, parameters).result.centroids.empty());

  // The same input twice, K-means included, gives the same labels.
  VBxClusteringParameters three = withPhi();
  three.numberOfSpeakers = 3;
  const std::vector<SpeakerEmbedding> voices = turns({kVoiceA, kVoiceB, kVoiceNearB}, 15);
  const ClusteringOutcome first = clustered(voices, three);
  const ClusteringOutcome second = clustered(voices, three);
  EXPECT_EQ(first.result.clusterIds, second.result.clusterIds);
  // Guards against a repeatable but collapsed result: equal labels alone would also pass if all
  // embeddings shared one speaker.
  EXPECT_EQ(std::set<std::int64_t>(first.result.clusterIds.begin(), first.result.clusterIds.end()).size(), 3u);
}

TEST(VBxClusteringTest, TheLinkageIsCutAtTheFirstMergeAboveTheThreshold) {
  // The third merge is the first above 0.5: the fourth, below it again, is
  // not applied either.
  const LinkageMatrix linkage = {{0, 1, 0.1f, 2}, {2, 3, 0.2f, 2}, {5, 6, 0.9f, 4}, {4, 7, 0.3f, 5}};
  // Only the first two merges apply, which leaves the pairs 0, 1 and 2, 3 and the single point 4.
  // At 1.0 all four apply and one cluster remains.
  EXPECT_THAT(flatClusterLabels(linkage, 5, 0.5f), ElementsAre(0, 0, 1, 1, 2));
  EXPECT_THAT(flatClusterLabels(linkage, 5, 1.0f), ElementsAre(0, 0, 0, 0, 0));
  // A distance that is not a number does not stop the walk.
  const LinkageMatrix unknown = {{0, 1, std::nanf(""), 2}, {2, 3, 0.9f, 3}};
  EXPECT_THAT(flatClusterLabels(unknown, 3, 0.5f), ElementsAre(0, 0, 1));
  // A single point has no merges, and an empty linkage still has to give it a label.
  EXPECT_THAT(flatClusterLabels({}, 1, 0.5f), ElementsAre(0));
}

}  // namespace
}  // namespace tessivane
