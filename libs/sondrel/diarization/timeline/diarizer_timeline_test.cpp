/*
 * Checks how DiarizerTimeline turns per-frame speaker probabilities into segments and carries its
 * state from step to step. Predictions are flat arrays, one value per slot for one frame after
 * another, passed as a finalized block and a tentative look-ahead. An update returns finalized and
 * tentative segments separately. Hand-written rows fix thresholds, padding, bridging and minimum
 * length; further tests cover storage limits, rejected input, slots, snapshots and resets. A
 * randomized test then compares stepwise feeding with a single rebuild from the full array.
 */
#include "libs/sondrel/diarization/timeline/diarizer_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

using TimelineSpans = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;  // slot, start, end

// Sets both pads and both minimums explicitly, so a row depends on the numbers it passes and not
// on the preset's values for these four. With all of them at 0, one quiet frame is enough to
// finish a run: 0.9, 0.9, 0.1 gives a final segment from 0 to 2.
DiarizerTimelineConfig timelineConfig(std::int64_t slots, std::int64_t padOn = 0, std::int64_t padOff = 0,
                                      std::int64_t minOn = 0, std::int64_t minOff = 0) {
  DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultPreset(slots, 0.25f);
  config.onsetPadFrames = padOn;
  config.offsetPadFrames = padOff;
  config.minFramesOn = minOn;
  config.minFramesOff = minOff;
  return config;
}

// Keeps only slot, start and end, in the order received, so a comparison also fixes the order of
// segments. Activity and the finalized flag are dropped here and checked in the next test.
TimelineSpans timelineSpans(const std::vector<DiarizerSegment>& segments) {
  TimelineSpans spans;
  for (const auto& s : segments) spans.emplace_back(s.speakerIndex, s.startFrame, s.endFrame);
  return spans;
}

TEST(DiarizerTimeline, SegmentationRows) {
  const float nan = std::nanf("");
  struct SegmentationRow {
    const char* name;
    DiarizerTimelineConfig config;
    std::vector<float> finalized, tentative;
    TimelineSpans finalSpans, tentativeSpans;
  };
  // Ends are exclusive. In the threshold row 0.5 does not start speech, 0.6 starts it at frame 1,
  // the next 0.5 keeps it going and 0.4 ends it, giving 1 to 3. In the bridge row the quiet frames
  // 1 and 2 make a gap of 2, which a minimum of 2 still merges. The open run covers two finalized
  // and two tentative frames, so it ends at 4 plus the pad of 1.
  const SegmentationRow rows[] = {
      {"one run", timelineConfig(1), {0.9f, 0.9f, 0.1f}, {}, {{0, 0, 2}}, {}},
      {"held below the horizon", timelineConfig(1, 0, 0, 0, 1), {0.9f, 0.9f, 0.1f}, {}, {}, {{0, 0, 2}}},
      {"thresholds are strict for onset only", timelineConfig(1), {0.5f, 0.6f, 0.5f, 0.4f}, {}, {{0, 1, 3}}, {}},
      {"NaN ends speech and never starts it", timelineConfig(1), {0.9f, nan, nan, 0.1f}, {}, {{0, 0, 1}}, {}},
      {"a gap within the bridge is merged", timelineConfig(1, 0, 0, 0, 2), {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0, 0, 0, 0},
       {}, {{0, 0, 4}}, {}},
      {"a run below the minimum gives nothing", timelineConfig(1, 0, 0, 2), {0.9f, 0.1f, 0, 0}, {}, {}, {}},
      {"an open run is tentative up to the end plus the pad", timelineConfig(1, 0, 1), {0, 0.9f}, {0.9f, 0.9f}, {},
       {{0, 1, 5}}},
      {"an empty tentative block still flushes", timelineConfig(2), {0.9f, 0, 0.9f, 0}, {}, {}, {{0, 0, 2}}},
      {"onset padding never reaches before frame 0", timelineConfig(1, 2), {0.9f, 0.9f, 0.1f, 0, 0, 0}, {},
       {{0, 0, 2}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own timeline, because open runs and held segments carry over from one
    // call to the next.
    DiarizerTimeline timeline(row.config);
    const DiarizerTimelineUpdate update = timeline.addPredictions(row.finalized, row.tentative);
    EXPECT_EQ(timelineSpans(update.finalizedSegments), row.finalSpans);
    EXPECT_EQ(timelineSpans(update.tentativeSegments), row.tentativeSpans);
  }
}

TEST(DiarizerTimeline, StepsFinalizeHeldSegmentsAndAverageActivity) {
  DiarizerTimeline timeline(timelineConfig(1, 0, 0, 0, 1));
  (void)timeline.addPredictions({0.9f, 0.9f, 0.1f}, {});
  // After three frames the run 0 to 2 is still held: speech in frame 3 would leave a gap of one
  // frame, which the bridge of 1 would merge. A quiet frame 3 widens the gap to two, so the end
  // can no longer move.
  const DiarizerTimelineUpdate next = timeline.addPredictions({0.1f}, {});
  ASSERT_EQ(timelineSpans(next.finalizedSegments), (TimelineSpans{{0, 0, 2}}));
  EXPECT_FLOAT_EQ(next.finalizedSegments[0].activity, 0.9f);
  EXPECT_TRUE(next.finalizedSegments[0].isFinalized);
  const auto speakers = timeline.speakers();
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers.at(0)->finalizedSegmentCount(), 1);
  // A segment that became final must leave the tentative list, or it would be counted twice.
  EXPECT_EQ(speakers.at(0)->tentativeSegmentCount(), 0);

  // Merged runs average only their speaking frames.
  DiarizerTimeline merged(timelineConfig(1, 0, 0, 0, 2));
  // The mean is (0.8 + 0.6) / 2 = 0.7. Counting the bridged quiet frame as well would give 1.5 / 3
  // = 0.5.
  const auto update = merged.addPredictions({0.8f, 0.1f, 0.6f, 0.1f, 0, 0, 0, 0}, {});
  ASSERT_EQ(update.finalizedSegments.size(), 1u);
  EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.7f);
  // The padded start is clipped on output only: the gap bridging still sees −2.
  DiarizerTimeline padded(timelineConfig(1, 2));
  const auto clipped = padded.addPredictions({0.9f, 0.1f, 0, 0, 0, 0}, {});
  ASSERT_EQ(clipped.finalizedSegments.size(), 1u);
  EXPECT_EQ(clipped.finalizedSegments[0].startFrame, 0);
}

