// Finding, fetching and loading the NeuTTS files against the fake hub: the
// complete cache online and offline, a missing speaker file after the
// repository download, its failures, an unfinished model folder, a broken
// tokenizer and the compute units each model is loaded with.
#include "libs/sondrel/tts/neutts/neutts_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNeuTtsRepo = "Quenmoor/neutts-2e-coreml";

// Gives each test its own full copy of the model files, which it may delete or damage freely, and
// a fake hub that serves files only after serve() is called.
class NeuTtsModelsTest : public ::testing::Test {
protected:
  NeuTtsModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-neutts-models")), hub_(scratch_.path()),
        environment_(hub_) {
    // The target exists before the copy, so the contents of the source folder land directly in it
    // and not one level deeper.
    fs::create_directories(folder());
    fs::copy(fs::path(KORVELLO_NEUTTS_MODELS) / "neutts-2e", folder(), fs::copy_options::recursive);
  }
  // Offline mode is static state of ModelHub and outlives the fixture; left on, it would make
  // later tests refuse their downloads.
  ~NeuTtsModelsTest() override { ModelHub::setOfflineMode(false); }

  fs::path base() const { return fs::path(scratch_.path()) / "models"; }
  fs::path folder() const { return base() / "neutts-2e"; }

  // The repository as published: the model folders and "tokenizer.json"
  // listed; the speaker files answer at their addresses but are not listed.
  void serve() {
    // Listing entries grouped by parent directory: "tokenizer.json" goes under the key "", a
    // model's "model.onnx" under that model's folder. The folder is read as it stands now, so
    // tests call serve() before they remove or damage anything.
    std::map<std::string, korvello::Json> trees;
    for (const auto& entry : fs::recursive_directory_iterator(folder())) {
      const std::string path = fs::relative(entry.path(), folder()).string();
      const std::string parent = fs::path(path).parent_path().string();
      const bool sample = path.starts_with("samples");
      if (entry.is_directory()) {
        if (!sample) trees[parent].push_back({{"type", "directory"}, {"path", path}});
        continue;
      }
      const std::string content = korvello::readFileContents(entry.path().string());
      // Samples are served like the other files; only their listing entries are left out.
      hub_.addFile(kNeuTtsRepo, path, korvello::testing::ServedFile{.content = content, .etag = "\"n\""});
      if (!sample) trees[parent].push_back({{"type", "file"}, {"path", path}, {"size", content.size()}});
    }
    for (const auto& [tree, items] : trees) hub_.setTree(kNeuTtsRepo, tree, {items.dump()});
  }
  NeuTtsModels load() {
    // The progress handler only counts its calls, which lets tests tell a load that transferred
    // files from one that did not.
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<NeuTtsModels> {
          korvello::Task<NeuTtsModels> loading =
              NeuTtsModels::load(base(), [this](const DownloadProgress&) { ++progressCalls_; });
          co_return co_await std::move(loading);
        },
        std::chrono::minutes(1));
  }
  std::string loadFailure() {
    try {
      load();
    } catch (const std::exception& error) {
      return error.what();
    }
    // A load that unexpectedly succeeds shows up as a plain text mismatch in the caller's
    // comparison.
    return "loaded";
  }
  // Paths fetched from the repository, in order.
  std::vector<std::string> fetched() const {
    std::vector<std::string> paths;
    // A request for this prefix followed by "samples/paul.json" is reported as
    // "samples/paul.json"; requests for other paths are dropped.
    const std::string prefix = std::string("/") + kNeuTtsRepo + "/resolve/main/";
    for (const auto& request : hub_.requests()) {
      if (request.path.starts_with(prefix)) paths.push_back(request.path.substr(prefix.size()));
    }
    return paths;
  }

  // The order of these members matters: hub_ is built from the path of scratch_, environment_ from
  // hub_, and destruction runs the other way round.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  int progressCalls_ = 0;
};

