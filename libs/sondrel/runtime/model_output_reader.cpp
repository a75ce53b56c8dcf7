/*
 * Turns model outputs into vectors of 32-bit floats. floatOutputProblem judges type, layout and
 * size, and copyFloatOutput relies on that verdict without checking again, so it must run second,
 * as readFloatOutput in the header does. copyFirstAsFloat32 stands apart: it limits the count
 * itself and accepts other types and layouts.
 */
#include "libs/sondrel/runtime/model_output_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/accelerate/half.h"

namespace sondrel {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

std::optional<std::string> floatOutputProblem(const MLMultiArray& array, std::string_view outputName,
                                              std::int64_t count) {
  const MLMultiArrayDataType type = array.dataType();
  if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
    return fmt::format("Model output {} has element type {}, expected Float32 or Float16", outputName,
                       korvello::dataTypeName(type));
  }
  // The copy reads memory as one block, so gaps between elements would end up among the values.
  if (!array.isContiguous()) return fmt::format("Model output {} is not laid out contiguously", outputName);
  // A larger array passes: 7 values satisfy a count of 5. A negative count is refused because the
  // copy's cast to an unsigned size would make it huge.
  if (count < 0 || array.count() < count) {
    return fmt::format("Model output {} holds {} values, expected {}", outputName, array.count(), count);
  }
  return std::nullopt;
}

std::vector<float> copyFloatOutput(const MLMultiArray& array, std::int64_t count) {
  std::vector<float> values(static_cast<std::size_t>(count));
  if (count == 0) return values;
  if (array.dataType() == MLMultiArrayDataType::float32) {
    // Anything not float32 is read as float16 here, which holds only because the check refused the
    // other types.
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(),
                                             values.size());
  }
  return values;
}

std::vector<float> copyFirstAsFloat32(const MLMultiArray& array, std::int64_t count) {
  // A count of -3 becomes 0, and 10 from an array of 6 becomes 6.
  const std::int64_t n = std::clamp<std::int64_t>(count, 0, array.count());
  std::vector<float> values(static_cast<std::size_t>(n));
  if (n == 0) return values;
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = array.floatValue(i);
  }
  return values;
}

}  // namespace sondrel
