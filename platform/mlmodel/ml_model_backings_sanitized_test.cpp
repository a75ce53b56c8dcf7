// Output backings the runtime cannot write in place: strided ones and ones
// that share memory with an input. Runs under the address sanitizer, which
// catches a write past a padded row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace korvello {
namespace {

using testing::OnnxType;

class MLModelBackingsTest : public ::testing::Test {
protected:
  MLModelBackingsTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mlmodel-backings-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~MLModelBackingsTest() override { std::filesystem::remove_all(dir_); }

  // a_new = b + 1 and b_new = a + 1 over [rows, 4].
  std::shared_ptr<MLModel> loadSwap(int64_t rows) {
    testing::OnnxModelSpec spec;
    spec.inputs = {{"a", OnnxType::float32, {rows, int64_t{4}}}, {"b", OnnxType::float32, {rows, int64_t{4}}}};
    spec.outputs = {{"a_new", OnnxType::float32, {rows, int64_t{4}}}, {"b_new", OnnxType::float32, {rows, int64_t{4}}}};
    spec.initializers = {{"one", OnnxType::float32, {}, {1.0f}, {}}};
    spec.nodes = {{"Add", {"b", "one"}, {"a_new"}, {}}, {"Add", {"a", "one"}, {"b_new"}, {}}};
    testing::writeCompiledModel(dir_ / "Swap.mlmodelc", spec);
    return MLModel::load(dir_ / "Swap.mlmodelc");
  }

  std::filesystem::path dir_;
};

TEST_F(MLModelBackingsTest, AStridedBackingGetsEachValueAtItsPlaceAndKeepsItsPadding) {
  auto model = loadSwap(3);
  auto a = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  auto b = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 12; ++i) b->setFloatValue(i, static_cast<float>(i));
  // Rows of 4 values padded to 6, exactly as long as the last row needs, so a
  // write without the gaps would run past the buffer.
  auto* padded = static_cast<float*>(std::malloc(16 * sizeof(float)));
  std::fill(padded, padded + 16, -7.0f);
  auto backing = MLMultiArray::wrap(padded, {3, 4}, MLMultiArrayDataType::float32, {6, 1}, [](void* p) { std::free(p); });
  MLPredictionOptions options;
  options.outputBackings.emplace("a_new", backing);
  MLDictionaryFeatureProvider input({{"a", MLFeatureValue::multiArray(a)}, {"b", MLFeatureValue::multiArray(b)}});
  auto out = model->prediction(input, options);
  EXPECT_EQ(out->featureValue("a_new")->multiArrayValue(), backing);
  for (int64_t r = 0; r < 3; ++r) {
    for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(padded[r * 6 + c], static_cast<float>(r * 4 + c) + 1.0f) << r << c;
  }
  for (int64_t gap : {4, 5, 10, 11}) EXPECT_EQ(padded[gap], -7.0f) << gap;
}

TEST_F(MLModelBackingsTest, BackingsBoundToTheirInputsAreWrittenOnlyAfterEveryInputIsRead) {
  auto model = loadSwap(1);
  auto a = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
  auto b = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 4; ++i) {
    a->setFloatValue(i, 10.0f * static_cast<float>(i + 1));
    b->setFloatValue(i, static_cast<float>(i + 1));
  }
  MLPredictionOptions options;
  options.outputBackings.emplace("a_new", a);
  options.outputBackings.emplace("b_new", b);
  MLDictionaryFeatureProvider input({{"a", MLFeatureValue::multiArray(a)}, {"b", MLFeatureValue::multiArray(b)}});
  model->prediction(input, options);
  const std::vector<float> expectedA = {2, 3, 4, 5}, expectedB = {11, 21, 31, 41};
  for (int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a->floatValue(i), expectedA[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(b->floatValue(i), expectedB[static_cast<size_t>(i)]) << i;
  }
}

// The runtime gives a graph input that is also a graph output back in the
// caller's buffer: the output must own its values, so it outlives the input
// array and, for a strided input, the gathered copy the run was fed.
TEST_F(MLModelBackingsTest, APassedThroughOutputOutlivesItsInput) {
  testing::OnnxModelSpec spec;
  spec.inputs = {{"state", OnnxType::float32, {int64_t{2}, int64_t{4}}}, {"x", OnnxType::float32, {int64_t{2}, int64_t{4}}}};
  spec.outputs = {{"state", OnnxType::float32, {int64_t{2}, int64_t{4}}}, {"y", OnnxType::float32, {int64_t{2}, int64_t{4}}}};
  spec.nodes = {{"Add", {"state", "x"}, {"y"}, {}}};
  testing::writeCompiledModel(dir_ / "Through.mlmodelc", spec);
  auto model = MLModel::load(dir_ / "Through.mlmodelc");

  for (const bool strided : {false, true}) {
    std::shared_ptr<MLFeatureProvider> output;
    {
      auto storage = std::make_shared<std::vector<float>>(16, 0.0f);
      for (int i = 0; i < 8; ++i) (*storage)[static_cast<size_t>(strided ? i * 2 : i)] = static_cast<float>(i);
      auto state = strided ? MLMultiArray::wrap(storage->data(), {2, 4}, MLMultiArrayDataType::float32, {8, 2},
                                                [storage](void*) mutable { storage.reset(); })
                           : MLMultiArray::wrap(storage->data(), {2, 4}, MLMultiArrayDataType::float32, {4, 1},
                                                [storage](void*) mutable { storage.reset(); });
      storage.reset();
      auto x = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float32);
      output = model->prediction(MLDictionaryFeatureProvider(
          {{"state", MLFeatureValue::multiArray(state)}, {"x", MLFeatureValue::multiArray(x)}}));
    }
    const auto passed = output->featureValue("state")->multiArrayValue();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(passed->floatValue(i), static_cast<float>(i)) << strided;
  }
}

}  // namespace
}  // namespace korvello
