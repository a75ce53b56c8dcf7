// The asset path's windowed reader: decoded buffers (start sample on the
// 16 kHz timeline, per-frame channel sums) are laid out on the timeline and
// handed out in windows of 8192 mono samples; gaps and a late first buffer
// become silence, samples before 0 are dropped, overlaps are refused. So
// that absurd time stamps cannot fill the disk with silence, a buffer may not
// start more than one second past the container's duration and no single
// stretch of silence (the one before a late first buffer included) may be
// longer than ten minutes.
//
// Plain values and free functions; one decode at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/media/audio_sample_buffer.h"

namespace korvello {

struct DecodedMonoSamples {
  std::int64_t start = 0;
  std::vector<float> sums;
};

struct MonoWindowState {
  static constexpr std::int64_t maximumGap = 16000LL * 600;  // ten minutes of samples

  std::int64_t channelCount = 1;
  std::int64_t windowLength = 8192;
  std::int64_t pendingBufferStart = 0;
  std::optional<std::vector<float>> pendingBufferSamples;
  std::int64_t previousEnd = 0;
  bool isFirstBuffer = true;
  bool reachedEnd = false;
  std::int64_t windowStart = 0;
  std::int64_t maxEnd = 0;
  // The last sample at which a buffer may start: the container's duration
  // plus one second; none when the container states no duration.
  std::optional<std::int64_t> latestBufferStart;
};

// The container's duration in seconds as the latest start allowed.
std::optional<std::int64_t> latestBufferStartFor(std::optional<double> durationSeconds);

// Decodes one sample buffer into its start sample and channel sums. Throws
// `PostRecordingMonoAudioNormalizerError`.
DecodedMonoSamples decodeSampleBuffer(const AudioSampleBuffer& buffer, std::int64_t trackIndex,
                                      std::int64_t expectedChannelCount);

// Adds every channel of the buffer list into `sums`, counting the channels.
void accumulateChannels(const std::vector<AudioBuffer>& list, std::int64_t trackIndex, std::int64_t frames,
                        std::vector<float>& sums, std::int64_t& channelsSeen);

// The next window of mono samples, or none when the decode is complete.
// `readNext` gives the next decoded buffer or none at the end; its errors pass.
std::optional<std::vector<float>> nextWindow(MonoWindowState& state,
                                             const std::function<std::optional<DecodedMonoSamples>()>& readNext);

}  // namespace korvello
