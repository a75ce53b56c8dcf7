// `MusicTimeline`: which frames of a stretch of 16 kHz audio survive once
// long music-only runs are cut out, where those kept ranges lie in the
// joined audio, whether the stretch is music without any speech, and the
// mapping of joined times back onto the stretch. Built from the sound
// classifier's windows; pure and deterministic.
//
//   MusicTimeline timeline(frames, windows);                  // flag computed
//   MusicTimeline stretch(startFrame, endFrame, streamWindows);
//   float t = timeline.unfilteredTime(segment.start, false);
//
// Positions are frames; window times are seconds; the sweep works in ticks
// of 10 ms (160 frames). A music run of at least 2 s is removed but for
// 0.3 s at each end. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"

namespace korvello {

struct MusicTimelineStretch;

class MusicTimeline {
public:
  // One classified window: times in seconds, confidences within 0 … 1.
  struct Window {
    double start = 0;
    double duration = 0;
    double music = 0;
    double speech = 0;
    double whispering = 0;

    bool isValid() const;
    friend bool operator==(const Window&, const Window&) = default;
  };

  class Failure : public Error {
  public:
    enum class Case { invalidAudio = 0, invalidClassification = 1, invalidTimestamp = 2 };
    explicit Failure(Case c);
    Case errorCase() const { return case_; }
    friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_; }

  private:
    Case case_;
  };

  // A half-open range of frames.
  struct FrameRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    std::int64_t count() const { return upperBound - lowerBound; }
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
  };

  // Windows timed from frame 0 of the stretch; without a flag it is computed
  // from the same windows. Throws Failure (invalidAudio, invalidClassification).
  MusicTimeline(std::int64_t frameCount, const std::vector<Window>& windows,
                std::optional<bool> isEntirelyMusicWithoutSpeech = std::nullopt);
  // The stretch [startFrame, endFrame) of a stream whose windows are timed
  // from the stream's frame 0; windows are clipped to the stretch. Throws
  // Failure (invalidAudio, invalidClassification).
  MusicTimeline(std::int64_t startFrame, std::int64_t endFrame, const std::vector<Window>& windows);

  std::int64_t frameCount() const { return frameCount_; }
  const std::vector<FrameRange>& keptRanges() const { return keptRanges_; }
  bool isEntirelyMusicWithoutSpeech() const { return isEntirelyMusicWithoutSpeech_; }
  std::int64_t joinedFrameCount() const { return joinedFrameCount_; }
  const std::vector<FrameRange>& joinedRanges() const { return joinedRanges_; }

  // The stretch time of a joined time (seconds); at a boundary between two
  // joined ranges `preferringEarlierRange` picks the end of the earlier kept
  // range. Throws Failure(invalidTimestamp) for a negative or non-finite
  // time, one more than 30 s past the joined end, or a timeline that keeps
  // nothing.
  float unfilteredTime(float filteredTime, bool preferringEarlierRange) const;

  // True when windows of music without speech cover [from, to) without a gap.
  static bool isEntirelyMusicWithoutSpeech(std::int64_t from, std::int64_t to, const std::vector<Window>& windows);

  friend bool operator==(const MusicTimeline&, const MusicTimeline&) = default;

private:
  explicit MusicTimeline(const MusicTimelineStretch& stretch);

  std::int64_t frameCount_ = 0;
  std::vector<FrameRange> keptRanges_;
  bool isEntirelyMusicWithoutSpeech_ = false;
  std::int64_t joinedFrameCount_ = 0;
  std::vector<FrameRange> joinedRanges_;
};

}  // namespace korvello
