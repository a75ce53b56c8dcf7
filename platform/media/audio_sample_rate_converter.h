// A streaming sample-rate converter for mono 32-bit float audio. Input is
// taken once per call and the filter state is kept between calls, so
// consecutive calls form one continuous stream; `flush` ends the stream and
// returns what the filter still holds.
//
// Thread rule: used by one owner at a time. Ownership rule: owns its
// resampler.
#pragma once

#include <cstdint>
#include <memory>

namespace korvello {

class AudioSampleRateConverter {
public:
  // Throws `MediaError` when the resampler cannot be set up.
  static std::unique_ptr<AudioSampleRateConverter> create(int inputRate, int outputRate);
  ~AudioSampleRateConverter();
  AudioSampleRateConverter(const AudioSampleRateConverter&) = delete;
  AudioSampleRateConverter& operator=(const AudioSampleRateConverter&) = delete;

  // Takes `inputFrames` samples (0 to only drain) and writes at most
  // `capacity` output samples; input that does not fit is kept for the next
  // call. Returns the number written. Throws `MediaError`.
  std::int64_t convert(const float* input, std::int64_t inputFrames, float* output, std::int64_t capacity);
  // Ends the stream: writes at most `capacity` of the remaining samples;
  // call again until it returns fewer than `capacity`. Throws `MediaError`.
  std::int64_t flush(float* output, std::int64_t capacity);

private:
  struct Impl;
  explicit AudioSampleRateConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
