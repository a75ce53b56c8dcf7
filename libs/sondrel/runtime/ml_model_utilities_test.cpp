// The cancellable prediction whose failures become the caller's error, over
// a one-node model written by the test.
#include "libs/sondrel/runtime/ml_model_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

// A type that only this test throws, so catching it shows that the helper threw what the callback
// made and did not let the model's own error through.
struct CallerFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(CancellablePredictionOr, GivesTheOutputOrThrowsTheCallersErrorWithTheReason) {
  auto scratch = korvello::PrivateScratchDirectory::create("sondrel-prediction-or");
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  spec.outputs = {{"y", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  // Identity copies x to y, so the expected output is the input itself.
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "identity.mlmodelc";
  // The folder has to be written before the load on the next line reads it.
  korvello::testing::writeCompiledModel(folder, spec);
  const std::shared_ptr<korvello::MLModel> model = korvello::MLModel::load(folder);
  // The fixed prefix separates the callback's words from the reason the helper passes in.
  const auto failed = [](std::string reason) { return CallerFailure("stage failed: " + reason); };

  auto x = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::float32);
  // 2.5 is exact in binary floating point, so the check below can compare for equality.
  static_cast<float*>(x->dataPointer())[0] = 2.5f;
  const korvello::MLDictionaryFeatureProvider input({{"x", korvello::MLFeatureValue::multiArray(x)}});
  const auto output =
      korvello::testing::blockingWait([&] { return cancellablePredictionOr(*model, input, failed); });
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->floatValue(0), 2.5f);

  // Without its input the model fails: the caller's error, with a reason.
  const korvello::MLDictionaryFeatureProvider empty;
  try {
    korvello::testing::blockingWait([&] { return cancellablePredictionOr(*model, empty, failed); });
    // Reached only when nothing was thrown. An exception of another type is not caught here and
    // fails the test as well.
    ADD_FAILURE() << "a prediction without its input succeeded";
  } catch (const CallerFailure& error) {
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("stage failed: ")) << text;
    // Only the presence of a reason is checked, since its wording comes from the model's error.
    EXPECT_GT(text.size(), std::string("stage failed: ").size()) << text;
  }
}

}  // namespace
}  // namespace sondrel
