// Internal helpers of the audio conversions: reading any PCM buffer's
// samples as floats, mixing channels down to mono, and a streaming mono
// resampler. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_sample_rate_converter.h"

namespace sondrel::audio_internal {

// The sample of a channel at a frame, converted to float, for every common
// format, interleaved or not.
float sampleAt(const korvello::AudioPCMBuffer& buffer, std::uint32_t channel, std::uint32_t frame);

// Mono of the buffer's frames: the channels summed in channel order, then
// scaled by 1 / channels (one channel is copied as it is).
std::vector<float> mixToMono(const korvello::AudioPCMBuffer& buffer);

// Resamples mono float audio as one continuous stream.
class MonoResampler {
public:
  // Throws MediaError when a rate is not a positive whole number of hertz
  // the resampler can use.
  MonoResampler(double inputRate, double outputRate);

  // Converts the input, appending at most `capacity` samples per pass to
  // `output`; input the passes did not use stays for later. Returns the
  // number appended by the last pass (== capacity means more may be waiting).
  std::int64_t convert(const float* input, std::int64_t frames, std::int64_t capacity, std::vector<float>& output);
  // Ends the stream: appends up to `capacity` of what is left; call again
  // while it returns `capacity`.
  std::int64_t flush(std::int64_t capacity, std::vector<float>& output);

private:
  std::unique_ptr<korvello::AudioSampleRateConverter> converter_;  // null: rates equal, samples pass through
  std::vector<float> pending_;                                    // pass-through input not handed out yet
};

}  // namespace sondrel::audio_internal
