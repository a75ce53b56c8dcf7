/*
 * Computes the numeric steps between the StyleTTS2 models on flat row-major lists and converts
 * those lists to and from model arrays. Duration logits become frame counts, the counts become a
 * 0/1 alignment matrix, and a matrix product with it stretches per-token features to per-frame
 * ones. Nothing is kept between calls; each function depends on its arguments alone. Sizes are
 * checked once into a bool that feeds both an assert and an early return, so release builds give
 * an empty result where debug builds stop. Bad array shapes throw instead.
 */
#include "libs/sondrel/tts/styletts2/styletts2_signal_helpers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/accelerate/blas.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

constexpr std::int64_t kStyleTTS2Int32Limit = std::numeric_limits<std::int32_t>::max();

// The product below hands its dimensions to BLAS as int, so a larger value would be cut by the
// cast.
bool styletts2FitsInt32(std::int64_t value) { return value >= 0 && value <= kStyleTTS2Int32Limit; }

// Tests rows × cols == count without overflowing: the division shows whether the product fits
// before it is formed, and zero rows skip the division. Rows 2 and cols 3 match a count of 6; a
// negative extent matches nothing.
bool styletts2ProductIs(std::int64_t rows, std::int64_t cols, std::size_t count) {
  if (rows < 0 || cols < 0) return false;
  if (rows != 0 && cols > std::numeric_limits<std::int64_t>::max() / rows) return false;
  return static_cast<std::uint64_t>(rows * cols) == count;
}

// T and type must describe the same element, as the bytes are copied unconverted; the two callers
// pair float with float32 and int32_t with int32.
template <typename T>
std::shared_ptr<korvello::MLMultiArray> styletts2MakeArray(std::span<const T> values,
                                                           const std::vector<std::int64_t>& shape,
                                                           korvello::MLMultiArrayDataType type) {
  // Starting at 1 makes an empty shape hold one element, a scalar.
  std::int64_t count = 1;
  bool representable = true;
  for (std::int64_t extent : shape) {
    // Checked before multiplying, since signed overflow is undefined. A zero extent is let through
    // without dividing by it and makes the count 0.
    if (extent < 0 || (extent != 0 && count > std::numeric_limits<std::int64_t>::max() / extent)) {
      representable = false;
      break;
    }
    count *= extent;
  }
  if (!representable || count != static_cast<std::int64_t>(values.size())) {
    throw korvello::MLModelError(korvello::MLModelErrorCode::invalidMultiArray,
                                 fmt::format("{} values do not fill an array of shape [{}]", values.size(),
                                             fmt::join(shape, ", ")));
  }
  auto array = korvello::MLMultiArray::make(shape, type);
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
  return array;
}

}  // namespace

// Interpolates evenly between the rho-th roots of the two limits and raises each point back to the
// power rho, which for rho above 1 crowds the levels towards sigmaMin. Five steps from 3.0 to
// 0.0001 with the engine's rho give about 3.0, 0.558, 0.0704, 0.00476, 0.0001 and the closing 0.
std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
  assert(numSteps >= 2 && "a schedule has at least two steps");
  // A single step would divide 0 by 0 in the fraction below and give NaN.
  if (numSteps < 2) return {};
  const double a = std::pow(sigmaMax, 1.0 / rho);
  const double b = std::pow(sigmaMin, 1.0 / rho);
  // The extra last entry is not touched by the loop and stays 0, the noise-free end of the
  // schedule.
  std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
  for (int i = 0; i < numSteps; ++i) {
    const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
    sigmas[static_cast<std::size_t>(i)] = std::pow(a + fraction * (b - a), rho);
  }
  return sigmas;
}

