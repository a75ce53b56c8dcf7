/*
 * Pins down the helpers that build, index and fill multi-arrays, and those that turn tensors into
 * vectors or arrays. Most cases build an array, run one helper, then read the raw storage back
 * through elements() and compare it with a full expected vector, so a stray write shows up as well
 * as a missing one. Half floats are compared as 16-bit patterns. Refusals take three forms here:
 * an empty optional, a false or zero result with the storage unchanged, or an exception.
 */
#include "libs/brintholm_core/ml_multi_array_extensions.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/brintholm_core/ml_tensor_extensions.h"
#include "platform/mlmodel/ml_model_error.h"

namespace brintholm {
namespace {

using korvello::MLMultiArray;
using DT = korvello::MLMultiArrayDataType;

// T must match the array's element type in size and layout, because the storage is reinterpreted
// and not converted. The copy covers count() elements from the start of the storage.
template <class T>
std::vector<T> elements(const MLMultiArray& array) {
  const auto* data = static_cast<const T*>(array.dataPointer());
  return std::vector<T>(data, data + array.count());
}

TEST(MultiArrays, PixelBufferShapes) {
  EXPECT_EQ(static_cast<int>(Float16::multiArrayDataType), 65552);
  // The last dimension gives the first field and the product of the others the second: {1, 4, 5}
  // becomes 5 and 1*4 = 4. With {7} nothing is left to multiply, so the second field is 1.
  EXPECT_EQ(pixelBuffer({1, 4, 5}), (PixelBuffer{5, 4}));
  EXPECT_EQ(pixelBuffer({7}), (PixelBuffer{7, 1}));
  EXPECT_EQ(pixelBuffer({}), std::nullopt);
  EXPECT_EQ(pixelBuffer({-1, 4}), std::nullopt);
  // A dimension of 2^63-1 has to end in nullopt, not in a wrapped size.
  EXPECT_EQ(pixelBuffer({std::numeric_limits<std::int64_t>::max(), 4}), std::nullopt);
}

TEST(MultiArrays, InitialValuesOfTheElementTypeOnly) {
  EXPECT_EQ(elements<float>(*makeMultiArray({2, 3}, DT::float32, 1.5f)), std::vector<float>(6, 1.5f));
  // A value of another type writes nothing and is no error.
  EXPECT_EQ(elements<float>(*makeMultiArray({2, 3}, DT::float32, 1.5)), std::vector<float>(6, 0.0f));
  EXPECT_EQ(elements<double>(*makeMultiArray({4}, DT::float64, 2.25)), std::vector<double>(4, 2.25));
  EXPECT_EQ(elements<std::int32_t>(*makeMultiArray({3}, DT::int32, std::int32_t{-7})), std::vector<std::int32_t>(3, -7));
  // The match is on the C++ type, not on the value: -7 would fit an int32, yet an int64 argument
  // leaves the zeros in place.
  EXPECT_EQ(elements<std::int32_t>(*makeMultiArray({3}, DT::int32, std::int64_t{-7})), std::vector<std::int32_t>(3, 0));
  EXPECT_EQ(elements<std::int8_t>(*makeMultiArray({3}, DT::int8, std::int8_t{5})), std::vector<std::int8_t>(3, 5));
  const auto half = makeMultiArray({1, 2, 3}, DT::float16, Float16::fromFloat(0.5f));
  // The elements are read as raw 16-bit words, so the expectation is the bit pattern of 0.5 and
  // not the number.
  EXPECT_EQ(elements<std::uint16_t>(*half), std::vector<std::uint16_t>(6, Float16::fromFloat(0.5f).bits));
  EXPECT_EQ(elements<std::uint16_t>(*makeMultiArray({2}, DT::float16, 0.5f)), std::vector<std::uint16_t>(2, 0));

  // The try block is written out because both the error value and its text are checked, which
  // EXPECT_THROW alone can't do.
  try {
    (void)makeMultiArray({}, DT::float16, Float16::fromFloat(1));
    FAIL() << "an empty float16 shape has no pixel buffer";
  } catch (const MLMultiArrayCreationError& e) {
    EXPECT_EQ(e, MLMultiArrayCreationError::pixelBufferFailed());
    EXPECT_STREQ(e.what(), "Failed to create half-float pixel buffer for MLMultiArray");
  }
  // A negative float32 shape raises MLModelError, a different type from the pixel buffer error
  // above.
  EXPECT_THROW((void)makeMultiArray({-1}, DT::float32, 1.0f), korvello::MLModelError);
}

TEST(MultiArrays, IntegerArraysFromValues) {
  // The second argument is the rank. The values fill the last dimension and leading ones pad the
  // shape, so rank 3 gives {1, 1, 3} and rank 1 gives {3}.
  const auto three = multiArrayFrom({5, 6, 7}, 3);
  EXPECT_EQ(three->shape(), (std::vector<std::int64_t>{1, 1, 3}));
  EXPECT_EQ(three->dataType(), DT::int32);
  EXPECT_EQ(elements<std::int32_t>(*three), (std::vector<std::int32_t>{5, 6, 7}));
  EXPECT_EQ(multiArrayFrom({5, 6, 7}, 1)->shape(), (std::vector<std::int64_t>{3}));
  EXPECT_THROW((void)multiArrayFrom({1}, 0), korvello::MLModelError);
}

TEST(MultiArrays, LinearOffsets) {
  const auto array = MLMultiArray::make({2, 3, 4}, DT::float32);  // strides 12, 4, 1
  // 0*12 + 2*4 + 3*1 = 11.
  EXPECT_EQ(linearOffset(*array, {0, 2, 3}, std::vector<std::int64_t>{12, 4, 1}), 11);
  // With only two strides the third index has no partner and drops out: 0*12 + 2*4 = 8.
  EXPECT_EQ(linearOffset(*array, {0, 2, 3}, std::vector<std::int64_t>{12, 4}), 8);
  EXPECT_EQ(linearOffset(*array, {}), 0);
  // Without a stride argument the array's own strides apply: 12 + 4 + 1 = 17.
  EXPECT_EQ(linearOffset(*array, {1, 1, 1}), 17);
  // The largest int64 times stride 12 overflows, which must give nullopt and not a wrapped offset.
  EXPECT_EQ(linearOffset(*array, {std::numeric_limits<std::int64_t>::max(), 0, 0}), std::nullopt);
}

TEST(MultiArrays, FillWritesOnlyTuplesInsideTheShape) {
  const auto array = MLMultiArray::make({1, 1, 10}, DT::float32);
  // Just {0, 0, 3} counts: 10 is one past the last index, -1 is negative, and {0, 3} has two
  // indices for three dimensions.
  EXPECT_EQ(fill(*array, {{0, 0, 3}, {0, 0, 10}, {0, 0, -1}, {0, 3}}, 9.0f), 1u);
  std::vector<float> expected(10, 0.0f);
  expected[3] = 9.0f;
  EXPECT_EQ(elements<float>(*array), expected);
  // A value of another type than the elements writes nothing.
  EXPECT_EQ(fill(*array, {{0, 0, 4}}, 9.0), 0u);
  EXPECT_EQ(elements<float>(*array), expected);
}

TEST(MultiArrays, FillLastDimensionStaysInsideTheArray) {
  const Float16 one = Float16::fromFloat(1.0f);
  const auto array = MLMultiArray::make({1, 1, 8}, DT::float16);
  // The end is exclusive, so 2 to 5 writes indices 2, 3 and 4.
  EXPECT_TRUE(fillLastDimension(*array, 2, 5, one));
  std::vector<std::uint16_t> expected(8, 0);
  for (int i = 2; i < 5; ++i) expected[static_cast<std::size_t>(i)] = one.bits;
  EXPECT_EQ(elements<std::uint16_t>(*array), expected);

  // Past the end, a wrong shape or type: nothing written (the address
  // sanitizer would report a write past the storage).
  EXPECT_FALSE(fillLastDimension(*array, 6, 12, one));
  // Like the range 6 to 12 above, a range that starts below zero is refused whole; the part that
  // would fit isn't written.
  EXPECT_FALSE(fillLastDimension(*array, -1, 2, one));
  EXPECT_EQ(elements<std::uint16_t>(*array), expected);
  EXPECT_FALSE(fillLastDimension(*MLMultiArray::make({2, 1, 8}, DT::float16), 0, 1, one));
  const auto floats = MLMultiArray::make({1, 1, 8}, DT::float32);
  EXPECT_FALSE(fillLastDimension(*floats, 0, 8, one));
  EXPECT_EQ(elements<float>(*floats), std::vector<float>(8, 0.0f));
}

TEST(Tensors, ConversionsByScalarType) {
  using korvello::MLTensor;
  const MLTensor half =
      MLTensor::makeFloat16({2}, {Float16::fromFloat(0.5f).bits, Float16::fromFloat(-2.0f).bits});
  EXPECT_EQ(toFloatArray(half), (std::vector<float>{0.5f, -2.0f}));
  const MLTensor ints = MLTensor::make<std::int32_t>({1, 2}, {-1, 4});
  EXPECT_EQ(toIntArray(ints), (std::vector<std::int64_t>{-1, 4}));
  EXPECT_EQ(toFloatArray(ints), (std::vector<float>{-1.0f, 4.0f}));
  const MLTensor floats = MLTensor::make<float>({2, 2}, {1.5f, 2, 3, 4});
  EXPECT_EQ(toFloatArray(floats), (std::vector<float>{1.5f, 2, 3, 4}));
  // 1.5 comes back as 1, so the fraction is cut off; rounding would give 2.
  EXPECT_EQ(toIntArray(floats), (std::vector<std::int64_t>{1, 2, 3, 4}));

  const auto array = toMLMultiArray(floats);
  EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(array->dataType(), DT::float32);
  EXPECT_EQ(elements<float>(*array), (std::vector<float>{1.5f, 2, 3, 4}));
  const auto halfArray = toMLMultiArray(half);
  EXPECT_EQ(halfArray->dataType(), DT::float16);
  EXPECT_EQ(halfArray->floatValue(1), -2.0f);

  const MLTensor doubles = MLTensor::make<double>({1}, {1.0});
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // lambdas have different types and the braced list can't be deduced.
  for (auto refuse : {+[](const MLTensor& t) { (void)toFloatArray(t); },
                      +[](const MLTensor& t) { (void)toMLMultiArray(t); }}) {
    try {
      refuse(doubles);
      FAIL() << "a double tensor is refused";
    } catch (const korvello::MLModelError& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported scalar type: Double");
    }
  }
}

}  // namespace
}  // namespace brintholm
