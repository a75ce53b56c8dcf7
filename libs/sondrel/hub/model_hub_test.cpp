/*
 * Checks how the hub loads a repository's models from a local folder, what it does when a load
 * fails, and how it sorts errors and reports sizes. Fixture tests build a real model folder under
 * a scratch directory, put a fake network in the hub, drive one hub call to its end with
 * `blockingWait`, and then compare the result with the captured log lines and the fake's call
 * counts. The network, the offline switch and the log level belong to the process, so the fixture
 * sets them before each test and puts them back after it, and its tests must not run side by side
 * in one process.
 */
#include "libs/sondrel/hub/model_hub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/system_info.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/test_files.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

// The model runtime keeps one small allocation for the life of the process;
// it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::FakeModelHubNetwork;

// The order matters: the offline load test expects progress steps and "Compiled model" lines in
// this order, and pairs line i + 1 of the log with name i.
const std::vector<std::string> kDiarizerModels = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                                  "PldaRho.mlmodelc"};

// A compiled model: a tiny identity network and the marker file.
void writeModel(const fs::path& folder) {
  // The network is a real one that returns its input, so a load goes through the actual model
  // runtime and a prediction can be checked by value.
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  spec.outputs = {{"y", korvello::testing::OnnxType::float32, {std::int64_t{1}}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  korvello::testing::writeCompiledModel(folder, spec);
  // The folder now holds both "model.onnx" and this marker. InvalidCompiledModels removes them one
  // at a time to find which of them a model can do without.
  testing::writeTestFile(folder / "coremldata.bin", "compiled");
}

// Writes what the offline variant requires together with the four models the tests ask for. Files
// already there are written over and others are left alone, so the function also serves as the
// fake's download, and a leftover marker file tells whether the folder was deleted in between.
void writeDiarizerCache(const fs::path& modelFolder) {
  for (const auto& name : kDiarizerModels) writeModel(modelFolder / name);
  testing::writeTestFile(modelFolder / "plda-parameters.json", "{}");
  testing::writeTestFile(modelFolder / "plda" / "plda.npz", "npz");
  testing::writeTestFile(modelFolder / "plda" / "xvec_transform.npz", "npz");
}

// Collects progress reports in the order they arrive. The handler keeps a pointer to this object,
// so the log must outlive the load. Tests read `values` without the lock, which is fine only once
// `blockingWait` has returned.
struct ProgressLog {
  std::mutex mutex;
  std::vector<DownloadProgress> values;  // guarded by `mutex`
  ProgressHandler handler() {
    return [this](const DownloadProgress& p) {
      std::lock_guard lock(mutex);
      values.push_back(p);
    };
  }
};

// Gives each test its own scratch folder and fake network. It starts online, with debug messages
// captured, and a test that wants offline behaviour turns the switch on itself.
class ModelHubTest : public ::testing::Test {
protected:
  // Each path is built from the member before it, so these initializers rely on the declaration
  // order of the fields below.
  ModelHubTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-hub-test")),
        directory_(fs::path(scratch_.path()) / "Models"),
        modelFolder_(directory_ / "speaker-diarization"),
        network_(std::make_shared<FakeModelHubNetwork>()) {
    korvello::setStandardErrorLogging(false);
    // Saved before the level is lowered, since the destructor has nothing else to restore it from.
    previousLevel_ = korvello::minimumLogLevel();
    korvello::setMinimumLogLevel(LogLevel::debug);
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(false);
  }
  // Undoes the constructor's process-wide settings. A null network brings back the default one, so
  // the hub no longer holds this test's fake when the next test starts.
  ~ModelHubTest() override {
    ModelHub::setOfflineMode(false);
    ModelHub::setNetwork(nullptr);
    korvello::setMinimumLogLevel(previousLevel_);
    korvello::setStandardErrorLogging(true);
  }

  // Runs one attempt, without recovery, for the offline diarizer variant and waits for it. The
  // lambda may capture the parameters by reference because `blockingWait` does not return before
  // the coroutine has ended. Errors from the attempt reach the caller as exceptions.
  ModelHub::ModelMap attempt(std::vector<std::string> names, ProgressHandler progress = {}) {
    return blockingWait([&]() -> Task<ModelHub::ModelMap> {
      // Naming the task first ends the full expression that builds its arguments, so no argument
      // temporary has to live across the suspension in the await below.
      Task<ModelHub::ModelMap> loading =
          ModelHub::loadModelsAttempt(Repo::diarizer, names, directory_, korvello::MLComputeUnits::all,
                                      std::string("offline"), DownloadConfig::defaultConfig(), progress);
      co_return co_await std::move(loading);
    });
  }

  // The hub's messages at info and above, without the once-per-process host line.
  std::vector<std::pair<LogLevel, std::string>> hubLines() const {
    std::vector<std::pair<LogLevel, std::string>> out;
    for (const auto& line : log_.lines()) {
      if (line.category != "DownloadUtils" || line.level < LogLevel::info) continue;
      // This line appears in whichever test first triggers it, so counting it would make the
      // expected line numbers depend on test order.
      if (line.message.starts_with("Host environment: ")) continue;
      out.emplace_back(line.level, line.message);
    }
    return out;
  }

  // Declared first because `directory_` is computed from its path, and destroyed after the paths
  // and the network for the same reason of order.
  korvello::PrivateScratchDirectory scratch_;
  fs::path directory_;
  fs::path modelFolder_;
  std::shared_ptr<FakeModelHubNetwork> network_;
  korvello::testing::CapturingLogSink log_;
  LogLevel previousLevel_ = LogLevel::info;
};

// The plain good case: a complete folder is loaded offline, with each progress value, log line and
// model setting checked, and then one model is actually run.
TEST_F(ModelHubTest, OfflineAttemptLoadsTheDiarizerModelsWithProgressAndLogLines) {
  ModelHub::setOfflineMode(true);
  writeDiarizerCache(modelFolder_);
  ProgressLog progress;
  const auto models = attempt(kDiarizerModels, progress.handler());

  ASSERT_EQ(models.size(), 4u);
  for (const auto& name : kDiarizerModels) {
    ASSERT_TRUE(models.contains(name));
    EXPECT_EQ(models.at(name)->configuration().computeUnits, korvello::MLComputeUnits::all);
    EXPECT_TRUE(models.at(name)->configuration().allowLowPrecisionAccumulationOnGPU);
  }
  using Phase = DownloadPhase;
  // Loading fills the upper half of the bar: with four models, model i starts at 0.5 + 0.5 * i /
  // 4, so the second reports 0.625 and the fourth 0.875. The first entry says that nothing had to
  // be downloaded, and completion is a compiling step at 1.0 with an empty name.
  const std::vector<DownloadProgress> expected = {
      {0.5, Phase{Phase::Downloading{0, 0}}},
      {0.5, Phase{Phase::Compiling{"Segmentation.mlmodelc"}}},
      {0.625, Phase{Phase::Compiling{"FBank.mlmodelc"}}},
      {0.75, Phase{Phase::Compiling{"Embedding.mlmodelc"}}},
      {0.875, Phase{Phase::Compiling{"PldaRho.mlmodelc"}}},
      {1.0, Phase{Phase::Compiling{""}}},
  };
  EXPECT_EQ(progress.values, expected);

  const auto lines = hubLines();
  // One line for the folder found locally and one for each of the four compiled models.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::pair<LogLevel, std::string>{LogLevel::info, "Found speaker-diarization locally, no download needed"}));
  const std::string host = SystemInfo::summary();
  for (std::size_t i = 0; i < 4; ++i) {
    // The time varies from run to run, so only its form with two decimals is matched. The host
    // text is captured and compared as a plain string, which keeps characters special to a regular
    // expression from mattering.
    const std::regex pattern("Compiled model " + kDiarizerModels[i] + " in [0-9]+\\.[0-9]{2} ms :: (.*)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i + 1].second, match, pattern)) << lines[i + 1].second;
    EXPECT_EQ(match[1], host);
    EXPECT_EQ(lines[i + 1].first, LogLevel::info);
  }
  EXPECT_EQ(network_->downloadCount() + network_->listingCount(), 0);

  // The loaded model predicts from a zero-copy input.
  auto input = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::float32);
  // 0.75 is exact in binary floating point, so the identity network's output can be compared for
  // equality.
  input->setFloatValue(0, 0.75f);
  const ZeroCopyFeatureProvider provider({{"x", korvello::MLFeatureValue::multiArray(input)}});
  const auto output = blockingWait([&]() -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
    // Made before the await: the default options are a class temporary.
    Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting =
        compatPrediction(*models.at("FBank.mlmodelc"), provider);
    co_return co_await std::move(predicting);
  });
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->floatValue(0), 0.75f);
}

