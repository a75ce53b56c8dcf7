// Reads a model output as 32-bit floats without ever reading past it: the
// array must hold float32 (taken as is) or float16 (converted) elements in
// row-major order, and at least as many as the caller needs. Anything else
// is OfflineDiarizationError::processingFailed naming the output. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

// The first `count` elements, in storage order.
std::vector<float> readFloatOutput(const korvello::MLMultiArray& array, std::string_view outputName,
                                   std::int64_t count);
// Every element, in storage order.
std::vector<float> readFloatOutput(const korvello::MLMultiArray& array, std::string_view outputName);

}  // namespace sondrel
