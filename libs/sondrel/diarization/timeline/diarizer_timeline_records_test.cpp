/*
 * Checks the value types around the timeline without running a timeline: configuration and unit
 * conversion, segments, chunks of probabilities, error texts, and the per-speaker segment lists.
 * Most expectations are small worked numbers, often with frame durations such as 0.25 or 0.5 s
 * that floats hold exactly, so plain equality works. The speaker tests are sequences in which each
 * step relies on the lists left by the one before, so inserting or reordering calls changes later
 * counts. Two probes at the end report the values that freshly built objects start with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/timeline/diarizer_segment.h"
#include "libs/sondrel/diarization/timeline/diarizer_speaker.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"

namespace sondrel {
namespace {

TEST(DiarizerTimelineConfig, PresetsAndSecondsToFrames) {
  const DiarizerTimelineConfig preset = DiarizerTimelineConfig::defaultPreset(2, 0.04f);
  // The defaulted operator== compares every member, so a field added to the config is covered here
  // too.
  EXPECT_EQ(preset, DiarizerTimelineConfig::fromFrames(2, 0.04f, 0.5f, 0.5f, 0, 0, 0, 0,
                                                       DiarizerActivityType::sigmoids, std::nullopt, true));
  EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), DiarizerTimelineConfig::defaultPreset(4, 0.08f));
  // The 0 before the final false is maxStoredFrames: a present zero, which differs from an absent
  // limit.
  const DiarizerTimelineConfig absent = DiarizerTimelineConfig::fromSeconds(
      std::nullopt, std::nullopt, 0.5f, 0.5f, 0.12f, 0.2f, 0.0f, 0.0f, DiarizerActivityType::logits, 0, false);
  EXPECT_EQ(absent.numSpeakers, 1);
  EXPECT_EQ(absent.frameDurationSeconds, 0.08f);
  EXPECT_EQ(absent.onsetPadFrames, 2);  // 1.5 goes away from zero
  EXPECT_EQ(absent.offsetPadFrames, 3);  // 2.5 likewise, not to the even 2

  DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultPreset(1, 0.25f);
  struct SecondsRow {
    float seconds;
    std::int64_t frames;
  };
  // With 0.25 s frames the ties are exact: 0.625 is 2.5 frames and gives 3, 0.375 is 1.5 and gives
  // 2, and -0.625 gives -3. 0.1 s is only 0.4 of a frame and vanishes.
  const SecondsRow rows[] = {{0.625f, 3}, {0.375f, 2}, {-0.625f, -3}, {0.1f, 0}, {0.0f, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    config.setMinDurationOn(row.seconds);
    EXPECT_EQ(config.minFramesOn, row.frames);
  }
  config.minFramesOff = 3;
  EXPECT_EQ(config.minDurationOff(), 0.75f);
#ifdef NDEBUG
  // These inputs trip the assert in timelineSecondsToFrames, so the fallback results can be
  // checked only where NDEBUG removes it.
  EXPECT_EQ(timelineSecondsToFrames(std::nanf(""), 0.25f), 0);
  EXPECT_EQ(timelineSecondsToFrames(1.0f, 0.0f), std::int64_t{1} << 31);
  EXPECT_EQ(timelineSecondsToFrames(-1e30f, 1.0f), -(std::int64_t{1} << 31));
#endif
}

TEST(DiarizerTimelineConfig, ActivityFunctions) {
  const auto identity = evaluationFunction(DiarizerActivityType::sigmoids);
  const auto logit = evaluationFunction(DiarizerActivityType::logits);
  EXPECT_EQ(identity(0.25f), 0.25f);
  EXPECT_FLOAT_EQ(logit(0.5f), 0.0f);
  EXPECT_FLOAT_EQ(logit(0.0f), std::log(1e-6f / (1.0f - 1e-6f)));
  // The expected value repeats the float arithmetic of the function on purpose. 1 - 0.999999f is
  // about 1.013e-6 in float, so this end is near 13.802 while the lower end is near -13.816, and
  // negating one would not match the other.
  EXPECT_FLOAT_EQ(logit(1.0f), std::log(0.999999f / (1.0f - 0.999999f)));
  EXPECT_TRUE(std::isnan(logit(std::nanf(""))));
}

TEST(DiarizerSegment, ValuesOrderAndAbsorb) {
  // The end frame is exclusive: frames 2, 3 and 4 give length 3, and at 0.5 s each the segment
  // runs from 1.0 to 2.5 s.
  const DiarizerSegment a(0, 2, 5, true, 0.5f, 0.25f);
  EXPECT_EQ(a.startTime(), 1.0f);
  EXPECT_EQ(a.endTime(), 2.5f);
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a.duration(), 1.5f);
  EXPECT_EQ(a.speakerLabel(), "Speaker 0");
  // Same slot and frames, but a different finalized flag, frame duration, activity and id: none of
  // those four takes part in equality.
  const DiarizerSegment twin(0, 2, 5, false, 0.1f, 0.9f);
  EXPECT_NE(a.id, twin.id);
  EXPECT_EQ(a, twin);
  struct OrderRow {
    DiarizerSegment left, right;
  };
  // Each row isolates one sort key. The start frame decides first, even against a larger end and
  // slot; then the end frame; the slot only breaks a full tie.
  const OrderRow ordered[] = {{{3, 1, 9, true, 1}, {0, 2, 3, true, 1}},
                              {{3, 2, 4, true, 1}, {0, 2, 5, true, 1}},
                              {{0, 2, 5, true, 1}, {1, 2, 5, true, 1}}};
  for (const auto& row : ordered) {
    EXPECT_LT(row.left, row.right);
    EXPECT_FALSE(row.right < row.left);
  }
  EXPECT_TRUE(a.overlaps(DiarizerSegment(1, 5, 8, true, 1)));  // touching
  EXPECT_FALSE(a.overlaps(DiarizerSegment(1, 6, 8, true, 1)));

  DiarizerSegment merged = a;
  merged.absorb(DiarizerSegment(4, 8, 9, false, 1, 1.0f));
  // Activity is weighted by segment length, 3 frames at 0.25 and 1 at 1.0, giving 1.75 / 4 =
  // 0.4375. The gap from 5 to 8 joins the merged range but not the weight, and the slot and
  // finalized flag stay those of the absorbing segment.
  EXPECT_FLOAT_EQ(merged.activity, (0.25f * 3 + 1.0f) / 4);
  EXPECT_EQ(merged.startFrame, 2);
  EXPECT_EQ(merged.endFrame, 9);
  EXPECT_EQ(merged.speakerIndex, 0);
  EXPECT_TRUE(merged.isFinalized);
  // Two zero-length segments have a total weight of 0; the activity must then be 0 and not the NaN
  // of 0 / 0.
  DiarizerSegment empty(0, 4, 4, true, 1, 0.7f);
  empty.absorb(DiarizerSegment(0, 6, 6, true, 1, 0.9f));
  EXPECT_EQ(empty.activity, 0.0f);
  // The range is now 4 to 6. Extending can only widen it, so an earlier end and a later start
  // change nothing.
  empty.extendEnd(3);
  empty.extendStart(5);
  EXPECT_EQ(empty.startFrame, 4);
  EXPECT_EQ(empty.endFrame, 6);
  // 0.625 s is 2.5 frames and rounds up to 3, the same rounding as in the config.
  const DiarizerSegment timed = DiarizerSegment::fromTimes(1, 0.625f, 1.0f, false, 0.25f);
  EXPECT_EQ(timed.startFrame, 3);
  EXPECT_EQ(timed.endFrame, 4);
}

TEST(DiarizerChunkResult, ProbabilitiesOutsideTheBlockAreZero) {
  const DiarizerChunkResult chunk(10, {1, 2, 3, 4}, 2, {5, 6}, 1);
  EXPECT_EQ(chunk.tentativeStartFrame(), 12);
  // Rows are frame-major and frames count from the chunk's own start: frame 1 of slot 1 is element
  // 1 * 2 + 1 = 3, which holds 4.
  EXPECT_EQ(chunk.probability(1, 1, 2), 4);
  EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 6);
  // Slot and frame need separate bounds checks: slot 2 of frame 0 would otherwise index element 2
  // and return the 3 that belongs to frame 1.
  for (const auto& [speaker, frame] : {std::pair{0, 2}, {2, 0}, {-1, 0}, {0, -1}}) {
    EXPECT_EQ(chunk.probability(speaker, frame, 2), 0);
    // The tentative block has a single row, so its first frame out of range is 1 instead of 2.
    EXPECT_EQ(chunk.tentativeProbability(speaker, frame == 2 ? 1 : frame, 2), 0);
  }
}

TEST(DiarizerTimelineError, Texts) {
  const auto finalized = DiarizerTimelineError::misalignedFinalizedPredictions(10, 4);
  EXPECT_STREQ(finalized.what(), "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
  EXPECT_EQ(finalized.domain(), "DiarizerTimelineError");
  EXPECT_EQ(finalized.code(), 0);
  const auto tentative = DiarizerTimelineError::misalignedTentativePredictions(7, 2);
  EXPECT_STREQ(tentative.what(), "The number of tentative predictions (7) isn't a multiple of the speaker count (2).");
  EXPECT_EQ(tentative.code(), 1);
  EXPECT_EQ(tentative.count(), 7);
  EXPECT_EQ(tentative.speakerCount(), 2);
}

TEST(DiarizerSpeaker, ListsAndCounts) {
  DiarizerSpeaker speaker(2);
  EXPECT_EQ(speaker.description(), "Speaker 2");
  EXPECT_FALSE(speaker.popLast());
  speaker.append(DiarizerSegment(2, 0, 4, true, 0.5f));
  // append picks the list from the segment's finalized flag, so this one lands in the tentative
  // list.
  speaker.append(DiarizerSegment(2, 6, 7, false, 0.5f));
  speaker.appendTentative(DiarizerSegment(2, 8, 10, false, 0.5f));
  EXPECT_EQ(speaker.segmentCount(), 3);
  // 4 + 1 + 2 frames over both lists; at 0.5 s that is 2.0 s finalized and 1.5 s tentative.
  EXPECT_EQ(speaker.numSpeechFrames(), 7);
  EXPECT_EQ(speaker.finalizedSpeechDuration(), 2.0f);
  EXPECT_EQ(speaker.tentativeSpeechDuration(), 1.5f);
  EXPECT_EQ(speaker.lastSegment()->startFrame, 8);

  const DiarizerSpeaker::Snapshot before = speaker.takeSnapshot();
  speaker.finalize();
  EXPECT_EQ(speaker.finalizedSegmentCount(), 3);
  // finalize moves the segments to the other list but leaves their own flags as they were.
  EXPECT_FALSE(speaker.finalizedSegments().back().isFinalized);
  EXPECT_EQ(speaker.popLast()->startFrame, 8);  // tentative empty: from the finalized list
  speaker.rename("Ada");
  speaker.reassign(1);
  EXPECT_EQ(speaker.description(), "Ada");
  // With true the current name survives, while the index and both lists return to the snapshot;
  // with false the name goes back as well, here to none.
  speaker.rollback(before, true);
  EXPECT_EQ(speaker.name(), "Ada");
  EXPECT_EQ(speaker.index(), 2);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 2);
  speaker.rollback(before, false);
  EXPECT_FALSE(speaker.name());

  // A speaker built from a snapshot takes over its segments but gets an id of its own.
  const DiarizerSpeaker copy(before);
  EXPECT_NE(copy.id(), speaker.id());
  EXPECT_EQ(copy.segmentCount(), 3);
  speaker.clearTentative(true);
  EXPECT_EQ(speaker.segmentCount(), 1);
  speaker.reset();
  EXPECT_FALSE(speaker.hasSegments());
  EXPECT_EQ(speaker.index(), 2);
}

TEST(DiarizerSpeaker, ConditionalPopAndKeptOnReset) {
  DiarizerSpeaker speaker(0, "Ada");
  speaker.appendFinalized(DiarizerSegment(0, 0, 4, true, 1));
  speaker.appendTentative(DiarizerSegment(0, 5, 6, false, 1));
  EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame > 5; }));
  // A throwing predicate must reach the caller and leave the segment in place.
  EXPECT_THROW((void)speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(speaker.segmentCount(), 2);  // the lock was released: the call below would hang otherwise
  // The tentative segment is offered first; once that list is empty, the next call takes from the
  // finalized one.
  EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 5; })->startFrame, 5);
  EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return true; })->startFrame, 0);

  DiarizerSpeaker unnamed(1);
  unnamed.appendTentative(DiarizerSegment(1, 0, 1, false, 1));
  struct KeptRow {
    KeptOnReset kept;
    bool named, unnamedWithSegments;
  };
  // By now the named speaker has no segments, while the unnamed one holds a single tentative
  // segment, which is enough to count as having segments.
  const KeptRow rows[] = {{KeptOnReset::nothing, false, false},
                          {KeptOnReset::namedSpeakers, true, false},
                          {KeptOnReset::allSpeakers, true, true},
                          {KeptOnReset::speakersWithoutSegments, true, false},
                          {KeptOnReset::speakersWithSegments, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kept));
    EXPECT_EQ(keeps(row.kept, speaker), row.named);
    EXPECT_EQ(keeps(row.kept, unnamed), row.unnamedWithSegments);
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiarizerSegment", answers) {
  const DiarizerSegment segment(0, 0, 1, false, 0.08f);
  // No activity was passed above, so this reports the constructor's default.
  answers.value("activity", segment.activity);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiarizerSpeaker", answers) {
  // Built from an index alone and read before any append or rename, so the answers show the
  // initial state.
  const DiarizerSpeaker speaker(0);
  answers.state("name", korvello::testing::absence(speaker.name()));
  answers.state("_finalizedSegments", korvello::testing::emptiness(speaker.finalizedSegments()));
  answers.state("_tentativeSegments", korvello::testing::emptiness(speaker.tentativeSegments()));
}

}  // namespace
}  // namespace sondrel
