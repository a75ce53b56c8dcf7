/*
 * Pins down two behaviours by value: which rule makes a decoding attempt fall back, and what a
 * reset of the decoder inputs writes. The fallback test runs a table of cases through one call.
 * The reset tests share a small set of arrays with the inputs under test, fill them with a marker
 * value, call reset and read the arrays back, so untouched elements show up as well as written
 * ones.
 */
#include "libs/lomarind/models/decoding_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lomarind {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// The rules are tried in the order first token, silence, compression ratio, log probability. The
// 0.61 silence row would also break the ratio and log probability limits, yet silence is expected,
// so reordering the rules changes results.
TEST(DecodingFallbackTest, FirstRuleThatFiresDecides) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const DecodingOptions defaults;  // 2.4, -1.0, 0.6
  DecodingOptions none;
  none.compressionRatioThreshold.reset();
  none.logProbThreshold.reset();
  none.noSpeechThreshold.reset();
  // Rows that sit exactly on a threshold expect no fallback: 2.4 passes where 2.41 fires, and -1
  // passes where -1.01 fires. A NaN compares false either way, so it fires nothing.
  const struct {
    const char* name;
    // A reference, so the options objects must be declared before the table and outlive it.
    const DecodingOptions& options;
    bool firstTokenTooLow;
    float noSpeech, ratio, avgLogProb;
    std::optional<DecodingFallback> expected;
  } cases[] = {
      {"first token beats silence", defaults, true, 0.9f, 3, -2, DecodingFallback{true, "firstTokenLogProbThreshold"}},
      {"silence beats the rest", defaults, false, 0.61f, 3, -2, DecodingFallback{false, "silence"}},
      {"silence at its threshold", defaults, false, 0.6f, 1, 0, std::nullopt},
      {"ratio above", defaults, false, 0.1f, 2.41f, -2, DecodingFallback{true, "compressionRatioThreshold"}},
      {"ratio at its threshold", defaults, false, 0.1f, 2.4f, -0.5f, std::nullopt},
      {"log prob below", defaults, false, 0.1f, 1, -1.01f, DecodingFallback{true, "logProbThreshold"}},
      {"log prob at its threshold", defaults, false, 0.1f, 1, -1, std::nullopt},
      {"NaN never fires", defaults, false, nan, nan, nan, std::nullopt},
      {"no thresholds", none, false, 1, 100, -100, std::nullopt},
      {"no thresholds, first token", none, true, 0, 0, 0, DecodingFallback{true, "firstTokenLogProbThreshold"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodingFallback::make(c.options, c.firstTokenTooLow, c.noSpeech, c.ratio, c.avgLogProb), c.expected)
        << c.name;
  }
}

struct Arrays {
  std::shared_ptr<MLMultiArray> cacheLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  std::shared_ptr<MLMultiArray> updateMask = MLMultiArray::make({1, 6}, MLMultiArrayDataType::float16);
  std::shared_ptr<MLMultiArray> paddingMask = MLMultiArray::make({1, 6}, MLMultiArrayDataType::float16);

  DecodingInputs inputs() const {
    return DecodingInputs({50258}, MLMultiArray::make({1}, MLMultiArrayDataType::int32), cacheLength, nullptr, nullptr,
                          nullptr, updateMask, paddingMask);
  }
  // Const although it writes: the constness covers the pointers, not the arrays they share.
  void fill(float value) const {
    for (int64_t i = 0; i < 6; ++i) {
      updateMask->setFloatValue(i, value);
      paddingMask->setFloatValue(i, value);
    }
    cacheLength->setFloatValue(0, value);
  }
  std::vector<float> values(const MLMultiArray& array) const {
    std::vector<float> out;
    for (int64_t i = 0; i < array.count(); ++i) out.push_back(array.floatValue(i));
    return out;
  }
};

TEST(DecodingInputsTest, ResetOpensPositionZeroAndMasksTheRest) {
  const Arrays arrays;
  arrays.fill(7);
  DecodingInputs inputs = arrays.inputs();
  // The masks hold 6 positions and the context is 4, so positions 4 and 5 must keep the marker 7.
  inputs.reset(4);
  EXPECT_EQ(arrays.values(*arrays.paddingMask), (std::vector<float>{0, -10000, -10000, -10000, 7, 7}));
  EXPECT_EQ(arrays.values(*arrays.updateMask), (std::vector<float>{1, 0, 0, 0, 7, 7}));
  EXPECT_EQ(arrays.cacheLength->floatValue(0), 0);

  arrays.fill(7);
  // With a context of 1 there is no rest to mask, and just position 0 is written.
  inputs.reset(1);
  EXPECT_EQ(arrays.values(*arrays.paddingMask), (std::vector<float>{0, 7, 7, 7, 7, 7}));
  EXPECT_EQ(arrays.values(*arrays.updateMask), (std::vector<float>{1, 7, 7, 7, 7, 7}));
}

TEST(DecodingInputsTest, ResetRefusesAContextTheMasksCannotHoldBeforeWriting) {
  const Arrays arrays;
  arrays.fill(7);
  DecodingInputs inputs = arrays.inputs();
  // 7 is one more than the 6 positions of the masks. The marker must survive in all three arrays,
  // so the check has to come before the first write.
  for (int64_t context : {0, -1, 7}) {
    EXPECT_THROW(inputs.reset(context), DecodingInputsError) << context;
    EXPECT_EQ(arrays.values(*arrays.paddingMask), std::vector<float>(6, 7)) << context;
    EXPECT_EQ(arrays.values(*arrays.updateMask), std::vector<float>(6, 7)) << context;
    EXPECT_EQ(arrays.cacheLength->floatValue(0), 7) << context;
  }
  EXPECT_NO_THROW(inputs.reset(6));
}

}  // namespace
}  // namespace lomarind
