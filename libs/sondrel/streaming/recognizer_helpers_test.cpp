/*
 * Checks small helpers that do not depend on each other: picking the best token of each frame,
 * removing tags, copying array data to floats, loading a vocabulary, and choosing a frame bucket
 * or model settings. Most tests walk a table of inputs and expected results. The vocabulary test
 * works on real files in a scratch directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/paraformer/paraformer_vocabulary.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/streaming/best_token_ids.h"
#include "libs/sondrel/streaming/sense_voice_config.h"
#include "libs/sondrel/streaming/special_tags.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
constexpr float kHelperNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<MLMultiArray> helperLogits(const std::vector<std::vector<float>>& frames,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  // An empty table gets a width of 1, since there is no first frame to measure.
  const auto vocabulary = static_cast<std::int64_t>(frames.empty() ? 1 : frames[0].size());
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(frames.size()), vocabulary}, type);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t v = 0; v < frames[f].size(); ++v) {
      // The flat index takes every frame to be as wide as the first: in a table four wide, value 2
      // of frame 1 goes to 1 * 4 + 2 = 6. A longer frame would spill into the next.
      array->setFloatValue(static_cast<std::int64_t>(f) * vocabulary + static_cast<std::int64_t>(v), frames[f][v]);
    }
  }
  return array;
}

TEST(BestTokenIdsTest, TiesNaNAndCounts) {
  const std::vector<std::vector<float>> frames{
      {1, 3, 3, 2},                                // equal maxima: the lowest index
      {kHelperNaN, 1, 2, kHelperNaN},              // NaN never wins
      {5, kHelperNaN, 1, 0},                       // nor after a leading winner
      {kHelperNaN, kHelperNaN, kHelperNaN, kHelperNaN},  // all NaN: 0
      {-4, -2, -3, -9},
  };
  // The last frame has only negative values and its winner is -2 at index 1, so a search starting
  // from a best value of zero would miss it.
  const std::vector<std::int64_t> expected{1, 2, 0, 0, 1};
  EXPECT_EQ(bestTokenIds(*helperLogits(frames), 5), expected);
  EXPECT_EQ(bestTokenIds(*helperLogits(frames), 9), expected);  // at most the frames there are
  EXPECT_EQ(bestTokenIds(*helperLogits(frames), 2), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(bestTokenIds(*helperLogits(frames), 0).empty());
  // Half floats give the ids of the same values.
  EXPECT_EQ(bestTokenIds(*helperLogits(frames, MLMultiArrayDataType::float16), 5), expected);

  // A padded row stride: the filler between rows is never read.
  std::vector<float> padded{0, 9, 1, 99, 99, 7, 0, 1, 99, 99};
  const auto view = MLMultiArray::wrap(padded.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {10, 5, 1});
  // Row 0 is 0, 9, 1 and row 1 starts at index 5 with 7, 0, 1, so 1 and 0 win. A scan that ran on
  // into the filler would find 99 and give 3 for both.
  EXPECT_EQ(bestTokenIds(*view, 2), (std::vector<std::int64_t>{1, 0}));
}

TEST(SpecialTagsTest, RemovesBarFreeTagsOnly) {
  struct TagRow {
    std::string text, expected;
  };
  // In "<<|x|>|>" the tag starts at the second character; taking it out leaves "<" and "|>", which
  // stay although they now touch. An empty tag such as "<||>" goes too, as does one holding a line
  // break, while an opening without its end is kept.
  const std::vector<TagRow> rows{
      {"<|x|><|y z|> hello world ", " hello world "},
      {"keep <|a|b|> it", "keep <|a|b|> it"},  // the tag may not span a bar
      {"<|en|><|NEUTRAL|>word", "word"},
      {"<<|x|>|>", "<|>"},
      {"open <|tag", "open <|tag"},
      {"<|日本語|>ok", "ok"},
      {"<||>x<|", "x<|"},
      {"a<|\n|>b", "ab"},
  };
  for (const auto& row : rows) EXPECT_EQ(removeSpecialTags(row.text), row.expected) << row.text;
}

TEST(CopyFirstAsFloat32Test, BlockStridedAndConvertedCopies) {
  std::vector<float> values{1, 2, 3, 4, 5, 6};
  const auto contiguous = MLMultiArray::wrap(values.data(), {2, 3}, MLMultiArrayDataType::float32, {3, 1});
  EXPECT_EQ(copyFirstAsFloat32(*contiguous, 4), (std::vector<float>{1, 2, 3, 4}));
  // A count above the number of elements is cut to the six there are, and a negative one counts as
  // none.
  EXPECT_EQ(copyFirstAsFloat32(*contiguous, 9).size(), 6U);
  EXPECT_TRUE(copyFirstAsFloat32(*contiguous, -1).empty());
  // Rows three apart, two used: storage order skips the padding.
  const auto padded = MLMultiArray::wrap(values.data(), {2, 2}, MLMultiArrayDataType::float32, {3, 1});
  // Element (1, 0) lies at 1 * 3 = 3, so the copy takes indexes 0, 1, 3 and 4.
  EXPECT_EQ(copyFirstAsFloat32(*padded, 4), (std::vector<float>{1, 2, 4, 5}));

  // 0.5 and -2 are exact in half precision, so the comparison below can ask for equality.
  std::vector<std::uint16_t> halves{korvello::accelerate::floatToHalf(0.5F), korvello::accelerate::floatToHalf(-2)};
  const auto half = MLMultiArray::wrap(halves.data(), {2}, MLMultiArrayDataType::float16, {1});
  EXPECT_EQ(copyFirstAsFloat32(*half, 2), (std::vector<float>{0.5F, -2}));
  std::vector<std::int32_t> ints{7, -3};
  const auto integral = MLMultiArray::wrap(ints.data(), {2}, MLMultiArrayDataType::int32, {1});
  EXPECT_EQ(copyFirstAsFloat32(*integral, 2), (std::vector<float>{7, -3}));
}

TEST(ParaformerVocabularyTest, ArrayObjectAndFailures) {
  auto scratch = korvello::PrivateScratchDirectory::create("sondrel-paraformer-vocab");
  const std::filesystem::path folder(scratch.path());
  // Every case uses the same file name, so each load must follow directly on its own write.
  const auto write = [&](std::string_view json) { korvello::writeFileContents((folder / "vocab.json").string(), json); };

  write(R"(["<blank>", "\u2581a", "b"])");
  // In an array the position is the token's id.
  EXPECT_EQ(loadVocabulary(folder), (TokenVocabulary{{0, "<blank>"}, {1, "\u2581a"}, {2, "b"}}));
  write(R"({"3": "x", "name": "skipped", "10": "y"})");
  // In an object the key is the id: ids may have gaps, and a key that is not a number is left out
  // without an error.
  EXPECT_EQ(loadVocabulary(folder), (TokenVocabulary{{3, "x"}, {10, "y"}}));

  // A bare number, text that is not JSON and an array of numbers must all end in the same error
  // and message.
  for (std::string_view bad : {"42", "not json", R"([1, 2])"}) {
    write(bad);
    try {
      loadVocabulary(folder);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << bad;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
      EXPECT_STREQ(error.what(), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    }
  }
  std::filesystem::remove(folder / "vocab.json");
  // A missing file is reported as a file error, apart from the parse failures above.
  EXPECT_THROW(loadVocabulary(folder), korvello::FileError);
}

TEST(SenseVoiceConfigTest, BucketsAndPrecisionRows) {
  // The result is the smallest bucket that holds the frames: 128 still fits 128, while 129 moves
  // up to 256. Counts above 1800 stay at 1800, and zero or less gets 128.
  const std::vector<std::pair<std::int64_t, std::int64_t>> buckets{
      {-5, 128}, {0, 128}, {128, 128}, {129, 256}, {300, 512}, {1024, 1024}, {1025, 1800}, {1800, 1800}, {2000, 1800}};
  for (const auto& [frames, bucket] : buckets) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

  struct PrecisionRow {
    SenseVoiceEncoderPrecision precision;
    std::string_view raw, model;
    korvello::MLComputeUnits units;
  };
  using Units = korvello::MLComputeUnits;
  const std::vector<PrecisionRow> rows{
      {SenseVoiceEncoderPrecision::fp16, "fp16", "SenseVoiceSmall", Units::cpuAndNeuralAccelerator},
      {SenseVoiceEncoderPrecision::int8, "int8", "SenseVoiceSmall_int8", Units::cpuAndNeuralAccelerator},
      {SenseVoiceEncoderPrecision::fp32, "fp32", "SenseVoiceSmall_fp32", Units::all},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rawValue(row.precision), row.raw);
    // Turning the raw text back must give the same precision, so both directions have to change
    // together.
    EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue(row.raw), row.precision);
    EXPECT_EQ(encoderModelName(row.precision), row.model);
    EXPECT_EQ(encoderComputeUnits(row.precision), row.units);
  }
  // Matching is exact: other case, a trailing space, an empty string or an unlisted name gives no
  // value.
  for (std::string_view other : {"FP16", "", "int4", "fp16 "}) {
    EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace sondrel