std::vector<std::int64_t> StyleTTS2GlueOps::roundDurations(const korvello::MLMultiArray& logits) {
  const std::vector<std::int64_t>& shape = logits.shape();
  if (shape.size() != 3) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                             fmt::format("[{}]", fmt::join(shape, ", ")));
  }
  const std::int64_t tokens = shape[1];
  const std::int64_t classes = shape[2];
  std::vector<std::int64_t> durations;
  // The clamp keeps a negative extent from turning into a huge unsigned size.
  durations.reserve(static_cast<std::size_t>(std::max<std::int64_t>(tokens, 0)));
  // Index [0, t, c] is row-major index t·C + c; floatValue honours the strides.
  for (std::int64_t t = 0; t < tokens; ++t) {
    // Each sigmoid lies between 0 and 1, so a token's sum cannot exceed its class count. Five
    // logits of 0 give 5 × 0.5 = 2.5, which std::round takes to 3.
    float sum = 0.0f;
    for (std::int64_t c = 0; c < classes; ++c) {
      const float x = logits.floatValue(t * classes + c);
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    const auto rounded = static_cast<std::int64_t>(std::round(sum));
    // A token whose sum rounds to 0 still gets one frame, so it keeps a column in the alignment
    // matrix.
    durations.push_back(std::max<std::int64_t>(rounded, 1));
  }
  return durations;
}

StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(std::span<const std::int64_t> durations) {
  // Computed outside the assert because release builds need it too: a negative duration would
  // become a huge length in the unsigned casts below.
  const bool nonNegative = std::ranges::all_of(durations, [](std::int64_t d) { return d >= 0; });
  assert(nonNegative && "durations are not negative");
  if (!nonNegative) return {};
  std::int64_t total = 0;
  for (std::int64_t d : durations) total += d;
  const auto columns = static_cast<std::size_t>(total);
  Alignment alignment{std::vector<float>(durations.size() * columns, 0.0f), total};
  // The first frame of the current token, that is the sum of the durations before it. Durations
  // {2, 1} fill columns 0 and 1 of row 0 and column 2 of row 1, so each column holds exactly one
  // 1. A duration of 0 leaves its row all zero and does not move start.
  std::size_t start = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    const auto length = static_cast<std::size_t>(durations[i]);
    std::fill_n(alignment.matrix.begin() + static_cast<std::ptrdiff_t>(i * columns + start), length, 1.0f);
    start += length;
  }
  return alignment;
}

// As each alignment column made by buildAlignmentMatrix has a single 1, the product copies a
// token's feature column once per frame of that token.
std::vector<float> StyleTTS2GlueOps::matmulAligned(std::span<const float> features, std::int64_t channels,
                                                   std::int64_t realN, std::span<const float> alignment,
                                                   std::int64_t totalFrames) {
  const bool valid = styletts2FitsInt32(channels) && styletts2FitsInt32(realN) && styletts2FitsInt32(totalFrames) &&
                     styletts2ProductIs(channels, realN, features.size()) &&
                     styletts2ProductIs(realN, totalFrames, alignment.size());
  assert(valid && "features channels × realN and alignment realN × totalFrames, within 32 bits");
  if (!valid) return {};
  std::vector<float> product(static_cast<std::size_t>(channels * totalFrames), 0.0f);
  // With no channels or no frames there is nothing to compute, and BLAS is not called with a zero
  // dimension.
  if (product.empty()) return product;
  // A sum over no tokens is 0, so the zero-filled product is already right. BLAS would refuse the
  // call, as a leading dimension must be at least 1.
  if (realN == 0) return product;
  const int m = static_cast<int>(channels);
  const int n = static_cast<int>(totalFrames);
  const int k = static_cast<int>(realN);
  // The leading dimensions are the row widths: k for the features, n for the alignment and the
  // product. The factor 0 makes BLAS overwrite the product, not add to it.
  korvello::accelerate::sgemm(korvello::accelerate::Transpose::no, korvello::accelerate::Transpose::no, m, n, k,
                              1.0f, features.data(), k, alignment.data(), n, 0.0f, product.data(), n);
  return product;
}

std::vector<float> StyleTTS2GlueOps::transposeLast2D(std::span<const float> values, std::int64_t rows,
                                                     std::int64_t cols) {
  const bool valid = styletts2ProductIs(rows, cols, values.size());
  assert(valid && "rows × cols values");
  if (!valid) return {};
  std::vector<float> transposed(values.size());
  const auto rowCount = static_cast<std::size_t>(rows);
  const auto colCount = static_cast<std::size_t>(cols);
  for (std::size_t r = 0; r < rowCount; ++r) {
    // Output rows are rowCount wide, so the two widths swap roles: for 2 × 3 values, input index 1
    // (row 0, column 1) goes to index 2.
    for (std::size_t c = 0; c < colCount; ++c) transposed[c * rowCount + r] = values[r * colCount + c];
  }
  return transposed;
}