// With no models there is no step to carry the bar to its end, so the final report must come on
// its own. Two values leave room for one opening report and the completion.
TEST_F(ModelHubTest, EmptyModelListStillReportsCompletion) {
  ModelHub::setOfflineMode(true);
  writeDiarizerCache(modelFolder_);
  ProgressLog progress;
  EXPECT_TRUE(attempt({}, progress.handler()).empty());
  ASSERT_EQ(progress.values.size(), 2u);
  EXPECT_EQ(progress.values.back(), (DownloadProgress{1.0, DownloadPhase{DownloadPhase::Compiling{""}}}));
}

// Takes away two models and one plain file, and checks that the error, its message and the log
// line all name the three in sorted order. FBank is removed before Embedding, so the order of
// removal cannot explain the result.
TEST_F(ModelHubTest, MissingFilesOfflineAreModelMissingSorted) {
  ModelHub::setOfflineMode(true);
  writeDiarizerCache(modelFolder_);
  fs::remove_all(modelFolder_ / "FBank.mlmodelc");
  fs::remove_all(modelFolder_ / "Embedding.mlmodelc");
  fs::remove(modelFolder_ / "plda" / "plda.npz");
  const std::vector<std::string> missing = {"Embedding.mlmodelc", "FBank.mlmodelc", "plda/plda.npz"};
  // The log writes the list in brackets with quoted names, while the exception's message joins the
  // bare names with commas.
  const std::string literal = "[\"Embedding.mlmodelc\", \"FBank.mlmodelc\", \"plda/plda.npz\"]";

  try {
    // "plda/plda.npz" is not among the names passed here, so it can only be reported because the
    // attempt also checks the files the variant itself requires.
    attempt(kDiarizerModels);
    // FAIL records the failure and returns from the test body, so the handler below is skipped
    // when nothing was thrown.
    FAIL() << "loaded without its files";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.errorCase(), DownloadError::Case::modelMissing);
    EXPECT_EQ(e.repo(), "speaker-diarization");
    EXPECT_EQ(e.missing(), missing);
    EXPECT_STREQ(e.what(), "Sondrel offline mode: required models missing for speaker-diarization: "
                           "Embedding.mlmodelc, FBank.mlmodelc, plda/plda.npz");
  }
  EXPECT_EQ(hubLines().back(), (std::pair<LogLevel, std::string>{
                                   LogLevel::error, "Offline mode: required models missing at " +
                                                        modelFolder_.string() + ": " + literal}));

  // The full load with recovery names the loss the same way and then refuses to re-download.
  log_.clear();
  EXPECT_THROW(blockingWait([&]() -> Task<ModelHub::ModelMap> {
                 Task<ModelHub::ModelMap> loading =
                     ModelHub::loadModels(Repo::diarizer, kDiarizerModels, directory_, korvello::MLComputeUnits::all,
                                          std::string("offline"), DownloadConfig::defaultConfig(), {});
                 co_return co_await std::move(loading);
               }),
               DownloadError);
  const auto lines = hubLines();
  // The first line is the report of missing files, as above; the second is the recovery step
  // declining to download. A third would mean that something was tried after the refusal.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (std::pair<LogLevel, std::string>{
                          LogLevel::error,  // warnings reach core/log at its error level
                          "Offline mode: load failed and re-download blocked. Sondrel offline mode: required models "
                          "missing for speaker-diarization: Embedding.mlmodelc, FBank.mlmodelc, plda/plda.npz"}));
  EXPECT_EQ(network_->downloadCount() + network_->listingCount(), 0);
}

