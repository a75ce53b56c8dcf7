/*
 * Checks the LS-EEND path from the bundle's configuration through input binding and prediction to
 * the hub download. The prediction tests run on a small counter model: it adds 1 to each state
 * element per call and writes values that encode the step, row and speaker, so a wrong row, stride
 * or state binding shows up as a wrong number. The hub tests serve that same model from a loopback
 * server and count requests to tell a cache hit from a fetch. Failures are mostly compared as text
 * through one helper that joins the error's domain and message.
 */
#include "libs/sondrel/diarization/lseend/lseend_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/diarization/lseend/lseend_error.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Json;
using korvello::JsonError;
using korvello::MLMultiArray;

// The models' folder comes from a macro set by the build. The hub tests also read this bundle's
// "model.onnx" as the content they serve.
const fs::path& lseendCounterModel() {
  static const fs::path path = fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc";
  return path;
}

// The stand-ins' configuration, in the bundle's snake case.
Json lseendSnakeConfig() {
  // The expectations below derive from these numbers: the mel input holds 105 × 23 values, the
  // mask 10, and a full prediction 10 rows of 4 speakers.
  return Json::parse(R"({"sample_rate": 8000, "hop_length": 80, "win_length": 200, "n_mels": 23, "chunk_size": 10,
    "subsampling": 10, "context_size": 7, "conv_delay": 2, "max_speakers": 4, "max_nspks": 4,
    "frame_duration_seconds": 0.1, "n_units": 16, "n_heads": 2, "enc_n_layers": 2, "dec_n_layers": 2,
    "conv_kernel_size": 3})");
}

// Goes through the bundle decoder rather than setting fields, so each test using it also depends
// on the snake-case decoding.
LSEENDMetadata lseendStandInMetadata() { return LSEENDMetadata::decodeBundleConfig(lseendSnakeConfig().dump()); }

// Only korvello::Error is turned into text; an exception of another type escapes and fails the
// calling test. "no error" lets a missing throw appear as a readable mismatch.
std::string lseendFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const korvello::Error& e) {
    return e.domain() + ": " + e.what();
  }
  return "no error";
}

// The derived sizes are computed on each call, not stored: changing the fields afterwards changes
// them, as 256 units over 4 heads giving a head dimension of 64 shows.
TEST(LSEENDMetadataTest, DerivedSizesAndBothKeySpellings) {
  LSEENDMetadata m = lseendStandInMetadata();
  EXPECT_EQ(m.melFrames(), 105);
  EXPECT_EQ(m.nFFT(), 256);
  EXPECT_EQ(m.headDim(), 8);
  EXPECT_EQ(m.frameDurationSeconds, 0.1f);
  m.winLength = 400;
  m.nUnits = 256;
  m.nHeads = 4;
  EXPECT_EQ(m.nFFT(), 512);
  EXPECT_EQ(m.headDim(), 64);
  // The FFT size is the window length rounded up to a power of two: 200 gives 256, while 512 and 1
  // are powers already and stay. Zero and negative lengths give 0.
  for (const auto& [length, fft] : std::vector<std::pair<std::int64_t, std::int64_t>>{{512, 512}, {1, 1}, {0, 0}, {-3, 0}}) {
    m.winLength = length;
    EXPECT_EQ(m.nFFT(), fft) << length;
  }

  // One key is respelled in camel case while the others stay in snake case, so a configuration may
  // mix the two spellings.
  Json camel = lseendSnakeConfig();
  camel.erase("enc_n_layers");
  camel["encNLayers"] = 2;
  EXPECT_EQ(LSEENDMetadata::decodeBundleConfig(camel.dump()), lseendStandInMetadata());
  // Underscores at either end survive the conversion and a doubled one inside counts as a single
  // separator. The first word keeps its case, and later words are capitalized with the rest
  // lowered, so DURATION becomes Duration.
  EXPECT_EQ(LSEENDMetadata::convertFromSnakeCase("enc_n_layers"), "encNLayers");
  EXPECT_EQ(LSEENDMetadata::convertFromSnakeCase("_chunk_size"), "_chunkSize");
  EXPECT_EQ(LSEENDMetadata::convertFromSnakeCase("FRAME__DURATION_"), "FRAMEDuration_");

  // Round trip through the field names.
  const Json encoded = lseendStandInMetadata().toJson();
  EXPECT_TRUE(encoded.contains("frameDurationSeconds") && encoded.contains("convKernelSize"));
  EXPECT_EQ(LSEENDMetadata::fromJson(encoded), lseendStandInMetadata());
  EXPECT_EQ(LSEENDMetadata::decodeBundleConfig(encoded.dump()), lseendStandInMetadata());
}

