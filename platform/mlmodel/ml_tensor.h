// `MLTensor`: a small materialized tensor: a scalar type, a shape and its
// scalars in row-major order. Read back through `shapedArray<T>()`, which
// converts each scalar to T the way a numeric cast does.
//
//   MLTensor t = MLTensor::make<float>({2, 2}, {1, 2, 3, 4});
//   std::vector<int32_t> ints = t.shapedArray<int32_t>();
//
// Immutable value; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvello {

enum class MLTensorScalarType { float16, float32, float64, int8, int32, int64 };

std::string_view scalarTypeName(MLTensorScalarType type);

class MLTensor {
public:
  // `scalars` must hold the product of the shape's entries; float16 scalars
  // are their uint16_t bit patterns (use makeFloat16).
  template <class T>
  static MLTensor make(std::vector<int64_t> shape, const std::vector<T>& scalars) {
    return MLTensor(scalarTypeOf<T>(), std::move(shape), scalars.data(), scalars.size() * sizeof(T));
  }
  static MLTensor makeFloat16(std::vector<int64_t> shape, const std::vector<uint16_t>& bits) {
    return MLTensor(MLTensorScalarType::float16, std::move(shape), bits.data(), bits.size() * 2);
  }

  MLTensorScalarType scalarType() const { return scalarType_; }
  const std::vector<int64_t>& shape() const { return shape_; }
  int64_t scalarCount() const;
  // The raw scalars of the tensor's own type.
  const std::vector<unsigned char>& storage() const { return storage_; }

  // Every scalar converted to T (float16 scalars widened first), row-major.
  // Integers saturate at T's range and NaN becomes 0, so no conversion is
  // undefined; a tensor of T itself is copied exactly.
  template <class T>
  std::vector<T> shapedArray() const {
    std::vector<T> out(static_cast<size_t>(scalarCount()));
    if (scalarType_ == scalarTypeOf<T>()) {
      if (!out.empty()) std::memcpy(out.data(), storage_.data(), storage_.size());
      return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      const double v = scalarAsDouble(i);
      if constexpr (std::is_integral_v<T>) {
        if (!(v == v)) out[i] = 0;
        else if (v <= static_cast<double>(std::numeric_limits<T>::min())) out[i] = std::numeric_limits<T>::min();
        else if (v >= static_cast<double>(std::numeric_limits<T>::max())) out[i] = std::numeric_limits<T>::max();
        else out[i] = static_cast<T>(v);
      } else {
        out[i] = static_cast<T>(v);
      }
    }
    return out;
  }

private:
  template <class T>
  static constexpr MLTensorScalarType scalarTypeOf() {
    if constexpr (std::is_same_v<T, float>) return MLTensorScalarType::float32;
    else if constexpr (std::is_same_v<T, double>) return MLTensorScalarType::float64;
    else if constexpr (std::is_same_v<T, int8_t>) return MLTensorScalarType::int8;
    else if constexpr (std::is_same_v<T, int32_t>) return MLTensorScalarType::int32;
    else {
      static_assert(std::is_same_v<T, int64_t>, "no tensor scalar type for T");
      return MLTensorScalarType::int64;
    }
  }

  MLTensor(MLTensorScalarType type, std::vector<int64_t> shape, const void* data, size_t bytes);
  double scalarAsDouble(size_t index) const;

  MLTensorScalarType scalarType_;
  std::vector<int64_t> shape_;
  std::vector<unsigned char> storage_;
};

}  // namespace korvello