// The two checks differ on purpose: the one used for recovery searches a model folder in depth for
// ".partial" files, while the plain attempt asks only whether the required names exist.
TEST_F(ModelHubTest, DeepPartialFileIsIncompleteForRecoveryButPresentForTheAttempt) {
  ModelHub::setOfflineMode(true);
  writeDiarizerCache(modelFolder_);
  // Placed one level below the model folder, so a check of the folder's direct children alone
  // would not find it.
  testing::writeTestFile(modelFolder_ / "Embedding.mlmodelc" / "weights" / "weight.bin.partial", "half");
  const auto& required = ModelNames::OfflineDiarizer::requiredModels();
  EXPECT_EQ(ModelHub::missingOrIncompleteFiles(modelFolder_, required), std::vector<std::string>{"Embedding.mlmodelc"});
  EXPECT_TRUE(ModelHub::missingFiles(modelFolder_, required).empty());
  // A ".partial" beside a plain file is not looked at.
  testing::writeTestFile(modelFolder_ / "plda" / "plda.npz.partial", "x");
  EXPECT_EQ(ModelHub::missingOrIncompleteFiles(modelFolder_, required), std::vector<std::string>{"Embedding.mlmodelc"});

  // All other files are intact, so the attempt loads the four models in spite of the leftover.
  EXPECT_EQ(attempt(kDiarizerModels).size(), 4u);

  // Counts runs of the loader. It must stay at 0, because recovery checks the folder before it
  // calls the loader and offline it cannot fetch what is lacking.
  int loads = 0;
  try {
    blockingWait([&]() -> Task<int> {
      Task<int> loading = ModelHub::loadWithRecovery<int>(
          Repo::diarizer, directory_, required, std::string("offline"), DownloadConfig::defaultConfig(), {},
          [&]() -> Task<int> {
            ++loads;
            co_return 1;
          });
      co_return co_await std::move(loading);
    });
    FAIL() << "an incomplete model was loaded";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.missing(), std::vector<std::string>{"Embedding.mlmodelc"});
  }
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(hubLines().back().second, "Offline mode: required models missing or incomplete at " +
                                          modelFolder_.string() + ": [\"Embedding.mlmodelc\"]");
}

