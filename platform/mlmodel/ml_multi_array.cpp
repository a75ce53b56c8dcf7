/*
 * Creates multi-arrays and reads or writes their elements as float. Both factories check the shape
 * and pass buffer, strides and deallocator to one private constructor, so the destructor releases
 * owned and viewed memory the same way. Element access first turns a row-major index into a byte
 * offset through the strides, then converts according to the data type. Shape, strides and type
 * stay as constructed, and nothing here locks.
 */
#include "platform/mlmodel/ml_multi_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"

namespace korvello {

size_t elementSize(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    case MLMultiArrayDataType::int8: return 1;
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return 4;
}

std::string_view dataTypeName(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return "Float16";
    case MLMultiArrayDataType::float32: return "Float32";
    case MLMultiArrayDataType::float64: return "Float64";
    case MLMultiArrayDataType::int32: return "Int32";
    case MLMultiArrayDataType::int8: return "Int8";
  }
  return "Unknown";
}

namespace {

[[noreturn]] void invalid(std::string message) {
  throw MLModelError(MLModelErrorCode::invalidMultiArray, std::move(message));
}

// Dividing the limit instead of multiplying the count keeps the test itself from overflowing. The
// factor 16 leaves room for elements of up to 8 bytes and for rounding the buffer up. An empty
// shape counts 1; a zero dimension makes the count 0, yet later dimensions are still checked for
// being negative.
int64_t checkedCount(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) invalid(fmt::format("negative dimension {} in multi-array shape", d));
    if (d != 0 && count > std::numeric_limits<int64_t>::max() / 16 / d) invalid("multi-array size overflows");
    count *= d;
  }
  return count;
}

}  // namespace

std::vector<int64_t> MLMultiArray::contiguousStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size());
  int64_t stride = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    // A zero dimension counts as 1 so the outer strides stay nonzero: {2, 3, 4} gives {12, 4, 1}
    // and {2, 0, 4} gives {4, 4, 1}.
    stride *= std::max<int64_t>(shape[i], 1);
  }
  return strides;
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<int64_t> shape, MLMultiArrayDataType dataType) {
  const int64_t count = checkedCount(shape);
  const size_t bytes = static_cast<size_t>(count) * elementSize(dataType);
  // Aligned to 64 bytes so vector loops and the runtime read whole cache lines.
  const size_t rounded = (std::max<size_t>(bytes, 1) + 63) / 64 * 64;
  // aligned_alloc wants a multiple of the alignment: 100 bytes become 128, and an empty array
  // still gets 64, so null can only mean failure.
  void* data = std::aligned_alloc(64, rounded);
  if (!data) throw MLModelError(MLModelErrorCode::invalidMultiArray, "multi-array allocation failed");
  std::memset(data, 0, rounded);
  // Must come before the shape is moved into the constructor.
  auto strides = contiguousStrides(shape);
  return std::shared_ptr<MLMultiArray>(
      new MLMultiArray(data, std::move(shape), std::move(strides), dataType, [](void* p) { std::free(p); }));
}

std::shared_ptr<MLMultiArray> MLMultiArray::wrap(void* data, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                                                 std::vector<int64_t> strides, Deallocator deallocator) {
  if (!data) invalid("multi-array data pointer is null");
  if (strides.size() != shape.size()) {
    invalid(fmt::format("multi-array has {} strides for {} dimensions", strides.size(), shape.size()));
  }
  // Called only for its checks. When any check here throws, the deallocator has not run and the
  // caller still owns the data.
  checkedCount(shape);
  for (int64_t s : strides) {
    if (s < 0) invalid(fmt::format("negative stride {} in multi-array", s));
  }
  return std::shared_ptr<MLMultiArray>(
      new MLMultiArray(data, std::move(shape), std::move(strides), dataType, std::move(deallocator)));
}

MLMultiArray::MLMultiArray(void* data, std::vector<int64_t> shape, std::vector<int64_t> strides,
                           MLMultiArrayDataType dataType, Deallocator deallocator)
    : data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      count_(checkedCount(shape_)),
      deallocator_(std::move(deallocator)) {
  // Relaxed order is enough for a tally that orders no other memory.
  constructedCounter().fetch_add(1, std::memory_order_relaxed);
}

std::atomic<int64_t>& MLMultiArray::constructedCounter() {
  static std::atomic<int64_t> counter{0};
  return counter;
}

MLMultiArray::~MLMultiArray() {
  if (deallocator_) deallocator_(data_);
}

bool MLMultiArray::isContiguous() const {
  const auto expected = contiguousStrides(shape_);
  for (size_t i = 0; i < shape_.size(); ++i) {
    // A dimension of size 1 only has index 0, so its stride never matters: shape {1, 4} with
    // strides {99, 1} is contiguous.
    if (shape_[i] > 1 && strides_[i] != expected[i]) return false;
  }
  return true;
}

// Peels off indices from the last dimension outward. With shape {2, 3}, strides {4, 1} and index
// 4, the indices are 1 and 1, giving 5 elements or 20 bytes for float32. An index below the count
// rules out zero dimensions, which would divide by zero.
int64_t MLMultiArray::byteOffset(int64_t linearIndex) const {
  int64_t offset = 0;
  for (size_t i = shape_.size(); i-- > 0;) {
    const int64_t d = shape_[i];
    offset += (linearIndex % d) * strides_[i];
    linearIndex /= d;
  }
  return offset * static_cast<int64_t>(elementSize(dataType_));
}

float MLMultiArray::floatValue(int64_t linearIndex) const {
  const auto* p = static_cast<const char*>(data_) + byteOffset(linearIndex);
  switch (dataType_) {
    case MLMultiArrayDataType::float16: {
      uint16_t h;
      // memcpy because wrapped memory need not be aligned for the element type.
      std::memcpy(&h, p, 2);
      return accelerate::halfToFloat(h);
    }
    case MLMultiArrayDataType::float32: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case MLMultiArrayDataType::float64: {
      double d;
      std::memcpy(&d, p, 8);
      return static_cast<float>(d);
    }
    case MLMultiArrayDataType::int32: {
      int32_t i;
      std::memcpy(&i, p, 4);
      return static_cast<float>(i);
    }
    case MLMultiArrayDataType::int8: return static_cast<float>(*reinterpret_cast<const int8_t*>(p));
  }
  return 0;
}

void MLMultiArray::setFloatValue(int64_t linearIndex, float value) {
  auto* p = static_cast<char*>(data_) + byteOffset(linearIndex);
  switch (dataType_) {
    case MLMultiArrayDataType::float16: {
      const uint16_t h = accelerate::floatToHalf(value);
      std::memcpy(p, &h, 2);
      break;
    }
    case MLMultiArrayDataType::float32: std::memcpy(p, &value, 4); break;
    case MLMultiArrayDataType::float64: {
      const double d = value;
      std::memcpy(p, &d, 8);
      break;
    }
    case MLMultiArrayDataType::int32: {
      // The cast drops the fraction, so 2.7 stores 2 and -2.7 stores -2; int8 does likewise.
      const auto i = static_cast<int32_t>(value);
      std::memcpy(p, &i, 4);
      break;
    }
    case MLMultiArrayDataType::int8: *reinterpret_cast<int8_t*>(p) = static_cast<int8_t>(value); break;
  }
}

}  // namespace korvello
