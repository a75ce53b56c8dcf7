/*
 * Checks how the model pair is found, loaded, refused and fetched again, using small generated
 * models in a scratch directory. The fixture puts a fake network and offline mode into the hub's
 * process-wide settings and resets both at the end, so these tests must not run beside other hub
 * users in one process. Hub loads go through the fixture's `load` helper, and the captured log
 * shows which path the hub took. The default configuration depends on the environment, so child
 * processes print it for the parent to compare.
 */
#include "libs/sondrel/diarization/online/diarizer_models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::Task;
using korvello::testing::blockingWait;
using ModelLines = std::vector<std::string>;

// The default configuration as a child process with a chosen environment sees it.
const bool kDiarizerModelsChildScenarios = testing::serveChildScenarios({
    {"diarizer-default-configuration",
     [] {
       // Runs when runChildScenario names this scenario. The two integers on standard output are
       // the whole answer, and the parent compares them as exact text.
       const auto configuration = DiarizerModels::defaultConfiguration();
       std::printf("%d %d\n", static_cast<int>(configuration.computeUnits),
                   configuration.allowLowPrecisionAccumulationOnGPU ? 1 : 0);
     }},
});

// An identity graph of four values is enough, because the tests load this model and read its
// description but never run a prediction with it.
korvello::testing::OnnxModelSpec embeddingStandIn() {
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"waveform", korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{4}}}};
  spec.outputs = {{"embedding", korvello::testing::OnnxType::float32, {std::int64_t{1}, std::int64_t{4}}}};
  spec.nodes = {{"Identity", {"waveform"}, {"embedding"}, {}}};
  return spec;
}

// The folder names must match requiredModelNames(), since the models are looked up by them.
// Besides the initial setup, the fake download calls this to put intact models back.
void writeOnlineDiarizerModels(const fs::path& repositoryFolder) {
  testing::writeTestModel(repositoryFolder / "kestrane_segmentation.mlmodelc",
                          testing::segmentationFollowingSamples(2, 7, testing::SegmentationOutputForm::batched));
  testing::writeTestModel(repositoryFolder / "wespeaker_v2.mlmodelc", embeddingStandIn());
}

