// `AudioConverter`: a prepared conversion of one-channel 32-bit float audio
// from one sample rate to another, the converter that
// `AudioProcessor::resampleBuffer` is handed. Its filter state runs on from
// call to call, so the buffers of one stream convert without seams; each
// buffer is taken once.
//
//   auto converter = AudioConverter::make(mono44k, mono16k);
//   while (...) AudioProcessor::resampleBuffer(chunk, *converter);  // one stream
//
// Thread rule: one thread at a time. Ownership rule: owns its resampler.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/audio_format.h"

namespace korvello {
class AudioSampleRateConverter;
}

namespace lomarind {

class AudioConverter {
public:
  // Nothing unless both formats are one-channel, non-interleaved 32-bit
  // float at whole positive rates, or when the resampler cannot be set up.
  static std::unique_ptr<AudioConverter> make(const korvello::AudioFormat& inputFormat,
                                              const korvello::AudioFormat& outputFormat);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  const korvello::AudioFormat& inputFormat() const { return inputFormat_; }
  const korvello::AudioFormat& outputFormat() const { return outputFormat_; }

  // Takes `frames` input samples and writes at most `capacity` output
  // samples; what does not fit waits for the next call. Returns the number
  // written. Throws korvello::MediaError.
  std::int64_t convert(const float* input, std::int64_t frames, float* output, std::int64_t capacity);
  // Ends the stream: writes at most `capacity` of what the filter still
  // holds; call again until it returns fewer than `capacity`. Throws korvello::MediaError.
  std::int64_t flush(float* output, std::int64_t capacity);

private:
  AudioConverter(korvello::AudioFormat inputFormat, korvello::AudioFormat outputFormat,
                 std::unique_ptr<korvello::AudioSampleRateConverter> resampler);

  korvello::AudioFormat inputFormat_;
  korvello::AudioFormat outputFormat_;
  std::unique_ptr<korvello::AudioSampleRateConverter> resampler_;
};

}  // namespace lomarind
