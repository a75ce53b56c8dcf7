/*
 * Moves mel frames and model outputs between arrays for chunked streaming. For each chunk, the
 * encoder input is assembled from the saved cache and the new mel, and the next cache is cut from
 * that same mel; encoder and decoder outputs are then sliced one frame at a time. Inputs are read
 * by logical index, so strided views work, while results are written straight into freshly made
 * float arrays. The probe instead runs the model once on synthetic input to see whether it answers
 * with anything but zeros.
 */
#include "libs/sondrel/streaming/nemotron_tensors.h"

#include <algorithm>

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Formats a shape for error messages, such as "[3, 4]".
std::string nemotronShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// Axes 1 and 2 of a [1, A, B, ...] array; fewer axes are refused.
std::pair<std::int64_t, std::int64_t> nemotronAxes(const MLMultiArray& array, const char* name) {
  const auto& shape = array.shape();
  if (shape.size() < 3) {
    throw ASRError::processingFailed(std::string("Unexpected shape of `") + name + "`: " + nemotronShapeText(shape));
  }
  return {shape[1], shape[2]};
}

// Element [0, b, f] of an array whose trailing axes (past 2) are all read at 0.
float nemotronAt(const MLMultiArray& array, std::int64_t b, std::int64_t f) {
  // The flat index counts elements in logical order, not storage order. For shape [1, 2, 3, 4], b
  // = 1 and f = 2 give (1 * 3 + 2) * 4 = 20, the first element of that frame's trailing axis.
  const auto& shape = array.shape();
  std::int64_t inner = 1;
  for (std::size_t axis = 3; axis < shape.size(); ++axis) inner *= shape[axis];
  return array.floatValue((b * shape[2] + f) * inner);
}

std::shared_ptr<MLMultiArray> nemotronFloats(std::int64_t a, std::int64_t b) {
  return MLMultiArray::make({1, a, b}, MLMultiArrayDataType::float32);
}

}  // namespace

std::shared_ptr<MLMultiArray> NemotronMelExtractor::extract(std::span<const float> samples) const {
  const auto result = mel_->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  // A bin count of zero or less yields zero frames instead of a division by zero.
  const std::int64_t frames = nMels_ > 0 ? static_cast<std::int64_t>(result.mel.size()) / nMels_ : 0;
  auto array = nemotronFloats(nMels_, frames);
  auto* out = static_cast<float*>(array->dataPointer());
  for (std::int64_t f = 0; f < frames; ++f) {
    // The front end stores frame after frame, while the result stores bin after bin. With 8 bins,
    // frame 4 of bin 3 moves from index 4 * 8 + 3 = 35 to 3 * frames + 4.
    for (std::int64_t b = 0; b < nMels_; ++b) out[b * frames + f] = result.mel[static_cast<std::size_t>(f * nMels_ + b)];
  }
  return array;
}

std::shared_ptr<MLMultiArray> nemotronEncoderInput(const NemotronStreamingConfig& config,
                                                   const std::shared_ptr<MLMultiArray>& melCache,
                                                   const MLMultiArray& mel) {
  const auto [melBins, chunkFrames] = nemotronAxes(mel, "mel");
  const std::int64_t bins = config.melFeatures;
  const std::int64_t total = config.totalMelFrames;
  auto input = nemotronFloats(bins, total);
  auto* out = static_cast<float*>(input->dataPointer());
  // The cache goes in before the chunk, so where a cache is longer than preEncodeCache the chunk
  // overwrites the overlap.
  if (melCache) {
    const auto [cacheBins, cacheFrames] = nemotronAxes(*melCache, "melCache");
    const std::int64_t frames = std::min(cacheFrames, total);
    for (std::int64_t b = 0; b < std::min(bins, cacheBins); ++b) {
      for (std::int64_t f = 0; f < frames; ++f) out[b * total + f] = nemotronAt(*melCache, b, f);
    }
  }
  // An offset of 200 against 121 frames becomes 121, which leaves no room for the chunk; a
  // negative one becomes 0.
  const std::int64_t offset = std::clamp<std::int64_t>(config.preEncodeCache, 0, total);
  // With 121 total frames and an offset of 9 there is room for 112. A 113-frame chunk loses its
  // last frame, and a 40-frame chunk leaves the final 72 frames at zero.
  const std::int64_t used = std::min(total - offset, chunkFrames);
  for (std::int64_t b = 0; b < std::min(bins, melBins); ++b) {
    for (std::int64_t f = 0; f < used; ++f) out[b * total + offset + f] = nemotronAt(mel, b, f);
  }
  return input;
}