// Goes through the ways in which a path can fail to be a compiled model: neither marker nor
// network, a plain file in place of the folder, and nothing at all. Each gives its own errno
// value, path and message.
TEST_F(ModelHubTest, InvalidCompiledModels) {
  ModelHub::setOfflineMode(true);
  writeDiarizerCache(modelFolder_);
  // "model.onnx" alone makes a compiled model complete here; with neither
  // it nor the other platform's marker the model is refused.
  fs::remove(modelFolder_ / "Segmentation.mlmodelc" / "coremldata.bin");
  // Segmentation has lost its marker but still has "model.onnx", so it counts as complete, and the
  // attempt below complains of PldaRho instead.
  EXPECT_TRUE(ModelHub::missingOrIncompleteFiles(modelFolder_, {"Segmentation.mlmodelc"}).empty());
  fs::remove(modelFolder_ / "PldaRho.mlmodelc" / "coremldata.bin");
  fs::remove(modelFolder_ / "PldaRho.mlmodelc" / "model.onnx");
  EXPECT_EQ(ModelHub::missingOrIncompleteFiles(modelFolder_, {"PldaRho.mlmodelc"}),
            std::vector<std::string>{"PldaRho.mlmodelc"});
  try {
    // The PldaRho folder itself still exists, so the attempt gets past the check for missing names
    // and fails when the model is validated.
    attempt(kDiarizerModels);
    FAIL() << "a model without coremldata.bin was loaded";
  } catch (const HubFileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
    // The path names the absent marker inside the model, whereas the two cases below carry the
    // path of the model itself.
    EXPECT_TRUE(e.path().ends_with("PldaRho.mlmodelc/coremldata.bin")) << e.path();
    EXPECT_STREQ(e.what(), "Missing coremldata.bin in model: PldaRho.mlmodelc");
  }
  EXPECT_TRUE(log_.contains("Missing coremldata.bin in PldaRho.mlmodelc", LogLevel::error));

  // The folder has to go first, since a file cannot be written under a name that a directory
  // holds.
  fs::remove_all(modelFolder_ / "FBank.mlmodelc");
  testing::writeTestFile(modelFolder_ / "FBank.mlmodelc", "not a folder");
  struct Case {
    std::string name;
    int errnoValue;
    std::string description;
  };
  const Case cases[] = {
      {"FBank.mlmodelc", ENOTDIR, "Model path is not a directory: FBank.mlmodelc"},
      {"Absent.mlmodelc", ENOENT, "Model file not found: Absent.mlmodelc"},
  };
  for (const auto& c : cases) {
    try {
      ModelHub::validateCompiledModel(modelFolder_ / c.name, c.name);
      FAIL() << c.name;
    } catch (const HubFileError& e) {
      EXPECT_EQ(e.errnoValue(), c.errnoValue);
      // The expected side is a std::string, so this compares the text and not two pointers.
      EXPECT_EQ(e.what(), c.description);
      EXPECT_EQ(e.path(), (modelFolder_ / c.name).string());
    }
  }
}

// What a scripted first and second load throw.
enum class Failure { none, other, cancellation, nestedCancellation, http503, http404 };

// Builds a fresh exception for each scripted failure, or null for `none`. Callers either rethrow
// it or hand it to the classifiers, so it must keep its dynamic type and its nested causes.
std::exception_ptr failureOf(Failure failure) {
  switch (failure) {
    case Failure::none: return nullptr;
    case Failure::other: return std::make_exception_ptr(std::runtime_error("model rejected"));
    case Failure::cancellation: return std::make_exception_ptr(korvello::CancellationError());
    // Makes a chain of three: "load failed" holds "fetch failed", which holds the cancelled
    // transfer. The cancellation can be found only by following the nested causes through two
    // levels.
    case Failure::nestedCancellation:
      try {
        try {
          throw HubTransportError(HubTransportError::Code::cancelled, "cancelled");
        } catch (...) {
          // std::throw_with_nested stores the exception being handled at that moment, so it has to
          // be called inside the handler of the inner one.
          std::throw_with_nested(std::runtime_error("fetch failed"));
        }
      } catch (...) {
        try {
          std::throw_with_nested(std::runtime_error("load failed"));
        } catch (...) {
          // The returned pointer shares ownership of the outermost exception and through it keeps
          // the inner ones alive after the handlers end.
          return std::current_exception();
        }
      }
    case Failure::http503:
      // The status sits in the cause, as the code of an error in the "HTTP" domain, while the
      // outer error names only the file. This is the shape that the transient check has to read.
      return std::make_exception_ptr(
          DownloadError::downloadFailed("a.bin", std::make_exception_ptr(korvello::Error("HTTP", 503, "HTTP 503"))));
    case Failure::http404:
      return std::make_exception_ptr(
          DownloadError::downloadFailed("a.bin", std::make_exception_ptr(korvello::Error("HTTP", 404, "HTTP 404"))));
  }
  return nullptr;
}

