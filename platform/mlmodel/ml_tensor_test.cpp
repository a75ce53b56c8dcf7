/*
 * Checks tensor conversions at the edges of the target type, and element access in MLMultiArray
 * for float64 and int8 by writing through setFloatValue and reading the raw memory.
 */
#include "platform/mlmodel/ml_tensor.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {
namespace {

TEST(MLTensor, ScalarsConvertWithoutUndefinedCasts) {
  // One value for each conversion branch: 1.5 truncates to 1, 1e20 saturates at the int32 maximum
  // and NaN becomes 0.
  const MLTensor floats = MLTensor::make<float>({3}, {1.5f, 1e20f, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(floats.shapedArray<int32_t>(),
            (std::vector<int32_t>{1, std::numeric_limits<int32_t>::max(), 0}));
  // 2^60 + 1 has no exact double, so this passes only if the same-type path copies bytes.
  const MLTensor wide = MLTensor::make<int64_t>({1}, {(int64_t{1} << 60) + 1});
  EXPECT_EQ(wide.shapedArray<int64_t>(), (std::vector<int64_t>{(int64_t{1} << 60) + 1}));
  const MLTensor half = MLTensor::makeFloat16({1, 1}, {accelerate::floatToHalf(-0.25f)});
  EXPECT_EQ(half.shapedArray<float>(), (std::vector<float>{-0.25f}));
  EXPECT_EQ(scalarTypeName(half.scalarType()), "Float16");
  // The shape asks for 4 floats, 16 bytes, but only 4 bytes are given.
  EXPECT_THROW(MLTensor::make<float>({2, 2}, {1.0f}), MLModelError);
}

TEST(MLMultiArray, DoubleAndInt8Elements) {
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::int8), 1u);
  auto doubles = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  doubles->setFloatValue(1, 2.5f);
  EXPECT_EQ(static_cast<const double*>(doubles->dataPointer())[1], 2.5);
  auto bytes = MLMultiArray::make({2, 2}, MLMultiArrayDataType::int8);
  bytes->setFloatValue(3, -4.0f);
  EXPECT_EQ(static_cast<const int8_t*>(bytes->dataPointer())[3], -4);
  EXPECT_EQ(bytes->floatValue(3), -4.0f);
  EXPECT_EQ(dataTypeName(MLMultiArrayDataType::int8), "Int8");
}

}  // namespace
}  // namespace korvello
