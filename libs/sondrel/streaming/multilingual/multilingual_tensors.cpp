/*
 * Checks the shape of each source tensor, then copies the wanted part element by element. Sources
 * are read through linear indices and floatValue, while new arrays are filled either through their
 * raw float pointer or by the copy routines. The slicing functions allocate an array of the right
 * shape and leave the copying and the frame check to copyEncoderFrame or copyProjectedFrame. The
 * two argmax functions scan scores in index order, so ties go to the lower index. No state is kept
 * between calls.
 */
#include "libs/sondrel/streaming/multilingual/multilingual_tensors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

namespace {

// Row-major linear index of [0, a, b] in a rank-3 array.
std::int64_t multilingualAt3(const MLMultiArray& array, std::int64_t a, std::int64_t b) {
  // With shape [1, 128, 112], a = 2 and b = 5 give 2 * 112 + 5 = 229. The first axis adds nothing,
  // as its index is 0.
  return a * array.shape()[2] + b;
}

// Must run before any shape()[1] or shape()[2] is read. A first axis above 1 passes, but only its
// entry 0 is ever used.
void requireRank3(const MLMultiArray& array, const std::string& name) {
  if (array.shape().size() != 3 || array.shape()[0] < 1) throwMultilingualShape(name, array);
}

}  // namespace

void throwMultilingualShape(const std::string& name, const MLMultiArray& array) {
  std::string text = "[";
  for (std::size_t i = 0; i < array.shape().size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(array.shape()[i]);
  }
  throw ASRError::processingFailed("Unexpected shape of `" + name + "`: " + text + "]");
}

