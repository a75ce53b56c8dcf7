// Reading a tensor back as plain integers or floats, or as a multi-array.
// Stateless; any thread. A tensor whose scalar type is not one of float32,
// float16 and int32 is refused where the text says so, with the MLModelError
// "Unsupported scalar type: <name>".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"
#include "platform/mlmodel/ml_tensor.h"

namespace brintholm {

// The values as 32-bit integers (saturating), widened to 64 bits, row-major.
std::vector<std::int64_t> toIntArray(const korvello::MLTensor& tensor);
// Float32 as it is, float16 widened, int32 converted; others refused.
std::vector<float> toFloatArray(const korvello::MLTensor& tensor);
// A multi-array of the tensor's shape, element type and values (float32,
// float16, int32); others refused.
std::shared_ptr<korvello::MLMultiArray> toMLMultiArray(const korvello::MLTensor& tensor);

}  // namespace brintholm
