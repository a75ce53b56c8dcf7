// `SourceTimeline`: keeps one mixer source aligned on the shared 48 kHz
// output timeline. It remembers where the previous buffer ended on the
// source's sample clock and on the host clock, turns the next buffer's time
// stamp into a frame adjustment (silence to insert, or overlap to drop) and
// decides where the converted buffer lands. The sample clock is trusted
// unless it runs backwards or the mixer flagged a discontinuity; the host
// clock fills in where the sample clock says nothing.
//
// Thread rule: a plain value owned by the mixer actor.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

// Seconds as output frames at 48 kHz, rounded half away from zero; none
// when absent, not finite or out of range; a jitter of one frame gives 0.
std::optional<std::int64_t> framesForSeconds(std::optional<double> seconds);

struct SourceTimeline {
  struct Placement {
    std::int64_t gap = 0;   // silent frames before the samples
    std::int64_t drop = 0;  // leading samples that overlap what is queued or emitted
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  std::optional<double> sampleRate;
  std::optional<std::int64_t> sampleStart;
  std::optional<double> sampleEndSeconds;
  std::optional<double> hostEndSeconds;
  bool useHostTimeForNextAdjustment = false;
  std::optional<std::int64_t> sourceEndFrame;

  // `buffer` as captured (its frame length and rate are used); negative
  // results mean overlap.
  std::optional<std::int64_t> adjustment(const AudioPCMBuffer& buffer, const std::optional<AudioTime>& time);
  // `end`: the output frame where the source's next sample lands when
  // appended contiguously.
  Placement placement(std::int64_t frameCount, std::int64_t end, std::optional<std::int64_t> adjustment);
};

}  // namespace korvello
