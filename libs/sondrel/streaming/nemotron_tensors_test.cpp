/*
 * Checks the tensor routines against small arrays whose element values encode their own position,
 * so a misplaced copy shows up as a wrong number. The model tests run a real prediction through a
 * fake computation whose output value and name the test picks. Error paths are checked by catching
 * ASRError and comparing its payload or case, with an added failure if nothing was thrown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/nemotron_tensors.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using NemotronArrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Element [0, b, f] of a stand-in chunk: never 0, so a copied frame shows.
float nemotronMelValue(std::int64_t b, std::int64_t f) { return static_cast<float>(1000 * b + f + 1); }

// Builds a [1, bins, frames] array; the offset shifts every value so that two arrays of the same
// shape can be told apart.
std::shared_ptr<MLMultiArray> nemotronChunk(std::int64_t bins, std::int64_t frames, float offset = 0) {
  auto mel = MLMultiArray::make({1, bins, frames}, MLMultiArrayDataType::float32);
  for (std::int64_t b = 0; b < bins; ++b) {
    for (std::int64_t f = 0; f < frames; ++f) mel->setFloatValue(b * frames + f, nemotronMelValue(b, f) + offset);
  }
  return mel;
}

// Two bins keep the arrays small. chunkMelFrames stays at its default, which does no harm because
// the routines take the chunk length from the mel array itself.
NemotronStreamingConfig nemotronSmallConfig() {
  NemotronStreamingConfig config;
  config.melFeatures = 2;
  config.totalMelFrames = 121;
  config.preEncodeCache = 9;
  return config;
}

// Reads element [0, b, f] by its logical index, taking the frame count from the array's own last
// axis.
float nemotronInputAt(const MLMultiArray& input, std::int64_t b, std::int64_t f) {
  return input.floatValue(b * input.shape()[2] + f);
}

TEST(NemotronTensorsTest, EncoderInputOpensWithTheCacheAndTheChunkAfterIt) {
  const auto config = nemotronSmallConfig();
  struct InputRow {
    const char* name;
    std::int64_t cacheFrames;  // -1: no cache
    std::int64_t chunkFrames;
    std::int64_t preEncodeCache;
  };
  // The rows cover no cache, a chunk one frame too long for the 112 free places, a cache that
  // leaves frames 5 to 8 at zero, a chunk that ends early, and an offset past the end that shuts
  // the chunk out.
  const std::vector<InputRow> rows = {
      {"first chunk", -1, 112, 9},  {"full cache, long chunk", 9, 113, 9}, {"short cache", 5, 112, 9},
      {"short chunk", 9, 40, 9},    {"offset beyond the input", 9, 40, 200},
  };
  for (const auto& row : rows) {
    auto rowConfig = config;
    rowConfig.preEncodeCache = row.preEncodeCache;
    // Chunk values are whole numbers, so the added 0.5 marks a value as coming from the cache.
    const auto cache = row.cacheFrames < 0 ? nullptr : nemotronChunk(2, row.cacheFrames, 0.5f);
    const auto chunk = nemotronChunk(2, row.chunkFrames);
    const auto input = nemotronEncoderInput(rowConfig, cache, *chunk);
    ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 2, 121})) << row.name;
    // Mirrors the clamp in the routine: 200 becomes 121, so no frame is expected from the chunk.
    const std::int64_t offset = std::min<std::int64_t>(row.preEncodeCache, 121);
    for (std::int64_t b = 0; b < 2; ++b) {
      for (std::int64_t f = 0; f < 121; ++f) {
        float expected = 0;
        // The two conditions split the frames at the offset and cannot both hold. A frame that
        // meets neither must still be zero.
        if (f < offset && f < row.cacheFrames) expected = nemotronMelValue(b, f) + 0.5f;
        if (f >= offset && f - offset < row.chunkFrames) expected = nemotronMelValue(b, f - offset);
        ASSERT_EQ(nemotronInputAt(*input, b, f), expected) << row.name << " bin " << b << " frame " << f;
      }
    }
  }
}

TEST(NemotronTensorsTest, NextCacheHoldsTheChunksOwnLastFrames) {
  const auto config = nemotronSmallConfig();
  const auto cache = nemotronNextMelCache(config, *nemotronChunk(2, 113));
  ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 2, 9}));
  // Index 9 + j lies in bin 1 of the 9-frame cache. Its first value comes from chunk frame 113 - 9
  // = 104, which is 1000 + 104 + 1 = 1105.
  for (std::int64_t j = 0; j < 9; ++j) EXPECT_EQ(cache->floatValue(9 + j), nemotronMelValue(1, 104 + j));
  // A chunk shorter than the cache length yields a cache of its own length, without padding.
  EXPECT_EQ(nemotronNextMelCache(config, *nemotronChunk(2, 5))->shape(), (std::vector<std::int64_t>{1, 2, 5}));
}

TEST(NemotronTensorsTest, FramesAndShapesThroughStrides) {
  // A transposed view: [1, 3, 4] over storage laid out time-major.
  std::vector<float> storage(12);
  for (std::int64_t t = 0; t < 4; ++t) {
    // The value 10 * i + t names the row and the time step, while the storage index runs through
    // the rows first.
    for (std::int64_t i = 0; i < 3; ++i) storage[static_cast<std::size_t>(t * 3 + i)] = static_cast<float>(10 * i + t);
  }
  // Strides {12, 1, 3} place element [0, i, t] at i + 3 * t, matching the fill above. Code that
  // read the storage as contiguous would pick other values.
  const auto encoded = MLMultiArray::wrap(storage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {12, 1, 3});
  const auto frame = nemotronEncoderFrame(*encoded, 2);
  ASSERT_EQ(frame->shape(), (std::vector<std::int64_t>{1, 3, 1}));
  // Row 1 at time 2 is 10 * 1 + 2 = 12.
  EXPECT_EQ(frame->floatValue(1), 12.0f);
  const auto step = nemotronFirstDecoderFrame(*encoded);
  // Row 2 at time 0 is 10 * 2 + 0 = 20.
  EXPECT_EQ(step->floatValue(2), 20.0f);
  const auto flat = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  try {
    // Two axes are one short of the required three, so the call must throw before any element is
    // read.
    nemotronEncoderFrame(*flat, 0);
    ADD_FAILURE() << "a two-axis array was read";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Unexpected shape of `encoded`: [3, 4]");
  }
}

korvello::MLFeatureDescription nemotronFeature(std::string name, std::vector<std::int64_t> shape,
                                               MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  // Each dimension gets equal lower and upper bounds, which fixes its size. The loop has to run
  // before the shape is moved from below.
  for (const std::int64_t size : shape) constraint.shapeConstraint.sizeRangeForDimension.emplace_back(size, size);
  constraint.shape = std::move(shape);
  return {std::move(name), korvello::MLFeatureType::multiArray, constraint};
}

// Stands in for the encoder: it records the mel length it was given and answers with an array
// holding one chosen value under a chosen output name.
class NemotronProbeEncoder final : public korvello::MLModelComputation {
public:
  NemotronProbeEncoder(float value, std::string outputName) : value_(value), outputName_(std::move(outputName)) {}
  NemotronArrays predict(const NemotronArrays& inputs) const override {
    lastMelLength = inputs.at("mel_length")->floatValue(0);
    auto encoded = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float32);
    // Only element 5 of 12 is set, so the probe has to look past leading zeros to find it.
    encoded->setFloatValue(5, value_);
    return {{outputName_, encoded}};
  }
  // Mutable because predict is const yet has to leave the length for the test to read.
  mutable float lastMelLength = 0;

private:
  float value_;
  std::string outputName_;
};

TEST(NemotronTensorsTest, ProbeTellsAnAllZeroEncoder) {
  const auto config = nemotronSmallConfig();
  const NemotronEncoderCaches caches{MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32),
                                     MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32),
                                     MLMultiArray::make({1}, MLMultiArrayDataType::int32)};
  // Returns the model together with its computation, so that the test can still inspect the
  // recorded length after the prediction.
  auto encoderOf = [&](float value, const std::string& output) {
    korvello::MLModelDescription description;
    for (auto feature : {nemotronFeature("mel", {1, 2, 121}), nemotronFeature("mel_length", {1}, MLMultiArrayDataType::int32),
                         nemotronFeature("cache_channel", {1, 2}), nemotronFeature("cache_time", {1, 2}),
                         nemotronFeature("cache_len", {1}, MLMultiArrayDataType::int32)}) {
      description.inputDescriptionsByName[feature.name] = feature;
    }
    const auto out = nemotronFeature(output, {1, 4, 3});
    // The description declares the same output name that the computation returns, so the two stay
    // in step for "other" as well.
    description.outputDescriptionsByName[output] = out;
    auto computation = std::make_shared<NemotronProbeEncoder>(value, output);
    return std::make_pair(korvello::MLModel::computed(description, computation), computation);
  };
  struct ProbeRow {
    float value;
    bool speaks;
  };
  // Zero must read as silent, while NaN and 0.25 both count as output.
  for (const auto& row : {ProbeRow{0, false}, ProbeRow{std::numeric_limits<float>::quiet_NaN(), true}, ProbeRow{0.25f, true}}) {
    const auto [encoder, computation] = encoderOf(row.value, "encoded");
    EXPECT_EQ(nemotronProbeEncoder(config, encoder.get(), caches), row.speaks) << row.value;
    // The probe passes totalMelFrames, 121 in this configuration, as the mel length.
    EXPECT_EQ(computation->lastMelLength, 121.0f);
  }
  // The value 1 is nonzero, so the failure can only come from the missing "encoded" name.
  const auto [silent, unused] = encoderOf(1, "other");
  try {
    nemotronProbeEncoder(config, silent.get(), caches);
    ADD_FAILURE() << "probed without an output";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Encoder probe produced no `encoded` output");
  }
  const auto [encoder, computation] = encoderOf(1, "encoded");
  // A copy is changed so that the shared caches stay complete for the null encoder check at the
  // end.
  auto missing = caches;
  missing.len = nullptr;
  try {
    nemotronProbeEncoder(config, encoder.get(), missing);
    ADD_FAILURE() << "probed without a cache";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
  }
  // With all caches present, the null encoder alone must cause the throw.
  EXPECT_THROW(nemotronProbeEncoder(config, nullptr, caches), ASRError);
}

TEST(NemotronTensorsTest, MelExtractorLaysFramesOnTheLastAxis) {
  auto front = std::make_shared<AudioMelSpectrogram>(16000, 8, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                     AudioMelSpectrogram::LogFloorMode::additive, false);
  std::vector<float> samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.05f * static_cast<float>(i));
  const auto mel = NemotronMelExtractor(front, 8, 160).extract(samples);
  // The reference comes from the same front end with its remaining arguments defaulted, so the
  // comparison holds only while those defaults match the extractor's center padding.
  const auto flat = front->computeFlatTransposed(samples, 0.0f);
  const std::int64_t frames = static_cast<std::int64_t>(flat.mel.size()) / 8;
  ASSERT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 8, frames}));
  // Bin 3 of frame 4 sits at 4 * 8 + 3 = 35 in the flat output and at 3 * frames + 4 in the array,
  // so a missed transposition would compare different elements.
  EXPECT_EQ(mel->floatValue(3 * frames + 4), flat.mel[4 * 8 + 3]);
}

}  // namespace
}  // namespace sondrel
