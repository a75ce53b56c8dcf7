#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"

#include <cmath>
#include <limits>
#include <tuple>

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

TimedEmbedding localSpeaker(std::int64_t chunk, std::int64_t speaker, std::vector<float> used = {}) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.frameWeights = std::move(used);
  return e;
}

SegmentationOutput windows(std::vector<SpeakerFrameWeights> weights, double step) {
  SegmentationOutput out;
  out.numChunks = static_cast<std::int64_t>(weights.size());
  out.numFrames = weights.front().frames();
  out.numSpeakers = 3;
  out.frameDuration = 1;
  for (std::size_t j = 0; j < weights.size(); ++j) out.chunkOffsets.push_back(step * static_cast<double>(j));
  out.speakerWeights = std::move(weights);
  return out;
}

// Local speaker, first frame, end frame.
using Run = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

SpeakerFrameWeights heard(std::int64_t frames, std::initializer_list<Run> runs) {
  SpeakerFrameWeights weights(frames, 3);
  for (const auto& [speaker, begin, end] : runs) {
    for (std::int64_t f = begin; f < end; ++f) weights.row(f)[static_cast<std::size_t>(speaker)] = 1;
  }
  return weights;
}

// Twelve one-second frames per window, windows two frames apart. Window 0
// hears voice A on frames 0-4 and voice B on 7-11 as two local speakers;
// window 1 (frames 2-13) carries A's end on into B on one local speaker.
TEST(LocalSpeakerStretches, OnlyStretchesAnotherWindowGivesToAnotherClusterAreDisputed) {
  const auto apart = heard(12, {{0, 0, 5}, {1, 7, 12}});
  const auto carried = heard(12, {{0, 0, 3}, {0, 5, 12}});
  const std::vector<float> carriedUsed = frames({{3, 1}, {2, 0}, {7, 1}});
  const auto segmentation = windows({apart, carried}, 2);
  const std::vector<TimedEmbedding> timed{localSpeaker(0, 0, frames({{5, 1}, {7, 0}})),
                                          localSpeaker(0, 1, frames({{7, 0}, {5, 1}})),
                                          localSpeaker(1, 0, carriedUsed)};
  // Window 1's local speaker given to B: A's end (its frames 0-2, window
  // 0's 2-4) is heard there as A.
  EXPECT_EQ(disputedStretches(segmentation, timed, {{0, 1, -2}, {1, -2, -2}}, 2, 3.0),
            (std::vector<LocalStretch>{{2, {0, 3}}}));
  // Given to A, its second stretch is the one window 0 gives to B.
  EXPECT_EQ(disputedStretches(segmentation, timed, {{0, 1, -2}, {0, -2, -2}}, 2, 3.0),
            (std::vector<LocalStretch>{{2, {5, 12}}}));
  // Where every window agrees, nothing is embedded again: one voice
  // throughout, or a stretch other windows hear only in overlap.
  EXPECT_TRUE(disputedStretches(segmentation, timed, {{1, 1, -2}, {1, -2, -2}}, 2, 3.0).empty());
  const auto overlapped = heard(12, {{0, 0, 5}, {1, 7, 12}, {2, 0, 5}});
  EXPECT_TRUE(disputedStretches(windows({overlapped, carried}, 2), timed, {{0, 1, 2}, {1, -2, -2}}, 2, 3.0).empty());
  // Too few disputed frames, or a pause too short to part the voices.
  EXPECT_TRUE(disputedStretches(segmentation, timed, {{0, 1, -2}, {1, -2, -2}}, 2, 4.0).empty());
  EXPECT_TRUE(disputedStretches(segmentation, timed, {{0, 1, -2}, {1, -2, -2}}, 3, 3.0).empty());
}

// The cosines to the four speakers measured on a meeting of four similar
// men, where one window's local speaker carried the end of one man's turn
// on into the next man's speech: its one embedding went to the second man
// (0.812 against 0.808), its two stretches of the first man's speech each
// came nearest the first man. With the unit vectors as centroids, the
// scores themselves are the embeddings.
TEST(LocalSpeakerStretches, AStretchTakesTheClusterNearestIt) {
  const std::vector<std::vector<double>> centroids{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const EmbeddedStretch firstEnd{{0, {61, 251}}, {0.047f, 0.443f, 0.897f, 0.336f}};
  const EmbeddedStretch secondEnd{{0, {266, 413}}, {0.196f, 0.607f, 0.896f, 0.440f}};
  SpeakerFrameWeights weights(589, 3);
  for (std::int64_t f = 0; f < 589; ++f) weights.row(f)[1] = 1;
  const std::vector<SpeakerFrameWeights> windows(19, weights);
  const std::vector<TimedEmbedding> carried{localSpeaker(18, 1)};
  EXPECT_EQ(assignStretches(carried, {1}, {firstEnd, secondEnd}, centroids, windows),
            (std::vector<StretchCluster>{{18, 1, 61, 251, 2}, {18, 1, 266, 413, 2}}));

  // A stretch already nearest its local speaker's cluster changes nothing,
  // nor one whose embedding is not a number or failed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(assignStretches(carried, {2}, {firstEnd, secondEnd}, centroids, windows).empty());
  EXPECT_TRUE(assignStretches(carried, {1}, {{{0, {61, 251}}, {nan, nan, nan, nan}}, {{0, {266, 413}}, {}}},
                              centroids, windows)
                  .empty());

  // Another local speaker heard during the second stretch stands for that
  // man there: only the first stretch changes.
  std::vector<SpeakerFrameWeights> withOther = windows;
  for (std::int64_t f = 300; f < 340; ++f) withOther[18].row(f)[0] = 1;
  const std::vector<TimedEmbedding> two{localSpeaker(18, 1), localSpeaker(18, 0)};
  EXPECT_EQ(assignStretches(two, {1, 2}, {firstEnd, secondEnd}, centroids, withOther),
            (std::vector<StretchCluster>{{18, 1, 61, 251, 2}}));
  // Heard as another man, it takes nothing from the stretch.
  EXPECT_EQ(assignStretches(two, {1, 0}, {firstEnd, secondEnd}, centroids, withOther).size(), 2u);
}

}  // namespace
}  // namespace sondrel