// The loops leave frames that neither source covers untouched, so the zeros there rest on what
// MLMultiArray::make hands out.
MultilingualArray makeEncoderMelInput(const MultilingualArray& melCache, const MLMultiArray& mel,
                                      std::int64_t totalFrames, std::int64_t melFeatures,
                                      std::int64_t preEncodeCache) {
  requireRank3(mel, "mel");
  if (mel.shape()[1] < melFeatures) throwMultilingualShape("mel", mel);
  if (melCache) {
    requireRank3(*melCache, "mel_cache");
    if (melCache->shape()[1] < melFeatures) throwMultilingualShape("mel_cache", *melCache);
  }
  auto out = MLMultiArray::make({1, melFeatures, totalFrames}, MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(out->dataPointer());
  // With totalFrames 121, preEncodeCache 9 and a mel of 112 frames, the offset is 9, up to 9
  // cached frames fill 0 to 8 and the mel fills 9 to 120. A cache of 5 frames fills 0 to 4 and
  // leaves 5 to 8 as a gap; a longer mel loses its end.
  const std::int64_t offset = std::clamp<std::int64_t>(preEncodeCache, 0, totalFrames);
  const std::int64_t cached = melCache ? std::min(melCache->shape()[2], offset) : 0;
  const std::int64_t n = std::min(totalFrames - offset, mel.shape()[2]);
  for (std::int64_t r = 0; r < melFeatures; ++r) {
    for (std::int64_t j = 0; j < cached; ++j) {
      data[r * totalFrames + j] = melCache->floatValue(multilingualAt3(*melCache, r, j));
    }
    for (std::int64_t j = 0; j < n; ++j) data[r * totalFrames + offset + j] = mel.floatValue(multilingualAt3(mel, r, j));
  }
  return out;
}

MultilingualArray makeMelCacheTail(const MLMultiArray& mel, std::int64_t melFeatures, std::int64_t maxFrames) {
  requireRank3(mel, "mel");
  if (mel.shape()[1] < melFeatures) throwMultilingualShape("mel", mel);
  const std::int64_t frames = mel.shape()[2];
  // For 112 frames and maxFrames 9, n is 9 and the copy reads frames 103 to 111. A negative
  // maxFrames counts as 0 and gives an array without frames.
  const std::int64_t n = std::clamp<std::int64_t>(maxFrames, 0, frames);
  auto out = MLMultiArray::make({1, melFeatures, n}, MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(out->dataPointer());
  for (std::int64_t r = 0; r < melFeatures; ++r) {
    for (std::int64_t j = 0; j < n; ++j) data[r * n + j] = mel.floatValue(multilingualAt3(mel, r, frames - n + j));
  }
  return out;
}

// Frames lie along the last axis here, so neighbouring values of one frame are shape()[2] elements
// apart in the source. A buffer larger than the frame keeps its old values past the end.
void copyEncoderFrame(const MLMultiArray& encoded, std::int64_t t, MLMultiArray& buffer) {
  requireRank3(encoded, "encoded");
  const std::int64_t d = encoded.shape()[1];
  if (t < 0 || t >= encoded.shape()[2] || buffer.count() < d) throwMultilingualShape("encoded", encoded);
  for (std::int64_t i = 0; i < d; ++i) buffer.setFloatValue(i, encoded.floatValue(multilingualAt3(encoded, i, t)));
}

// The axes are swapped compared with copyEncoderFrame: time is the second axis and the values of a
// frame the third.
void copyProjectedFrame(const MLMultiArray& encoderProj, std::int64_t t, MLMultiArray& buffer) {
  requireRank3(encoderProj, "encoder_proj");
  const std::int64_t p = encoderProj.shape()[2];
  if (t < 0 || t >= encoderProj.shape()[1] || buffer.count() < p) throwMultilingualShape("encoder_proj", encoderProj);
  for (std::int64_t i = 0; i < p; ++i) {
    buffer.setFloatValue(i, encoderProj.floatValue(multilingualAt3(encoderProj, t, i)));
  }
}

MultilingualArray sliceEncoderFrame(const MLMultiArray& encoded, std::int64_t t) {
  // Checked here as well as in copyEncoderFrame, because shape()[1] is needed for the allocation
  // first.
  requireRank3(encoded, "encoded");
  auto out = MLMultiArray::make({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
  copyEncoderFrame(encoded, t, *out);
  return out;
}

MultilingualArray sliceProjectedFrame(const MLMultiArray& encoderProj, std::int64_t t) {
  requireRank3(encoderProj, "encoder_proj");
  auto out = MLMultiArray::make({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
  copyProjectedFrame(encoderProj, t, *out);
  return out;
}

MultilingualArray sliceFirstFrame(const MLMultiArray& source) {
  requireRank3(source, "decoder_out");
  // Tested before the copy so that the error names `decoder_out`; copyEncoderFrame would report
  // `encoded`.
  if (source.shape()[2] < 1) throwMultilingualShape("decoder_out", source);
  auto out = MLMultiArray::make({1, source.shape()[1], 1}, MLMultiArrayDataType::float32);
  copyEncoderFrame(source, 0, *out);
  return out;
}

std::int64_t indexOfMaximum(const MLMultiArray& array) {
  std::int64_t best = 0;
  float bestValue = 0;
  // Lets the first number win whatever its sign; compared with the initial 0, negative scores
  // would never be chosen. For {-3, NaN, -1, -1} the result is 2, and for nothing but NaN it is 0.
  bool found = false;
  for (std::int64_t i = 0; i < array.count(); ++i) {
    const float value = array.floatValue(i);
    if (std::isnan(value)) continue;
    if (!found || value > bestValue) {
      best = i;
      bestValue = value;
      found = true;
    }
  }
  return best;
}

std::int64_t speculativeRowArgmax(const MLMultiArray& logits, std::int64_t row, std::int64_t blankId) {
  const auto& shape = logits.shape();
  if (shape.size() != 4 || row < 0 || row >= shape[1] || shape[2] < 1) throwMultilingualShape("logits", logits);
  std::int64_t best = blankId;
  // A NaN or negative infinity never compares greater than this start value, so a row made only of
  // those yields `blankId`.
  float bestValue = -std::numeric_limits<float>::max();
  const std::int64_t vocabulary = shape[3];
  // Skips the earlier rows: with shape [1, 4, 1, 100], row 2 starts at 200. Of the third axis only
  // entry 0 is scanned.
  const std::int64_t base = row * shape[2] * vocabulary;
  for (std::int64_t v = 0; v < vocabulary; ++v) {
    const float value = logits.floatValue(base + v);
    if (value > bestValue) {
      best = v;
      bestValue = value;
    }
  }
  return best;
}

MultilingualArray multilingualOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// The shape must hold at least one element, because the first is written without a check; the
// other elements are not set here.
MultilingualArray makeInt32Value(std::vector<std::int64_t> shape, std::int32_t value) {
  auto array = korvello::MLMultiArray::make(std::move(shape), korvello::MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = value;
  return array;
}

}  // namespace sondrel
