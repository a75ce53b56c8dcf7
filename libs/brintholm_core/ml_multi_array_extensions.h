// Creating and filling multi-arrays for the recognition and diarization
// libraries: an array of a shape, element type and initial value; an int32
// array from integers; element offsets from strides; one value written at
// many index tuples; a half-float value written along the last dimension.
//
// No write leaves the array's storage: a value of another type than the
// array's elements, a tuple outside the shape, a wrong shape, a range past
// the last dimension or an offset that overflows writes nothing.
//
// Thread rule: as for `MLMultiArray`: an array being written is not read
// elsewhere at the same time. Stateless functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace brintholm {

// A half-precision float, as its bit pattern; the element type of float16
// multi-arrays.
struct Float16 {
  static constexpr korvello::MLMultiArrayDataType multiArrayDataType = korvello::MLMultiArrayDataType::float16;
  std::uint16_t bits = 0;
  static Float16 fromFloat(float value);
  float toFloat() const;
  friend bool operator==(const Float16&, const Float16&) = default;
};

class MLMultiArrayCreationError : public korvello::Error {
public:
  enum class Code { pixelBufferFailed = 0 };
  static MLMultiArrayCreationError pixelBufferFailed() { return MLMultiArrayCreationError(Code::pixelBufferFailed); }
  Code errorCode() const noexcept { return code_; }
  friend bool operator==(const MLMultiArrayCreationError& a, const MLMultiArrayCreationError& b) {
    return a.code_ == b.code_;
  }

private:
  explicit MLMultiArrayCreationError(Code code);
  Code code_;
};

// The half-float image a float16 array is laid out as: one 16-bit component
// per pixel, `width` the last dimension, `height` the product of the others.
struct PixelBuffer {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelBuffer&, const PixelBuffer&) = default;
};

// Nothing for an empty shape, a negative entry or a size that overflows.
std::optional<PixelBuffer> pixelBuffer(const std::vector<std::int64_t>& shape);

// A new zero-filled array. Float16 needs a pixel buffer for the shape
// (MLMultiArrayCreationError pixelBufferFailed without one); other failures
// are the platform's MLModelError.
std::shared_ptr<korvello::MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape,
                                                       korvello::MLMultiArrayDataType dataType);

namespace multi_array_detail {

template <class T>
constexpr bool matches(korvello::MLMultiArrayDataType type) {
  using DT = korvello::MLMultiArrayDataType;
  if constexpr (std::is_same_v<T, Float16>) return type == DT::float16;
  else if constexpr (std::is_same_v<T, float>) return type == DT::float32;
  else if constexpr (std::is_same_v<T, double>) return type == DT::float64;
  else if constexpr (std::is_same_v<T, std::int32_t>) return type == DT::int32;
  else if constexpr (std::is_same_v<T, std::int8_t>) return type == DT::int8;
  else return false;
}

void writeEverywhere(korvello::MLMultiArray& array, const void* value, std::size_t size);
// Writes at one tuple when it lies inside the shape.
bool writeAt(korvello::MLMultiArray& array, const std::vector<std::int64_t>& tuple, const void* value,
             std::size_t size);

}  // namespace multi_array_detail

// As above, then `initialValue` in every element when its type is the
// element type (Float16, float, double, int32_t, int8_t); a value of any
// other type writes nothing and is no error.
template <class T>
std::shared_ptr<korvello::MLMultiArray> makeMultiArray(const std::vector<std::int64_t>& shape,
                                                       korvello::MLMultiArrayDataType dataType, const T& initialValue) {
  auto array = makeMultiArray(shape, dataType);
  if (multi_array_detail::matches<T>(dataType)) multi_array_detail::writeEverywhere(*array, &initialValue, sizeof(T));
  return array;
}

// An int32 array of shape (1, …, 1, n) with `dims` entries holding the
// values, each narrowed to 32 bits (wrapping). Throws MLModelError
// (invalidMultiArray) for `dims` below 1.
std::shared_ptr<korvello::MLMultiArray> multiArrayFrom(const std::vector<std::int64_t>& values, std::int64_t dims);

// Σ index[i] × strides[i] over the shorter of the two (the array's strides
// when none are given); nothing when the sum overflows. Entries are not
// compared with the shape.
std::optional<std::int64_t> linearOffset(const korvello::MLMultiArray& array, const std::vector<std::int64_t>& index,
                                         const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

// Writes `value` at element i × (last stride) for every i in [lower, upper) of
// a float16 array of shape (1, 1, n). Writes nothing, and returns false, for
// another shape or type or a range outside [0, n].
bool fillLastDimension(korvello::MLMultiArray& array, std::int64_t lower, std::int64_t upper, Float16 value);

// Writes `value` at every tuple inside the shape, in order; tuples of the
// wrong length or outside the shape are skipped. A value that is not of the
// element type writes nothing. Returns the number of writes.
template <class T>
std::size_t fill(korvello::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, const T& value) {
  if (!multi_array_detail::matches<T>(array.dataType())) return 0;
  std::size_t written = 0;
  for (const auto& tuple : indexes) {
    if (multi_array_detail::writeAt(array, tuple, &value, sizeof(T))) ++written;
  }
  return written;
}

}  // namespace brintholm
