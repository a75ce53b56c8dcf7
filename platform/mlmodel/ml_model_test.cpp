/*
 * Writes small ONNX graphs into a temporary folder, loads them through MLModel and compares the
 * predictions with values that can be worked out by hand. Other tests run models computed by a C++
 * class, which lets them see what reaches the computation and whether a refused input gets that
 * far. The refusal tests catch MLModelError and compare its code, because the callers are told the
 * kind of failure through it. The state tests follow arrays from one prediction to the next, by
 * value and by address, to show when they are replaced and not overwritten. Graph builders return
 * a fresh spec on each call, so a test may change its copy before writing it.
 */
#include "platform/mlmodel/ml_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/sha256.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_interfaces.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace korvello {
namespace {

using testing::OnnxModelSpec;
using testing::OnnxType;

// A directory of its own for each instance, deleted with everything in it when the instance goes.
// Held as a fixture member or a local, it keeps tests that use the same model file names apart.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mlmodel-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and path_ can be taken only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// sum = a + b, computed in float32 and cast back to the arrays' type; a and b
// are [2, n] with n left open.
OnnxModelSpec addModel(OnnxType type) {
  OnnxModelSpec spec;
  spec.inputs = {{"a", type, {int64_t{2}, std::string("n")}}, {"b", type, {int64_t{2}, std::string("n")}}};
  spec.outputs = {{"sum", type, {int64_t{2}, std::string("n")}}};
  // In ONNX's numbering of element types, 1 is float32. The enumerators of OnnxType follow that
  // numbering, since the last cast passes the type's own value as "to". Adding in float32 lets one
  // graph serve integer and half-precision arrays too.
  spec.nodes = {{"Cast", {"a"}, {"af"}, {{"to", 1}}},
                {"Cast", {"b"}, {"bf"}, {{"to", 1}}},
                {"Add", {"af", "bf"}, {"sf"}, {}},
                {"Cast", {"sf"}, {"sum"}, {{"to", static_cast<int64_t>(type)}}}};
  return spec;
}

// Fills the array with start, start + 1 and so on in logical element order: shape {2, 3} with
// start 10 holds 10 to 15. The values are small whole numbers, which every element type used here
// stores exactly, so the tests can compare for equality.
std::shared_ptr<MLMultiArray> arrayOf(MLMultiArrayDataType type, std::vector<int64_t> shape, float start) {
  auto array = MLMultiArray::make(std::move(shape), type);
  for (int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, start + static_cast<float>(i));
  return array;
}

// Pairs the element type written into the graph with the array type that goes in and must come
// out.
struct TypeCase {
  OnnxType onnx;
  MLMultiArrayDataType array;
};

class MLModelTypesTest : public ::testing::TestWithParam<TypeCase> {
protected:
  TempDir dir;
};

// With a = 1 to 6 and b = 10 to 15, element i of the sum is (1 + i) + (10 + i) = 11 + 2i, so 11,
// 13 and on to 21. The same check is applied to the synchronous, asynchronous, batch and backed
// results, so the forms must agree in type, shape and values.
TEST_P(MLModelTypesTest, AddsThroughEveryPredictionForm) {
  const auto [onnxType, arrayType] = GetParam();
  testing::writeCompiledModel(dir.path() / "Add.mlmodelc", addModel(onnxType));
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuOnly;
  auto model = MLModel::load(dir.path() / "Add.mlmodelc", configuration);
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);

  auto input = std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue, std::less<>>{
      {"a", MLFeatureValue::multiArray(arrayOf(arrayType, {2, 3}, 1))},
      {"b", MLFeatureValue::multiArray(arrayOf(arrayType, {2, 3}, 10))}});
  auto check = [&](const MLFeatureProvider& out, const char* form) {
    auto sum = out.featureValue("sum");
    // A failed ASSERT returns from this lambda only. It keeps the dereference below from running
    // on an empty value, while the test goes on to the next form.
    ASSERT_TRUE(sum) << form;
    const auto& array = *sum->multiArrayValue();
    EXPECT_EQ(array.dataType(), arrayType) << form;
    EXPECT_EQ(array.shape(), (std::vector<int64_t>{2, 3})) << form;
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(array.floatValue(i), 11.0f + 2.0f * static_cast<float>(i)) << form << i;
  };

  check(*model->prediction(*input), "sync");
  check(*model->predictionAsync(input).get(), "async");
  // A second provider object with the same features, so the batch has two entries, and each must
  // have its own complete result.
  auto second = std::make_shared<MLDictionaryFeatureProvider>(input->dictionary());
  auto batch = model->predictions(MLArrayBatchProvider({input, second}));
  ASSERT_EQ(batch->count(), 2);
  check(batch->features(0), "batch 0");
  check(batch->features(1), "batch 1");

  // Output backings receive the result in the caller's memory.
  auto backing = MLMultiArray::make({2, 3}, arrayType);
  MLPredictionOptions options;
  options.outputBackings.emplace("sum", backing);
  auto out = model->prediction(*input, options);
  // Comparing addresses proves that the output is the caller's array and not another one with
  // equal values.
  EXPECT_EQ(out->featureValue("sum")->multiArrayValue().get(), backing.get());
  check(*out, "backing");
}

// The last argument turns each case into a test name suffix from the array type's name. GoogleTest
// needs these suffixes to be unique, so a second case with the same array type would need a
// different generator.
INSTANTIATE_TEST_SUITE_P(Types, MLModelTypesTest,
                         ::testing::Values(TypeCase{OnnxType::float32, MLMultiArrayDataType::float32},
                                           TypeCase{OnnxType::float16, MLMultiArrayDataType::float16},
                                           TypeCase{OnnxType::float64, MLMultiArrayDataType::float64},
                                           TypeCase{OnnxType::int32, MLMultiArrayDataType::int32}),
                         [](const auto& info) { return std::string(dataTypeName(info.param.array)); });

class MLModelTest : public ::testing::Test {
protected:
  // Writes the spec under one fixed folder name, so a second call in the same test uses the same
  // path as the first. The model returned is held by shared pointer and its folder lives as long
  // as the fixture.
  std::shared_ptr<MLModel> loadAdd(OnnxModelSpec spec) {
    testing::writeCompiledModel(dir.path() / "Add.mlmodelc", spec);
    return MLModel::load(dir.path() / "Add.mlmodelc");
  }
  TempDir dir;
};