// Each row scripts what the first and second load throw and states what recovery may do about it.
// Offline mode, cancellation and transient errors end after one load with the cache kept; any
// other failure deletes the cache, downloads once and loads once more. Only a second failure that
// is not a cancellation leads to the size diagnosis.
TEST_F(ModelHubTest, RecoveryTable) {
  struct Case {
    const char* name;
    // Inputs of the row: the mode and the two scripted outcomes. Where only one load is expected,
    // `second` is not used.
    bool offline;
    Failure first;
    Failure second;
    // Expected results: the number of loader runs, whether the folder was deleted, the downloads
    // made, whether the size diagnosis ran, and whether a value came back.
    int loads;
    bool cacheDeleted;
    int downloads;
    bool diagnosis;
    bool succeeds;
    std::string firstLine;  // the line that follows the first failure
  };
  const Case cases[] = {
      {"offline keeps the cache", true, Failure::other, Failure::none, 1, false, 0, false, false,
       "Offline mode: load failed and re-download blocked. model rejected"},
      {"cancellation keeps the cache", false, Failure::cancellation, Failure::none, 1, false, 0, false, false,
       "Load cancelled; preserving model cache. The operation was cancelled."},
      {"nested cancellation keeps the cache", false, Failure::nestedCancellation, Failure::none, 1, false, 0, false,
       false, "Load cancelled; preserving model cache. load failed"},
      {"HTTP 503 is transient", false, Failure::http503, Failure::none, 1, false, 0, false, false,
       "Load failed with transient network error; preserving model cache for resume. Failed to download a.bin: "
       "HTTP 503"},
      {"HTTP 404 gets one clean pass", false, Failure::http404, Failure::none, 2, true, 1, false, true,
       "First load failed: Failed to download a.bin: HTTP 404"},
      {"other twice ends in the diagnosis", false, Failure::other, Failure::other, 2, true, 1, true, false,
       "First load failed: model rejected"},
      {"a cancelled second pass skips the diagnosis", false, Failure::other, Failure::cancellation, 2, true, 1, false,
       false, "First load failed: model rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have deleted or refilled the folder, so each row starts from a newly
    // written one.
    fs::remove_all(directory_);
    writeDiarizerCache(modelFolder_);
    // A new fake for each row starts its counts at zero and has no files to list, which is why the
    // diagnosis below speaks of 0 files.
    auto network = std::make_shared<FakeModelHubNetwork>();
    // Refills the folder that recovery has just deleted, as a download would. It does not write
    // the marker, so the marker stays gone.
    network->onDownload = [this](const FakeModelHubNetwork::DownloadCall&) { writeDiarizerCache(modelFolder_); };
    ModelHub::setNetwork(network);
    ModelHub::setOfflineMode(c.offline);
    log_.clear();
    // A marker that survives unless the cache is deleted.
    testing::writeTestFile(modelFolder_ / "marker", "kept");

    int loads = 0;
    std::exception_ptr thrown;
    try {
      const int value = blockingWait([&]() -> Task<int> {
        Task<int> loading = ModelHub::loadWithRecovery<int>(
            Repo::diarizer, directory_, ModelNames::OfflineDiarizer::requiredModels(), std::string("offline"),
            DownloadConfig::defaultConfig(), {}, [&]() -> Task<int> {
              // `loads` is raised only after this choice, so the first run takes `first` and any
              // later one takes `second`.
              const Failure failure = loads == 0 ? c.first : c.second;
              ++loads;
              if (failure != Failure::none) std::rethrow_exception(failureOf(failure));
              co_return 42;
            });
        co_return co_await std::move(loading);
      });
      EXPECT_EQ(value, 42);
    } catch (...) {
      thrown = std::current_exception();
    }
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(thrown == nullptr, c.succeeds);
    // After a single load the error handed on must still be recognisable: a cancellation, nested
    // or not, comes out as a cancellation, and the other failures do not turn into one.
    if (thrown && c.loads == 1) {
      EXPECT_EQ(ModelHub::isCancellationError(thrown), ModelHub::isCancellationError(failureOf(c.first)));
    }
    EXPECT_EQ(!fs::exists(modelFolder_ / "marker"), c.cacheDeleted);
    EXPECT_EQ(network->downloadCount(), c.downloads);
    // The hub lists the repository only for the size diagnosis, so one listing shows that it ran
    // and none that it was skipped.
    EXPECT_EQ(network->listingCount(), c.diagnosis ? 1 : 0);
    if (c.offline) {
      EXPECT_EQ(network->downloadCount() + network->listingCount(), 0);
    }

    const auto lines = hubLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "Found speaker-diarization locally, no download needed");
    EXPECT_EQ(lines[1].second, c.firstLine);
    if (c.cacheDeleted) {
      // Deleting the cache adds three lines after the failure: the announcement, the deletion, and
      // the renewed check that finds the folder without its models and leads to the download.
      ASSERT_GE(lines.size(), 5u);
      EXPECT_EQ(lines[2], (std::pair<LogLevel, std::string>{LogLevel::info, "Deleting cache and re-downloading\u2026"}));
      EXPECT_EQ(lines[3].second, "Successfully deleted corrupted cache at " + modelFolder_.string());
      EXPECT_TRUE(lines[4].second.starts_with("Models missing or incomplete in cache at " + modelFolder_.string()));
    }
    if (c.diagnosis) {
      EXPECT_EQ(lines.back(), (std::pair<LogLevel, std::string>{
                                  LogLevel::error,
                                  "Load still failing but all 0 required speaker-diarization files match their "
                                  "published ModelHub sizes \u2014 the download is intact and re-downloading cannot "
                                  "fix this. The model likely cannot run on this hardware/OS; try a different "
                                  "precision or variant."}));
    }
  }
}