TEST(LSEENDMetadataTest, MalformedConfigurationsAreJsonErrors) {
  const auto decoding = [](const Json& config) {
    return lseendFailure([&] { LSEENDMetadata::decodeBundleConfig(config.dump()); });
  };
  Json leading = lseendSnakeConfig();
  leading.erase("chunk_size");
  leading["_chunk_size"] = 10;  // names no field: chunkSize is missing
  // Both spellings convert to the same field name, and the duplicate is refused even though the
  // two values agree.
  Json both = lseendSnakeConfig();
  both["chunkSize"] = 10;
  Json mistyped = lseendSnakeConfig();
  // A number written as a string is not converted.
  mistyped["n_mels"] = "23";
  // The last entry is valid JSON whose top level is an array instead of an object.
  for (const Json& config : {leading, both, mistyped, Json::array({1})}) {
    EXPECT_TRUE(decoding(config).starts_with("JsonError: ")) << config.dump() << " " << decoding(config);
  }
  EXPECT_TRUE(lseendFailure([] { LSEENDMetadata::decodeBundleConfig("{not json"); }).starts_with("JsonError: "));
}

// Each case spoils one field of a valid configuration, so the message can be compared whole.
// Derived values are checked too: 16 units over 17 heads divide to a head dimension of 0.
TEST(LSEENDMetadataTest, ValidationNamesTheFirstUnusableField) {
  struct LSEENDValidationCase {
    std::function<void(LSEENDMetadata&)> change;
    std::string text;
  };
  // The element counts are products of a tensor's dimensions. With 2 decoder layers, 2 heads and 8
  // × 8 values per head, 2^40 speakers make 256 × 2^40 = 281474976710656 elements. With 2^62
  // speakers the product no longer fits 64 bits, so the text gives only the limit. For the
  // features, 105 × 2^26 = 7046430720.
  const std::vector<LSEENDValidationCase> cases = {
      {[](LSEENDMetadata& m) { m.chunkSize = 0; }, "chunkSize = 0"},
      {[](LSEENDMetadata& m) { m.nMels = -1; }, "nMels = -1"},
      {[](LSEENDMetadata& m) { m.contextSize = -1; }, "contextSize = -1"},
      {[](LSEENDMetadata& m) { m.convDelay = -2; }, "convDelay = -2"},
      {[](LSEENDMetadata& m) { m.nHeads = 17; }, "headDim = 0"},
      {[](LSEENDMetadata& m) { m.frameDurationSeconds = 0; }, "frameDurationSeconds = 0.0"},
      {[](LSEENDMetadata& m) { m.frameDurationSeconds = std::numeric_limits<float>::infinity(); },
       "frameDurationSeconds = inf"},
      {[](LSEENDMetadata& m) { m.maxNspks = std::int64_t{1} << 40; }, "dec_kv elements = 281474976710656"},
      {[](LSEENDMetadata& m) { m.maxNspks = std::int64_t{1} << 62; }, "dec_kv elements = more than 2147483648"},
      {[](LSEENDMetadata& m) { m.nMels = std::int64_t{1} << 26; }, "features elements = 7046430720"},
  };
  for (const auto& c : cases) {
    LSEENDMetadata m = lseendStandInMetadata();
    c.change(m);
    EXPECT_EQ(lseendFailure([&] { m.validate(); }), "LSEENDError: Invalid LS-EEND config: " + c.text);
  }
  // Zero is allowed for the context and the convolution delay, unlike the chunk size, although a
  // zero delay makes the last dimension of the state's window 0.
  LSEENDMetadata zeroContext = lseendStandInMetadata();
  zeroContext.contextSize = 0;
  zeroContext.convDelay = 0;
  EXPECT_NO_THROW(zeroContext.validate());
}

