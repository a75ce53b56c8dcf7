/*
 * Checks how a model's path is found in a folder, how a loaded model reports its shapes, and how
 * predictions and loads pass through their interfaces. The path tests build small folder trees in
 * a temporary directory made afresh for each test and compare the answer with the path just
 * created. The shape and prediction tests write an identity model into that directory and load it
 * back. The loader and text tests need no files.
 */
#include "libs/brintholm_core/model_utilities.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

class ModelUtilitiesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and afterwards the
    // same string holds the real path.
    std::string pattern = (fs::temp_directory_path() / "brintholm-models-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A compiled model is a folder, and an empty one is enough here because these tests look only at
  // paths and never load it.
  fs::path makeCompiled(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder / (name + ".mlmodelc"));
    return folder / (name + ".mlmodelc");
  }
  // Returns the model file deep inside the package, not the package folder, since that inner path
  // is what detection is expected to answer. The parents come first because an ofstream creates no
  // folders.
  fs::path makePackage(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / (name + ".mlpackage") / "Data/com.apple.CoreML/model.mlmodel";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "spec";
    return file;
  }

  fs::path dir_;
};

TEST_F(ModelUtilitiesTest, CompiledModelIsPreferredOverThePackage) {
  // Neither: the compiled path, which does not exist.
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Encoder"), dir_ / "Encoder.mlmodelc");
  // The folder fills up step by step: first nothing, then the package, then both, so each
  // expectation shows what the latest addition changed.
  const fs::path package = makePackage(dir_, "Encoder");
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Encoder"), package);
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Encoder", false), package);
  const fs::path compiled = makeCompiled(dir_, "Encoder");
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Encoder"), compiled);
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_ / "missing", "Encoder"), dir_ / "missing" / "Encoder.mlmodelc");
}

TEST_F(ModelUtilitiesTest, RecursiveSearchFindsCompiledModelsOnly) {
  // The package one level down is not picked up, so the answer stays the default compiled path in
  // the top folder, although nothing exists there.
  makePackage(dir_ / "one", "Decoder");
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Decoder", true), dir_ / "Decoder.mlmodelc");
  const fs::path deep = makeCompiled(dir_ / "one" / "two", "Decoder");
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Decoder", true), deep);
  // One directly in the folder comes first.
  const fs::path top = makeCompiled(dir_, "Decoder");
  // The deeper Decoder is still in place, so this shows precedence and not just a single match.
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_, "Decoder", true), top);
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_ / "missing", "Decoder", true),
            dir_ / "missing" / "Decoder.mlmodelc");
}

TEST_F(ModelUtilitiesTest, FirstModelOfAFolderPrefersCompiledInAnyListingOrder) {
  // Made in both orders, so that either directory listing order occurs.
  for (bool packageFirst : {true, false}) {
    // Alpha, the package, also sorts before Zulu, so taking the first name alphabetically would
    // give the wrong answer in both folders.
    const fs::path folder = dir_ / (packageFirst ? "package-first" : "compiled-first");
    fs::path compiled;
    if (packageFirst) makePackage(folder, "Alpha");
    compiled = makeCompiled(folder, "Zulu");
    if (!packageFirst) makePackage(folder, "Alpha");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder), compiled);
  }
  const fs::path onlyPackage = dir_ / "only-package";
  const fs::path package = makePackage(onlyPackage, "Alpha");
  EXPECT_EQ(ModelUtilities::detectModelURL(onlyPackage), package);
  fs::create_directories(dir_ / "empty");
  // Without a model name there is no default path to build, so an empty or missing folder gives
  // nullopt, unlike the lookups by name.
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_ / "empty"), std::nullopt);
  EXPECT_EQ(ModelUtilities::detectModelURL(dir_ / "missing"), std::nullopt);
}

// y = x over [1, 3, 5] and w = z over [1, n] (n left open).
std::shared_ptr<korvello::MLModel> identityModel(const fs::path& folder) {
  // Each output is a plain copy of one input, so a test can predict output values exactly. The
  // folder must already exist when this is called, as the fixture's does.
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}, int64_t{3}, int64_t{5}}},
                 {"z", OnnxType::float32, {int64_t{1}, std::string("n")}}};
  spec.outputs = {{"y", OnnxType::float32, {int64_t{1}, int64_t{3}, int64_t{5}}},
                  {"w", OnnxType::float32, {int64_t{1}, std::string("n")}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}, {"Identity", {"z"}, {"w"}, {}}};
  korvello::testing::writeCompiledModel(folder / "Identity.mlmodelc", spec);
  return korvello::MLModel::load(folder / "Identity.mlmodelc");
}

