/*
 * Changes the sample rate of mono float audio, feeding one resampler in small pieces. The factory
 * checks both formats and gives null for a pair it cannot serve, so callers must test the pointer.
 * Conversion and flushing use the same resampler, so one instance belongs to one stream.
 */
#include "libs/lomarind/audio/audio_converter.h"

#include <algorithm>
#include <cmath>

#include "platform/media/audio_sample_rate_converter.h"
#include "platform/media/media_error.h"

namespace lomarind {

namespace {

bool isConvertible(const korvello::AudioFormat& format) {
  // The rate must be a whole number because `make` casts it to int: 22050.5 would silently become
  // 22050. The upper bound keeps that cast in range, and NaN fails the comparisons.
  return format.commonFormat == korvello::AudioCommonFormat::float32 && !format.interleaved &&
         format.channelCount == 1 && format.sampleRate >= 1 && format.sampleRate <= 1e7 &&
         std::floor(format.sampleRate) == format.sampleRate;
}

}  // namespace

AudioConverter::AudioConverter(korvello::AudioFormat inputFormat, korvello::AudioFormat outputFormat,
                               std::unique_ptr<korvello::AudioSampleRateConverter> resampler)
    : inputFormat_(inputFormat), outputFormat_(outputFormat), resampler_(std::move(resampler)) {}

AudioConverter::~AudioConverter() = default;

std::unique_ptr<AudioConverter> AudioConverter::make(const korvello::AudioFormat& inputFormat,
                                                     const korvello::AudioFormat& outputFormat) {
  if (!isConvertible(inputFormat) || !isConvertible(outputFormat)) return nullptr;
  try {
    auto resampler = korvello::AudioSampleRateConverter::create(static_cast<int>(inputFormat.sampleRate),
                                                                static_cast<int>(outputFormat.sampleRate));
    return std::unique_ptr<AudioConverter>(new AudioConverter(inputFormat, outputFormat, std::move(resampler)));
  } catch (const korvello::MediaError&) {
    // Only media errors turn into null; other exceptions reach the caller.
    return nullptr;
  }
}

std::int64_t AudioConverter::convert(const float* input, std::int64_t frames, float* output, std::int64_t capacity) {
  // The resampler keeps working copies the size of the input it is handed:
  // a 30 s read would cost tens of megabytes. Small pieces bound that.
  constexpr std::int64_t kPieceFrames = 16384;
  std::int64_t written = 0;
  std::int64_t offset = 0;
  // 40000 frames go in as 16384, 16384 and 7232. The test comes last, so zero frames still make
  // one call with an empty piece.
  do {
    const std::int64_t piece = std::min(kPieceFrames, frames - offset);
    written += resampler_->convert(input + offset, piece, output + written, capacity - written);
    offset += piece;
  } while (offset < frames);
  return written;
}

std::int64_t AudioConverter::flush(float* output, std::int64_t capacity) { return resampler_->flush(output, capacity); }

}  // namespace lomarind
