// The tensor helpers of the Supertonic-3 synthesis: model outputs read back
// as flat floats in index order, and float32 and int32 inputs made from flat
// values. Pure; any thread (an array is not written while it is read).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel::Supertonic3MultiArray {

// Every element in row-major index order as float, widened or narrowed from
// the element type; a non-contiguous view is read through its strides.
std::vector<float> extractFloats(const korvello::MLMultiArray& array);

// A new array of the shape holding the values in order. A value count other
// than the shape's element count (an empty shape holds one) throws
// Supertonic3Error::invalidTensorShape with stage "makeFloat32" / "makeInt32".
std::shared_ptr<korvello::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                    const std::vector<std::int64_t>& shape);
std::shared_ptr<korvello::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                  const std::vector<std::int64_t>& shape);

}  // namespace sondrel::Supertonic3MultiArray