TEST_F(MLModelTest, ReadsStridedCallerMemoryWithoutOwningIt) {
  // Element (r, c) of a lies at wide[6r + 2c], so the view reads 0 to 5 and skips the 100s. Since
  // b is 10 throughout, the sum must be 10 + i. If the strides were ignored, the second element
  // would read 100 and give 110.
  auto model = loadAdd(addModel(OnnxType::float32));
  // a views every other column of a caller's 2×6 buffer; b wraps a plain buffer.
  std::vector<float> wide = {0, 100, 1, 100, 2, 100, 3, 100, 4, 100, 5, 100};
  std::vector<float> plain = {10, 10, 10, 10, 10, 10};
  bool released = false;
  {
    // The callback sets the flag only when it is handed the very pointer that was wrapped. Both
    // buffers are declared outside the block, so they outlive the arrays that view them.
    auto a = MLMultiArray::wrap(wide.data(), {2, 3}, MLMultiArrayDataType::float32, {6, 2},
                                [&](void* p) { released = p == wide.data(); });
    auto b = MLMultiArray::wrap(plain.data(), {2, 3}, MLMultiArrayDataType::float32, {3, 1});
    EXPECT_FALSE(a->isContiguous());
    EXPECT_TRUE(b->isContiguous());
    MLDictionaryFeatureProvider input({{"a", MLFeatureValue::multiArray(a)}, {"b", MLFeatureValue::multiArray(b)}});
    auto sum = model->prediction(input)->featureValue("sum")->multiArrayValue();
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(sum->floatValue(i), 10.0f + static_cast<float>(i));
    // The wrapper is still held by a and by the input here, so the prediction must not have
    // released the memory. Leaving the block drops the last holders, and only then may the
    // callback run.
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);
}

TEST_F(MLModelTest, DescribesInputsOutputsAndEnumeratedShapes) {
  auto spec = addModel(OnnxType::float16);
  // The metadata key is the input's name followed by ".enumeratedShapes", with shapes separated by
  // semicolons. It narrows b to two shapes, while a, which has no such key, keeps its open range.
  spec.metadata["b.enumeratedShapes"] = "2x3;2x5";
  auto model = loadAdd(spec);
  const auto& description = model->modelDescription();
  ASSERT_EQ(description.inputDescriptionsByName.size(), 2u);
  const auto& a = *description.inputDescriptionsByName.at("a").multiArrayConstraint;
  EXPECT_EQ(a.dataType, MLMultiArrayDataType::float16);
  // The named dimension "n" is shown as -1 in the shape. In the ranges, the fixed dimension 2
  // becomes {2, 2}, and the open one becomes {1, -1}: at least one element, with no upper limit.
  EXPECT_EQ(a.shape, (std::vector<int64_t>{2, -1}));
  EXPECT_EQ(a.shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
  EXPECT_EQ(a.shapeConstraint.sizeRangeForDimension, (std::vector<std::pair<int64_t, int64_t>>{{2, 2}, {1, -1}}));
  const auto& b = *description.inputDescriptionsByName.at("b").multiArrayConstraint;
  EXPECT_EQ(b.shapeConstraint.type, MLMultiArrayShapeConstraintType::enumerated);
  EXPECT_EQ(b.shapeConstraint.enumeratedShapes, (std::vector<std::vector<int64_t>>{{2, 3}, {2, 5}}));
  EXPECT_EQ(description.outputDescriptionsByName.at("sum").name, "sum");
  // The entry that set the enumerated shapes is still listed among the creator's metadata after it
  // has been used.
  EXPECT_EQ(description.creatorDefinedMetadata,
            (std::map<std::string, std::string, std::less<>>{{"b.enumeratedShapes", "2x3;2x5"}}));
}

TEST_F(MLModelTest, AFileInTheInterfaceTableShowsTheTablesNames) {
  // The table is process-wide: this file's bytes are its own.
  auto spec = addModel(OnnxType::float32);
  // The extra metadata changes the size and digest of the file without changing what the graph
  // computes. The entry registered below stays in the table for the rest of the process, so it
  // must not match the plain Add model of the other tests.
  spec.metadata["purpose"] = "interface table";
  testing::writeCompiledModel(dir.path() / "Known.mlmodelc", spec);
  const std::string bytes = readFileContents((dir.path() / "Known.mlmodelc" / "model.onnx").string());
  // Registration has to come before the load, because the names are looked up while loading. The
  // entry renames "a" and "sum" and leaves out "b", so one file shows both the renamed and the
  // untouched case.
  registerModelInterface(bytes.size(), sha256Hex(bytes), MLModelInterface{{{"a", "left"}, {"sum", "total"}}, {}});
  EXPECT_TRUE(hasModelInterfaceOfSize(bytes.size()));

  const auto model = MLModel::load(dir.path() / "Known.mlmodelc");
  const auto& description = model->modelDescription();
  EXPECT_EQ(description.inputDescriptionsByName.count("left"), 1u);
  EXPECT_EQ(description.inputDescriptionsByName.count("b"), 1u);  // not in the table: its own name
  EXPECT_EQ(description.outputDescriptionsByName.at("total").name, "total");
  MLDictionaryFeatureProvider input({{"left", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 2}, 1))},
                                     {"b", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 2}, 10))}});
  const auto output = model->prediction(input);
  // Element 3 of the [2, 2] arrays is 1 + 3 = 4 on the left and 10 + 3 = 13 in b.
  EXPECT_EQ(output->featureValue("total")->multiArrayValue()->floatValue(3), 4.0f + 13.0f);
  // Once renamed, the input answers to "left" alone. A provider offering "a" therefore lacks a
  // required feature, even though the graph itself uses that name.
  try {
    model->prediction(MLDictionaryFeatureProvider(
        {{"a", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 2}, 1))},
         {"b", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 2}, 1))}}));
    ADD_FAILURE() << "the file's own name was accepted";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCode(), MLModelErrorCode::missingFeature);
  }

  // Its bytes are read through the file system the load is given: a read
  // that fails there is a model that cannot be found.
  struct UnreadableFiles final : ::korvello::testing::ForwardingDurableFileSystem {
    // The file exists on disk and could be read directly, so the load can fail only if it really
    // goes through this object. EIO is a read failure and not an absent file, yet it has to
    // surface as modelNotFound.
    std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
      throwFileError("open", file.fileSystemPath(), EIO);
    }
  };
  try {
    (void)MLModel::load(dir.path() / "Known.mlmodelc", {}, std::make_shared<UnreadableFiles>());
    ADD_FAILURE() << "loaded without reading";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCode(), MLModelErrorCode::modelNotFound);
  }

  // Another file of the same graph (another size) keeps the graph's names.
  EXPECT_EQ(loadAdd(addModel(OnnxType::float32))->modelDescription().inputDescriptionsByName.count("a"), 1u);
}