// Runs the real model loader through recovery. The bad network file leaves the folder complete by
// name, so the damage shows only on loading, which then brings one deletion, one download and a
// second load that succeeds.
TEST_F(ModelHubTest, LoadModelsRecoversFromACorruptModelOnline) {
  writeDiarizerCache(modelFolder_);
  testing::writeTestFile(modelFolder_ / "Embedding.mlmodelc" / "model.onnx", "garbage");
  network_->onDownload = [this](const FakeModelHubNetwork::DownloadCall& call) {
    EXPECT_EQ(call.repo, Repo::diarizer);
    EXPECT_EQ(call.directory, directory_);
    EXPECT_EQ(call.variant, "offline");
    // The two models beyond the published set travel as additional names.
    EXPECT_EQ(call.additionalModelNames, (std::set<std::string>{"FBank.mlmodelc", "PldaRho.mlmodelc"}));
    // Writes good models again, including the one spoiled above, so that the second load can
    // succeed.
    writeDiarizerCache(modelFolder_);
  };
  const auto models = blockingWait([&]() -> Task<ModelHub::ModelMap> {
    Task<ModelHub::ModelMap> loading =
        ModelHub::loadModels(Repo::diarizer, kDiarizerModels, directory_, korvello::MLComputeUnits::cpuOnly,
                             std::string("offline"), DownloadConfig::defaultConfig(), {});
    co_return co_await std::move(loading);
  });
  EXPECT_EQ(models.size(), 4u);
  EXPECT_EQ(network_->downloadCount(), 1);
  EXPECT_EQ(network_->listingCount(), 0);
  EXPECT_TRUE(log_.contains("First load failed: ", LogLevel::error));
  // The second attempt logs this when it finds the deleted folder, before it asks the network for
  // the files.
  EXPECT_TRUE(log_.contains("Models not found in cache at " + modelFolder_.string(), LogLevel::info));
}

// Uses the hub's own network in place of the fake. Both operations must be refused while offline,
// and the error must name the operation with its target.
TEST_F(ModelHubTest, DefaultNetworkRefusesOfflineNamingTheOperation) {
  // The fixture installed a fake, and a null network makes the hub go back to its default.
  ModelHub::setNetwork(nullptr);
  ModelHub::setOfflineMode(true);
  fs::create_directories(directory_);
  try {
    blockingWait([&]() -> Task<void> {
      Task<void> downloading = ModelHub::network()->download(Repo::diarizer, directory_, "offline", {},
                                                             DownloadConfig::defaultConfig(), {});
      co_await std::move(downloading);
    });
    FAIL() << "downloaded through the default network while offline";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.errorCase(), DownloadError::Case::networkDisabled);
    EXPECT_STREQ(e.what(), "Sondrel offline mode: download(speaker-diarization) blocked");
  }
  try {
    blockingWait([&]() -> Task<std::vector<RemoteFile>> {
      Task<std::vector<RemoteFile>> listing = ModelHub::network()->listFiles(
          "Quenmoor/ls-eend-coreml", "optimized/ami", [](std::string_view, bool) { return true; });
      co_return co_await std::move(listing);
    });
    FAIL() << "listed through the default network while offline";
  } catch (const DownloadError& e) {
    // The operation is built from the repository id and the sub-path, with "main" as the revision.
    EXPECT_EQ(e.operation(), "listTree(/api/models/Quenmoor/ls-eend-coreml/tree/main/optimized/ami)");
  }
  ModelHub::setOfflineMode(false);
}