std::vector<float> StyleTTS2GlueOps::hifiganShift(std::span<const float> values, std::int64_t channels,
                                                  std::int64_t frames) {
  // A row without frames has no first value to repeat, and frameCount - 1 would wrap round. With
  // no channels the loop does not run, so zero frames are accepted there.
  const bool valid = styletts2ProductIs(channels, frames, values.size()) && (channels == 0 || frames >= 1);
  assert(valid && "channels × frames values with a frame per channel");
  if (!valid) return {};
  std::vector<float> shifted(values.size());
  const auto frameCount = static_cast<std::size_t>(frames);
  for (std::size_t row = 0; row < static_cast<std::size_t>(channels); ++row) {
    const float* in = values.data() + row * frameCount;
    float* out = shifted.data() + row * frameCount;
    out[0] = in[0];
    // Copies all but the last frame, one place to the right: 7, 8, 9 becomes 7, 7, 8. With a
    // single frame nothing is copied and the row is unchanged.
    std::copy(in, in + frameCount - 1, out + 1);
  }
  return shifted;
}

StyleTTS2GlueOps::BlendedStyle StyleTTS2GlueOps::blendStyle(std::span<const float> sPred256,
                                                             std::span<const float> refS256, float alpha,
                                                             float beta) {
  constexpr auto styleSize = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
  constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
  const bool valid = sPred256.size() == styleSize && refS256.size() == styleSize;
  assert(valid && "two styles of 256 values");
  if (!valid) return {};
  BlendedStyle blended{std::vector<float>(half), std::vector<float>(half)};
  for (std::size_t i = 0; i < half; ++i) {
    blended.ref128[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
    // The offset half reads the second part of both inputs, while the result starts at 0 again.
    blended.s128[i] = beta * sPred256[half + i] + (1.0f - beta) * refS256[half + i];
  }
  return blended;
}

std::shared_ptr<korvello::MLMultiArray> StyleTTS2MultiArray::makeFloat32(std::span<const float> values,
                                                                         const std::vector<std::int64_t>& shape) {
  return styletts2MakeArray(values, shape, korvello::MLMultiArrayDataType::float32);
}

std::shared_ptr<korvello::MLMultiArray> StyleTTS2MultiArray::makeInt32(std::span<const std::int32_t> values,
                                                                       const std::vector<std::int64_t>& shape) {
  return styletts2MakeArray(values, shape, korvello::MLMultiArrayDataType::int32);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const korvello::MLMultiArray& array) {
  // Contiguous float16 and int32 convert in one pass; float32 and every view
  // take the shared reader, which copies or walks the strides.
  if (!array.isContiguous() || array.count() == 0) return copyFirstAsFloat32(array, array.count());
  const auto count = static_cast<std::size_t>(array.count());
  switch (array.dataType()) {
    case korvello::MLMultiArrayDataType::float16: {
      std::vector<float> values(count);
      // The elements are raw 16-bit half patterns, so they are read as uint16_t and need a real
      // conversion, not a cast.
      korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()),
                                               values.data(), count);
      return values;
    }
    case korvello::MLMultiArrayDataType::int32: {
      const auto* integers = static_cast<const std::int32_t*>(array.dataPointer());
      // Whole numbers up to 2^24 in magnitude convert exactly; larger ones are rounded to the
      // nearest float.
      return std::vector<float>(integers, integers + count);
    }
    default:
      return copyFirstAsFloat32(array, array.count());
  }
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const korvello::MLMultiArray& array) { return array.shape(); }

// Callers that address outputs by position depend on the full set of names: an added or renamed
// output can shift the index of the others.
std::vector<std::string> sortedOutputNames(const korvello::MLModel& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  // Byte order, so that capitals sort before small letters.
  std::ranges::sort(names);
  return names;
}

}  // namespace sondrel
