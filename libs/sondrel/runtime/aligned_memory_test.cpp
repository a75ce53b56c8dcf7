/*
 * Checks the aligned-memory helpers, the pooled optimizer, the feature providers, the array cache
 * and the model utilities through their public calls. The copy and view cases fill an array with
 * values that differ per element, run one operation and read back by logical index, so an element
 * that lands at the wrong stride shows up. Refused calls are checked by their error or by a
 * destination that keeps its starting values. Reuse is checked by comparing shared pointers, which
 * tells the same array from an equal one.
 */
#include <gtest/gtest.h>

#include <deque>
#include <list>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/runtime/ml_array_cache.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;
using Shape = std::vector<std::int64_t>;

// Works out the size createAlignedArray must have requested, from the strides alone: outer stride
// times outer dimension, in bytes, rounded up to 64. For {2, 17} of float16 that is 32 × 2 = 64
// elements, 128 bytes. It does not measure the real allocation.
std::int64_t allocatedBytes(const MLMultiArray& array) {
  const std::int64_t extent = array.shape().empty() ? 0 : array.strides()[0] * array.shape()[0];
  const std::int64_t bytes = extent * static_cast<std::int64_t>(korvello::elementSize(array.dataType()));
  return bytes == 0 ? 64 : (bytes + 63) / 64 * 64;
}