TEST(DiarizerTimeline, StorageValidationAndSlots) {
  DiarizerTimelineConfig config = timelineConfig(3);
  // The cap counts frames, not values: of four frames with three slots the last two stay, which is
  // 2 × 3 = 6 values, while the finalized frame count still reaches 4.
  config.maxStoredFrames = 2;
  DiarizerTimeline timeline(config);
  (void)timeline.addPredictions(std::vector<float>(12, 0.0f), {0.1f, 0.2f, 0.3f});
  EXPECT_EQ(timeline.finalizedPredictions().size(), 6u);
  EXPECT_EQ(timeline.numFinalizedFrames(), 4);
  EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));  // three frames back
  EXPECT_EQ(timeline.probability(0, 2), 0.0f);
  // Arguments are slot, then frame on the whole timeline. The look-ahead follows finalized frames
  // 0 to 3, so its only frame is number 4.
  EXPECT_EQ(timeline.tentativeProbability(2, 4), 0.3f);
  // Slot 3 is outside 0 to 2 and reads as NaN, not as a neighbouring value.
  EXPECT_TRUE(std::isnan(timeline.tentativeProbability(3, 4)));
  EXPECT_EQ(timeline.numFrames(), 5);

  struct MisalignedRow {
    std::int64_t slots;
    std::vector<float> finalized, tentative;
    DiarizerTimelineError::Case errorCase;
    std::int64_t count;
  };
  // In the second row both blocks are misaligned and the finalized one is reported. With 0 slots
  // even a single value is misaligned.
  const MisalignedRow misaligned[] = {
      {2, {1, 1}, std::vector<float>(7, 0.0f), DiarizerTimelineError::Case::misalignedTentativePredictions, 7},
      {2, {1, 1, 1}, {1}, DiarizerTimelineError::Case::misalignedFinalizedPredictions, 3},
      {0, {1}, {}, DiarizerTimelineError::Case::misalignedFinalizedPredictions, 1},
  };
  for (const auto& row : misaligned) {
    // One tentative frame is put in first, so the checks after the failure can tell an untouched
    // timeline from an emptied one.
    DiarizerTimeline subject(timelineConfig(row.slots));
    (void)subject.addPredictions({}, std::vector<float>(static_cast<std::size_t>(row.slots), 0.5f));
    try {
      (void)subject.addPredictions(row.finalized, row.tentative);
      ADD_FAILURE() << "accepted";
    } catch (const DiarizerTimelineError& error) {
      EXPECT_EQ(error.errorCase(), row.errorCase);
      EXPECT_EQ(error.count(), row.count);
      EXPECT_EQ(error.speakerCount(), row.slots);
    }
    // Rejection is all or nothing: in the first row the finalized block is well formed, yet it is
    // not stored, because the tentative block beside it is refused.
    EXPECT_EQ(subject.tentativePredictions().size(), static_cast<std::size_t>(row.slots));
    EXPECT_EQ(subject.numFinalizedFrames(), 0);
  }
  DiarizerTimelineConfig negative = timelineConfig(1);
  negative.maxStoredFrames = -4;  // counts as 0: nothing is stored
  DiarizerTimeline unstored(negative);
  (void)unstored.addPredictions({0.9f, 0.1f}, {});
  EXPECT_TRUE(unstored.finalizedPredictions().empty());
  EXPECT_EQ(unstored.numFinalizedFrames(), 2);
