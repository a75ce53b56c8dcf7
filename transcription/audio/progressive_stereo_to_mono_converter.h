// Streams 48 kHz non-interleaved 32-bit float stereo buffers to 16 kHz mono
// samples: each buffer is mixed to mono ((left + right) / 2) and resampled;
// the filter state carries over between calls and `flush()` ends the stream.
// In total it never returns more than ceil(inputFrames / 3) samples.
//
// Thread rule: one owner at a time, no locking. Ownership rule: owns its
// resampler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class AudioSampleRateConverter;

class ProgressiveStereoToMonoConverter {
public:
  // Throws `ProgressiveAudioFeedError::conversionFailed("could not create AVAudioConverter")`.
  ProgressiveStereoToMonoConverter();
  ~ProgressiveStereoToMonoConverter();
  ProgressiveStereoToMonoConverter(ProgressiveStereoToMonoConverter&&) noexcept;
  ProgressiveStereoToMonoConverter& operator=(ProgressiveStereoToMonoConverter&&) noexcept;

  // The mono 48 kHz mix of a stereo buffer; throws `invalidInputFormat`.
  AudioPCMBuffer mixToMono(const AudioPCMBuffer& buffer) const;
  // The 16 kHz samples ready after this buffer (possibly none); throws
  // `ProgressiveAudioFeedError`.
  std::vector<float> convert(const AudioPCMBuffer& buffer);
  // The samples still held at the end of the stream; throws `conversionFailed`.
  std::vector<float> flush();

  std::int64_t inputFrameCount() const { return inputFrameCount_; }
  std::int64_t outputFrameCount() const { return outputFrameCount_; }
  // ceil(inputFrameCount * 16000 / 48000), 0 below one input frame.
  std::int64_t expectedOutputFrames() const;

private:
  // How the resampler is fed on one pass: the input (once) or the end of the stream.
  enum class InputStatus { haveData, noDataNow, endOfStream };
  struct Input {
    InputStatus status;
    const float* samples = nullptr;
    std::int64_t frames = 0;
  };
  std::vector<float> drain(const std::function<Input()>& inputBlock);

  std::unique_ptr<AudioSampleRateConverter> converter_;
  std::int64_t inputFrameCount_ = 0;
  std::int64_t outputFrameCount_ = 0;
};

}  // namespace korvello