TEST(AlignedMemoryUtils, AlignedStridesAndBytes) {
  struct Case {
    Shape shape;
    MLMultiArrayDataType type;
    Shape strides;
    std::int64_t bytes;
  };
  // The stride before the last is the last dimension rounded up to 16, and earlier strides
  // multiply outward: {2, 3, 20} gives 32, then 3 × 32 = 96, and 2 × 96 × 4 bytes = 768. A single
  // dimension is padded only in its bytes: seven int32 take 28 bytes and get 64.
  const Case cases[] = {
      {{2, 3, 20}, MLMultiArrayDataType::float32, {96, 32, 1}, 768},
      {{4, 32}, MLMultiArrayDataType::float32, {32, 1}, 512},
      {{7}, MLMultiArrayDataType::int32, {1}, 64},
      {{1, 10}, MLMultiArrayDataType::float32, {16, 1}, 64},
      {{3, 16}, MLMultiArrayDataType::float32, {16, 1}, 192},
      {{5}, MLMultiArrayDataType::float32, {1}, 64},
      {{2, 17}, MLMultiArrayDataType::float16, {32, 1}, 128},
      {{0, 4}, MLMultiArrayDataType::float32, {16, 1}, 64},
      {{}, MLMultiArrayDataType::float32, {}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    EXPECT_EQ(AlignedMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    auto array = AlignedMemoryUtils::createAlignedArray(c.shape, c.type, true);
    EXPECT_EQ(array->strides(), c.strides);
    EXPECT_EQ(allocatedBytes(*array), c.bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->floatValue(i), 0.0f);
  }
}

TEST(AlignedMemoryUtils, OverflowingShapesFailToAllocate) {
  // The strides themselves still fit: 16, then 16 × 2^40 = 2^44. Only the last product, 2^44 ×
  // 2^40 for the whole extent, overflows 64 bits, so this reaches the extent check and not the
  // stride check.
  const std::int64_t huge = std::int64_t{1} << 40;
  EXPECT_THROW(AlignedMemoryUtils::createAlignedArray({huge, huge, 16}, MLMultiArrayDataType::float32, false),
               AlignedMemoryError);
  AlignedMemoryOptimizer optimizer;
  try {
    optimizer.createAlignedArray({huge, huge, 16}, MLMultiArrayDataType::float32);
    FAIL() << "an overflowing shape was allocated";
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.errorCase(), DiarizerError::Case::memoryAllocationFailed);
    EXPECT_STREQ(e.what(), "Failed to allocate aligned memory.");
  }
}

TEST(AlignedMemoryUtils, Float16OfAPaddedSourceKeepsEveryElementInPlace) {
  // Float32 (2, 17): aligned rows of 32, so the source rows do not lie back to back.
  auto source = AlignedMemoryUtils::createAlignedArray({2, 17}, MLMultiArrayDataType::float32, true);
  // Every value differs and is exact in half precision, from -3.25 to 13.25. Element 17 opens the
  // second row and sits 32 floats into the memory, so a conversion that treated the 34 elements as
  // one run would miss most of that row.
  for (std::int64_t i = 0; i < source->count(); ++i) source->setFloatValue(i, 0.5f * static_cast<float>(i) - 3.25f);
  auto half = AlignedMemoryUtils::convertToFloat16(*source);
  EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(half->shape(), (Shape{2, 17}));
  for (std::int64_t i = 0; i < source->count(); ++i) {
    const float reference = korvello::accelerate::halfToFloat(korvello::accelerate::floatToHalf(source->floatValue(i)));
    EXPECT_EQ(half->floatValue(i), reference) << "element " << i;
  }
  // A contiguous (row-major, unpadded) source converts alike.
  auto contiguous = MLMultiArray::make({3, 5, 7}, MLMultiArrayDataType::float32);
  // Here the layouts differ: strides 35, 7, 1 in the source against 80, 16, 1 in the result. Whole
  // numbers up to 104 are exact in float16, so plain equality works.
  for (std::int64_t i = 0; i < contiguous->count(); ++i) contiguous->setFloatValue(i, static_cast<float>(i));
  auto converted = AlignedMemoryUtils::convertToFloat16(*contiguous);
  for (std::int64_t i = 0; i < contiguous->count(); ++i) EXPECT_EQ(converted->floatValue(i), static_cast<float>(i));

  auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
  EXPECT_THROW(AlignedMemoryUtils::convertToFloat16(*ints), AlignedMemoryError);
}

TEST(AlignedMemoryUtils, StrideAwareCopyAcrossLayoutsAndRefusals) {
  auto contiguous = MLMultiArray::make({2, 3, 17}, MLMultiArrayDataType::float32);
  // Starts at 1 so that no source element is zero; a destination element that was skipped would
  // read 0 and fail.
  for (std::int64_t i = 0; i < contiguous->count(); ++i) contiguous->setFloatValue(i, static_cast<float>(i + 1));
  auto aligned = AlignedMemoryUtils::createAlignedArray({2, 3, 17}, MLMultiArrayDataType::float32, true);
  // From strides 51, 17, 1 to 96, 32, 1 and back again below, so both directions go row by row and
  // neither takes the single block copy.
  AlignedMemoryUtils::strideAwareCopy(*contiguous, *aligned);
  for (std::int64_t i = 0; i < aligned->count(); ++i) EXPECT_EQ(aligned->floatValue(i), static_cast<float>(i + 1));
  auto back = MLMultiArray::make({2, 3, 17}, MLMultiArrayDataType::float32);
  AlignedMemoryUtils::strideAwareCopy(*aligned, *back);
  for (std::int64_t i = 0; i < back->count(); ++i) EXPECT_EQ(back->floatValue(i), static_cast<float>(i + 1));

  // Mismatched shapes or types, or a strided innermost dimension: nothing is written.
  auto untouched = [](const MLMultiArray& a) {
    // The arrays start at zero and the source holds no zero, so one copied element is enough to be
    // seen.
    for (std::int64_t i = 0; i < a.count(); ++i) {
      if (a.floatValue(i) != 0) return false;
    }
    return true;
  };
  auto otherShape = MLMultiArray::make({2, 3, 16}, MLMultiArrayDataType::float32);
  AlignedMemoryUtils::strideAwareCopy(*contiguous, *otherShape);
  EXPECT_TRUE(untouched(*otherShape));
  auto otherType = MLMultiArray::make({2, 3, 17}, MLMultiArrayDataType::int32);
  AlignedMemoryUtils::strideAwareCopy(*contiguous, *otherType);
  EXPECT_TRUE(untouched(*otherType));
  // Room for the doubled strides: 2 × 102 = 204 floats. The vector keeps ownership, and the wrap
  // gets no deleter. The whole storage is checked, gaps included, because a row copied as one run
  // would also land between the elements.
  std::vector<float> storage(2 * 3 * 17 * 2, 0.0f);
  auto strided = MLMultiArray::wrap(storage.data(), {2, 3, 17}, MLMultiArrayDataType::float32, {102, 34, 2});
  AlignedMemoryUtils::strideAwareCopy(*contiguous, *strided);
  EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](float v) { return v == 0; }));
}