#ifdef NDEBUG
  // A snapshot of another slot count changes nothing.
  DiarizerTimeline other(timelineConfig(2));
  (void)other.addPredictions({0.9f, 0.9f}, {});
  // `other` holds one frame and the one-slot snapshot holds two, so a count of 1 afterwards proves
  // the rollback was ignored.
  other.rollback(unstored.takeSnapshot(), false);
  EXPECT_EQ(other.numFinalizedFrames(), 1);
  // Constructing from a snapshot with the wrong slot count starts at zero frames instead of taking
  // over its two.
  EXPECT_EQ(DiarizerTimeline(unstored.takeSnapshot(), timelineConfig(2)).numFinalizedFrames(), 0);
#endif
  // Zero slots are accepted as long as no values arrive.
  DiarizerTimeline none(timelineConfig(0));
  EXPECT_NO_THROW((void)none.addPredictions({}, {}));
  DiarizerTimeline chunked(timelineConfig(2));
  EXPECT_THROW((void)chunked.addChunk({0, {1, 1}, 2, {}, 0}), DiarizerTimelineError);
  EXPECT_EQ(chunked.numFinalizedFrames(), 0);

  DiarizerTimeline slots(timelineConfig(2));
  // Without an index a new speaker takes the first free slot; once both slots are taken the result
  // is nullptr.
  EXPECT_EQ(slots.upsertSpeaker("A")->index(), 0);
  EXPECT_EQ(slots.upsertSpeaker("B")->index(), 1);
  EXPECT_EQ(slots.upsertSpeaker("C"), nullptr);
  // Upserting slot 0 without a name clears "A" rather than keeping it.
  EXPECT_EQ(slots.upsertSpeaker(std::nullopt, 0)->name(), std::nullopt);
  EXPECT_EQ(slots.upsertSpeaker("D", 2), nullptr);
  // Removal returns the speaker that was in the slot, so a second removal of the same slot finds
  // nothing.
  EXPECT_EQ(slots.removeSpeaker(1, true)->name(), "B");
  EXPECT_EQ(slots.removeSpeaker(1, true), nullptr);
}

TEST(DiarizerTimeline, SnapshotsAndResets) {
  DiarizerTimeline timeline(timelineConfig(2));
  // Only slot 1 gets a name. Slot 0 gains an unnamed speaker from the predictions, and the reset
  // below must tell the two apart.
  const auto named = timeline.upsertSpeaker("Ada", 1);
  (void)timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {0.9f, 0});
  // Captured with two finalized frames and slot 0 speaking in the single tentative frame.
  const DiarizerTimeline::Snapshot snapshot = timeline.takeSnapshot();
  (void)timeline.addPredictions({0.1f, 0.1f}, {});
  // Takes back the third frame and brings back the tentative segment that the quiet step had
  // removed.
  timeline.rollback(snapshot, false);
  EXPECT_EQ(timeline.numFinalizedFrames(), 2);
  EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);

  DiarizerTimelineConfig unstored = timelineConfig(2);
  unstored.storeSegments = false;
  // With segment storage off the speakers are not restored, but the frame position still is.
  const DiarizerTimeline restored(snapshot, unstored);
  EXPECT_TRUE(restored.speakers().empty());
  EXPECT_EQ(restored.numFinalizedFrames(), 2);
  const DiarizerTimeline copied(DiarizerTimeline::ConfiguredSnapshot{timelineConfig(2), snapshot});
  EXPECT_EQ(copied.speakers().size(), 2u);
  // A timeline built from a snapshot makes speakers with ids of their own, so they are not the
  // objects handed out by the first timeline.
  EXPECT_NE(copied.speakers().at(1)->id(), named->id());

  // Only "Ada" survives, stripped of her segments; the frame count restarts at 0. The later
  // reset(false) drops named speakers too.
  timeline.reset(KeptOnReset::namedSpeakers);
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_FALSE(timeline.hasSegments());
  EXPECT_EQ(timeline.numFrames(), 0);
  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
}