TEST_F(ModelUtilitiesTest, ShapeQueries) {
  const auto model = identityModel(dir_);
  EXPECT_EQ(ModelUtilities::getModelInputShape(model.get(), "x"), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(ModelUtilities::getModelOutputShape(model.get(), "y"), (std::vector<std::int64_t>{1, 3, 5}));
  // The open length n is reported as -1. That differs from nullopt, which stands for a name or an
  // index that does not exist.
  EXPECT_EQ(ModelUtilities::getModelInputShape(model.get(), "z"), (std::vector<std::int64_t>{1, -1}));
  EXPECT_EQ(ModelUtilities::getModelOutputDimension(model.get(), "w", 1), -1);
  // "y" exists, but as an output, so asking for it among the inputs finds nothing.
  EXPECT_EQ(ModelUtilities::getModelInputShape(model.get(), "y"), std::nullopt);
  EXPECT_EQ(ModelUtilities::getModelInputShape(nullptr, "x"), std::nullopt);
  EXPECT_EQ(ModelUtilities::getModelInputDimension(model.get(), "x", 2), 5);
  // The shape [1, 3, 5] has indexes 0 to 2, so 3 is just past the end. A negative index is
  // rejected too and does not count from the back.
  EXPECT_EQ(ModelUtilities::getModelInputDimension(model.get(), "x", 3), std::nullopt);
  EXPECT_EQ(ModelUtilities::getModelInputDimension(model.get(), "x", -1), std::nullopt);
  EXPECT_EQ(ModelUtilities::getModelOutputDimension(model.get(), "y", 0), 1);
  EXPECT_EQ(ModelUtilities::getModelOutputDimension(model.get(), "missing", 0), std::nullopt);
}

TEST_F(ModelUtilitiesTest, AsyncPredictionPassesResultsAndErrorsThrough) {
  const auto model = identityModel(dir_);
  auto x = korvello::MLMultiArray::make({1, 3, 5}, korvello::MLMultiArrayDataType::float32);
  // Index 7 lies within the 1 * 3 * 5 = 15 elements, and 2.5 is exact in binary floating point, so
  // the copied value can be compared with plain equality.
  x->setFloatValue(7, 2.5f);
  // The open dimension takes a length of 2 here. The model has two inputs, so z is supplied even
  // though only y is read back.
  auto z = korvello::MLMultiArray::make({1, 2}, korvello::MLMultiArrayDataType::float32);
  auto input = std::make_shared<korvello::MLDictionaryFeatureProvider>(
      std::map<std::string, korvello::MLFeatureValue, std::less<>>{{"x", korvello::MLFeatureValue::multiArray(x)},
                                                                    {"z", korvello::MLFeatureValue::multiArray(z)}});
  // The lambda captures by reference, which holds because the wait finishes before the lambda and
  // the locals it uses go away.
  const float y7 = korvello::testing::blockingWait([&]() -> korvello::Task<float> {
    auto output = co_await asyncPrediction(*model, input);
    co_return output->featureValue("y")->multiArrayValue()->floatValue(7);
  });
  EXPECT_EQ(y7, 2.5f);

  // With neither input present the prediction fails, and the exception must come out of both the
  // co_await and the blocking wait with its type intact.
  auto empty = std::make_shared<korvello::MLDictionaryFeatureProvider>();
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 (void)co_await asyncPrediction(*model, empty);
               }),
               korvello::MLModelError);
}

// Records what the interface's members were asked.
class RecordingLoader final : public MLModelLoading {
public:
  // The path is taken by value, so it lives in the coroutine's frame for as long as the task needs
  // it. The co_return is what makes this body a coroutine.
  korvello::Task<void> loadModel(std::filesystem::path url, korvello::MLComputeUnits units, bool prewarm) override {
    loads.push_back({url, units, prewarm});
    co_return;
  }
  void unloadModel() override { ++unloads; }

  struct Load {
    std::filesystem::path url;
    korvello::MLComputeUnits units;
    bool prewarm;
  };
  std::vector<Load> loads;
  int unloads = 0;
};

TEST(MLModelLoading, TheShortFormLoadsForUse) {
  RecordingLoader loader;
  // The recorder declares only the three-argument loadModel, which hides the interface's shorter
  // form, so the two-argument call has to go through a base reference.
  MLModelLoading& loading = loader;
  korvello::testing::blockingWait([&]() -> korvello::Task<void> {
    co_await loading.loadModel("/m/A.mlmodelc", korvello::MLComputeUnits::cpuOnly);
    co_await loading.loadModel("/m/B.mlmodelc", korvello::MLComputeUnits::all, true);
  });
  loading.unloadModel();
  // An ASSERT, because the lines below index the vector and must not run if a load is missing.
  ASSERT_EQ(loader.loads.size(), 2u);
  EXPECT_EQ(loader.loads[0].url, "/m/A.mlmodelc");
  EXPECT_EQ(loader.loads[0].units, korvello::MLComputeUnits::cpuOnly);
  // The short form was called without a prewarm argument, so it must have passed false on.
  EXPECT_FALSE(loader.loads[0].prewarm);
  EXPECT_TRUE(loader.loads[1].prewarm);
  EXPECT_EQ(loader.unloads, 1);
}

TEST(ComputeUnits, TextForms) {
  using korvello::MLComputeUnits;
  EXPECT_EQ(description(MLComputeUnits::cpuOnly), "cpuOnly");
  EXPECT_EQ(description(MLComputeUnits::all), "all");
  EXPECT_EQ(displayName(MLComputeUnits::cpuAndGPU), "GPU");
  EXPECT_EQ(displayName(MLComputeUnits::all), "All");
  EXPECT_EQ(displayName(MLComputeUnits::cpuOnly), "CPU");
  // A value outside the named units still gets a text, in lower case for the description and
  // capitalised for display.
  EXPECT_EQ(description(static_cast<MLComputeUnits>(9)), "unknown");
  EXPECT_EQ(displayName(static_cast<MLComputeUnits>(9)), "Unknown");
}

}  // namespace
}  // namespace brintholm
