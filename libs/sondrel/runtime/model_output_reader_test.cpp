/*
 * Exercises readFloatOutput on small arrays wrapped around local vectors: float and half-float
 * elements, a count below the array's size, strides with and without gaps, a count beyond the
 * size, and an integer type. Successful reads are compared value by value, while failing ones go
 * through a helper that turns the thrown error into its text.
 */
#include "libs/sondrel/runtime/model_output_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Returns the error's text so a test can compare it whole. A read that succeeds gives "no error",
// which matches no expected message and so fails the comparison. An exception of another type is
// not caught here and fails the test.
std::string outputReaderFailure(const MLMultiArray& array, std::int64_t count) {
  try {
    readFloatOutput(array, "segments", count, OfflineDiarizationError::processingFailed);
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::processingFailed);
    return e.what();
  }
  return "no error";
}

TEST(ModelOutputReader, ReadsFloatsConvertsHalvesAndNeverReadsPastTheArray) {
  std::vector<float> storage = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  const auto contiguous = MLMultiArray::wrap(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {3, 1});
  // Four of the six values cross from the first row (1, 2, 3) into the second (4), so the count
  // cuts the row-major order and not a dimension.
  EXPECT_THAT(readFloatOutput(*contiguous, "segments", 4, OfflineDiarizationError::processingFailed),
              ::testing::ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(readFloatOutput(*contiguous, "segments", OfflineDiarizationError::processingFailed),
              ::testing::SizeIs(6));

  std::vector<std::uint16_t> halves(4);
  // Gives 0, 0.5, 1 and 1.5, which a 16-bit float holds exactly, so the read can be compared
  // without a tolerance.
  for (std::size_t i = 0; i < halves.size(); ++i)
    halves[i] = korvello::accelerate::floatToHalf(0.5f * static_cast<float>(i));
  const auto half = MLMultiArray::wrap(halves.data(), {4}, MLMultiArrayDataType::float16, {1});
  EXPECT_THAT(readFloatOutput(*half, "rho", 4, OfflineDiarizationError::processingFailed),
              ::testing::ElementsAre(0.0f, 0.5f, 1.0f, 1.5f));

  // Six values viewed as 2 × 2 with a row stride of 3: not row-major.
  const auto strided = MLMultiArray::wrap(storage.data(), {2, 2}, MLMultiArrayDataType::float32, {3, 1});
  // The view's elements are 1, 2, 4, 5, while a straight run of four from the start would give 1,
  // 2, 3, 4.
  EXPECT_EQ(outputReaderFailure(*strided, 4), "Processing failed: Model output segments is not laid out contiguously");
  // A leading dimension of one may carry any stride.
  const auto single = MLMultiArray::wrap(storage.data(), {1, 3}, MLMultiArrayDataType::float32, {99, 1});
  // The only index in that dimension is 0, so the stride of 99 never moves an address.
  EXPECT_THAT(readFloatOutput(*single, "segments", 3, OfflineDiarizationError::processingFailed),
              ::testing::ElementsAre(1, 2, 3));

  EXPECT_EQ(outputReaderFailure(*contiguous, 7), "Processing failed: Model output segments holds 6 values, expected 7");
  std::vector<std::int32_t> integers(6, 1);
  const auto wrongType = MLMultiArray::wrap(integers.data(), {6}, MLMultiArrayDataType::int32, {1});
  EXPECT_EQ(outputReaderFailure(*wrongType, 6),
            "Processing failed: Model output segments has element type Int32, expected Float32 or Float16");
}

}  // namespace
}  // namespace sondrel
