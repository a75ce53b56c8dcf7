/*
 * Creates multi-arrays and writes values into them by computed offset. Creation checks a float16
 * shape first and then leaves allocation to the platform type. Writes go through the raw data
 * pointer, so type, rank and range are settled before any byte is touched: partly by the calling
 * templates, partly by the functions here. Offsets are counted in elements and turned into bytes
 * only at the write.
 */
#include "libs/brintholm_core/ml_multi_array_extensions.h"

#include <limits>

#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"

namespace brintholm {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// An empty list gives 1, which is what makes a one-dimensional shape a single row. The sign is
// tested on every entry, so a negative one is refused even after a zero has made the product 0.
std::optional<std::int64_t> product(const std::vector<std::int64_t>& entries) {
  std::int64_t p = 1;
  for (std::int64_t e : entries) {
    if (e < 0 || __builtin_mul_overflow(p, e, &p)) return std::nullopt;
  }
  return p;
}

}  // namespace

Float16 Float16::fromFloat(float value) { return Float16{korvello::accelerate::floatToHalf(value)}; }
float Float16::toFloat() const { return korvello::accelerate::halfToFloat(bits); }

MLMultiArrayCreationError::MLMultiArrayCreationError(Code code)
    : Error("MLMultiArrayCreationError", static_cast<int>(code),
            "Failed to create half-float pixel buffer for MLMultiArray"),
      code_(code) {}

// Shape (2, 3, 4) gives width 4 and height 2 × 3 = 6, and (5) gives width 5 and height 1. A zero
// entry is accepted.
std::optional<PixelBuffer> pixelBuffer(const std::vector<std::int64_t>& shape) {
  if (shape.empty()) return std::nullopt;
  const auto height = product(std::vector<std::int64_t>(shape.begin(), shape.end() - 1));
  const std::int64_t width = shape.back();
  if (!height || width < 0) return std::nullopt;
  // The whole image, two bytes a pixel, must be addressable.
  std::int64_t bytes = 0;
  // The pixel count and its doubling are checked separately, because a count that fits in 64 bits
  // may no longer fit once doubled.
  if (__builtin_mul_overflow(*height, width, &bytes) || __builtin_mul_overflow(bytes, std::int64_t{2}, &bytes)) {
    return std::nullopt;
  }
  return PixelBuffer{width, *height};
}

std::shared_ptr<MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  // A float16 array keeps the platform's aligned storage; the pixel-buffer
  // rule still decides which shapes it accepts.
  if (dataType == MLMultiArrayDataType::float16 && !pixelBuffer(shape)) {
    throw MLMultiArrayCreationError::pixelBufferFailed();
  }
  return MLMultiArray::make(shape, dataType);
}

namespace multi_array_detail {

// size must equal the element size. The calling template ensures this by matching the value's type
// to the array's before it calls.
void writeEverywhere(MLMultiArray& array, const void* value, std::size_t size) {
  // A made array is contiguous: its first count() elements are the storage.
  auto* data = static_cast<unsigned char*>(array.dataPointer());
  for (std::int64_t i = 0; i < array.count(); ++i) {
    std::memcpy(data + static_cast<std::size_t>(array.byteOffset(i)), value, size);
  }
}

bool writeAt(MLMultiArray& array, const std::vector<std::int64_t>& tuple, const void* value, std::size_t size) {
  const auto& shape = array.shape();
  // linearOffset stops at the shorter of its two lists, so a short tuple would otherwise yield a
  // plausible offset to the wrong element.
  if (tuple.size() != shape.size()) return false;
  for (std::size_t i = 0; i < tuple.size(); ++i) {
    if (tuple[i] < 0 || tuple[i] >= shape[i]) return false;
  }
  const auto offset = linearOffset(array, tuple);
  std::int64_t byte = 0;
  // The offset counts elements, so it is scaled by the element size. With strides (3, 1), tuple
  // (1, 2) is element 5, which is byte 20 for a 4-byte type.
  if (!offset || __builtin_mul_overflow(*offset, static_cast<std::int64_t>(size), &byte)) return false;
  std::memcpy(static_cast<unsigned char*>(array.dataPointer()) + byte, value, size);
  return true;
}

}  // namespace multi_array_detail

std::shared_ptr<MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, std::int64_t dims) {
  if (dims < 1) {
    throw korvello::MLModelError(korvello::MLModelErrorCode::invalidMultiArray,
                                 "an integer array needs at least one dimension");
  }
  // Four values with dims 3 give shape (1, 1, 4). The check above guarantees that a last entry
  // exists and that a negative dims never reaches the unsigned cast.
  std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
  shape.back() = static_cast<std::int64_t>(values.size());
  auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
  auto* data = static_cast<std::int32_t*>(array->dataPointer());
  // All leading dimensions are 1, so the position in the input is also the position in storage.
  // Narrowing keeps the low 32 bits: 4294967297 is stored as 1.
  for (std::size_t i = 0; i < values.size(); ++i) data[i] = static_cast<std::int32_t>(values[i]);
  return array;
}

// Index (1, 2) with strides (3, 1) gives 1 × 3 + 2 × 1 = 5. A negative entry can produce a
// negative offset, so a caller that writes must check bounds first, as writeAt does.
std::optional<std::int64_t> linearOffset(const MLMultiArray& array, const std::vector<std::int64_t>& index,
                                         const std::optional<std::vector<std::int64_t>>& strides) {
  const auto& steps = strides ? *strides : array.strides();
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < index.size() && i < steps.size(); ++i) {
    std::int64_t term = 0;
    if (__builtin_mul_overflow(index[i], steps[i], &term) || __builtin_add_overflow(sum, term, &sum)) {
      return std::nullopt;
    }
  }
  return sum;
}

bool fillLastDimension(MLMultiArray& array, std::int64_t lower, std::int64_t upper, Float16 value) {
  const auto& shape = array.shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1) return false;
  if (array.dataType() != MLMultiArrayDataType::float16) return false;
  // Together these give 0 <= lower <= upper <= n. An empty range passes, writes nothing and still
  // returns true.
  if (lower < 0 || upper > shape[2] || lower > upper) return false;
  const std::int64_t stride = array.strides()[2];
  auto* data = static_cast<unsigned char*>(array.dataPointer());
  // The stride counts elements and each half takes 2 bytes: with stride 1, the range [2, 5) writes
  // at bytes 4, 6 and 8.
  for (std::int64_t i = lower; i < upper; ++i) std::memcpy(data + i * stride * 2, &value.bits, 2);
  return true;
}

}  // namespace brintholm
