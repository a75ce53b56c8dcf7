/*
 * Averages 48 kHz stereo buffers to mono and pushes them through a resampler that keeps its state
 * between calls. Converting and flushing share one drain loop and differ only in the input block
 * they hand it: one mono buffer and then nothing, or the end of the stream. Two running totals,
 * frames taken in and samples given out, limit what the loop may return. Buffers must arrive in
 * stream order, with the flush last.
 */
#include "transcription/audio/progressive_stereo_to_mono_converter.h"

#include <algorithm>

#include "platform/media/audio_sample_rate_converter.h"
#include "platform/media/media_error.h"
#include "transcription/audio/progressive_audio_feed_error.h"

namespace korvello {

namespace {

constexpr double kInputRate = 48000;
constexpr double kOutputRate = 16000;

}  // namespace

ProgressiveStereoToMonoConverter::ProgressiveStereoToMonoConverter() {
  try {
    converter_ = AudioSampleRateConverter::create(static_cast<int>(kInputRate), static_cast<int>(kOutputRate));
  } catch (const MediaError&) {
    throw ProgressiveAudioFeedError::conversionFailed("could not create AVAudioConverter");
  }
}

ProgressiveStereoToMonoConverter::~ProgressiveStereoToMonoConverter() = default;
ProgressiveStereoToMonoConverter::ProgressiveStereoToMonoConverter(ProgressiveStereoToMonoConverter&&) noexcept = default;
ProgressiveStereoToMonoConverter& ProgressiveStereoToMonoConverter::operator=(ProgressiveStereoToMonoConverter&&) noexcept =
    default;

std::int64_t ProgressiveStereoToMonoConverter::expectedOutputFrames() const {
  if (inputFrameCount_ < 1) return 0;
  // Adding 47999 before the integer division rounds up: 3 input frames give 95999 / 48000 = 1, and
  // 4 give 111999 / 48000 = 2.
  return (inputFrameCount_ * 16000 + 47999) / 48000;
}

AudioPCMBuffer ProgressiveStereoToMonoConverter::mixToMono(const AudioPCMBuffer& buffer) const {
  const AudioFormat& format = buffer.format();
  const float* const* channels = buffer.floatChannelData();
  if (format.commonFormat != AudioCommonFormat::float32 || format.sampleRate != kInputRate ||
      format.channelCount != 2 || format.interleaved || channels == nullptr) {
    throw ProgressiveAudioFeedError::invalidInputFormat();
  }
  std::optional<AudioPCMBuffer> mono =
      AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(kInputRate, 1), buffer.frameLength());
  if (!mono || mono->floatChannelData() == nullptr) throw ProgressiveAudioFeedError::invalidInputFormat();
  mono->setFrameLength(buffer.frameLength());
  const float* left = channels[0];
  const float* right = channels[1];
  float* out = mono->floatChannelData()[0];
  for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) out[i] = (left[i] + right[i]) * 0.5f;
  return std::move(*mono);
}

std::vector<float> ProgressiveStereoToMonoConverter::convert(const AudioPCMBuffer& buffer) {
  // Throws for a refused format before the input total changes, so a refused buffer leaves the
  // counts as they were.
  AudioPCMBuffer mono = mixToMono(buffer);
  if (mono.frameLength() == 0) return {};
  // Must come before drain(), which derives its limit from this total; otherwise the samples of
  // this buffer would be cut off as surplus.
  inputFrameCount_ += mono.frameLength();
  bool supplied = false;
  // Points into `mono`, which stays alive until drain() has returned.
  const float* samples = mono.floatChannelData()[0];
  std::int64_t frames = mono.frameLength();
  return drain([&]() -> Input {
    // Later passes carry a null pointer and zero frames, and only fetch output that did not fit
    // before.
    if (supplied) return Input{InputStatus::noDataNow};
    supplied = true;
    return Input{InputStatus::haveData, samples, frames};
  });
}

std::vector<float> ProgressiveStereoToMonoConverter::flush() {
  return drain([]() -> Input { return Input{InputStatus::endOfStream}; });
}

std::vector<float> ProgressiveStereoToMonoConverter::drain(const std::function<Input()>& inputBlock) {
  std::vector<float> result;
  std::vector<float> output;
  for (;;) {
    // Samples that may still be returned. Those in `result` are not yet part of outputFrameCount_,
    // so they are subtracted separately.
    auto room = [&] {
      return expectedOutputFrames() - outputFrameCount_ - static_cast<std::int64_t>(result.size());
    };
    // The extra 64 keeps the buffer from being empty when no room is left. A first input of 4800
    // frames gives room for 1600 samples and a capacity of 1664.
    std::int64_t capacity = std::min<std::int64_t>(std::max<std::int64_t>(room(), 0) + 64, 4294967295LL);
    try {
      output.resize(static_cast<std::size_t>(capacity));
    } catch (const std::exception&) {
      throw ProgressiveAudioFeedError::conversionFailed("could not allocate output buffer");
    }
    Input input = inputBlock();
    std::int64_t produced = 0;
    try {
      if (input.status == InputStatus::endOfStream) {
        produced = converter_->flush(output.data(), capacity);
      } else {
        produced = converter_->convert(input.samples, input.frames, output.data(), capacity);
      }
    } catch (const MediaError& error) {
      throw ProgressiveAudioFeedError::conversionFailed(error.message());
    }
    std::int64_t left = room();
    if (left > 0) {
      // Output beyond the limit is dropped: with room for 1600 and 1610 produced, the first 1600
      // are kept.
      std::int64_t keep = std::min(left, produced);
      result.insert(result.end(), output.begin(), output.begin() + keep);
    }
    // A pass that did not fill its buffer has given everything it had.
    if (produced < capacity || produced == 0) break;
  }
  // Added once after the loop, because room() already subtracts result.size(); adding inside the
  // loop would count samples twice.
  outputFrameCount_ += static_cast<std::int64_t>(result.size());
  return result;
}

}  // namespace korvello