TEST(AlignedMemoryUtils, UtilityViewsStayInsideTheSource) {
  auto source = AlignedMemoryUtils::createAlignedArray({4, 32}, MLMultiArrayDataType::float32, true);
  for (std::int64_t i = 0; i < source->count(); ++i) source->setFloatValue(i, static_cast<float>(i));
  // Row 2 starts at element 64, and 64 + 2 × 32 = 128 is exactly the source's extent. One element
  // further, at 65, the view would end at 129 and is refused.
  auto view = AlignedMemoryUtils::createZeroCopyView(source, 64, {2, 32});
  EXPECT_EQ(view->floatValue(0), 64.0f);
  view->setFloatValue(1, -1.0f);
  EXPECT_EQ(source->floatValue(65), -1.0f);
  EXPECT_THROW(AlignedMemoryUtils::createZeroCopyView(source, 65, {2, 32}), AlignedMemoryError);
  EXPECT_THROW(AlignedMemoryUtils::createZeroCopyView(source, -1, {2}), AlignedMemoryError);
  // Explicit strides: a column view reads every 32nd element; its reach is
  // stride × dimension, so the same column one element on is refused.
  auto column = AlignedMemoryUtils::createZeroCopyView(source, 0, {4}, Shape{32});
  EXPECT_EQ(column->floatValue(2), 64.0f);
  // 3 + 4 × 32 = 131 passes the 128 elements the source offers, although the last element would
  // lie at 3 + 96 = 99; the bound counts whole strides.
  EXPECT_THROW(AlignedMemoryUtils::createZeroCopyView(source, 3, {4}, Shape{32}), AlignedMemoryError);
}

TEST(AlignedMemoryOptimizer, PoolIdentityAndReplacement) {
  AlignedMemoryOptimizer optimizer;
  auto first = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
  first->setFloatValue(7, 2.5f);
  auto again = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->floatValue(7), 2.5f) << "a pooled buffer is not cleared between users";
  // A new shape under the same key replaces the pooled buffer. The test still holds the old
  // pointer, so the old array cannot be freed and a new one made at the same address, which would
  // spoil the comparison.
  auto reshaped = optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::float32);
  EXPECT_NE(reshaped, first);
  EXPECT_EQ(optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::float32), reshaped);
  auto retyped = optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32);
  EXPECT_NE(retyped, reshaped);
  auto fresh = optimizer.initializePooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32);
  EXPECT_NE(fresh, retyped);
  EXPECT_EQ(optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32), fresh);
  optimizer.clearBufferPool();
  EXPECT_NE(optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32), fresh);
}

