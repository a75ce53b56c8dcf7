/*
 * Turns PCM buffers into mono floats and passes mono audio on at another sample rate. The mixdown
 * reads every sample through one format-aware accessor. The resampler is independent of it and has
 * two modes, fixed at construction: a platform converter when the rates differ, or a plain queue
 * when they are equal.
 */
#include "libs/sondrel/audio/mono_mixdown.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/media/media_error.h"

namespace sondrel::audio_internal {
namespace {

int wholeRate(double rate) {
  const double rounded = std::round(rate);
  if (!std::isfinite(rate) || rounded < 1 || rounded > INT_MAX) {
    throw korvello::MediaError(-EINVAL, "unsupported sample rate");
  }
  return static_cast<int>(rounded);
}

}  // namespace

float sampleAt(const korvello::AudioPCMBuffer& buffer, std::uint32_t channel, std::uint32_t frame) {
  const korvello::AudioFormat& format = buffer.format();
  const std::uint32_t plane = format.interleaved ? 0 : channel;
  // Interleaved channels alternate in plane 0: in stereo, frame 3 of channel 1 is sample 3 * 2 + 1
  // = 7. The cast keeps the product from wrapping at 32 bits.
  const std::uint64_t index =
      format.interleaved ? static_cast<std::uint64_t>(frame) * format.channelCount + channel : frame;
  const auto* bytes = static_cast<const unsigned char*>(buffer.planeData(plane)) + index * format.bytesPerSample();
  switch (format.commonFormat) {
    case korvello::AudioCommonFormat::float32: {
      float v;
      // Copying the bytes works at any alignment, which a cast pointer would not.
      std::memcpy(&v, bytes, sizeof v);
      return v;
    }
    case korvello::AudioCommonFormat::float64: {
      double v;
      std::memcpy(&v, bytes, sizeof v);
      return static_cast<float>(v);
    }
    case korvello::AudioCommonFormat::int16: {
      std::int16_t v;
      std::memcpy(&v, bytes, sizeof v);
      // Maps -32768 to -1 and 32767 to just below 1.
      return static_cast<float>(v) / 32768.0f;
    }
    case korvello::AudioCommonFormat::int32: {
      std::int32_t v;
      std::memcpy(&v, bytes, sizeof v);
      // Divides in double because a float cannot hold every 32-bit integer; rounding comes once,
      // at the end.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
  return 0;
}

std::vector<float> mixToMono(const korvello::AudioPCMBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.format().channelCount;
  std::vector<float> mono(frames);
  if (channels == 1) {
    for (std::uint32_t i = 0; i < frames; ++i) mono[i] = sampleAt(buffer, 0, i);
    return mono;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += sampleAt(buffer, c, i);
    mono[i] = scale * sum;
  }
  return mono;
}

MonoResampler::MonoResampler(double inputRate, double outputRate) {
  const int in = wholeRate(inputRate);
  const int out = wholeRate(outputRate);
  // Compared after rounding, so 16000 and 16000.3 also count as equal.
  if (in != out) converter_ = korvello::AudioSampleRateConverter::create(in, out);
}

std::int64_t MonoResampler::convert(const float* input, std::int64_t frames, std::int64_t capacity,
                                    std::vector<float>& output) {
  if (!converter_) {
    // With a capacity of 4, six new samples give 4 now and leave 2 for the next call or the flush.
    pending_.insert(pending_.end(), input, input + frames);
    const std::int64_t n = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(pending_.size()));
    output.insert(output.end(), pending_.begin(), pending_.begin() + n);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    return n;
  }
  const std::size_t start = output.size();
  // Makes room for the most the converter may write, then trims to what it wrote.
  output.resize(start + static_cast<std::size_t>(capacity));
  const std::int64_t n = converter_->convert(input, frames, output.data() + start, capacity);
  output.resize(start + static_cast<std::size_t>(n));
  return n;
}

std::int64_t MonoResampler::flush(std::int64_t capacity, std::vector<float>& output) {
  // Adds no input, so this just hands out the queue.
  if (!converter_) return convert(nullptr, 0, capacity, output);
  const std::size_t start = output.size();
  output.resize(start + static_cast<std::size_t>(capacity));
  const std::int64_t n = converter_->flush(output.data() + start, capacity);
  output.resize(start + static_cast<std::size_t>(n));
  return n;
}

}  // namespace sondrel::audio_internal