class DiarizerModelsTest : public ::testing::Test {
protected:
  DiarizerModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-diarizer-models-test")),
        models_(fs::path(scratch_.path()) / "Models"),
        repository_(models_ / "speaker-diarization"),
        network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    // Both settings belong to the hub as a whole, not to this object. Offline is the starting
    // state here, so a test that expects a download has to switch it off itself.
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(true);
  }
  // The body runs before the members are destroyed, so the hub's settings are reset while network_
  // and the scratch directory still exist, also after a failed assertion.
  ~DiarizerModelsTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
  }

  DiarizerModels load(const fs::path& directory) {
    return blockingWait([&]() -> Task<DiarizerModels> {
      korvello::MLModelConfiguration configuration;
      // cpuOnly is neither of the two default choices, so finding it on a loaded model proves that
      // the given configuration was passed through.
      configuration.computeUnits = MLComputeUnits::cpuOnly;
      Task<DiarizerModels> loading = DiarizerModels::load(directory, configuration);
      co_return co_await std::move(loading);
    });
  }

  // The hub's lines without the once-per-process host line.
  ModelLines hubLines() const {
    ModelLines out;
    for (std::string& line : log_.lines("DownloadUtils")) {
      // Which test meets the host line first depends on the run order; keeping it would make the
      // hub's lines differ between runs.
      if (line.find("Host environment: ") == std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

  // Must stay declared before models_ and repository_: members are initialised in declaration
  // order, and both paths are built from scratch_.path().
  korvello::PrivateScratchDirectory scratch_;
  fs::path models_;
  fs::path repository_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
  testing::LogCapture log_;
};

TEST_F(DiarizerModelsTest, TheHubPathUsesTheSiblingRepositoryFolder) {
  writeOnlineDiarizerModels(repository_);
  // All three spellings reduce to models_: "custom/" loses its separator, the last component is
  // dropped, and the hub then looks in its own "speaker-diarization" folder.
  for (const std::string given : {"custom", "custom/", "speaker-diarization"}) {
    SCOPED_TRACE(given);
    // The check at the end of the loop expects exactly one line per load, so lines of an earlier
    // round must be gone.
    log_.clear();
    const DiarizerModels models = load(models_.string() + "/" + given);
    ASSERT_TRUE(models.segmentationModel);
    ASSERT_TRUE(models.embeddingModel);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The two models have different output names, so a swapped pair would fail on this line and
    // the next.
    EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
    EXPECT_TRUE(models.embeddingModel->modelDescription().outputDescriptionsByName.contains("embedding"));
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_EQ(log_.lines("DiarizerModels"), ModelLines{"INFO Checking for diarizer models..."});
  }
  // The given folder only serves to name its parent; it is never created.
  EXPECT_FALSE(fs::exists(models_ / "custom"));
  EXPECT_EQ(network_->downloadCount() + network_->listingCount(), 0);
  EXPECT_EQ(DiarizerModels::baseDirectory("/a/custom//"), fs::path("/a"));
  EXPECT_EQ(DiarizerModels::baseDirectory("/a/custom"), fs::path("/a"));
}

TEST_F(DiarizerModelsTest, LocalLoadAndDefaults) {
  writeOnlineDiarizerModels(repository_);
  const DiarizerModels models = DiarizerModels::load(repository_ / "kestrane_segmentation.mlmodelc",
                                                     repository_ / "wespeaker_v2.mlmodelc");
  ASSERT_TRUE(models.segmentationModel && models.embeddingModel);
  // Compared with a fresh call and not with a fixed value, because the units differ when the test
  // run itself has CI set.
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, DiarizerModels::defaultConfiguration().computeUnits);
  EXPECT_TRUE(models.embeddingModel->configuration().allowLowPrecisionAccumulationOnGPU);
  // Compared before the failing load below, so only the lines of the first load count.
  EXPECT_EQ(log_.lines("DiarizerModels"), ModelLines{"INFO Loading predownloaded models"});
  // The embedding path is valid, so the error can only come from the segmentation model.
  EXPECT_THROW((void)DiarizerModels::load(repository_ / "missing.mlmodelc", repository_ / "wespeaker_v2.mlmodelc"),
               korvello::MLModelError);

  EXPECT_EQ(DiarizerModels::defaultModelsDirectory(),
            MLModelConfigurationUtils::defaultModelsDirectory() / "speaker-diarization");
  EXPECT_EQ(DiarizerModels::requiredModelNames(),
            (std::set<std::string>{"kestrane_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

TEST_F(DiarizerModelsTest, TheHubsAnswerMustHoldBothModels) {
  writeOnlineDiarizerModels(repository_);
  const auto segmentation = korvello::MLModel::load(repository_ / "kestrane_segmentation.mlmodelc");
  const auto embedding = korvello::MLModel::load(repository_ / "wespeaker_v2.mlmodelc");
  // Nothing at all, each model alone, and a key with a null pointer: an entry without a model
  // counts as missing.
  const ModelHub::ModelMap incomplete[] = {
      {},
      {{"kestrane_segmentation.mlmodelc", segmentation}},
      {{"wespeaker_v2.mlmodelc", embedding}},
      {{"kestrane_segmentation.mlmodelc", segmentation}, {"wespeaker_v2.mlmodelc", nullptr}},
  };
  for (const auto& map : incomplete) {
    try {
      (void)DiarizerModels::fromHubModels(map, 1.0);
      // Records the failure and goes on, so the remaining maps are still tried.
      ADD_FAILURE() << map.size() << " entries accepted";
    } catch (const DiarizerError& error) {
      EXPECT_EQ(error.errorCase(), DiarizerError::Case::modelDownloadFailed);
    }
  }
  // An additional key is ignored, the very same model objects are handed on, and the duration is
  // stored as given.
  const DiarizerModels models = DiarizerModels::fromHubModels(
      {{"kestrane_segmentation.mlmodelc", segmentation}, {"wespeaker_v2.mlmodelc", embedding}, {"extra", embedding}},
      2.5);
  EXPECT_EQ(models.segmentationModel, segmentation);
  EXPECT_EQ(models.embeddingModel, embedding);
  EXPECT_EQ(models.compilationDuration, 2.5);
}

TEST(DiarizerModelsDefaults, CiInTheEnvironmentLimitsTheComputeUnits) {
  testing::ChildOptions withCi;
  withCi.environment = {{"CI", ""}};
  const auto ci = testing::runChildScenario("diarizer-default-configuration", withCi);
  ASSERT_EQ(ci.exitStatus, 0) << ci.standardError;
  // 3 is the CPU with the neural accelerator and 1 the low-precision flag. Without CI only the
  // first number changes, to 2 for all units.
  EXPECT_EQ(ci.standardOutput, "3 1\n");

  testing::ChildOptions withoutCi;
  // Removed explicitly, since the child could otherwise inherit CI from the machine that runs the
  // tests.
  withoutCi.unsetEnvironment = {"CI"};
  const auto plain = testing::runChildScenario("diarizer-default-configuration", withoutCi);
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  EXPECT_EQ(plain.standardOutput, "2 1\n");
}

TEST_F(DiarizerModelsTest, OnlineRecoveryRefetchesACorruptModelOnce) {
  ModelHub::setOfflineMode(false);
  writeOnlineDiarizerModels(repository_);
  {
    // The file stays in place but no longer holds a model, so the failure comes from loading and
    // not from a missing file. The enclosing block closes the stream, which writes the bytes out
    // before the load.
    std::ofstream garbage(repository_ / "wespeaker_v2.mlmodelc" / "model.onnx", std::ios::binary | std::ios::trunc);
    garbage << "garbage";
  }
  // Rewriting the two models would leave this file alone, so its absence after the load proves
  // that the old folder was deleted.
  std::ofstream(repository_ / "marker") << "kept unless deleted";
  // The hub asks for the download in the parent, models_, not in the repository folder. The
  // callback plays the download by writing intact models.
  network_->onDownload = [this](const testing::FakeModelHubNetwork::DownloadCall& call) {
    EXPECT_EQ(call.repo, Repo::diarizer);
    EXPECT_EQ(call.directory, models_);
    EXPECT_EQ(call.variant, std::nullopt);
    writeOnlineDiarizerModels(repository_);
  };
  const DiarizerModels models = load(models_ / "speaker-diarization");
  ASSERT_TRUE(models.embeddingModel);
  EXPECT_EQ(network_->downloadCount(), 1);
  EXPECT_FALSE(fs::exists(repository_ / "marker"));

  const ModelLines lines = hubLines();
  // Position of the first line with the prefix, or -1. The signed type lets an absent line be told
  // from the one at 0.
  const auto at = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  const std::ptrdiff_t failed = at("WARN First load failed: ");
  const std::ptrdiff_t deleting = at("INFO Deleting cache and re-downloading\u2026");
  const std::ptrdiff_t deleted = at("INFO Successfully deleted corrupted cache at " + repository_.string());
  // Has to stop the test: with `failed` at -1, the next two checks would compare against 0 and 1
  // and mislead.
  ASSERT_GE(failed, 0) << ::testing::PrintToString(lines);
  // Neighbouring positions prove the order and that nothing else was logged in between.
  EXPECT_EQ(deleting, failed + 1);
  EXPECT_EQ(deleted, failed + 2);
  EXPECT_EQ(at("WARN Offline mode"), -1);
}

TEST_F(DiarizerModelsTest, OfflineFailureIsASingleAttemptThatKeepsTheCache) {
  writeOnlineDiarizerModels(repository_);
  {
    std::ofstream garbage(repository_ / "wespeaker_v2.mlmodelc" / "model.onnx", std::ios::binary | std::ios::trunc);
    garbage << "garbage";
  }
  // Offline there is no second attempt, so the model's own error reaches the caller.
  EXPECT_THROW((void)load(models_ / "speaker-diarization"), korvello::MLModelError);
  // The intact model is still there too: a failure of one model must not cost an offline user the
  // whole cache.
  EXPECT_TRUE(fs::exists(repository_ / "kestrane_segmentation.mlmodelc" / "model.onnx"));
  EXPECT_EQ(network_->downloadCount() + network_->listingCount(), 0);
  const ModelLines lines = hubLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("WARN Offline mode: load failed and re-download blocked. "))
      << ::testing::PrintToString(lines);
  for (const std::string& line : lines) EXPECT_EQ(line.find("Deleting cache"), std::string::npos) << line;
}

}  // namespace
}  // namespace sondrel