// Doubles "x" into "y"; counts its calls.
class Doubling final : public MLModelComputation {
public:
  // Puts the result into a new array and never learns of output backings. When a caller supplies
  // one, the model around this class has to bring the result into it.
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const override {
    ++calls;
    const auto& x = inputs.at("x");
    auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < x->count(); ++i) y->setFloatValue(i, 2 * x->floatValue(i));
    return {{"y", y}};
  }
  // Mutable because predict is const, and atomic so that predictions on several threads could
  // count without a race.
  mutable std::atomic<int> calls{0};
};

TEST(MLComputedModelTest, ChecksInputsAgainstTheDescriptionAndFillsBackings) {
  MLMultiArrayConstraint constraint;
  constraint.shape = {-1, 3};
  constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
  // One pair for each entry of the shape, in the same order: the first dimension is open from 1
  // upwards, the second is exactly 3. The element type is left at its default, which float32
  // inputs satisfy and the int32 case below does not.
  constraint.shapeConstraint.sizeRangeForDimension = {{1, -1}, {3, 3}};
  MLModelDescription description;
  description.inputDescriptionsByName.emplace("x", MLFeatureDescription{"x", MLFeatureType::multiArray, constraint});
  description.outputDescriptionsByName.emplace("y", MLFeatureDescription{"y", MLFeatureType::multiArray, constraint});
  auto computation = std::make_shared<Doubling>();
  const auto model = MLModel::computed(description, computation);

  // A strided input arrives contiguous.
  std::vector<float> storage = {1, 9, 2, 9, 3, 9};
  // The strides pick 1, 2 and 3 out of the buffer and pass over the 9s, so the last output is 2 *
  // 3 = 6 and the middle one 2 * 2 = 4.
  auto strided = MLMultiArray::wrap(storage.data(), {1, 3}, MLMultiArrayDataType::float32, {6, 2}, nullptr);
  auto out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(strided)}}));
  EXPECT_EQ(out->featureValue("y")->multiArrayValue()->floatValue(2), 6.0f);

  auto backing = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
  MLPredictionOptions options;
  options.outputBackings["y"] = backing;
  out = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(strided)}}), options);
  // Compares the shared pointers, so a fresh array with the right values would not pass.
  EXPECT_EQ(out->featureValue("y")->multiArrayValue(), backing);
  EXPECT_EQ(backing->floatValue(1), 4.0f);

  // One input that must be turned away and the code it must give. A null x stands for a provider
  // without the feature, because the loop below then adds nothing to the map.
  struct Refusal {
    const char* name;
    std::shared_ptr<MLMultiArray> x;
    MLModelErrorCode code;
  };
  const Refusal refusals[] = {
      {"wrong shape", MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32), MLModelErrorCode::shapeMismatch},
      {"wrong type", MLMultiArray::make({1, 3}, MLMultiArrayDataType::int32), MLModelErrorCode::dataTypeMismatch},
      {"missing", nullptr, MLModelErrorCode::missingFeature},
  };
  // The two successful predictions above have already been counted, so the refusals are measured
  // from here. An unchanged count at the end shows that the checks happen before the computation
  // is called.
  const int before = computation->calls;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    std::map<std::string, MLFeatureValue, std::less<>> features;
    if (r.x) features.emplace("x", MLFeatureValue::multiArray(r.x));
    try {
      model->prediction(MLDictionaryFeatureProvider(std::move(features)));
      ADD_FAILURE() << "accepted";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCode(), r.code);
    }
  }
  EXPECT_EQ(computation->calls, before);
}

TEST_F(MLModelTest, InputsThatDoNotMatchTheDescriptionGiveTypedErrors) {
  auto spec = addModel(OnnxType::float32);
  spec.metadata["b.enumeratedShapes"] = "2x3;2x5";
  auto model = loadAdd(spec);
  // Values do not matter for these cases, only shape and type, so each array simply starts at 0.
  auto f32 = [](std::vector<int64_t> shape) { return arrayOf(MLMultiArrayDataType::float32, std::move(shape), 0); };
  struct Case {
    const char* name;
    std::map<std::string, MLFeatureValue, std::less<>> features;
    MLModelErrorCode code;
  };
  // Each case breaks one rule. Zero columns fail because an open dimension starts at 1. Shape {2,
  // 4} fits a's open range, so b's list of shapes is what refuses it. In the last case {2, 3} and
  // {2, 5} each satisfy their own description, but 3 and 5 cannot be broadcast together, so the
  // failure comes from the Add node and is reported as predictionFailed.
  const Case cases[] = {
      {"missing b", {{"a", MLFeatureValue::multiArray(f32({2, 3}))}}, MLModelErrorCode::missingFeature},
      {"wrong type",
       {{"a", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::int32, {2, 3}, 0))},
        {"b", MLFeatureValue::multiArray(f32({2, 3}))}},
       MLModelErrorCode::dataTypeMismatch},
      {"wrong rank",
       {{"a", MLFeatureValue::multiArray(f32({6}))}, {"b", MLFeatureValue::multiArray(f32({2, 3}))}},
       MLModelErrorCode::shapeMismatch},
      {"wrong fixed dimension",
       {{"a", MLFeatureValue::multiArray(f32({3, 3}))}, {"b", MLFeatureValue::multiArray(f32({2, 3}))}},
       MLModelErrorCode::shapeMismatch},
      {"open dimension of zero",
       {{"a", MLFeatureValue::multiArray(f32({2, 0}))}, {"b", MLFeatureValue::multiArray(f32({2, 3}))}},
       MLModelErrorCode::shapeMismatch},
      {"not an enumerated shape",
       {{"a", MLFeatureValue::multiArray(f32({2, 4}))}, {"b", MLFeatureValue::multiArray(f32({2, 4}))}},
       MLModelErrorCode::shapeMismatch},
      {"shapes the runtime rejects",
       {{"a", MLFeatureValue::multiArray(f32({2, 3}))}, {"b", MLFeatureValue::multiArray(f32({2, 5}))}},
       MLModelErrorCode::predictionFailed},
  };
  for (const Case& c : cases) {
    try {
      model->prediction(MLDictionaryFeatureProvider(c.features));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCode(), c.code) << c.name << ": " << e.what();
      EXPECT_EQ(e.domain(), "MLModelError");
    }
  }
  // A backing of the wrong shape is refused before the runtime writes into it.
  MLPredictionOptions options;
  // The inputs below are valid and give a [2, 3] sum, so the [2, 4] backing is the only thing that
  // can be refused. It is reported as predictionFailed, not as shapeMismatch, the code for inputs
  // of a wrong shape.
  options.outputBackings.emplace("sum", f32({2, 4}));
  MLDictionaryFeatureProvider good({{"a", MLFeatureValue::multiArray(f32({2, 3}))},
                                    {"b", MLFeatureValue::multiArray(f32({2, 3}))}});
  try {
    model->prediction(good, options);
    ADD_FAILURE() << "backing: no error";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCode(), MLModelErrorCode::predictionFailed) << e.what();
  }
}

