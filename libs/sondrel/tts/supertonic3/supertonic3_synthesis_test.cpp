#include <gtest/gtest.h>

#include <latch>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"

#include "libs/sondrel/testing/supertonic3_scripted_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_multi_array.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_prediction.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

TEST(Supertonic3Tensors, MakersCheckTheCountAndExtractReadsInIndexOrder) {
  const auto made = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
  EXPECT_EQ(made->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*made), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Supertonic3MultiArray::makeInt32({-7}, {})->dataType(), MLMultiArrayDataType::int32);
  try {
    Supertonic3MultiArray::makeFloat32(std::vector<float>(100), {1, 8, 16});
    ADD_FAILURE() << "no error";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.errorDescription(),
              "Supertonic3 makeFloat32 tensor shape mismatch: expected 128 (shape [1, 8, 16]), got 100");
  }

  // A transposed view of a 2 × 3 buffer: index order follows the strides.
  std::vector<float> buffer = {0, 1, 2, 10, 11, 12};
  const auto view = MLMultiArray::wrap(buffer.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3});
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*view), (std::vector<float>{0, 10, 1, 11, 2, 12}));
  const auto wide = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  wide->setFloatValue(1, 0.5f);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*wide), (std::vector<float>{0, 0.5f}));
}

TEST(Supertonic3Tensors, RandomSources) {
  Supertonic3SystemRandomSource system;
  std::vector<float> first(4096), second(4096);
  system.fill(first);
  system.fill(second);
  EXPECT_NE(first, second);
  std::set<float> distinct(first.begin(), first.end());
  EXPECT_GT(distinct.size(), 4000u);
  for (float value : first) {
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    // 24 bits: each value is a whole multiple of 2^-24.
    ASSERT_EQ(value * 16777216.0f, static_cast<float>(static_cast<int>(value * 16777216.0f)));
  }

  testing::ScriptedSupertonic3RandomSource scripted({0.25f, 0.5f, 0.75f});
  std::vector<float> drawn(4);
  scripted.fill(drawn);
  EXPECT_EQ(drawn, (std::vector<float>{0.25f, 0.5f, 0.75f, 0.25f}));
  scripted.fill(std::span(drawn).first(1));
  EXPECT_EQ(drawn[0], 0.5f);
  EXPECT_EQ(scripted.drawn(), 5u);
  testing::ScriptedSupertonic3RandomSource stateless({0.25f, 0.5f}, true);
  stateless.fill(drawn);
  stateless.fill(std::span(drawn).first(1));
  EXPECT_EQ(drawn, (std::vector<float>{0.25f, 0.5f, 0.25f, 0.5f}));
}

TEST(Supertonic3Tensors, PredictionsTagModelErrorsButNotCancellation) {
  using korvello::testing::OnnxType;
  auto scratch = korvello::PrivateScratchDirectory::create("sondrel-supertonic3-predict");
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {2}}};
  spec.outputs = {{"y", OnnxType::float32, {2}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "Identity.mlmodelc";
  korvello::testing::writeCompiledModel(folder, spec);
  const auto model = korvello::MLModel::load(folder);
  const auto input = korvello::MLFeatureValue::multiArray(Supertonic3MultiArray::makeFloat32({3, 4}, {2}));

  const auto output = predictSupertonic3Stage("vocoder", *model, {{"x", input}});
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*output->featureValue("y")->multiArrayValue()),
            (std::vector<float>{3, 4}));
  try {
    predictSupertonic3Stage("vocoder", *model, {{"latent", input}});
    ADD_FAILURE() << "no error";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::inferenceFailed);
    EXPECT_TRUE(error.errorDescription().starts_with("Supertonic3 vocoder inference failed: ")) << error.what();
  }
  const auto before = korvello::MLModel::TEST_predictionCount();
  // The task is cancelled before it predicts: the model never runs.
  std::latch cancelled(1);
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 auto handle = korvello::spawn(korvello::TaskPriority::utility, [&]() -> korvello::Task<void> {
                   cancelled.wait();
                   predictSupertonic3Stage("vocoder", *model, {{"x", input}});
                   co_return;
                 });
                 handle.cancel();
                 cancelled.count_down();
                 co_await handle.value();
               }),
               korvello::CancellationError);
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), before);
}

}  // namespace
}  // namespace sondrel
