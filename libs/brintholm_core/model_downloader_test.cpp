/*
 * Runs the downloader against a fake hub and a scratch directory, so downloads, cached copies and
 * refusals can be checked without a real server. The fixture sets up the repository, collects log
 * lines and wraps the coroutines in blocking calls. Tests then tell the sources apart by three
 * signs: the states reported, the lines logged and the number of requests the hub received. Steps
 * within a test build on each other, as a download made early serves as the local copy later.
 */
#include "libs/brintholm_core/model_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using testing::FakeHub;

// Forty characters, the length of a SHA-1 commit id in hexadecimal.
const std::string kModelCommit(40, 'e');

TEST(ModelInfoTest, NamesPatternsAndFolders) {
  ModelInfo full{"3.1", "v1", "seg", korvello::MLComputeUnits::cpuOnly};
  // 9 lies outside the values 0 to 3 that debugDescription names, so it has to print as unknown.
  ModelInfo bare{std::nullopt, std::nullopt, "seg", static_cast<korvello::MLComputeUnits>(9)};
  ModelInfo variantOnly{std::nullopt, "v1", "seg", korvello::MLComputeUnits::all};
  EXPECT_EQ(full.downloadPattern(), "seg/3.1/v1/*");
  EXPECT_EQ(bare.downloadPattern(), "seg/*/*/*");
  EXPECT_EQ(variantOnly.downloadPattern(), "seg/*/v1/*");
  EXPECT_EQ(full.modelURL("/b"), "/b/seg/3.1/v1");
  EXPECT_EQ(bare.modelURL("/b"), "/b/seg");
  EXPECT_EQ(variantOnly.modelURL("/b"), "/b/seg/v1");
  EXPECT_EQ(variantOnly.description(), "seg/v1");
  EXPECT_EQ(full.debugDescription(), "ModelInfo(name: seg, version: 3.1, variant: v1, computeUnit: cpuOnly)");
  EXPECT_EQ(bare.debugDescription(), "ModelInfo(name: seg, version: nil, variant: nil, computeUnit: unknown)");
  EXPECT_EQ(full.findBaseFolder("/base/seg/3.1"), "/base");
  // The root is a single component, which ends the walk at once. "/base/other" below gets there
  // after two steps up.
  EXPECT_EQ(full.findBaseFolder("/"), std::nullopt);
  EXPECT_EQ(full.findBaseFolder("/base/other"), std::nullopt);
}