TEST_F(MLModelTest, MissingCorruptAndUnsupportedModelsAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no model.onnx at all
    MLModelErrorCode code;
  };
  const std::string good = testing::encodeOnnxModel(addModel(OnnxType::float32));
  auto boolModel = addModel(OnnxType::float32);
  // Replaces the output list, so "sum" becomes an intermediate value and "flag" the sole output.
  // In ONNX's numbering 9 is boolean. The graph is well formed, and it is the output's element
  // type that makes the load refuse it.
  boolModel.outputs = {{"flag", OnnxType::boolean, {int64_t{2}, std::string("n")}}};
  boolModel.nodes.push_back({"Cast", {"sum"}, {"flag"}, {{"to", 9}}});
  // Half of a good file starts like a real model and then breaks off, while the garbage is wrong
  // from its first byte. Both must give invalidModel, which keeps unreadable content apart from a
  // file that is not there.
  const Case cases[] = {
      {"missing", "", MLModelErrorCode::modelNotFound},
      {"garbage", std::string(64, '\x07'), MLModelErrorCode::invalidModel},
      {"truncated", good.substr(0, good.size() / 2), MLModelErrorCode::invalidModel},
      {"boolean output", testing::encodeOnnxModel(boolModel), MLModelErrorCode::invalidModel},
  };
  for (const Case& c : cases) {
    const auto folder = dir.path() / (std::string(c.name) + ".mlmodelc");
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load reads the file. In the "missing" case the folder exists but stays empty.
    if (!c.bytes.empty()) std::ofstream(folder / "model.onnx", std::ios::binary) << c.bytes;
    try {
      MLModel::load(folder);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCode(), c.code) << c.name << ": " << e.what();
    }
  }
  // Here the folder itself does not exist. The asynchronous load delivers its error through get(),
  // so the call and the wait both stand inside the expectation.
  EXPECT_THROW(MLModel::loadAsync(dir.path() / "nowhere.mlmodelc").get(), MLModelError);
}

TEST_F(MLModelTest, APackageCompilesToItselfAndNothingElseCompiles) {
  const auto package = dir.path() / "Add.mlpackage";
  testing::writeCompiledModel(package, addModel(OnnxType::float32));
  // Counts the entries below the temporary directory, with {} as the end iterator. An equal count
  // after compiling shows that no copy or extra output was left there.
  const auto before = std::distance(std::filesystem::recursive_directory_iterator(dir.path()), {});
  EXPECT_EQ(MLModel::compileModel(package), package);
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()), {}), before);
  EXPECT_EQ(MLModel::load(MLModel::compileModel(package))->modelDescription().outputDescriptionsByName.count("sum"),
            1u);

  testing::writeCompiledModel(dir.path() / "Add.mlmodelc", addModel(OnnxType::float32));
  std::filesystem::create_directories(dir.path() / "Empty.mlpackage");
  // Four paths that are not a usable package: a folder with a model but another extension, a
  // package without a model, a path that does not exist, and a file inside a good package. All of
  // them give invalidModel, even the missing one, which differs from a load that finds no model.
  for (const auto& refused : {dir.path() / "Add.mlmodelc", dir.path() / "Empty.mlpackage",
                              dir.path() / "Missing.mlpackage", package / "model.onnx"}) {
    try {
      MLModel::compileModel(refused);
      ADD_FAILURE() << refused << ": compiled";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCode(), MLModelErrorCode::invalidModel) << refused;
    }
  }
}

TEST_F(MLModelTest, AnOutputWithoutElementsIsAnEmptyArray) {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}, int64_t{4}}}};
  // The second dimension has a name and no number, because its size is known only after the slice
  // has run.
  spec.outputs = {{"none", OnnxType::float32, {int64_t{1}, std::string("kept")}}};
  // Slicing axis 1 from 0 to 0 keeps none of the four columns, so the result has shape [1, 0].
  // Integer initializers carry their values in the last field, and the field before it is for
  // floats.
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {0}},
                       {"axes", OnnxType::int64, {1}, {}, {1}}};
  spec.nodes = {{"Slice", {"x", "starts", "ends", "axes"}, {"none"}, {}}};
  const auto model = loadAdd(spec);
  const auto output = model->prediction(MLDictionaryFeatureProvider(
      {{"x", MLFeatureValue::multiArray(MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32))}}));
  const auto none = output->featureValue("none")->multiArrayValue();
  EXPECT_EQ(none->shape(), (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(none->count(), 0);
}

// The graph works in int64 throughout, but the description and the arrays show int32, so values
// are converted on the way in and on the way out. Inputs -2, -1, 0 and 1 must come back as -4, -2,
// 0 and 2, which also shows that the sign survives both conversions.
TEST_F(MLModelTest, SixtyFourBitIntegersTravelAsInt32) {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::int64, {int64_t{4}}}};
  spec.outputs = {{"y", OnnxType::int64, {int64_t{4}}}};
  spec.nodes = {{"Add", {"x", "x"}, {"y"}, {}}};
  auto model = loadAdd(spec);
  EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->dataType,
            MLMultiArrayDataType::int32);
  auto x = arrayOf(MLMultiArrayDataType::int32, {4}, -2);
  auto y = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(x)}}))
               ->featureValue("y")->multiArrayValue();
  EXPECT_EQ(y->dataType(), MLMultiArrayDataType::int32);
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(y->floatValue(i), 2.0f * (static_cast<float>(i) - 2.0f));
}

