/*
 * Converts between flat vectors and model tensors. Both factories go through one template that
 * checks the shape against the number of values before it allocates and copies, so a mismatch
 * never reaches a model.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_multi_array.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstring>

#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel::Supertonic3MultiArray {

namespace {

// T and `type` are given separately and must describe the same element, because the copy below is
// a plain byte copy without conversion.
template <typename T>
std::shared_ptr<korvello::MLMultiArray> supertonic3Make(const std::vector<T>& values,
                                                        const std::vector<std::int64_t>& shape,
                                                        korvello::MLMultiArrayDataType type, const char* stage) {
  // Starts at 1 and multiplies: {2, 3} needs 6 values, and an extent of 0 needs none.
  std::int64_t count = 1;
  for (std::int64_t extent : shape) count *= extent;
  if (count != static_cast<std::int64_t>(values.size())) {
    throw Supertonic3Error::invalidTensorShape(stage, fmt::format("{} (shape [{}])", count, fmt::join(shape, ", ")),
                                               std::to_string(values.size()));
  }
  auto array = korvello::MLMultiArray::make(shape, type);
  // Skipped for no values, as an empty vector's data() may be null and memcpy must not be given a
  // null pointer.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
  return array;
}

}  // namespace

std::vector<float> extractFloats(const korvello::MLMultiArray& array) {
  return copyFirstAsFloat32(array, array.count());
}

std::shared_ptr<korvello::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                    const std::vector<std::int64_t>& shape) {
  return supertonic3Make(values, shape, korvello::MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<korvello::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                  const std::vector<std::int64_t>& shape) {
  return supertonic3Make(values, shape, korvello::MLMultiArrayDataType::int32, "makeInt32");
}

}  // namespace sondrel::Supertonic3MultiArray
