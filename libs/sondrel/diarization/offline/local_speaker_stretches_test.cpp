#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sondrel {
namespace {

std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> out;
  for (const auto& [count, value] : runs) out.insert(out.end(), static_cast<std::size_t>(count), value);
  return out;
}

TEST(LocalSpeakerStretches, OnlyTwoOrMoreStretchesLongEnoughAreEmbeddedApart) {
  struct Case {
    const char* what;
    std::vector<float> activity, used;
    std::vector<FrameSpan> expected;
  };
  // Pauses of 3 frames or more part stretches; a stretch needs 4 used frames.
  const std::vector<Case> cases{
      {"two long stretches across a pause", frames({{5, 1}, {3, 0}, {4, 1}}), frames({{5, 1}, {3, 0}, {4, 1}}),
       {{0, 5}, {8, 12}}},
      {"a shorter pause is the voice's own", frames({{5, 1}, {2, 0}, {4, 1}}), frames({{5, 1}, {2, 0}, {4, 1}}), {}},
      {"one long stretch and a short one", frames({{5, 1}, {3, 0}, {3, 1}}), frames({{5, 1}, {3, 0}, {3, 1}}), {}},
      {"a short stretch between two long ones is left out", frames({{4, 1}, {3, 0}, {2, 1}, {3, 0}, {6, 1}}),
       frames({{4, 1}, {3, 0}, {2, 1}, {3, 0}, {6, 1}}), {{0, 4}, {12, 18}}},
      {"overlapped frames do not count", frames({{5, 1}, {3, 0}, {6, 1}}), frames({{5, 1}, {3, 0}, {3, 0}, {3, 1}}),
       {}},
      {"silence", frames({{12, 0}}), frames({{12, 0}}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stretchesToEmbed(c.activity, c.used, 3, 4.0), c.expected) << c.what;
  }
}

TimedEmbedding localSpeaker(std::int64_t chunk, std::int64_t speaker, std::vector<EmbeddedStretch> stretches) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.stretches = std::move(stretches);
  return e;
}

// The cosines to the four speakers measured on a meeting of four similar
// men, where one window's local speaker carried the end of one man's turn
// on into the next man's speech: its one embedding went to the second man
// (0.812 against 0.808), its two stretches of the first man's speech each
// came nearest the first man. With the unit vectors as centroids, the
// scores themselves are the embeddings.
TEST(LocalSpeakerStretches, AStretchTakesTheClusterNearestIt) {
  const std::vector<std::vector<double>> centroids{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const EmbeddedStretch firstEnd{61, 251, {0.047f, 0.443f, 0.897f, 0.336f}};
  const EmbeddedStretch secondEnd{266, 413, {0.196f, 0.607f, 0.896f, 0.440f}};
  SpeakerFrameWeights weights(589, 3);
  for (std::int64_t f = 0; f < 589; ++f) weights.row(f)[1] = 1;
  const std::vector<SpeakerFrameWeights> windows(19, weights);
  const std::vector<TimedEmbedding> carried{localSpeaker(18, 1, {firstEnd, secondEnd})};
  EXPECT_EQ(assignStretches(carried, {1}, centroids, windows),
            (std::vector<StretchCluster>{{18, 1, 61, 251, 2}, {18, 1, 266, 413, 2}}));

  // A stretch already nearest its local speaker's cluster changes nothing,
  // nor one whose embedding is not a number.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(assignStretches(carried, {2}, centroids, windows).empty());
  EXPECT_TRUE(
      assignStretches({localSpeaker(18, 1, {{61, 251, {nan, nan, nan, nan}}})}, {1}, centroids, windows).empty());

  // Another local speaker heard during the second stretch stands for that
  // man there: only the first stretch changes.
  std::vector<SpeakerFrameWeights> heard = windows;
  for (std::int64_t f = 300; f < 340; ++f) heard[18].row(f)[0] = 1;
  const std::vector<TimedEmbedding> two{localSpeaker(18, 1, {firstEnd, secondEnd}), localSpeaker(18, 0, {})};
  EXPECT_EQ(assignStretches(two, {1, 2}, centroids, heard), (std::vector<StretchCluster>{{18, 1, 61, 251, 2}}));
  // Heard as another man, it takes nothing from the stretch.
  EXPECT_EQ(assignStretches(two, {1, 0}, centroids, heard).size(), 2u);
}

}  // namespace
}  // namespace sondrel
