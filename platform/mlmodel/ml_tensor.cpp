/*
 * Keeps a tensor's scalars as raw bytes and reads them back as doubles. The constructor checks
 * that shape, scalar type and byte count agree before copying, so the readers can compute offsets
 * without checking again. scalarAsDouble is the step shapedArray goes through when the wanted type
 * differs from the stored one.
 */
#include "platform/mlmodel/ml_tensor.h"

#include <fmt/format.h>

#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"

namespace korvello {

namespace {

size_t scalarSize(MLTensorScalarType type) {
  switch (type) {
    case MLTensorScalarType::float16: return 2;
    case MLTensorScalarType::float32: return 4;
    case MLTensorScalarType::float64: return 8;
    case MLTensorScalarType::int8: return 1;
    case MLTensorScalarType::int32: return 4;
    case MLTensorScalarType::int64: return 8;
  }
  return 1;
}

template <class T>
T read(const unsigned char* p) {
  // Copying into a local avoids reading a T through a byte pointer, which need not be aligned for
  // T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::string_view scalarTypeName(MLTensorScalarType type) {
  switch (type) {
    case MLTensorScalarType::float16: return "Float16";
    case MLTensorScalarType::float32: return "Float";
    case MLTensorScalarType::float64: return "Double";
    case MLTensorScalarType::int8: return "Int8";
    case MLTensorScalarType::int32: return "Int32";
    case MLTensorScalarType::int64: return "Int64";
  }
  return "Unknown";
}

MLTensor::MLTensor(MLTensorScalarType type, std::vector<int64_t> shape, const void* data, size_t bytes)
    : scalarType_(type), shape_(std::move(shape)) {
  int64_t count = 1;
  for (int64_t d : shape_) {
    // Dividing the limit keeps the test itself from overflowing, and the 8 leaves room for the
    // widest scalar, so the byte count below fits too. A zero size skips the division.
    if (d < 0 || (d != 0 && count > INT64_MAX / 8 / d)) {
      throw MLModelError(MLModelErrorCode::invalidMultiArray, "tensor shape has a negative or overflowing size");
    }
    count *= d;
  }
  // Shape {2, 3} of float32 gives a count of 6 and needs exactly 24 bytes.
  if (static_cast<size_t>(count) * scalarSize(type) != bytes) {
    throw MLModelError(MLModelErrorCode::invalidMultiArray,
                       fmt::format("tensor of {} scalars given {} bytes of {}", count, bytes, scalarTypeName(type)));
  }
  storage_.resize(bytes);
  // An empty vector may pass a null pointer, which memcpy must not be given even for zero bytes.
  if (bytes != 0) std::memcpy(storage_.data(), data, bytes);
}

int64_t MLTensor::scalarCount() const { return static_cast<int64_t>(storage_.size() / scalarSize(scalarType_)); }

double MLTensor::scalarAsDouble(size_t index) const {
  const unsigned char* p = storage_.data() + index * scalarSize(scalarType_);
  switch (scalarType_) {
    case MLTensorScalarType::float16: return accelerate::halfToFloat(read<uint16_t>(p));
    case MLTensorScalarType::float32: return read<float>(p);
    case MLTensorScalarType::float64: return read<double>(p);
    case MLTensorScalarType::int8: return read<int8_t>(p);
    case MLTensorScalarType::int32: return read<int32_t>(p);
    // Integers beyond 2^53 can round here; shapedArray<int64_t> on an int64 tensor copies the
    // bytes instead.
    case MLTensorScalarType::int64: return static_cast<double>(read<int64_t>(p));
  }
  return 0;
}

}  // namespace korvello