// Any split into steps, tentative look-ahead or not, ends where one
// complete rebuild does.
TEST(DiarizerTimeline, StepsAgreeWithOneRebuild) {
  // The seed differs from run to run and is printed, so a failing run can be replayed by putting
  // the printed number here.
  const auto seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    DiarizerTimelineConfig config = timelineConfig(pick(1, 3), pick(0, 2), pick(0, 2), pick(0, 3), pick(0, 3));
    const auto slots = static_cast<std::size_t>(config.numSpeakers);
    const std::size_t frames = static_cast<std::size_t>(pick(0, 40));
    std::vector<float> all(frames * slots);
    // About one value in twenty is NaN; the rest are tenths from 0.0 to 1.0, which makes values at
    // and next to the thresholds frequent.
    for (float& v : all) v = pick(0, 19) == 0 ? std::nanf("") : static_cast<float>(pick(0, 10)) / 10.0f;

    DiarizerTimeline stepped(config);
    std::size_t at = 0;
    // Stops at the end of the data or, with a chance of one in four, before any step, so the
    // remainder below varies in length. A step may also take 0 frames.
    while (at < frames && pick(0, 3) != 0) {
      const std::size_t take = std::min<std::size_t>(frames - at, static_cast<std::size_t>(pick(0, 6)));
      // The look-ahead is either absent or reaches to the last frame.
      const std::size_t ahead = static_cast<std::size_t>(pick(0, 1)) * (frames - at - take);
      std::vector<float> look(slots * ahead);
      for (float& v : look) v = static_cast<float>(pick(0, 10)) / 10.0f;
      // Half the time the look-ahead matches the frames to come, otherwise it stays random. Wrong
      // guesses must leave no trace in the final segments.
      if (pick(0, 1)) std::copy_n(all.begin() + static_cast<std::ptrdiff_t>((at + take) * slots), look.size(), look.begin());
      (void)stepped.addPredictions({all.begin() + static_cast<std::ptrdiff_t>(at * slots),
                                    all.begin() + static_cast<std::ptrdiff_t>((at + take) * slots)},
                                   look);
      at += take;
    }
    const std::vector<float> rest(all.begin() + static_cast<std::ptrdiff_t>(at * slots), all.end());
    // The remainder goes in either as finalized or as tentative frames. In the second case
    // finalize() has to turn the tentative frames into final ones for the results to match.
    if (pick(0, 1)) {
      (void)stepped.addPredictions(rest, {});
      stepped.finalize();
    } else {
      (void)stepped.addPredictions({}, rest);
      stepped.finalize();
    }
    const DiarizerTimeline rebuilt(all, config, true);
    const auto left = stepped.speakers();
    const auto right = rebuilt.speakers();
    for (std::int64_t slot = 0; slot < config.numSpeakers; ++slot) {
      const auto segmentsOf = [slot](const DiarizerTimeline::SpeakerMap& map) {
        std::vector<std::tuple<std::int64_t, std::int64_t, float>> out;
        // A slot without a speaker gives an empty list, so it equals a speaker that has no
        // finalized segments.
        if (const auto found = map.find(slot); found != map.end()) {
          for (const auto& s : found->second->finalizedSegments()) out.emplace_back(s.startFrame, s.endFrame, s.activity);
        }
        return out;
      };
      // Activities are compared exactly, not within a tolerance, so stepping must reach the same
      // float as the rebuild.
      ASSERT_EQ(segmentsOf(left), segmentsOf(right)) << "slot " << slot;
    }
  }
}

// Reports the state of a timeline that has received no predictions: its finalized frame count and
// both prediction buffers.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiarizerTimeline", answers) {
  const DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
  answers.state("finalizedCursorFrame", korvello::testing::zeroness(timeline.numFinalizedFrames()));
  answers.state("_finalizedPredictions", korvello::testing::emptiness(timeline.finalizedPredictions()));
  answers.state("_tentativePredictions", korvello::testing::emptiness(timeline.tentativePredictions()));
}

}  // namespace
}  // namespace sondrel