// The certificate file and the logging hooks are process-wide, so the constructor sets them and
// the destructor puts them back for the next test. Member order matters too: hub_ is built from
// scratch_.path(), so scratch_ must be declared before it.
class ModelDownloaderTest : public ::testing::Test {
protected:
  ModelDownloaderTest() : scratch_(korvello::PrivateScratchDirectory::create("model-downloader-test")), hub_(scratch_.path()) {
    HubSettings::setCertificateAuthorityFile(hub_.certificatePath());
    // Two models and a file at the root, so that a download limited to one pattern can be told
    // from one that takes everything.
    hub_.setRepository("o/m", "main", kModelCommit,
                       {{.path = "seg/3.1/v1/seg.mlmodelc/model.onnx", .content = "onnx", .etag = "s1"},
                        {.path = "emb/1/x/emb.mlmodelc/model.onnx", .content = "emb", .etag = "e1"},
                        {.path = "config.json", .content = "{}", .etag = "c1"}});
    // Most of the lines the tests look for are logged at debug level.
    Logging::updateLogLevel(Logging::LogLevel::debug);
    Logging::updateCallback([this](const std::string& line) {
      // Lines can arrive from a thread other than the test's own, so log_ is guarded here and in
      // logged().
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
  }
  ~ModelDownloaderTest() override {
    // The callback holds this, so it must be gone before log_ and mutex_ are destroyed.
    Logging::updateCallback(nullptr);
    Logging::updateLogLevel(Logging::LogLevel::none);
    HubSettings::setCertificateAuthorityFile(std::nullopt);
  }

  // The base is set in the configuration and the resolve helpers pass none, so they also exercise
  // the fallback in baseFolder.
  ModelDownloader downloader() const {
    return ModelDownloader(
        ModelDownloadConfig{scratch_.path() + "/base", "o/m", std::string(), std::nullopt, false, hub_.endpoint(), "main"});
  }

  struct Resolved {
    std::string url;
    std::string error;
    std::vector<ModelState> states;
  };
  // Turns an exception into text, so a test can check the error together with the states reported
  // before it. The lambda captures locals by reference, which holds because the wait ends before
  // this function returns.
  Resolved resolve(const ModelInfo& info, std::optional<std::string> modelFolder, bool download) {
    Resolved resolved;
    ModelDownloader made = downloader();
    try {
      resolved.url = korvello::testing::blockingWait([&]() -> Task<std::string> {
        Task<std::string> resolving = made.resolveModel(info.name, info, modelFolder, std::nullopt, download,
                                                        [&](ModelState state) { resolved.states.push_back(state); });
        std::string url = co_await std::move(resolving);
        co_return url;
      });
    } catch (const std::exception& error) {
      resolved.error = error.what();
    }
    return resolved;
  }
  // Unlike resolve(), this lets exceptions through, so callers can test their type.
  std::string resolveRepo(std::vector<std::string> patterns, bool download) {
    ModelDownloader made = downloader();
    return korvello::testing::blockingWait([&]() -> Task<std::string> {
      Task<std::string> resolving = made.resolveRepo(patterns, std::nullopt, download, nullptr);
      std::string folder = co_await std::move(resolving);
      co_return folder;
    });
  }
  bool logged(std::string_view fragment) {
    std::lock_guard lock(mutex_);
    for (const std::string& line : log_) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  korvello::testing::FakeNetworkPath path_{true};
  korvello::PrivateScratchDirectory scratch_;
  FakeHub hub_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  const ModelInfo seg_{"3.1", "v1", "seg", korvello::MLComputeUnits::all};
};

TEST_F(ModelDownloaderTest, ResolveModelPrefersTheFolderThenTheLocalCopyThenTheHub) {
  const std::string repo = scratch_.path() + "/base/models/o/m";
  // Nothing is on disk yet and downloads are off, so the refusal comes before any state is
  // reported.
  Resolved none = resolve(seg_, std::nullopt, false);
  EXPECT_EQ(none.error, "No model found for seg (download disabled)");
  EXPECT_TRUE(none.states.empty());

  Resolved downloaded = resolve(seg_, std::nullopt, true);
  EXPECT_EQ(downloaded.url, repo + "/seg/3.1/v1/seg.mlmodelc");
  EXPECT_EQ(downloaded.states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
  EXPECT_TRUE(logged("[ModelDownloader] Downloaded seg"));
  EXPECT_TRUE(fs::exists(repo + "/seg/3.1/v1/seg.mlmodelc/model.onnx"));
  EXPECT_FALSE(fs::exists(repo + "/emb")) << "only the model's pattern";

  // Offline, with the files present: accepted from the records, nothing sent.
  path_.set(false);
  // The count is taken before the cached lookup and compared after it, which shows that validating
  // sent nothing.
  std::size_t requests = hub_.requests().size();
  Resolved cached = resolve(seg_, std::nullopt, false);
  EXPECT_EQ(cached.url, downloaded.url);
  EXPECT_EQ(cached.states, (std::vector<ModelState>{ModelState::downloaded}));
  EXPECT_TRUE(logged("[ModelDownloader] Found existing seg in cache"));
  EXPECT_EQ(hub_.requests().size(), requests);

  // The repository folder works as a model folder because modelURL appends seg/3.1/v1 to it. This
  // branch reports no state.
  Resolved fromFolder = resolve(seg_, repo, false);
  EXPECT_EQ(fromFolder.url, downloaded.url);
  EXPECT_TRUE(fromFolder.states.empty());
  EXPECT_TRUE(logged("[ModelDownloader] Found seg in model folder"));
  path_.set(true);

  // The message lacks "(download disabled)", so it comes from the last check in resolveModel: the
  // snapshot matched nothing and no model was found afterwards.
  ModelInfo missing{"9", std::nullopt, "absent", korvello::MLComputeUnits::all};
  EXPECT_EQ(resolve(missing, std::nullopt, true).error, "No model found for absent");
}

TEST_F(ModelDownloaderTest, ResolveRepoValidatesTheLocalCopyBeforeDownloading) {
  // The literal parts are seg/3.1 and emb/1; both folders must hold something before the local
  // copy is even validated.
  const std::vector<std::string> patterns{"seg/3.1/*", "emb/1/*"};
  EXPECT_THROW(resolveRepo(patterns, false), ModelDownloaderError);
  std::string folder = resolveRepo(patterns, true);
  EXPECT_TRUE(logged("[ModelDownloader] Downloading 2 model(s) from o/m..."));
  EXPECT_TRUE(logged("[ModelDownloader] Download complete: " + folder));
  std::size_t requests = hub_.requests().size();

  EXPECT_EQ(resolveRepo(patterns, false), folder);
  EXPECT_TRUE(logged("[ModelDownloader] Found valid local cache at " + folder));
  EXPECT_EQ(hub_.requests().size(), requests);

  // Only the record goes; the model file stays. hasLocalFiles still finds emb/1 filled, so the
  // refusal has to come from the offline validation.
  fs::remove(folder + "/.cache/modelhub/download/emb/1/x/emb.mlmodelc/model.onnx.metadata");
  try {
    resolveRepo(patterns, false);
    ADD_FAILURE();
  } catch (const ModelDownloaderError& error) {
    EXPECT_EQ(error.errorDescription(),
              "No valid local models found for repo 'o/m' and download is disabled.");
  }
  EXPECT_TRUE(logged("[ModelDownloader] Local cache for 'o/m' didn't validate "
                     "(Offline mode error: Metadata not available for model.onnx); re-resolving."));
  EXPECT_EQ(resolveRepo(patterns, true), folder);
  // A higher count shows the hub was asked again, although the folder returned is the same.
  EXPECT_GT(hub_.requests().size(), requests);
}

TEST_F(ModelDownloaderTest, AnOfflineDownloadOfNothingListedFails) {
  ModelDownloader made = downloader();
  ModelInfo absent{std::nullopt, std::nullopt, "absent", korvello::MLComputeUnits::all};
  try {
    korvello::testing::blockingWait([&]() -> Task<std::string> {
      // Passing true makes downloadModel list the files first. Nothing matches "absent", so its
      // own error is raised before any snapshot starts.
      Task<std::string> downloading = made.downloadModel(absent, std::nullopt, true);
      std::string folder = co_await std::move(downloading);
      co_return folder;
    });
    ADD_FAILURE();
  } catch (const ModelDownloaderError& error) {
    EXPECT_EQ(error.errorDescription(), "No models found matching \"absent/*/*/*\" in o/m");
  }
  EXPECT_TRUE(logged("[ModelDownloader] Searching for models matching \"absent/*/*/*\" in o/m"));
}

}  // namespace
}  // namespace brintholm