// Compares local files with published sizes. Of the five listed files two are reported:
// "weights.bin" with 10 of 25 bytes, and "model.onnx", which is absent and counts as 0 of 7.
// "coremldata.bin" matches, an unknown size of -1 cannot be compared, and the 200ms file is not
// under a required model.
TEST_F(ModelHubTest, SizeDiagnosis) {
  // LS-EEND has a sub-path: patterns and listed paths carry it, local paths do not.
  const fs::path folder = directory_ / "ls-eend" / "ami";
  testing::writeTestFile(folder / "100ms/ls_eend_ami_100ms.mlmodelc/weights.bin", std::string(10, 'x'));
  testing::writeTestFile(folder / "100ms/ls_eend_ami_100ms.mlmodelc/coremldata.bin", std::string(4, 'x'));
  network_->listedFiles = {
      {"optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/weights.bin", 25},
      {"optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/coremldata.bin", 4},
      {"optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/model.onnx", 7},
      {"optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/unknown.bin", -1},
      {"optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc/weights.bin", 5},
  };
  const std::set<std::string> required = {"100ms/ls_eend_ami_100ms.mlmodelc"};
  auto diagnose = [&] {
    blockingWait([&]() -> Task<void> {
      Task<void> diagnosis = ModelHub::logCacheSizeDiagnosis(Repo::lseendAmi, directory_, required);
      co_await std::move(diagnosis);
    });
  };
  diagnose();
  // The listing starts at the repository's sub-path and not at its root.
  EXPECT_EQ(network_->listingCalls(),
            (std::vector<std::pair<std::string, std::string>>{{"Quenmoor/ls-eend-coreml", "optimized/ami"}}));
  // "model.onnx" comes first although it is listed after "weights.bin", so the report is sorted by
  // path. Paths appear without the "optimized/ami" prefix, as they are found on disk.
  EXPECT_EQ(hubLines().back(),
            (std::pair<LogLevel, std::string>{
                LogLevel::error,
                "Load still failing and 2 ls-eend/ami file(s) are smaller than their published ModelHub size \u2014 "
                "the cache is truncated; clear it (ModelHub.clearCache) and re-download: "
                "100ms/ls_eend_ami_100ms.mlmodelc/model.onnx (0/7 bytes), "
                "100ms/ls_eend_ami_100ms.mlmodelc/weights.bin (10/25 bytes)"}));

  // A failed listing is logged and must not escape, because the diagnosis only adds detail to a
  // load error that already exists.
  network_->listingError = std::make_exception_ptr(std::runtime_error("host unreachable"));
  diagnose();
  EXPECT_EQ(hubLines().back(), (std::pair<LogLevel, std::string>{
                                   LogLevel::error,
                                   "Load-failure size diagnosis unavailable: host unreachable"}));

  ModelHub::setOfflineMode(true);
  log_.clear();
  diagnose();
  EXPECT_TRUE(hubLines().empty());
  // The two calls made online, the failed one included. The offline call returned without a
  // listing and without a log line.
  EXPECT_EQ(network_->listingCount(), 2);
}