std::shared_ptr<MLMultiArray> nemotronNextMelCache(const NemotronStreamingConfig& config, const MLMultiArray& mel) {
  const auto [melBins, chunkFrames] = nemotronAxes(mel, "mel");
  const std::int64_t bins = config.melFeatures;
  // A 113-frame chunk with 9 kept is copied from frame 104 on. A chunk of 5 gives a cache of 5;
  // frames of the preceding cache are not carried over to fill it.
  const std::int64_t kept = std::clamp<std::int64_t>(config.preEncodeCache, 0, chunkFrames);
  auto cache = nemotronFloats(bins, kept);
  auto* out = static_cast<float*>(cache->dataPointer());
  for (std::int64_t b = 0; b < std::min(bins, melBins); ++b) {
    for (std::int64_t j = 0; j < kept; ++j) out[b * kept + j] = nemotronAt(mel, b, chunkFrames - kept + j);
  }
  return cache;
}

std::int64_t nemotronFrameCount(const MLMultiArray& encoded) { return nemotronAxes(encoded, "encoded").second; }

std::shared_ptr<MLMultiArray> nemotronEncoderFrame(const MLMultiArray& encoded, std::int64_t t) {
  const auto [dim, frames] = nemotronAxes(encoded, "encoded");
  (void)frames;
  auto frame = nemotronFloats(dim, 1);
  auto* out = static_cast<float*>(frame->dataPointer());
  // The caller must keep t from 0 up to, but not including, nemotronFrameCount, as it is not
  // checked here.
  for (std::int64_t i = 0; i < dim; ++i) out[i] = nemotronAt(encoded, i, t);
  return frame;
}

std::shared_ptr<MLMultiArray> nemotronFirstDecoderFrame(const MLMultiArray& decoderOut) {
  const auto [hidden, steps] = nemotronAxes(decoderOut, "decoder_out");
  (void)steps;
  auto frame = nemotronFloats(hidden, 1);
  auto* out = static_cast<float*>(frame->dataPointer());
  for (std::int64_t i = 0; i < hidden; ++i) out[i] = nemotronAt(decoderOut, i, 0);
  return frame;
}

bool nemotronProbeEncoder(const NemotronStreamingConfig& config, const korvello::MLModel* encoder,
                          const NemotronEncoderCaches& caches) {
  // Checked before any allocation, so the model is never run with a missing cache.
  if (encoder == nullptr || !caches.channel || !caches.time || !caches.len) throw ASRError::notInitialized();
  auto mel = nemotronFloats(config.melFeatures, config.totalMelFrames);
  auto* values = static_cast<float*>(mel->dataPointer());
  // The values cycle through 17 steps from 0.1 to 0.26; index 20 gives 3 * 0.01 + 0.1 = 0.13. None
  // is zero, so an all-zero answer cannot be put down to an all-zero mel.
  for (std::int64_t i = 0; i < mel->count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(config.totalMelFrames);
  const korvello::MLDictionaryFeatureProvider input({{"mel", korvello::MLFeatureValue::multiArray(mel)},
                                                     {"mel_length", korvello::MLFeatureValue::multiArray(length)},
                                                     {"cache_channel", korvello::MLFeatureValue::multiArray(caches.channel)},
                                                     {"cache_time", korvello::MLFeatureValue::multiArray(caches.time)},
                                                     {"cache_len", korvello::MLFeatureValue::multiArray(caches.len)}});
  const auto output = encoder->prediction(input);
  const auto encoded = output->featureValue("encoded");
  if (!encoded || !encoded->multiArrayValue()) {
    throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
  }
  const auto& array = *encoded->multiArrayValue();
  // The scan ends at the first nonzero element; an empty output counts as all zeros and returns
  // false.
  for (std::int64_t i = 0; i < array.count(); ++i) {
    if (!(array.floatValue(i) == 0.0f)) return true;  // a NaN is not 0
  }
  return false;
}

}  // namespace sondrel