TEST_F(MLModelTest, ConcurrentPredictionsOnOneModel) {
  auto model = loadAdd(addModel(OnnxType::float32));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Gives 1 to 7 columns. In any one round the six threads use six different sizes, so
        // overlapping runs tend to differ in shape. For t = 2 and round 6, n is 1 + 8 % 7 = 2.
        const int64_t n = 1 + (t + round) % 7;
        MLDictionaryFeatureProvider input(
            {{"a", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, n}, static_cast<float>(t)))},
             {"b", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, n}, 0))}});
        auto sum = model->prediction(input)->featureValue("sum")->multiArrayValue();
        for (int64_t i = 0; i < 2 * n; ++i) {
          // Each thread starts a at its own number, so a result mixed up with another thread's run
          // would differ: thread 2 expects 2, 4, 6 and so on. Mismatches are only counted here and
          // checked once after all threads have been joined.
          if (sum->floatValue(i) != static_cast<float>(t) + 2.0f * static_cast<float>(i)) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The resident memory of the process, from /proc/self/statm.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  // The first number is the total program size and is read only to reach the second, the resident
  // size. Both count pages, hence the multiplication by the page size.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(MLModelTest, APredictionGivesItsWorkingMemoryBackWhenItEnds) {
  // total = the sum of x tiled into [rows, columns]: a 64 MiB intermediate
  // for a 4 KiB input and a one-value output.
  constexpr int64_t kRows = 16384, kColumns = 1024;
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}, kColumns}}};
  spec.outputs = {{"total", OnnxType::float32, {int64_t{1}, int64_t{1}}}};
  // Repeats the single row 16384 times and leaves the columns as they are. The tiled tensor then
  // has 16384 * 1024 floats of 4 bytes, which is the 64 MiB.
  spec.initializers = {{"repeats", OnnxType::int64, {2}, {}, {kRows, 1}}};
  spec.nodes = {{"Tile", {"x", "repeats"}, {"tiled"}, {}}, {"ReduceSum", {"tiled"}, {"total"}, {{"keepdims", 1}}}};
  const auto model = loadAdd(spec);
  auto ones = MLMultiArray::make({1, kColumns}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < kColumns; ++i) ones->setFloatValue(i, 1.0f);
  MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(ones)}});
  // Taken after the model and its input exist, so what is compared is the growth caused by
  // predictions and not the cost of loading.
  const std::size_t before = residentBytes();
  for (int round = 0; round < 3; ++round) {
    // The sum of ones is 16384 * 1024 = 16777216, or 2 to the power 24. A float32 holds every
    // whole number up to that one exactly, so the comparison needs no tolerance.
    EXPECT_EQ(model->prediction(input)->featureValue("total")->multiArrayValue()->floatValue(0),
              static_cast<float>(kRows * kColumns));
  }
  // A model that kept a run's buffers would hold the 64 MiB (or more) here.
  const std::size_t after = residentBytes();
  // The allowance of 16 MiB is a quarter of one intermediate tensor. It leaves room for ordinary
  // allocator growth, while a single tensor kept resident would exceed it.
  EXPECT_LT(after, before + 16 * 1024 * 1024) << "before " << before / 1048576 << " MiB, after " << after / 1048576;
}

TEST(MLMultiArrayTest, RejectsBadShapesAndStrides) {
  EXPECT_THROW(MLMultiArray::make({2, -1}, MLMultiArrayDataType::float32), MLModelError);
  // The element count would be 2 to the power 80, which does not fit in 64 bits. Reduced to 64
  // bits it would be 0, so the size has to be checked for overflow and not just multiplied out.
  EXPECT_THROW(MLMultiArray::make({1LL << 40, 1LL << 40}, MLMultiArrayDataType::float32), MLModelError);
  float buffer[4] = {};
  // Strides need one entry for each dimension, and here there is one for two. The next two lines
  // keep the count right and fail on a negative stride and on a null pointer instead.
  EXPECT_THROW(MLMultiArray::wrap(buffer, {2, 2}, MLMultiArrayDataType::float32, {2}), MLModelError);
  EXPECT_THROW(MLMultiArray::wrap(buffer, {2, 2}, MLMultiArrayDataType::float32, {2, -1}), MLModelError);
  EXPECT_THROW(MLMultiArray::wrap(nullptr, {2, 2}, MLMultiArrayDataType::float32, {2, 1}), MLModelError);
  auto half = MLMultiArray::make({3}, MLMultiArrayDataType::float16);
  half->setFloatValue(1, 1.5f);
  // Reads the stored 16-bit pattern directly, so the test sees the half-precision encoding itself
  // and not a value converted back to float.
  EXPECT_EQ(static_cast<const uint16_t*>(half->dataPointer())[1], accelerate::floatToHalf(1.5f));
  // Arrays made by the class start on a 64-byte boundary, and this holds even for one of only
  // three half-precision elements.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(half->dataPointer()) % 64, 0u);
}

// 400 chained products of 1024 × 1024 matrices: seconds of work on one thread.
OnnxModelSpec slowProductsModel() {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1024}, int64_t{1024}}},
                 {"w", OnnxType::float32, {int64_t{1024}, int64_t{1024}}}};
  spec.outputs = {{"y", OnnxType::float32, {int64_t{1024}, int64_t{1024}}}};
  std::string previous = "x";
  // Each product takes the one before it, named p0 to p398, and the last is named "y" to match the
  // declared output. The chain forces the products to run one after another, and none can be left
  // out because "y" depends on all of them.
  for (int i = 0; i < 400; ++i) {
    std::string next = i == 399 ? "y" : "p" + std::to_string(i);
    spec.nodes.push_back({"MatMul", {previous, "w"}, {next}, {}});
    previous = next;
  }
  return spec;
}

TEST(MLModelCancellablePredictionTest, GivesThePredictionWhenNotCancelled) {
  TempDir dir;
  testing::writeCompiledModel(dir.path() / "Add.mlmodelc", addModel(OnnxType::float32));
  auto model = MLModel::load(dir.path() / "Add.mlmodelc");
  MLDictionaryFeatureProvider input({{"a", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 3}, 1))},
                                     {"b", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {2, 3}, 10))}});
  // The test body is not a coroutine, so blockingWait runs the task and holds this thread until
  // the result is there. The input is a local and stays alive for that whole time.
  auto output = testing::blockingWait([&]() { return model->cancellablePrediction(input); });
  auto sum = output->featureValue("sum")->multiArrayValue();
  ASSERT_EQ(sum->count(), 6);
  for (int64_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(sum->floatValue(i), 11.0f + 2.0f * static_cast<float>(i));
}

