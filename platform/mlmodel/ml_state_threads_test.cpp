// One state shared by threads that predict, snapshot and read at once: the
// state lets one prediction at a time read and replace it, so no run is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace korvello {
namespace {

using testing::OnnxType;

TEST(MLStateThreadsTest, PredictionsWithOneStateFromSeveralThreadsCountEveryRun) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mlstate-threads-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // "count" [1] grows by one per run and is also given as "seen".
  testing::OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}}}, {"count", OnnxType::float32, {int64_t{1}}}};
  spec.outputs = {{"seen", OnnxType::float32, {int64_t{1}}}, {"count_out", OnnxType::float32, {int64_t{1}}}};
  spec.initializers = {{"one", OnnxType::float32, {1}, {1.0f}, {}}};
  spec.nodes = {{"Add", {"count", "one"}, {"count_out"}, {}}, {"Add", {"count_out", "x"}, {"seen"}, {}}};
  spec.metadata["states"] = "count";
  testing::writeCompiledModel(dir / "Counter.mlmodelc", spec);
  auto model = MLModel::load(dir / "Counter.mlmodelc");
  std::filesystem::remove_all(dir);

  auto state = model->makeState();
  constexpr int kRunsPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(MLMultiArray::make({1}, MLMultiArrayDataType::float32))}});
      for (int i = 0; i < kRunsPerThread; ++i) model->prediction(input, *state);
    });
  }
  float lastSeen = 0;
  for (int i = 0; i < kRunsPerThread; ++i) {
    const auto snapshot = state->snapshot();
    const float seen = snapshot.arrays.at("count")->floatValue(0);
    EXPECT_GE(seen, lastSeen);
    lastSeen = seen;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(state->multiArray("count")->floatValue(0), 2.0f * kRunsPerThread);
}

}  // namespace
}  // namespace korvello
