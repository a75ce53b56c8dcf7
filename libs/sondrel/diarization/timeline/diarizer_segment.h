// The diarizer timeline's value records: `DiarizerSegment` (one slot's
// speech over frames [startFrame, endFrame)), `DiarizerChunkResult` (one
// step's finalized and tentative frame-major predictions),
// `DiarizerTimelineUpdate` (what a step added) and `DiarizerTimelineError`
// (a block that is not a whole number of frames). Plain values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"

namespace sondrel {

struct DiarizerSegment {
  korvello::Uuid id = korvello::Uuid::random();
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;  // exclusive
  bool isFinalized = false;
  float frameDurationSeconds = 0;
  float activity = 0;  // mean activity of the speaking frames

  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity = 0);
  // Times become frames, halves away from zero.
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity = 0);

  float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds; }
  float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds; }
  std::int64_t length() const { return endFrame - startFrame; }
  float duration() const { return static_cast<float>(length()) * frameDurationSeconds; }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Touching segments overlap.
  bool overlaps(const DiarizerSegment& other) const {
    return startFrame <= other.endFrame && other.startFrame <= endFrame;
  }
  // Length-weighted activity, then the union of the spans.
  void absorb(const DiarizerSegment& other);
  void extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
  void extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

  // By (start, end, slot) only: id, flag and activity take no part.
  friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
    return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
  }
  friend std::strong_ordering operator<=>(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (auto c = a.startFrame <=> b.startFrame; c != 0) return c;
    if (auto c = a.endFrame <=> b.endFrame; c != 0) return c;
    return a.speakerIndex <=> b.speakerIndex;
  }
};

struct DiarizerChunkResult {
  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::int64_t startFrame = 0;  // absolute frame of the first finalized row
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  DiarizerChunkResult() = default;
  DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                      std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                      std::int64_t tentativeFrameCount)
      : finalizedPredictions(std::move(finalizedPredictions)),
        finalizedFrameCount(finalizedFrameCount),
        startFrame(startFrame),
        tentativePredictions(std::move(tentativePredictions)),
        tentativeFrameCount(tentativeFrameCount) {}

  std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
  // 0 outside the block (a negative frame or slot included).
  float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

class DiarizerTimelineError : public korvello::Error {
public:
  enum class Case { misalignedFinalizedPredictions = 0, misalignedTentativePredictions = 1 };

  // "The number of finalized predictions (10) isn't a multiple of the speaker count (4)."
  static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t speakers);
  static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t speakers);

  Case errorCase() const { return case_; }
  std::int64_t count() const { return count_; }
  std::int64_t speakerCount() const { return speakers_; }

private:
  DiarizerTimelineError(Case c, std::int64_t count, std::int64_t speakers);
  Case case_;
  std::int64_t count_;
  std::int64_t speakers_;
};

}  // namespace sondrel
