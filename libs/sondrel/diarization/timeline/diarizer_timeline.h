// `DiarizerTimeline`: turns a stream of frame-major speaker probabilities
// into speech segments, one hysteresis track per slot (onset and offset
// thresholds, padding, a minimum length, bridging of short gaps). Each step
// passes finalized rows, which never change again, and tentative rows,
// which the next step replaces; a segment becomes final only when no later
// frame can still extend it.
//
//   DiarizerTimeline timeline(DiarizerTimelineConfig::defaultPreset(2, 0.08f));
//   DiarizerTimelineUpdate update = timeline.addPredictions(finalized, tentative);
//
// Any thread may call any operation: one mutex guards the timeline, taken
// before any speaker's lock and never while one is held.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/diarization/timeline/diarizer_segment.h"
#include "libs/sondrel/diarization/timeline/diarizer_speaker.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"

namespace sondrel {

// A slot's segmentation state after the last finalized row.
struct SegmentScratch {
  bool speaking = false;
  bool hasSegment = false;
  std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
  std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
  float activitySum = 0;
  std::int64_t activeFrameCount = 0;
  std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
  float unmergedActivitySum = 0;
  std::int64_t unmergedActiveFrameCount = 0;
  friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
};

class DiarizerTimeline {
public:
  using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };
  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };

  // A negative slot count asserts and counts as 0; so does a negative
  // `maxStoredFrames`.
  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  // A snapshot of another slot count asserts; release builds start empty.
  DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
  // Throws DiarizerTimelineError.
  DiarizerTimeline(const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
                   DiarizerTimelineConfig config, bool isComplete);
  DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config, bool isComplete);
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return config_; }
  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  SpeakerMap speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;
  std::int64_t speakerCapacity() const { return slots_; }

  // Throw DiarizerTimelineError before any change.
  DiarizerTimelineUpdate addPredictions(const std::vector<float>& finalizedPredictions,
                                        const std::vector<float>& tentativePredictions);
  // Frame counts that differ from the lists' rows are misaligned too.
  DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
  void finalize();
  // The predicate runs under the timeline's lock and must not call it.
  void reset(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere);
  void reset(KeptOnReset kept);
  void reset(bool keepingSpeakers);
  DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                 const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                 bool isComplete);
  // A snapshot of another slot count asserts; release builds change nothing.
  void rollback(const Snapshot& snapshot, bool keepingSpeakers);
  Snapshot takeSnapshot() const;

  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                 std::optional<std::int64_t> index = std::nullopt);
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                 std::optional<std::int64_t> index, bool transferCurrentSegment);
  std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

  // NaN where the value is not held.
  float probability(std::int64_t speaker, std::int64_t frame) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
  DiarizerTimelineUpdate applyChunk(const DiarizerChunkResult& chunk);
  void finalizeHoldingLock();
  void resetHoldingLock(bool keepingSpeakers);
  void resetStateHoldingLock();
  void buildSegments(const std::vector<float>& block, bool finalized, bool flushOpenSegments,
                     std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void emitSegment(std::int64_t slot, const SegmentScratch& state, std::int64_t endFrame, float activitySum,
                   std::int64_t activeFrames, bool finalized, std::vector<DiarizerSegment>& out);
  void trimStoredPredictions();
  void validatePredictions(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
  std::optional<std::int64_t> chooseSlot(std::optional<std::int64_t> index) const;

  const DiarizerTimelineConfig config_;
  const std::int64_t slots_;
  mutable std::mutex lock_;
  // Guarded by lock_.
  SpeakerMap speakers_;
  std::vector<float> finalizedPredictions_;
  std::vector<float> tentativePredictions_;
  std::int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace sondrel