TEST(AlignedMemoryOptimizer, OptimizedCopyOffsetsAndPadding) {
  AlignedMemoryOptimizer optimizer;
  const std::vector<float> five = {1, 2, 3, 4, 5};
  struct Case {
    std::int64_t offset;
    bool pad;
    std::vector<float> expected;
  };
  // For an array of 8, offset 2 leaves room for 6, so five values go in and padding zeroes one;
  // offset 5 leaves room for 3, so the values 4 and 5 are dropped. Offset 8 equals the count and
  // is accepted, with no room to write.
  const Case cases[] = {
      {2, true, {-1, -1, 1, 2, 3, 4, 5, 0}},
      {2, false, {-1, -1, 1, 2, 3, 4, 5, -1}},
      {5, true, {-1, -1, -1, -1, -1, 1, 2, 3}},
      {8, true, {-1, -1, -1, -1, -1, -1, -1, -1}},
      // Outside 0...count: refused, nothing written (out of bounds before).
      {9, true, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {-3, true, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {std::numeric_limits<std::int64_t>::max(), true, {-1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto array = MLMultiArray::make({8}, MLMultiArrayDataType::float32);
    // Prefills with -1, so a padded zero can be told from an element that was left alone.
    for (int i = 0; i < 8; ++i) array->setFloatValue(i, -1);
    optimizer.optimizedCopy(five, *array, c.offset, c.pad);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(array->floatValue(i), c.expected[static_cast<std::size_t>(i)]) << i;
  }
  // A non-contiguous collection is copied element by element, alike.
  auto array = MLMultiArray::make({8}, MLMultiArrayDataType::float32);
  // A list is not contiguous, so this takes the iterator loop. From offset 6 there is room for two
  // values; the 7 is dropped.
  optimizer.optimizedCopy(std::list<float>{9, 8, 7}, *array, 6, true);
  EXPECT_EQ(array->floatValue(6), 9.0f);
  EXPECT_EQ(array->floatValue(7), 8.0f);
  auto ints = MLMultiArray::make({8}, MLMultiArrayDataType::int32);
  optimizer.optimizedCopy(five, *ints, 2, true);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ints->floatValue(i), 0.0f);
}

TEST(AlignedMemoryOptimizer, ViewsAtTheEdgeOfTheSource) {
  AlignedMemoryOptimizer optimizer;
  auto source = optimizer.createAlignedArray({512}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < 512; ++i) source->setFloatValue(i, static_cast<float>(i));
  auto view = optimizer.createZeroCopyView(source, {256}, 256);
  EXPECT_EQ(view->floatValue(0), 256.0f);
  EXPECT_EQ(view->floatValue(255), 511.0f);
  EXPECT_EQ(view->dataPointer(), static_cast<float*>(source->dataPointer()) + 256);
  // 257 + 256 = 513 passes the 512 elements. The largest int64 makes the sum overflow, which must
  // be refused and not wrap to a negative end that would pass the comparison.
  for (std::int64_t offset : {std::int64_t{257}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    try {
      optimizer.createZeroCopyView(source, {256}, offset);
      FAIL() << "view at " << offset << " accepted";
    } catch (const DiarizerError& e) {
      EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
    }
  }
  // A view keeps its source's memory alive.
  std::weak_ptr<MLMultiArray> weakSource = source;
  // Drops the test's own reference; the view's deleter holds the remaining one.
  source.reset();
  EXPECT_FALSE(weakSource.expired());
  EXPECT_EQ(view->floatValue(1), 257.0f);
}

TEST(FeatureProviders, ChainAndBatch) {
  auto a = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  auto b = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  auto c = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  korvello::MLDictionaryFeatureProvider output({{"embedding", MLFeatureValue::multiArray(a)}});

  EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input"), nullptr);
  EXPECT_EQ(ZeroCopyFeatureProvider::chain(output, "missing", "input"), nullptr);

  auto chained = ZeroCopyDiarizerFeatureProvider::chain(
      output, "embedding", "input",
      {{"input", MLFeatureValue::multiArray(b)}, {"mask", MLFeatureValue::multiArray(c)}});
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->featureNames(), (std::vector<std::string>{"input", "mask"}));
  EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), a) << "the chained value wins, uncopied";
  EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), c);
  EXPECT_FALSE(chained->featureValue("embedding").has_value());

  auto single = ZeroCopyFeatureProvider::chain(output, "embedding", "x");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->featureNames(), std::vector<std::string>{"x"});
  EXPECT_EQ(single->featureValue("x")->multiArrayValue(), a);

  // Three waveforms and two masks give two providers: pairs are made by position, and the third
  // waveform has no partner.
  auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({a, b, c}, {c, b});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]->featureValue("waveform")->multiArrayValue(), a);
  EXPECT_EQ(batch[0]->featureValue("mask")->multiArrayValue(), c);
  EXPECT_EQ(batch[1]->featureValue("waveform")->multiArrayValue(), b);
  EXPECT_EQ(batch[1]->featureNames().size(), 2u);
}