// Matching goes by whole path components. A directory also matches when it lies on the way to a
// required path, since a listing that skipped it would never reach the files below.
TEST(ModelHubPaths, RequiredPathMatching) {
  const std::vector<std::string> patterns = {"sub/A.mlmodelc", "sub/vocab.json"};
  struct Case {
    const char* path;
    bool isDirectory;
    bool matches;
  };
  // "sub" matches as a directory but not as a file. "su" and "sub/A.mlmodelcX" share leading
  // characters with a pattern but not whole components, and a pattern found deeper in a path, as
  // in "other/sub/A.mlmodelc", does not count.
  const Case cases[] = {
      {"sub/A.mlmodelc", true, true},          {"sub/A.mlmodelc/weights.bin", false, true},
      {"sub/vocab.json", false, true},         {"sub", true, true},
      {"sub", false, false},                   {"su", true, false},
      {"sub/A.mlmodelcX", false, false},       {"sub/B.mlmodelc/weights.bin", false, false},
      {"sub/vocab.json.partial", false, false}, {"other/sub/A.mlmodelc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelHub::matchesRequiredPath(c.path, c.isDirectory, patterns), c.matches) << c.path;
  }
}

// Pins down both classifiers, on which recovery decides whether to keep the cache. No row is both
// transient and a cancellation.
TEST(ModelHubErrors, TransientAndCancellationClassification) {
  using Code = HubTransportError::Code;
  auto transport = [](Code code) { return std::make_exception_ptr(HubTransportError(code, "transport")); };
  // Wraps a status the way a failed download does, with the code in the cause's "HTTP" domain.
  auto http = [](int status) {
    return std::make_exception_ptr(
        DownloadError::downloadFailed("f", std::make_exception_ptr(korvello::Error("HTTP", status, "HTTP"))));
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool transient;
    bool cancellation;
  };
  // The HTTP rows mark the edges: 500 and 599 are transient, 404 and 600 are not, and 503 counts
  // only in the "HTTP" domain. The last rows cover a thrown int and a null pointer, which must
  // give false in both checks.
  const Case cases[] = {
      {"timed out", transport(Code::timedOut), true, false},
      {"cannot connect", transport(Code::cannotConnectToHost), true, false},
      {"cannot find host", transport(Code::cannotFindHost), true, false},
      {"connection lost", transport(Code::networkConnectionLost), true, false},
      {"offline", transport(Code::notConnectedToInternet), true, false},
      {"dns", transport(Code::dnsLookupFailed), true, false},
      {"tls", transport(Code::secureConnectionFailed), true, false},
      {"unavailable", transport(Code::resourceUnavailable), true, false},
      {"bad response", transport(Code::badServerResponse), false, false},
      {"transfer cancelled", transport(Code::cancelled), false, true},
      {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true, false},
      {"stalled", std::make_exception_ptr(DownloadError::stalled("p", 120)), true, false},
      {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("p", "empty file")), true, false},
      {"HTTP 503", http(503), true, false},
      {"HTTP 500", http(500), true, false},
      {"HTTP 599", http(599), true, false},
      {"HTTP 404", http(404), false, false},
      {"HTTP 600", http(600), false, false},
      {"other domain 503",
       std::make_exception_ptr(
           DownloadError::downloadFailed("f", std::make_exception_ptr(korvello::Error("Other", 503, "x")))),
       false, false},
      {"model not found", std::make_exception_ptr(DownloadError::modelNotFound("p")), false, false},
      {"network disabled", std::make_exception_ptr(DownloadError::networkDisabled("op")), false, false},
      {"model missing", std::make_exception_ptr(DownloadError::modelMissing("r", {})), false, false},
      {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false, false},
      {"task cancelled", std::make_exception_ptr(korvello::CancellationError()), false, true},
      {"file operation cancelled", std::make_exception_ptr(HubFileError(ECANCELED, "/p", "cancelled")), false, true},
      {"file missing", std::make_exception_ptr(HubFileError(ENOENT, "/p", "missing")), false, false},
      {"nested cancellation", failureOf(Failure::nestedCancellation), false, true},
      {"plain", std::make_exception_ptr(std::runtime_error("x")), false, false},
      {"not an exception", std::make_exception_ptr(42), false, false},
      {"nothing", nullptr, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelHub::isTransientNetworkError(c.error), c.transient) << c.name;
    EXPECT_EQ(ModelHub::isCancellationError(c.error), c.cancellation) << c.name;
  }
  // A transient error wrapped in another is not looked into.
  std::exception_ptr wrapped;
  // Unlike a cancellation, which is found through nested causes, a timeout hidden inside another
  // error does not make the whole transient.
  try {
    try {
      throw HubTransportError(Code::timedOut, "t");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("wrapper"));
    }
  } catch (...) {
    wrapped = std::current_exception();
  }
  EXPECT_FALSE(ModelHub::isTransientNetworkError(wrapped));
}

// Removing what is not there is silent at every level, and clearing one repository leaves its
// neighbours in the same directory alone.
TEST_F(ModelHubTest, DeletingAndClearingCaches) {
  ModelHub::deleteCorruptedCache(directory_ / "absent");
  EXPECT_TRUE(hubLines().empty());

  writeDiarizerCache(modelFolder_);
  testing::writeTestFile(directory_ / "ls-eend" / "ami" / "x", "1");
  ModelHub::clearCache(Repo::lseendAmi, directory_);
  EXPECT_FALSE(fs::exists(directory_ / "ls-eend" / "ami"));
  EXPECT_TRUE(fs::exists(modelFolder_));
  ModelHub::clearCache(Repo::lseendAmi, directory_);  // absent: ignored
  EXPECT_TRUE(hubLines().empty());

  // The second folder does not exist and must neither stop the call nor add a line: the log holds
  // the one closing message.
  ModelHub::clearAllCaches({directory_, fs::path(scratch_.path()) / "absent-cache"});
  EXPECT_FALSE(fs::exists(directory_));
  EXPECT_EQ(hubLines(), (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::info, "All model caches cleared"}}));
}

}  // namespace
}  // namespace sondrel