TEST(MLModelCancellablePredictionTest, CancellingTheTaskEndsALongRunWithCancellationError) {
  TempDir dir;
  testing::writeCompiledModel(dir.path() / "Slow.mlmodelc", slowProductsModel());
  auto model = MLModel::load(dir.path() / "Slow.mlmodelc");
  // The counter belongs to the class and not to this model, so earlier tests may have raised it
  // already. It has to be read before the task is spawned, or the loop below could miss the run
  // and never end.
  const auto runsBefore = MLModel::TEST_predictionCount();
  MLDictionaryFeatureProvider input(
      {{"x", MLFeatureValue::multiArray(MLMultiArray::make({1024, 1024}, MLMultiArrayDataType::float32))},
       {"w", MLFeatureValue::multiArray(MLMultiArray::make({1024, 1024}, MLMultiArrayDataType::float32))}});
  const auto started = std::chrono::steady_clock::now();
  // The lambda refers to the model and the input by reference. That works because the test waits
  // for the handle's value before these locals go out of scope.
  auto handle = spawnDetached(TaskPriority::medium, [&]() -> Task<bool> {
    auto output = co_await model->cancellablePrediction(input);
    co_return output != nullptr;
  });
  // The run counts itself just before the runtime starts it.
  while (MLModel::TEST_predictionCount() == runsBefore) std::this_thread::yield();
  handle.cancel();
  EXPECT_THROW(testing::blockingWait([&]() { return handle.value(); }), CancellationError);
  // The clock started before the task was spawned, so the limit of one second also covers the
  // start of the run. The whole chain of products would take longer, so finishing in time shows
  // that the run was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A model that sums what it is fed: "acc" [1, 3] becomes acc + x and is
// also given as "y"; "count" (Int64 in the graph) counts the runs.
OnnxModelSpec accumulatorModel() {
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}, int64_t{3}}},
                 {"acc", OnnxType::float32, {int64_t{1}, int64_t{3}}},
                 {"count", OnnxType::int64, {int64_t{1}}}};
  spec.outputs = {{"y", OnnxType::float32, {int64_t{1}, int64_t{3}}},
                  {"acc_out", OnnxType::float32, {int64_t{1}, int64_t{3}}},
                  {"count_out", OnnxType::int64, {int64_t{1}}}};
  spec.initializers = {{"one", OnnxType::int64, {1}, {}, {1}}};
  // The state "acc" is paired with the graph output "acc_out", its name plus "_out", and "count"
  // with "count_out" in the same way. Those outputs feed the next run and are hidden from callers,
  // so Identity passes the new total on as "y".
  spec.nodes = {{"Add", {"acc", "x"}, {"acc_out"}, {}},
                {"Identity", {"acc_out"}, {"y"}, {}},
                {"Add", {"count", "one"}, {"count_out"}, {}}};
  // Naming an input here turns it from something the caller supplies into a state. The list is
  // separated by commas, and the space after the comma is accepted.
  spec.metadata["states"] = "acc, count";
  return spec;
}

// Reads through floatValue in logical order, so arrays of any element type can be compared with a
// plain vector.
std::vector<float> valuesOfArray(const MLMultiArray& array) {
  std::vector<float> values;
  for (int64_t i = 0; i < array.count(); ++i) values.push_back(array.floatValue(i));
  return values;
}

// The folder name is a parameter so that one test can load two models from the same graph. The
// feed helper gives x as start, start + 1 and start + 2: feed(1) is {1, 2, 3}.
class MLStateTest : public ::testing::Test {
protected:
  std::shared_ptr<MLModel> loadAccumulator(const std::string& name = "Acc.mlmodelc") {
    testing::writeCompiledModel(dir.path() / name, accumulatorModel());
    return MLModel::load(dir.path() / name);
  }
  static MLDictionaryFeatureProvider feed(float start) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {1, 3}, start))}});
  }
  TempDir dir;
};