TEST(MLArrayCache, ReuseBudgetAndPrewarm) {
  MLArrayCache cache;
  const Shape shape = {1, 16};
  // The cache is asynchronous; these helpers block on each call, so the steps below run strictly
  // one after another.
  auto count = [&](Shape s) {
    return blockingWait([&]() -> korvello::Task<std::size_t> {
      // Coroutine rule: named await.
      korvello::Task<std::size_t> counting = cache.cachedCount(MLArrayCache::CacheKey{s, MLMultiArrayDataType::float32});
      co_return co_await std::move(counting);
    });
  };
  auto get = [&](Shape s) {
    return blockingWait([&]() -> korvello::Task<std::shared_ptr<MLMultiArray>> {
      co_return co_await cache.getArray(s, MLMultiArrayDataType::float32);
    });
  };
  auto give = [&](std::shared_ptr<MLMultiArray> array) {
    blockingWait([&]() -> korvello::Task<void> { co_await cache.returnArray(array); });
  };

  auto first = get(shape);
  first->setFloatValue(3, 9.0f);
  give(first);
  auto reused = get(shape);
  EXPECT_EQ(reused, first);
  EXPECT_EQ(reused->floatValue(3), 0.0f) << "a returned array comes back zeroed";
  EXPECT_NE(get(shape), first) << "an empty list makes a new array";

  // Four keys: each key may hold 100 / 4 = 25 arrays.
  for (std::int64_t k = 2; k <= 4; ++k) give(AlignedMemoryUtils::createAlignedArray({k, 16}, MLMultiArrayDataType::float32, true));
  // One array of this shape came from the loop above, so 24 more make 25. The {1, 16} key counts
  // as the fourth although its arrays are all out; with three keys the limit would be 100 / 3 = 33
  // and the 26th array would stay.
  for (int i = 0; i < 24; ++i) give(AlignedMemoryUtils::createAlignedArray({2, 16}, MLMultiArrayDataType::float32, true));
  EXPECT_EQ(count({2, 16}), 25u);
  give(AlignedMemoryUtils::createAlignedArray({2, 16}, MLMultiArrayDataType::float32, true));
  EXPECT_EQ(count({2, 16}), 25u) << "the 26th array is dropped";

  // Thirty pairs: 100 / 30 = 3 arrays each, replacing what a key held.
  std::vector<std::pair<Shape, MLMultiArrayDataType>> pairs;
  // The 30 pairs include shapes already held, so {2, 16} drops from 25 arrays to 3, while {30, 16}
  // is new and gets the same 3.
  for (std::int64_t k = 1; k <= 30; ++k) pairs.push_back({{k, 16}, MLMultiArrayDataType::float32});
  blockingWait([&]() -> korvello::Task<void> { co_await cache.prewarm(pairs); });
  EXPECT_EQ(count({2, 16}), 3u);
  EXPECT_EQ(count({30, 16}), 3u);
  MLArrayCache single;
  const std::vector<std::pair<Shape, MLMultiArrayDataType>> one = {{Shape{4}, MLMultiArrayDataType::int32}};
  blockingWait([&]() -> korvello::Task<void> { co_await single.prewarm(one); });
  // One pair alone would have a share of 100, but prewarm is expected to stop at 5 arrays for a
  // key.
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::size_t> {
              korvello::Task<std::size_t> counting =
                  single.cachedCount(MLArrayCache::CacheKey{Shape{4}, MLMultiArrayDataType::int32});
              co_return co_await std::move(counting);
            }),
            5u);
}

TEST(ModelUtilities, FillPrefetchAndDefaults) {
  auto floats = MLMultiArray::make({3, 5}, MLMultiArrayDataType::float32);
  fill(*floats, 1.5);
  for (std::int64_t i = 0; i < floats->count(); ++i) EXPECT_EQ(floats->floatValue(i), 1.5f);
  auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
  // An int32 array takes the value cut to a whole number, 7, not rounded to 8.
  fill(*ints, 7.9);
  EXPECT_EQ(ints->floatValue(3), 7.0f);
  auto halves = MLMultiArray::make({4}, MLMultiArrayDataType::float16);
  // fill is expected to leave a float16 array as it was, hence the 0.
  fill(*halves, 2.0);
  EXPECT_EQ(halves->floatValue(0), 0.0f);
  prefetchArrayMemory(*floats);
  prefetchArrayMemory(*MLMultiArray::make({0}, MLMultiArrayDataType::float32));

  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_EQ(configuration.computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  const auto directory = MLModelConfigurationUtils::defaultModelsDirectory();
  EXPECT_EQ(directory.filename(), "Models");
  EXPECT_EQ(directory.parent_path().filename(), "Sondrel");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer), directory / "speaker-diarization");
}

// Reports how a newly built optimizer starts. A const object is enough because the count method is
// const and locks a mutable mutex.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "AlignedMemoryOptimizer", answers) {
  const AlignedMemoryOptimizer optimizer;
  answers.state("bufferPool", optimizer.pooledBufferCount() == 0 ? korvello::testing::StartingState::emptyMap
                                                                 : korvello::testing::StartingState::nonEmptyMap);
}

}  // namespace
}  // namespace sondrel
