/*
 * Converts tensors to vectors or to a multi-array. The float and multi-array conversions switch on
 * the scalar type and send anything they don't list to one shared throwing helper, while the
 * integer conversion relies on the tensor's own int32 conversion.
 */
#include "libs/brintholm_core/ml_tensor_extensions.h"

#include <cstring>
#include <string>

#include "platform/mlmodel/ml_model_error.h"

namespace brintholm {
namespace {

using korvello::MLTensorScalarType;

// Being noreturn lets the default branches below end here, with no return value and no unset type
// left behind.
[[noreturn]] void unsupported(MLTensorScalarType type) {
  throw korvello::MLModelError(korvello::MLModelErrorCode::dataTypeMismatch,
                               "Unsupported scalar type: " + std::string(korvello::scalarTypeName(type)));
}

}  // namespace

std::vector<std::int64_t> toIntArray(const korvello::MLTensor& tensor) {
  // Narrowing comes first, so a value beyond the int32 range is already limited before it is
  // widened to 64 bits.
  const auto narrow = tensor.shapedArray<std::int32_t>();
  return std::vector<std::int64_t>(narrow.begin(), narrow.end());
}

std::vector<float> toFloatArray(const korvello::MLTensor& tensor) {
  switch (tensor.scalarType()) {
    case MLTensorScalarType::float32:
    case MLTensorScalarType::float16:
    case MLTensorScalarType::int32: return tensor.shapedArray<float>();
    default: unsupported(tensor.scalarType());
  }
}

std::shared_ptr<korvello::MLMultiArray> toMLMultiArray(const korvello::MLTensor& tensor) {
  korvello::MLMultiArrayDataType type;
  switch (tensor.scalarType()) {
    case MLTensorScalarType::float32: type = korvello::MLMultiArrayDataType::float32; break;
    case MLTensorScalarType::float16: type = korvello::MLMultiArrayDataType::float16; break;
    case MLTensorScalarType::int32: type = korvello::MLMultiArrayDataType::int32; break;
    default: unsupported(tensor.scalarType());
  }
  auto array = korvello::MLMultiArray::make(tensor.shape(), type);
  const auto& storage = tensor.storage();
  // This is a raw byte copy, valid because the array was just made with the tensor's own shape and
  // matching element type. An empty tensor skips it, since its data pointer may be null.
  if (!storage.empty()) std::memcpy(array->dataPointer(), storage.data(), storage.size());
  return array;
}

}  // namespace brintholm