TEST_F(MLStateTest, APredictionReadsAndReplacesTheStateLeavingTheOldArraysUntouched) {
  auto model = loadAccumulator();
  const auto& description = model->modelDescription();
  // The graph has three inputs and three outputs, but the states are described separately. Only x
  // remains as an input and only y as an output.
  EXPECT_EQ(description.inputDescriptionsByName.size(), 1u);
  EXPECT_EQ(description.outputDescriptionsByName.size(), 1u);
  ASSERT_EQ(description.stateDescriptionsByName.size(), 2u);
  EXPECT_EQ(description.stateDescriptionsByName.at("acc").multiArrayConstraint->shape, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(description.stateDescriptionsByName.at("count").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);

  auto state = model->makeState();
  EXPECT_EQ(state->stateNames(), (std::vector<std::string>{"acc", "count"}));
  // This handle is kept across the first prediction. It must still read zeros afterwards and
  // differ in address from the new "acc", which shows that a run installs new arrays and does not
  // write into those already handed out.
  const auto zero = state->multiArray("acc");
  EXPECT_EQ(valuesOfArray(*zero), (std::vector<float>{0, 0, 0}));

  auto first = model->prediction(feed(1), *state);
  EXPECT_EQ(valuesOfArray(*first->featureValue("y")->multiArrayValue()), (std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(first->featureValue("acc_out"));
  EXPECT_EQ(valuesOfArray(*zero), (std::vector<float>{0, 0, 0}));
  EXPECT_NE(state->multiArray("acc").get(), zero.get());

  // Taken after one run, so it holds acc = {1, 2, 3} and count = 1. The next run adds {10, 11,
  // 12}, giving {11, 13, 15} and a count of 2, and restoring has to undo both.
  const auto saved = state->snapshot();
  model->prediction(feed(10), *state);
  EXPECT_EQ(valuesOfArray(*state->multiArray("acc")), (std::vector<float>{11, 13, 15}));
  EXPECT_EQ(state->multiArray("count")->floatValue(0), 2.0f);

  state->restore(saved);
  EXPECT_EQ(valuesOfArray(*state->multiArray("acc")), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(state->multiArray("count")->floatValue(0), 1.0f);

  // Seeding through the handed-out array leaves the snapshot as it was.
  state->multiArray("acc")->setFloatValue(0, 100);
  EXPECT_EQ(valuesOfArray(*model->prediction(feed(0), *state)->featureValue("y")->multiArrayValue()),
            (std::vector<float>{100, 3, 5}));
  state->restore(saved);
  EXPECT_EQ(valuesOfArray(*state->multiArray("acc")), (std::vector<float>{1, 2, 3}));

  // A second state of the same model starts from zero on its own.
  auto other = model->makeState();
  EXPECT_EQ(valuesOfArray(*model->prediction(feed(5), *other)->featureValue("y")->multiArrayValue()),
            (std::vector<float>{5, 6, 7}));

  // Held in a named variable so that it lives until the cancellable run is over. It adds {1, 2, 3}
  // to the {5, 6, 7} left by the run before, which shows that the cancellable form updates the
  // state as well.
  const auto ones = feed(1);
  auto cancellable = testing::blockingWait([&]() { return model->cancellablePrediction(ones, *other); });
  EXPECT_EQ(valuesOfArray(*cancellable->featureValue("y")->multiArrayValue()), (std::vector<float>{6, 8, 10}));
}

TEST_F(MLStateTest, StatesAreRefusedWhereTheyDoNotBelong) {
  auto model = loadAccumulator();
  // The graph is identical and only the folder differs, yet the state is refused by the other
  // model, so matching names and shapes are not enough. The state also goes on being used after
  // the pointer to its own model has been dropped.
  auto stranger = loadAccumulator("Other.mlmodelc")->makeState();
  // Runs one call that must fail and compares its error code. Any exception of another type passes
  // through and fails the test.
  auto expectCode = [](MLModelErrorCode code, const std::function<void()>& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << " was accepted";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCode(), code) << what << ": " << e.what();
    }
  };
  expectCode(MLModelErrorCode::missingFeature, [&] { model->prediction(feed(1)); }, "a prediction without a state");
  expectCode(MLModelErrorCode::invalidModel, [&] { model->prediction(feed(1), *stranger); }, "another model's state");
  expectCode(MLModelErrorCode::missingFeature, [&] { stranger->multiArray("x"); }, "an unknown state name");
  expectCode(MLModelErrorCode::missingFeature, [&] { stranger->restore(MLState::Snapshot{}); }, "an empty snapshot");
  // A refused restore leaves the state as it was: the count still reads the zero it started with.
  EXPECT_EQ(stranger->multiArray("count")->floatValue(0), 0.0f);

  testing::writeCompiledModel(dir.path() / "Add.mlmodelc", addModel(OnnxType::float32));
  auto stateless = MLModel::load(dir.path() / "Add.mlmodelc");
  EXPECT_TRUE(stateless->modelDescription().stateDescriptionsByName.empty());
  expectCode(MLModelErrorCode::invalidModel, [&] { stateless->makeState(); }, "a state of a stateless model");

  struct BadStateCase {
    const char* what;
    std::function<void(OnnxModelSpec&)> change;
  };
  // Every change starts from a working accumulator. In the first, x is an input but has no
  // "x_out", and in the second no input is called "cache". A state also needs a fixed shape,
  // because its zeros are allocated before any run.
  const std::vector<BadStateCase> badStates = {
      {"a state without its output", [](OnnxModelSpec& spec) { spec.metadata["states"] = "acc, x"; }},
      {"a listed state the graph lacks", [](OnnxModelSpec& spec) { spec.metadata["states"] = "acc,cache"; }},
      {"an open state dimension",
       [](OnnxModelSpec& spec) {
         // Opens the dimension on the input and on its output alike, so the two still agree and
         // the open size is the only reason to refuse the model.
         spec.inputs[1].shape = {int64_t{1}, std::string("n")};
         spec.outputs[1].shape = {int64_t{1}, std::string("n")};
       }},
      {"a state whose output has another type", [](OnnxModelSpec& spec) {
         spec.outputs[2].type = OnnxType::float32;
         // The cast produces a float32 "count_out", so the graph stays consistent in itself while
         // the state goes in as int64 and comes out as float32. The initializer is cleared because
         // no node uses it any more.
         spec.nodes[2] = {"Cast", {"count"}, {"count_out"}, {{"to", 1}}};
         spec.initializers.clear();
       }}};
  for (const auto& bad : badStates) {
    // Built anew for each case, because the change is made in place and would otherwise carry over
    // into the next one.
    auto spec = accumulatorModel();
    bad.change(spec);
    testing::writeCompiledModel(dir.path() / "Bad.mlmodelc", spec);
    expectCode(MLModelErrorCode::invalidModel, [&] { MLModel::load(dir.path() / "Bad.mlmodelc"); }, bad.what);
  }
}

// acc_out = acc + x, and the computation returns the array it was given
// for "echo", which the state must not share with its successor.
class AccumulatingComputation final : public MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const override {
    const auto& acc = inputs.at("acc");
    const auto& x = inputs.at("x");
    auto next = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    next->setFloatValue(0, acc->floatValue(0) + x->floatValue(0));
    auto y = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    y->setFloatValue(0, next->floatValue(0));
    // The first two arrays are new, but "echo_out" is the very array passed in as "echo". If the
    // model stored it as returned, the old and the new state would share memory, and writing to
    // one would alter the other.
    return {{"y", y}, {"acc_out", next}, {"echo_out", inputs.at("echo")}};
  }
};

TEST_F(MLStateTest, AComputedModelKeepsStateToo) {
  MLModelDescription description;
  auto scalar = [](const std::string& name) {
    MLMultiArrayConstraint constraint;
    constraint.shape = {1};
    constraint.shapeConstraint.sizeRangeForDimension = {{1, 1}};
    return MLFeatureDescription{name, MLFeatureType::multiArray, constraint};
  };
  description.inputDescriptionsByName.emplace("x", scalar("x"));
  description.outputDescriptionsByName.emplace("y", scalar("y"));
  // States are described under their plain names, as for a loaded graph. The computation receives
  // them as ordinary inputs and answers with the "_out" names, which are not listed among the
  // outputs.
  description.stateDescriptionsByName.emplace("acc", scalar("acc"));
  description.stateDescriptionsByName.emplace("echo", scalar("echo"));
  auto model = MLModel::computed(description, std::make_shared<AccumulatingComputation>());
  auto state = model->makeState();
  const auto echo = state->multiArray("echo");
  auto x = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  x->setFloatValue(0, 2);
  MLDictionaryFeatureProvider input({{"x", MLFeatureValue::multiArray(x)}});
  model->prediction(input, *state);
  // The state starts at 0, the first call makes it 2, and this second call gives 2 + 2 = 4. A
  // state that was not carried over would give 2 again.
  EXPECT_EQ(model->prediction(input, *state)->featureValue("y")->multiArrayValue()->floatValue(0), 4.0f);
  // The computation returned its own input here, so a different address shows that the model made
  // a separate array for the new state.
  EXPECT_NE(state->multiArray("echo").get(), echo.get());
}

// y = x * k, where "k" carries the initializer 2.
TEST(MLModelOptionalInputTest, AnInputWithAnInitializerIsOptional) {
  TempDir dir;
  OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {int64_t{1}, int64_t{3}}}, {"k", OnnxType::float32, {int64_t{1}}}};
  spec.outputs = {{"y", OnnxType::float32, {int64_t{1}, int64_t{3}}}};
  // The name appears both among the inputs and among the initializers, which in ONNX makes the
  // initializer a default that a caller may override.
  spec.initializers = {{"k", OnnxType::float32, {1}, {2.0f}, {}}};
  spec.nodes = {{"Mul", {"x", "k"}, {"y"}, {}}};
  testing::writeCompiledModel(dir.path() / "Scale.mlmodelc", spec);
  auto model = MLModel::load(dir.path() / "Scale.mlmodelc");
  const auto& inputs = model->modelDescription().inputDescriptionsByName;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_TRUE(inputs.at("k").isOptional);
  EXPECT_FALSE(inputs.at("x").isOptional);

  const auto x = MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {1, 3}, 1));
  auto omitted = model->prediction(MLDictionaryFeatureProvider({{"x", x}}));
  // x is {1, 2, 3}, so the last element is 3 * 2 = 6 with the default. Passing k = 3 below turns
  // it into 9, which shows that the given value replaces the initializer.
  EXPECT_EQ(omitted->featureValue("y")->multiArrayValue()->floatValue(2), 6.0f);
  auto k = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  k->setFloatValue(0, 3.0f);
  auto given = model->prediction(MLDictionaryFeatureProvider({{"x", x}, {"k", MLFeatureValue::multiArray(k)}}));
  EXPECT_EQ(given->featureValue("y")->multiArrayValue()->floatValue(2), 9.0f);
  try {
    // Supplying the optional input does not make up for the missing x, which has no default.
    model->prediction(MLDictionaryFeatureProvider({{"k", MLFeatureValue::multiArray(k)}}));
    ADD_FAILURE() << "ran without its required input";
  } catch (const MLModelError& error) {
    EXPECT_EQ(error.errorCode(), MLModelErrorCode::missingFeature);
  }
}

