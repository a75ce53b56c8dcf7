/*
 * Reads single probabilities out of flat prediction blocks, builds and merges segments, and words
 * the misalignment errors. Both probability readers go through one bounds-checked helper, so a
 * lookup outside a block yields 0 and not an error. The two error factories feed one private
 * constructor, which picks the wording from the case.
 */
#include "libs/sondrel/diarization/timeline/diarizer_segment.h"

#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"

namespace sondrel {
namespace {

float blockValue(const std::vector<float>& block, std::int64_t frames, std::int64_t speaker, std::int64_t frame,
                 std::int64_t numSpeakers) {
  if (frame < 0 || speaker < 0 || frame >= frames || speaker >= numSpeakers) return 0;
  // Rows are frames: with 4 speakers, frame 2 of speaker 1 is at 2 * 4 + 1 = 9.
  const std::int64_t index = frame * numSpeakers + speaker;
  // The frame and speaker counts come from the caller and may claim more than the block holds, so
  // its real size is checked too.
  if (index >= static_cast<std::int64_t>(block.size())) return 0;
  return block[static_cast<std::size_t>(index)];
}

std::string misalignedText(const char* kind, std::int64_t count, std::int64_t speakers) {
  return std::string("The number of ") + kind + " predictions (" + std::to_string(count) + ") isn't a " +
         "multiple of the speaker count (" + std::to_string(speakers) + ").";
}

}  // namespace

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
  return {speakerIndex, timelineSecondsToFrames(startTime, frameDurationSeconds),
          timelineSecondsToFrames(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity};
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
  // Both lengths are read before the span changes below, since length() is computed from it.
  const auto a = static_cast<float>(length());
  const auto b = static_cast<float>(other.length());
  // 10 frames at 0.5 and 30 at 0.9 give (5 + 27) / 40 = 0.8. A gap between the two spans becomes
  // part of the union but has no weight here; two empty segments give 0.
  activity = a + b > 0 ? (activity * a + other.activity * b) / (a + b) : 0;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// `frame` counts from the block's first row, so an absolute frame needs startFrame subtracted
// first.
float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
  return blockValue(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Also relative to its block: subtract tentativeStartFrame() from an absolute frame.
float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
  return blockValue(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

// The base is built before the members, so the text is made from the arguments and not from the
// fields.
DiarizerTimelineError::DiarizerTimelineError(Case c, std::int64_t count, std::int64_t speakers)
    : Error("DiarizerTimelineError", static_cast<int>(c),
            misalignedText(c == Case::misalignedFinalizedPredictions ? "finalized" : "tentative", count, speakers)),
      case_(c),
      count_(count),
      speakers_(speakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t speakers) {
  return {Case::misalignedFinalizedPredictions, count, speakers};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t speakers) {
  return {Case::misalignedTentativePredictions, count, speakers};
}

}  // namespace sondrel