// Both passes use the same untouched folder. No connection while online shows that completeness is
// judged from disk alone.
TEST_F(NeuTtsModelsTest, ACompleteCacheLoadsWithoutTheNetworkOnlineOrOffline) {
  for (const bool offline : {false, true}) {
    ModelHub::setOfflineMode(offline);
    testing::LogCapture log;
    const NeuTtsModels models = load();
    EXPECT_EQ(hub_.connectionCount(), 0);
    EXPECT_EQ(progressCalls_, 0);
    // Comparing the whole list also rules out the download message.
    EXPECT_EQ(log.lines("NeuTtsModels"),
              (std::vector<std::string>{"INFO NeuTTS-2E assets found in cache at " + folder().string()}));
    EXPECT_EQ(models.repoDir, folder());
    EXPECT_EQ(models.prefill->configuration().computeUnits, korvello::MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, korvello::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
    // Reading the state descriptions and a token id shows that the decode model and the tokenizer
    // were loaded, not merely found.
    EXPECT_EQ(models.decode->modelDescription().stateDescriptionsByName.size(), 56u);
    EXPECT_EQ(models.tokenizer->tokenId("<|speech_0|>"), 1024);
  }
}

// One absent sample makes the cache incomplete, so the load goes through the repository download
// first and then fetches that sample.
TEST_F(NeuTtsModelsTest, AMissingSpeakerFileIsFetchedAloneAfterTheRepository) {
  serve();
  const std::string paul = korvello::readFileContents((folder() / "samples/paul.json").string());
  fs::remove(folder() / "samples/paul.json");
  testing::LogCapture log;
  load();
  const std::vector<std::string> paths = fetched();
  ASSERT_FALSE(paths.empty());
  // Last place in the request order shows that samples follow the repository's own files.
  EXPECT_EQ(paths.back(), "samples/paul.json");
  // The three other speaker files are still on disk and must not be requested again.
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("samples/"); }),
            1);
  // The root listing was asked for, so the repository download did run.
  EXPECT_GT(hub_.requestCount(testing::FakeHubServer::treePath(kNeuTtsRepo, "")), 0);
  EXPECT_EQ(korvello::readFileContents((folder() / "samples/paul.json").string()), paul);
  const std::vector<std::string> lines = log.lines("NeuTtsModels");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO Downloading NeuTTS-2E assets from ModelHub\u2026");
  EXPECT_EQ(lines[1], "DEBUG Fetching neutts samples/paul.json from " + hub_.baseURL() + "/" + kNeuTtsRepo +
                          "/resolve/main/samples/paul.json");
}

// Walks one damaged cache through an offline refusal, a failed sample fetch and a successful
// retry, with two speaker files missing to show where the loop stops.
TEST_F(NeuTtsModelsTest, SpeakerFileFailures) {
  serve();
  fs::remove(folder() / "samples/sophie.json");
  // Offline: the hub refuses the repository download, and nothing connects.
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(loadFailure(), "Sondrel offline mode: download(neutts-2e) blocked");
  EXPECT_EQ(hub_.connectionCount(), 0);
  ModelHub::setOfflineMode(false);
  // Online, a file the hub does not have.
  fs::remove(folder() / "samples/paul.json");
  // This answer is used up by the next load. The retry further down gets the file registered by
  // serve(); a second 404 for paul would stop it before sophie.
  hub_.queueAnswer(kNeuTtsRepo, "samples/paul.json", {.status = 404, .body = "missing"});
  // Caught by its own type here, since loadFailure() keeps only the message and the status and
  // description are checked too.
  try {
    load();
    ADD_FAILURE() << "loaded";
  } catch (const AssetDownloaderError& error) {
    EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/paul.json");
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.assetDescription(), "neutts samples/paul.json");
  }
  // An error body saved under this name would pass the presence check of the next load.
  EXPECT_FALSE(fs::exists(folder() / "samples/paul.json"));
  EXPECT_FALSE(fs::exists(folder() / "samples/sophie.json")) << "paul comes first";
  // The next load tries again.
  load();
  EXPECT_TRUE(fs::exists(folder() / "samples/sophie.json"));
}

TEST_F(NeuTtsModelsTest, AnUnfinishedModelFolderIsFetchedAgain) {
  serve();
  // A download cut short: half of the decode graph, still under its partial name.
  const fs::path graph = folder() / "LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx";
  // The full bytes are kept for the comparison below. The partial file is a true prefix of them,
  // so the result must be the same whether the download resumes from it or starts over.
  const std::string bytes = korvello::readFileContents(graph.string());
  fs::remove(graph);
  korvello::writeFileContents(graph.string() + ".partial", bytes.substr(0, bytes.size() / 2));
  const NeuTtsModels models = load();
  EXPECT_EQ(korvello::readFileContents(graph.string()), bytes);
  EXPECT_EQ(models.decode->modelDescription().stateDescriptionsByName.size(), 56u);
  const std::vector<std::string> paths = fetched();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx"), paths.end())
      << ::testing::PrintToString(paths);
  // The speaker files were all present, so the sample step after the download requests none of
  // them.
  for (const std::string& path : paths) EXPECT_FALSE(path.starts_with("samples/")) << path;
  // The handler given to load() reached the repository download and was called.
  EXPECT_GT(progressCalls_, 0);
}

// The tokenizer file is only checked for presence, so a damaged one passes the cache check and
// fails when it is parsed. Offline mode shows that this happens without any download.
TEST_F(NeuTtsModelsTest, ABrokenTokenizerFailsTheLoadUntilItIsMended) {
  ModelHub::setOfflineMode(true);
  const fs::path tokenizer = folder() / "tokenizer.json";
  const std::string good = korvello::readFileContents(tokenizer.string());
  // Valid JSON with the wrong root, so the failure comes from the tokenizer's own check and not
  // from the JSON parser.
  korvello::writeFileContents(tokenizer.string(), "[1, 2]");
  EXPECT_EQ(loadFailure(), "Malformed tokenizer.json: root is not an object");
  korvello::writeFileContents(tokenizer.string(), good);
  // The same folder loads once the file is restored, so the failed attempt left nothing that
  // blocks a later one.
  EXPECT_EQ(load().tokenizer->tokenId("<|SPEECH_GENERATION_END|>"), 303);
}

}  // namespace
}  // namespace sondrel