// A multifunction folder: "prefill" adds x to the state, "generate" gives
// the state plus x and keeps the state; both describe the state alike.
TEST(MLModelMultifunctionTest, FunctionsLoadByNameAndShareAState) {
  TempDir dir;
  const auto folder = dir.path() / "pocket_state.mlmodelc";
  std::filesystem::create_directories(folder);
  writeFileContents((folder / "coremldata.bin").string(), "");
  OnnxModelSpec prefill;
  prefill.inputs = {{"x", OnnxType::float32, {int64_t{1}, int64_t{3}}}, {"acc", OnnxType::float32, {int64_t{1}, int64_t{3}}}};
  prefill.outputs = {{"acc_out", OnnxType::float32, {int64_t{1}, int64_t{3}}}, {"done", OnnxType::float32, {int64_t{1}, int64_t{3}}}};
  prefill.nodes = {{"Add", {"acc", "x"}, {"acc_out"}, {}}, {"Identity", {"x"}, {"done"}, {}}};
  prefill.metadata["states"] = "acc";
  // Copied from prefill so that the inputs and the "states" entry are the same in both. Only the
  // outputs and nodes are replaced, and this is what lets one state fit both functions.
  OnnxModelSpec generate = prefill;
  generate.outputs = {{"acc_out", OnnxType::float32, {int64_t{1}, int64_t{3}}}, {"y", OnnxType::float32, {int64_t{1}, int64_t{3}}}};
  generate.nodes = {{"Identity", {"acc"}, {"acc_out"}, {}}, {"Add", {"acc", "x"}, {"y"}, {}}};
  writeFileContents((folder / "prefill.onnx").string(), testing::encodeOnnxModel(prefill));
  writeFileContents((folder / "generate.onnx").string(), testing::encodeOnnxModel(generate));

  MLModelConfiguration configuration;
  // The function name selects the file of that name with ".onnx" in the folder. The same
  // configuration object is changed and used again for the second load, and the checks below show
  // that the first model still reports its own name.
  configuration.functionName = "generate";
  auto generateModel = MLModel::load(folder, configuration);
  configuration.functionName = "prefill";
  auto prefillModel = MLModel::load(folder, configuration);
  EXPECT_EQ(generateModel->configuration().functionName, "generate");
  EXPECT_EQ(prefillModel->configuration().functionName, "prefill");
  EXPECT_TRUE(generateModel->modelDescription().outputDescriptionsByName.contains("y"));
  EXPECT_TRUE(prefillModel->modelDescription().outputDescriptionsByName.contains("done"));

  // Made by one function and advanced by the other. Prefill turns the zeros into {1, 2, 3}, then
  // generate adds x to that and gives {2, 4, 6}, so the last element is 6.
  auto state = generateModel->makeState();
  const auto x = MLDictionaryFeatureProvider({{"x", MLFeatureValue::multiArray(arrayOf(MLMultiArrayDataType::float32, {1, 3}, 1))}});
  prefillModel->prediction(x, *state);
  auto out = generateModel->prediction(x, *state);
  EXPECT_EQ(out->featureValue("y")->multiArrayValue()->floatValue(2), 6.0f);

  // The folder has no "decode.onnx", and without a function name there is no "model.onnx" to fall
  // back on, so both loads give modelNotFound. When a name was asked for, the message has to quote
  // it.
  for (const std::optional<std::string>& function : {std::optional<std::string>("decode"), std::optional<std::string>()}) {
    configuration.functionName = function;
    try {
      MLModel::load(folder, configuration);
      ADD_FAILURE() << "loaded a missing function";
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCode(), MLModelErrorCode::modelNotFound);
      if (function) {
        EXPECT_NE(std::string(error.what()).find("'decode'"), std::string::npos) << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace korvello