// Uses a one-node identity model that the runtime can load, so that the failure comes from the
// metadata and not from the model itself.
TEST(LSEENDModelTest, ABundleWithoutConfigurationIsRefused) {
  auto scratch = korvello::PrivateScratchDirectory::create("sondrel-lseend-config");
  const auto bundle = [&](std::map<std::string, std::string> metadata) {
    korvello::testing::OnnxModelSpec spec;
    spec.inputs = {{"features", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
    spec.outputs = {{"probs", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
    spec.nodes = {{"Identity", {"features"}, {"probs"}, {}}};
    spec.metadata = std::move(metadata);
    // The folder is named after the number of metadata entries, which keeps the two bundles apart:
    // "m0" for the empty map and "m2" for the other.
    const fs::path folder = fs::path(scratch.path()) / ("m" + std::to_string(spec.metadata.size()) + ".mlmodelc");
    korvello::testing::writeCompiledModel(folder, spec);
    return lseendFailure([&] { LSEENDModel(folder, korvello::MLComputeUnits::cpuOnly); });
  };
  EXPECT_EQ(bundle({}), "LSEENDError: No `config` found in model metadata");
  EXPECT_TRUE(bundle({{"author", "x"}, {"config", "[1, 2"}}).starts_with("JsonError: "));
  EXPECT_EQ(lseendFailure([] { throw LSEENDError::notInitialized(); }), "LSEENDError: notInitialized");
  EXPECT_EQ(LSEENDError::invalidInputSize("x").code(), 2);
}

// The comparisons of arrays here are of pointers: the input must hand the runtime the very arrays
// it holds, or a prediction would not reach the state.
TEST(LSEENDInputTest, ProvidesItsInputsAndChecksWhatItLoads) {
  LSEENDInput input(lseendStandInMetadata());
  EXPECT_EQ(input.featureNames(), (std::vector<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                              "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
  EXPECT_FALSE(input.featureValue("probs"));
  EXPECT_EQ(input.featureValue("valid_mask")->multiArrayValue(), input.decoderMask());
  EXPECT_EQ(input.featureValue("dec_kv")->multiArrayValue(), input.state().decRetKv);
  // Seven backings: the probabilities and the six state arrays.
  EXPECT_EQ(input.predictionOptions().outputBackings.size(), 7u);
  EXPECT_EQ(input.predictionOptions().outputBackings.at("cnn_window_new"), input.state().cnnWindow);
  // A row of 4 speakers is padded to 16 floats, so 10 rows span 160.
  EXPECT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));

  const std::vector<float> mel(105 * 23, 0.5f);
  try {
    input.loadInputs(mel, std::vector<float>(9, 1.0f));
    ADD_FAILURE() << "loaded";
  } catch (const LSEENDError& e) {
    EXPECT_EQ(e.errorCase(), LSEENDError::Case::invalidInputSize);
    EXPECT_STREQ(e.what(), "Input size mismatch: new=9 expected=10");
  }
  // The mel values were of the right size, yet they were not stored: both sizes are checked before
  // anything is written, so a refused load leaves the input as it was.
  EXPECT_EQ(input.melFeatures()->floatValue(0), 0.0f);
  EXPECT_THROW(input.loadInputs(std::vector<float>(10), std::vector<float>(10)), LSEENDError);

  // Without an explicit count, the warm-up is the number of leading zeros in the mask, here 3.
  // Negative zero counts as zero.
  input.loadInputs(mel, std::vector<float>{0.0f, -0.0f, 0.0f, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(input.warmupFrames(), 3);
  EXPECT_EQ(input.melFeatures()->floatValue(105 * 23 - 1), 0.5f);
  // An explicit count wins over the mask, whose ten zeros would otherwise give 10.
  input.loadInputs(mel, std::vector<float>(10, 0.0f), 1);
  EXPECT_EQ(input.warmupFrames(), 1);

  // A new state is what the model writes into.
  const LSEENDState other(lseendStandInMetadata());
  // The output backings must follow the new state along with the inputs; if only one side moved,
  // the model would read one state and write another.
  input.setState(other);
  EXPECT_EQ(input.predictionOptions().outputBackings.at("enc_kv_new"), other.encRetKv);
  EXPECT_EQ(input.featureValue("enc_kv")->multiArrayValue(), other.encRetKv);
}

// Loads the counter model and an input with silent features. The member order matters: the mask is
// built first, and the input is sized from the metadata of the model declared before it.
class LSEENDCounterTest : public ::testing::Test {
protected:
  LSEENDCounterTest() : model_(lseendCounterModel(), korvello::MLComputeUnits::cpuOnly), input_(model_.metadata()) {
    input_.loadInputs(std::vector<float>(105 * 23, 0.0f), mask_);
  }
  // Reads by logical index, so padding between rows is not looked at here.
  static void expectEveryStateElement(const LSEENDState& state, float expected) {
    for (const auto& [name, array] : state.namedArrays()) {
      for (std::int64_t i = 0; i < array->count(); ++i) {
        ASSERT_EQ(array->floatValue(i), expected) << name << " " << i;
      }
    }
  }
  // The counter's rows from `first` on, after `step` earlier predictions.
  static std::vector<float> counterRows(std::int64_t first, float step, const std::vector<float>& mask) {
    std::vector<float> rows;
    for (std::int64_t r = first; r < 10; ++r) {
      // Row 2, speaker 0 after one earlier prediction is 1000 + 20 + 0 + 1 = 1021. Rows with a
      // mask of 0 are all zeros.
      for (int s = 0; s < 4; ++s) rows.push_back(mask[static_cast<std::size_t>(r)] * (1000 * step + 10.0f * r + s + 1));
    }
    return rows;
  }

  std::vector<float> mask_ = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  LSEENDModel model_;
  LSEENDInput input_;
};

TEST_F(LSEENDCounterTest, EachPredictionAdvancesTheStateInPlaceAndReturnsTheRowsAfterTheWarmUp) {
  EXPECT_EQ(model_.metadata(), lseendStandInMetadata());
  // Replaces the warm-up of 2 that loading counted from the mask, so the two masked rows are
  // returned as zeros.
  input_.setWarmupFrames(0);
  EXPECT_EQ(model_.predict(input_), counterRows(0, 0, mask_));
  expectEveryStateElement(input_.state(), 1);

  // A deep copy, taken at 1; the later predictions write into the input's arrays and must leave it
  // alone.
  const LSEENDState earlier = input_.state().copy();
  input_.setWarmupFrames(2);
  EXPECT_EQ(model_.predict(input_), counterRows(2, 1, mask_));
  // A negative warm-up counts as none.
  input_.setWarmupFrames(-1);
  EXPECT_EQ(model_.predict(input_), counterRows(0, 2, mask_));
  // The warm-up covers the whole chunk, so no row is returned, yet the model still runs: this is
  // the fourth prediction and the state reaches 4.
  input_.setWarmupFrames(10);
  EXPECT_TRUE(model_.predict(input_).empty());
  expectEveryStateElement(input_.state(), 4);
  expectEveryStateElement(earlier, 1);

  // Restores the saved values into the input's existing arrays, so its output backings stay bound
  // to them.
  earlier.copy(input_.state());
  expectEveryStateElement(input_.state(), 1);
  input_.resetState();
  expectEveryStateElement(input_.state(), 0);
  // The padding of a state row is cleared too.
  const auto& scale = *input_.state().encRetScale;
  // Walks raw memory over the outer stride times the outer dimension, because reading by index
  // would skip the padding.
  for (std::int64_t i = 0; i < scale.strides()[0] * scale.shape()[0]; ++i) {
    EXPECT_EQ(static_cast<const float*>(scale.dataPointer())[i], 0.0f);
  }
}

TEST(LSEENDProbabilitiesTest, RowsAreReadAtTheirStrideAndAStridedRowIsRefused) {
  std::vector<float> memory(160, 0.0f);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<float>(i);
  // Rows of 4 slots padded to 8.
  auto padded = MLMultiArray::wrap(memory.data(), {1, 10, 4}, korvello::MLMultiArrayDataType::float32, {80, 8, 1});
  // Rows 8 and 9 start at 8 × 8 = 64 and 9 × 8 = 72. Slots 68 to 71 are padding and must not
  // appear.
  const auto rows = readLSEENDProbabilities(*padded, 8, 10, 4);
  EXPECT_EQ(rows, (std::vector<float>{64, 65, 66, 67, 72, 73, 74, 75}));
  EXPECT_TRUE(readLSEENDProbabilities(*padded, 0, 10, 0).empty());
  auto everyOther = MLMultiArray::wrap(memory.data(), {1, 10, 4}, korvello::MLMultiArrayDataType::float32, {80, 8, 2});
  EXPECT_EQ(lseendFailure([&] { readLSEENDProbabilities(*everyOther, 0, 10, 4); }),
            "LSEENDError: Probs innermost stride must be 1. The model produced strides: [80, 8, 2].");
}

// The dih3 bundle at 100 ms served by a loopback hub, as the counter model.
class LSEENDHubTest : public ::testing::Test {
protected:
  static constexpr const char* kBundle = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";
  static constexpr const char* kBundleModel = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc/model.onnx";

  // Members are built in declaration order: the server needs the scratch directory and the
  // environment needs the server, and they are torn down in reverse.
  LSEENDHubTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-lseend-hub")),
        hub_(scratch_.path()),
        environment_(hub_),
        model_(korvello::readFileContents((lseendCounterModel() / "model.onnx").string())) {}

  // The sizes in the listing match the served contents; "compiled" is 8 bytes. The etag of the
  // model is the one the resume test stores beside its partial file.
  void serveBundle() {
    const std::string repository = remotePath(Repo::lseendDihard3);
    const std::string bundle = kBundle;
    hub_.setTree(repository, bundle,
                 {Json::array({{{"type", "file"}, {"path", bundle + "/model.onnx"}, {"size", model_.size()}},
                               {{"type", "file"}, {"path", bundle + "/coremldata.bin"}, {"size", 8}}})
                      .dump()});
    hub_.addFile(repository, bundle + "/model.onnx", korvello::testing::ServedFile{.content = model_, .etag = "\"m\""});
    hub_.addFile(repository, bundle + "/coremldata.bin",
                 korvello::testing::ServedFile{.content = "compiled", .etag = "\"c\""});
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  fs::path location() const { return root() / "ls-eend/dih3" / kBundle; }
  // Blocks until the coroutine finishes, so the captured fixture outlives it and errors surface in
  // the test body.
  std::shared_ptr<LSEENDModel> load() {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::shared_ptr<LSEENDModel>> {
      co_return co_await LSEENDModel::loadFromModelHub(ModelNames::LSEEND::Variant::dihard3,
                                                       ModelNames::LSEEND::StepSize::step100ms, root());
    });
  }
  // Counts requests for the model file alone, leaving out listings and the other file.
  int modelRequests() const {
    return hub_.requestCount(testing::FakeHubServer::filePath(remotePath(Repo::lseendDihard3), kBundleModel));
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  std::string model_;
};

TEST_F(LSEENDHubTest, FetchesTheBundleIntoItsSubPathAndLoadsIt) {
  serveBundle();
  korvello::testing::CapturingLogSink log;
  EXPECT_EQ(load()->metadata(), lseendStandInMetadata());
  EXPECT_EQ(korvello::readFileContents((location() / "model.onnx").string()), model_);
  EXPECT_TRUE(log.contains("Models not found in cache at " + location().string() + "; downloading " + kBundle +
                               "\u2026",
                           korvello::LogLevel::info));
  // Present: nothing more is asked.
  const auto before = hub_.requests().size();
  load();
  EXPECT_EQ(hub_.requests().size(), before);
}

TEST_F(LSEENDHubTest, OfflineOrAnEmptyAnswerFailsWithItsReason) {
  ModelHub::setOfflineMode(true);
  try {
    load();
    ADD_FAILURE() << "loaded";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.errorCase(), DownloadError::Case::networkDisabled);
  }
  ModelHub::setOfflineMode(false);
  // The listing succeeds but names no file, so nothing is fetched and the check after the download
  // has to notice the missing bundle.
  hub_.setTree(remotePath(Repo::lseendDihard3), kBundle, {"[]"});
  EXPECT_EQ(lseendFailure([&] { load(); }),
            "LSEENDError: hub download completed but mlmodelc missing at " + location().string() +
                ". Expected hub path: 100ms/ls_eend_dih3_100ms.mlmodelc");
}

TEST_F(LSEENDHubTest, AnInterruptedTransferResumesAndACorruptModelIsFetchedOnceButKeptOffline) {
  serveBundle();
  // What a transfer dropped inside "model.onnx" leaves behind.
  fs::create_directories(location());
  // This file is already complete, so only the model remains to be fetched.
  korvello::writeFileContents((location() / "coremldata.bin").string(), "compiled");
  korvello::writeFileContents((location() / "model.onnx.partial").string(), model_.substr(0, 100));
  // The stored etag equals the served one, which lets the first 100 bytes be kept and the request
  // ask for the rest from byte 100.
  korvello::writeFileContents((location() / "model.onnx.partial.etag").string(), "\"m\"");
  EXPECT_EQ(load()->metadata().chunkSize, 10);
  ASSERT_EQ(modelRequests(), 1);
  EXPECT_EQ(hub_.requests().back().header("Range"), "bytes=100-");
  EXPECT_EQ(korvello::readFileContents((location() / "model.onnx").string()), model_);

  // The file exists, so its presence alone does not reveal the damage; loading it does. Offline
  // the damaged file must stay in place, since no replacement can be had.
  korvello::writeFileContents((location() / "model.onnx").string(), "not a model");
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(load(), korvello::MLModelError);
  EXPECT_EQ(korvello::readFileContents((location() / "model.onnx").string()), "not a model");
  ModelHub::setOfflineMode(false);
  EXPECT_EQ(load()->metadata().nMels, 23);
  // One request for the resumed transfer and one for the replacement.
  EXPECT_EQ(modelRequests(), 2);
}

}  // namespace
}  // namespace sondrel
