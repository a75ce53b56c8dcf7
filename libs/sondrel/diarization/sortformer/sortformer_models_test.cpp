/*
 * Exercises the Sortformer model bundle with small test models kept in a scratch directory, so no
 * test needs a real hub. The first fixture writes a model folder, loads it and hands back a bundle
 * whose arrays, outputs, metadata and log lines are compared with exact values. The second builds
 * on it: it installs a fake network in the process-wide hub and drives the coroutine loads to
 * completion with a blocking wait. Tests that change process-wide settings put them back, since
 * later tests in the same process would see them.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/sortformer_test_models.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using ModelsLines = std::vector<std::string>;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// GoogleTest builds a new fixture for each test, so every test starts with its own scratch
// directory and log capture.
class SortformerModelsTest : public ::testing::Test {
protected:
  SortformerModelsTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-sortformer-models")) {}

  // Writes the spec as an already compiled folder and loads it directly, which bypasses both load
  // functions and their log lines; the compilation time is therefore given as 0. A test that
  // builds several bundles passes a different name for each, so that no model is written over an
  // earlier one.
  SortformerModels bundleOf(const korvello::testing::OnnxModelSpec& spec, const std::string& name = "m") {
    const fs::path folder = fs::path(scratch_.path()) / (name + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return SortformerModels(SortformerConfig::defaultPreset(), korvello::MLModel::load(folder), 0.0);
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::LogCapture log_;
};

// The echo model returns the chunk array as predictions and the speaker cache followed by the FIFO
// as embeddings, so the outputs show exactly what the arrays held during the run.
TEST_F(SortformerModelsTest, InferenceRefillsEveryArray) {
  const SortformerModels models = bundleOf(testing::sortformerEchoModel());
  EXPECT_EQ(models.chunkArray->shape(), (std::vector<std::int64_t>{1, 112, 128}));
  EXPECT_EQ(models.fifoArray->shape(), (std::vector<std::int64_t>{1, 40, 512}));
  EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<std::int64_t>{1, 188, 512}));
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  // A long chunk first, so that the short one's zero tail shows.
  std::vector<float> longChunk(112 * 128 + 10, 2.0f);
  // 40 × 512 values fill the FIFO array completely but only the first 40 of the cache array's 188
  // rows. Both are left holding 3.0, which the next call has to clear.
  const std::vector<float> fullFifo(40 * 512, 3.0f);
  (void)models.runMainModel(longChunk, 112, fullFifo, 40, fullFifo, 40, config);
  // An empty cache and a two-value FIFO follow the full ones; any 3.0 or 2.0 that survived from
  // the first run would show up in the checks below.
  const auto out = models.runMainModel(std::vector<float>{1, 2, 3}, 104, {}, 0, std::vector<float>{4, 5}, 2, config);
  ASSERT_EQ(out.predictions.size(), 112u * 128u);
  EXPECT_EQ(std::vector<float>(out.predictions.begin(), out.predictions.begin() + 4), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(out.predictions.back(), 0.0f);
  EXPECT_EQ(out.chunkLength, 104);
  // The cache's 188 × 512 = 96256 values come first, so the FIFO's 4 and 5 are expected at indices
  // 96256 and 96257, with the zero tail starting right after them.
  ASSERT_EQ(out.chunkEmbeddings.size(), (188u + 40u) * 512u);
  EXPECT_TRUE(std::all_of(out.chunkEmbeddings.begin(), out.chunkEmbeddings.begin() + 188 * 512,
                          [](float v) { return v == 0.0f; }));
  EXPECT_EQ(out.chunkEmbeddings[188 * 512], 4.0f);
  EXPECT_EQ(out.chunkEmbeddings[188 * 512 + 1], 5.0f);
  EXPECT_EQ(out.chunkEmbeddings[188 * 512 + 2], 0.0f);
  // The length arrays are read as 32-bit integers, although the lengths are passed in as 64-bit
  // ones.
  EXPECT_EQ(static_cast<const std::int32_t*>(models.spkcacheLengthArray->dataPointer())[0], 0);
  EXPECT_EQ(static_cast<const std::int32_t*>(models.fifoLengthArray->dataPointer())[0], 2);
  // The long chunk was cut to the array.
  (void)models.runMainModel(longChunk, 112, {}, 0, {}, 0, config);
  // The source holds 14346 values and the array 112 × 128 = 14336, so index 14335 is the last
  // element, and the ten extra values have nowhere to go.
  EXPECT_EQ(models.chunkArray->floatValue(112 * 128 - 1), 2.0f);
}

// Each variant model answers with a different form of output. Cache and FIFO are given different
// constants and sizes, so a mix-up of the two outputs cannot pass.
TEST_F(SortformerModelsTest, OutputNamesAndTypes) {
  const SortformerConfig& config = SortformerConfig::defaultPreset();
  const std::vector<float> cache(188 * 512, 0.5f);
  const std::vector<float> fifo(40 * 512, 0.25f);
  using testing::SortformerOutputVariant;
  const auto plain = bundleOf(testing::sortformerOutputVariantModel(SortformerOutputVariant::plainNames), "plain")
                         .runMainModel(std::vector<float>(10), 9, cache, 188, fifo, 40, config);
  EXPECT_EQ(plain.predictions, fifo);
  EXPECT_EQ(plain.chunkEmbeddings, cache);
  EXPECT_EQ(plain.chunkLength, 9);
  // 0.5 is exactly representable in half precision, so the widened embeddings can be compared for
  // equality without a tolerance.
  const auto half = bundleOf(testing::sortformerOutputVariantModel(SortformerOutputVariant::float16Embeddings), "half")
                        .runMainModel(std::vector<float>(10), 9, cache, 188, fifo, 40, config);
  EXPECT_EQ(half.chunkEmbeddings, cache);
  // A negative length from the model reaches the caller unchanged; it is neither clamped nor
  // rejected here.
  const auto negative = bundleOf(testing::sortformerOutputVariantModel(SortformerOutputVariant::negativeLength), "neg")
                            .runMainModel(std::vector<float>(10), 9, cache, 188, fifo, 40, config);
  EXPECT_EQ(negative.chunkLength, -3);
  // A length output with no elements is treated like a missing one, and the message names both
  // spellings under which the output is looked up.
  try {
    (void)bundleOf(testing::sortformerOutputVariantModel(SortformerOutputVariant::emptyLength), "empty")
        .runMainModel(std::vector<float>(10), 9, cache, 188, fifo, 40, config);
    ADD_FAILURE() << "an empty length was accepted";
  } catch (const SortformerError& error) {
    EXPECT_EQ(error.errorDescription(),
              "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  }
}

// An explicit sign is part of the accepted number format: "+6" reads as 6 and "-1" as -1, with no
// range check on the geometry itself.
TEST_F(SortformerModelsTest, EmbeddedGeometry) {
  const std::map<std::string, std::string> good{{"chunk_len", "+6"},
                                                {"chunk_left_context", "-1"},
                                                {"chunk_right_context", "7"},
                                                {"fifo_len", "40"},
                                                {"spkcache_len", "188"}};
  auto spec = testing::sortformerEchoModel();
  spec.metadata = good;
  EXPECT_EQ(bundleOf(spec, "good").embeddedConfig(), (SortformerModels::EmbeddedConfig{6, -1, 7, 40, 188}));
  struct GarbledCase {
    const char* key;
    std::optional<std::string> value;
  };
  int n = 0;
  // The cases cover leading white space, an empty text, 2^63 (one more than the largest signed
  // 64-bit value), a sign without digits and an absent key.
  for (const GarbledCase& c : {GarbledCase{"chunk_len", " 6"}, GarbledCase{"fifo_len", ""},
                               GarbledCase{"chunk_right_context", "9223372036854775808"},
                               GarbledCase{"chunk_len", "+"}, GarbledCase{"spkcache_len", std::nullopt}}) {
    SCOPED_TRACE(c.key + std::string("=") + c.value.value_or("(missing)"));
    // Starting again from the good metadata leaves exactly one faulty key per case, so a refusal
    // can only come from that key.
    spec.metadata = good;
    if (c.value) {
      spec.metadata[c.key] = *c.value;
    } else {
      spec.metadata.erase(c.key);
    }
    // The counter gives every case a folder of its own.
    EXPECT_FALSE(bundleOf(spec, "garbled" + std::to_string(n++)).embeddedConfig());
  }
  spec.metadata = {};
  EXPECT_FALSE(bundleOf(spec, "none").embeddedConfig());
}

// The memory size is passed in explicitly, so the outcome does not depend on the machine running
// the test.
TEST_F(SortformerModelsTest, ComputeUnits) {
  SortformerConfig palettized = SortformerConfig::highContextV2_1();
  palettized.precision = ModelPrecision::palettized;
  const std::uint64_t gib = 1ull << 30;
  // Multiplying before dividing keeps the integer arithmetic exact: 15 GiB / 2 is 7.5 GiB, just
  // below the limit and printed as 7.5 in the warning.
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), gib * 15 / 2),
            MLComputeUnits::cpuOnly);
  EXPECT_EQ(log_.lines("SortformerModels"),
            ModelsLines{"WARN Loading large fp16 highContextV2_1 head on a 7.5GB device with .cpuOnly to avoid the "
                        "multi-minute ANE compile hang. Use SortformerConfig.precision = .palettized for an "
                        "ANE-friendly ~330MB build, or pass computeUnits explicitly to override."});
  log_.clear();
  // Exactly 8 GiB is already enough. The next three cases have only 1 GiB and still get all units,
  // because each lacks one of the conditions: fp16 precision, a large head, or any variant at all.
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), gib * 8), MLComputeUnits::all);
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(palettized, gib), MLComputeUnits::all);
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::balancedV2_1(), gib), MLComputeUnits::all);
  EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig{}, gib), MLComputeUnits::all);
  EXPECT_TRUE(log_.lines("SortformerModels").empty());

  // "CI" is read on every call, whatever its value.
  const char* before = std::getenv("CI");
  // The value is copied into a string because the pointer from getenv may become invalid once the
  // variable is changed. The checks that follow are EXPECTs, which do not end the test, so the
  // restoring line is still reached when one fails.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("CI", "", 1);
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  ::unsetenv("CI");
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
  EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  if (saved) ::setenv("CI", saved->c_str(), 1);
}

// A package is made by placing the test model's file in an ".mlpackage" folder, which takes the
// load through the compile step that bundleOf skips.
TEST_F(SortformerModelsTest, LocalLoadsCompileAPackage) {
  const fs::path standIn = fs::path(KORVELLO_SORTFORMER_MODELS) / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc";
  const fs::path package = fs::path(scratch_.path()) / "Sortformer.mlpackage";
  fs::create_directories(package);
  fs::copy_file(standIn / "model.onnx", package / "model.onnx");
  const SortformerModels models = korvello::testing::blockingWait([&]() -> korvello::Task<SortformerModels> {
    co_return co_await SortformerModels::load(SortformerConfig::defaultPreset(), package, MLComputeUnits::cpuOnly);
  });
  EXPECT_EQ(models.mainModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  const ModelsLines lines = log_.lines("SortformerModels");
  // Fatal on a mismatch, because the lines are indexed right below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO Loading Sortformer models from local paths (combined pipeline mode)");
  EXPECT_EQ(lines[1], "INFO Compiling main model...");
  EXPECT_EQ(lines[2], "INFO Loaded main Sortformer model (computeUnits=0)");
  // Only the beginning is compared, since the measured time after it differs from run to run.
  EXPECT_EQ(lines[3].rfind("INFO Models loaded in ", 0), 0u);
  // A compiled model is not a package: the compiler refuses it.
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 (void)co_await SortformerModels::load(SortformerConfig::defaultPreset(), standIn);
               }),
               korvello::MLModelError);
}

// The hub's network and offline mode are global, so the destructor resets both even when a test
// never touched the offline switch.
class SortformerHubTest : public SortformerModelsTest {
protected:
  SortformerHubTest() : network_(std::make_shared<testing::FakeModelHubNetwork>()) { ModelHub::setNetwork(network_); }
  ~SortformerHubTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
  }
  // Capturing by reference is sound because the wait returns only after the coroutine has
  // finished. The scratch directory serves as the cache directory, which lets a test prepare or
  // inspect the hub's cache on disk.
  SortformerModels loadFromHub(const SortformerConfig& config) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<SortformerModels> {
      co_return co_await SortformerModels::loadFromModelHub(config, fs::path(scratch_.path()), MLComputeUnits::cpuOnly);
    });
  }
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
};

// A default-constructed configuration names no variant. Counting listings as well as downloads
// proves that the refusal comes before any contact with the network.
TEST_F(SortformerHubTest, NoVariantNoRequest) {
  try {
    (void)loadFromHub(SortformerConfig{});
    ADD_FAILURE() << "loaded";
  } catch (const SortformerError& error) {
    EXPECT_EQ(error.errorDescription(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
  }
  EXPECT_EQ(network_->downloadCount() + network_->listingCount(), 0);
}

TEST_F(SortformerHubTest, TheDefaultPresetLoadsItsBundle) {
  // With the hub offline, the load can only succeed from the files placed in the cache below.
  ModelHub::setOfflineMode(true);
  const fs::path target = fs::path(scratch_.path()) / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc";
  // The target must sit under the repository's folder in the cache directory, with the bundle's
  // own relative path, or the hub would not find it. As the folder already exists, the copy puts
  // the model's files straight into it.
  fs::create_directories(target);
  fs::copy(fs::path(KORVELLO_SORTFORMER_MODELS) / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc", target);
  const SortformerModels models = loadFromHub(SortformerConfig::defaultPreset());
  EXPECT_EQ(models.mainModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  const ModelsLines lines = log_.lines("SortformerModels");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "INFO Downloading Sortformer models from ModelHub from bundle: v3/fp16/Sortformer_v2.1.mlmodelc...");
}

// Cancellation must not be mistaken for a damaged cache, which would be deleted and downloaded
// again.
TEST_F(SortformerHubTest, ACancelledFirstAttemptKeepsTheCache) {
  const fs::path repository = fs::path(scratch_.path()) / "sortformer";
  fs::create_directories(repository);
  // A marker file stands for cached content; its survival shows that the folder was not wiped.
  std::ofstream(repository / "kept") << "cache";
  network_->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall&) { throw korvello::CancellationError(); };
  EXPECT_THROW((void)loadFromHub(SortformerConfig::defaultPreset()), korvello::CancellationError);
  // A second attempt would raise this count to 2.
  EXPECT_EQ(network_->downloadCount(), 1);
  EXPECT_TRUE(fs::exists(repository / "kept"));
  // The recovery's one line after the download's own; no second attempt.
  const ModelsLines hub = log_.lines("DownloadUtils");
  ASSERT_FALSE(hub.empty());
  EXPECT_EQ(hub.back(), "INFO Load cancelled; preserving model cache. The operation was cancelled.");
  for (const std::string& line : hub) {
    EXPECT_EQ(line.find("First load failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("Deleting cache"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace sondrel
