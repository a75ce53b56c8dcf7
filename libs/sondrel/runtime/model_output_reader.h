// Reads a model output as 32-bit floats without ever reading past it: the
// array must hold float32 (taken as is) or float16 (converted) elements in
// row-major order, and at least as many as the caller needs. Anything else
// fails with the caller's own error, made from a message naming the output:
//
//   auto probability = readFloatOutput(*array, "vad_output", 1, VadError::modelProcessingFailed);
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

// Why the first `count` elements cannot be read ("Model output <name> holds
// 6 values, expected 7"), or nothing when they can.
std::optional<std::string> floatOutputProblem(const korvello::MLMultiArray& array, std::string_view outputName,
                                              std::int64_t count);
// The first `count` elements, in storage order, of an array that
// `floatOutputProblem` accepted.
std::vector<float> copyFloatOutput(const korvello::MLMultiArray& array, std::int64_t count);

// The first `count` elements (at most all of them) in storage order as
// float32, of any element type and any strides: contiguous float32 is one
// block copy, anything else is read element by element through the strides.
std::vector<float> copyFirstAsFloat32(const korvello::MLMultiArray& array, std::int64_t count);

// The first `count` elements, in storage order; throws `makeError(message)`.
template <class MakeError>
std::vector<float> readFloatOutput(const korvello::MLMultiArray& array, std::string_view outputName,
                                   std::int64_t count, MakeError makeError) {
  if (std::optional<std::string> problem = floatOutputProblem(array, outputName, count)) throw makeError(*problem);
  return copyFloatOutput(array, count);
}

// Every element, in storage order.
template <class MakeError>
std::vector<float> readFloatOutput(const korvello::MLMultiArray& array, std::string_view outputName,
                                   MakeError makeError) {
  return readFloatOutput(array, outputName, array.count(), makeError);
}

}  // namespace sondrel
