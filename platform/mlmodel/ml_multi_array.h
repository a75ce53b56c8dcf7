// A multi-dimensional array of float16, float32, double, int32 or int8 elements, with
// explicit strides, that model inputs and outputs travel in.
//
// An array either owns a zero-filled, 64-byte aligned, contiguous buffer it
// allocated itself, or views memory the caller owns (no copy), releasing it
// through the caller's deallocator when the last reference goes. Arrays are
// shared by reference (`std::shared_ptr`), so a view handed to a model stays
// valid while any holder keeps it.
//
// Thread rule: element access is unsynchronized; an array being written is
// not read elsewhere at the same time. Float16 elements are stored as the
// uint16_t bit pattern.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace korvello {

// Each code encodes the element's kind and its size in bits in the low byte,
// so a size can be read from the code itself.
enum class MLMultiArrayDataType : int32_t {
  float16 = 65552,
  float32 = 65568,
  float64 = 65600,
  int32 = 131104,
  int8 = 131080,
};

size_t elementSize(MLMultiArrayDataType type);
std::string_view dataTypeName(MLMultiArrayDataType type);

class MLMultiArray {
public:
  using Deallocator = std::function<void(void* data)>;

  // A new contiguous array filled with zeros. Throws MLModelError
  // (invalidMultiArray) for a negative dimension or a size that overflows.
  static std::shared_ptr<MLMultiArray> make(std::vector<int64_t> shape, MLMultiArrayDataType dataType);

  // Views `data` without copying. `strides` are in elements, one per
  // dimension, none negative; the caller guarantees the memory covers every
  // addressed element. `deallocator`, when set, receives `data` once, when
  // the array is destroyed. Throws MLModelError (invalidMultiArray) for a
  // null pointer or strides that do not fit the shape.
  static std::shared_ptr<MLMultiArray> wrap(void* data, std::vector<int64_t> shape,
                                            MLMultiArrayDataType dataType, std::vector<int64_t> strides,
                                            Deallocator deallocator = {});

  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  // Number of elements (product of the shape).
  int64_t count() const { return count_; }
  void* dataPointer() const { return data_; }
  // True when the strides are the row-major strides of the shape.
  bool isContiguous() const;

  // Element at a row-major linear index (0 ≤ index < count), honouring the
  // strides, converted to or from float.
  float floatValue(int64_t linearIndex) const;
  void setFloatValue(int64_t linearIndex, float value);

  // Byte offset of the element at a row-major linear index.
  int64_t byteOffset(int64_t linearIndex) const;

  static std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape);

  // Arrays constructed in the process so far, so tests count allocations.
  static int64_t TEST_constructedCount() { return constructedCounter().load(); }

private:
  static std::atomic<int64_t>& constructedCounter();
  MLMultiArray(void* data, std::vector<int64_t> shape, std::vector<int64_t> strides, MLMultiArrayDataType dataType,
               Deallocator deallocator);

  void* data_;
  std::vector<int64_t> shape_;
  std::vector<int64_t> strides_;
  MLMultiArrayDataType dataType_;
  int64_t count_;
  Deallocator deallocator_;
};

}  // namespace korvello
