// The StyleTTS2 downloader against the loopback model hub, in a private home:
// what counts as present, what is fetched, and the texts of its failures.
#include "libs/sondrel/tts/styletts2/styletts2_resource_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
// The G2P and lexicon tests serve this repository, the bucket test the other one. fetched() builds
// its prefix from the same string, so a served name and a checked name cannot drift apart.
constexpr const char* kStyleTTS2KokoroRepo = "Quenmoor/kokoro-82m-coreml";
constexpr const char* kStyleTTS2Repo = "Quenmoor/StyleTTS-2-coreml";

// gtest builds a new fixture for each test, so a test starts with a new scratch directory and
// finds only the files it places itself. The home directory and the hub's storage both sit under
// that directory.
class StyleTTS2DownloaderTest : public ::testing::Test {
protected:
  // The members are built in the order of their declaration, not of this list: scratch_ comes
  // first because home_ and hub_ take its path, and hub_ precedes environment_, which is given the
  // hub.
  StyleTTS2DownloaderTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-styletts2-hub")),
        home_(fs::path(scratch_.path()) / "home"),
        hub_(scratch_.path()),
        environment_(hub_) {}

  // Serves the files of a repository with a listing of every folder.
  void serve(const std::string& repo, const std::map<std::string, std::string>& files) {
    hub_.serveRepository(repo, files);
  }
  // One model.onnx is enough for a bundle to count as complete. Its content, "onnx", differs from
  // everything the tests serve, so a later read tells a placed file from a fetched one.
  static void placeBundle(const fs::path& folder) {
    fs::create_directories(folder);
    korvello::writeFileContents((folder / "model.onnx").string(), "onnx");
  }
  // The place expected when the caller names no folder. It hangs off the overridden home, so it
  // must change together with the path given to home_.
  fs::path models() const { return fs::path(scratch_.path()) / "home/.cache/sondrel/Models"; }
  // Keeps the requests for file contents and cuts them to repository paths:
  // "/Quenmoor/kokoro-82m-coreml/resolve/main/g2p_vocab.json" becomes "g2p_vocab.json". Requests
  // of any other form are skipped, and being a set it hides repeated fetches of one file.
  std::set<std::string> fetched(const std::string& repo) const {
    std::set<std::string> paths;
    const std::string prefix = "/" + repo + "/resolve/main/";
    for (const auto& request : hub_.requests()) {
      if (request.path.starts_with(prefix)) paths.insert(request.path.substr(prefix.size()));
    }
    return paths;
  }
  // A run that throws nothing yields notInitialized, a case no test here expects, so the caller's
  // check on errorCase fails. An exception of another type passes through and fails the test by
  // itself.
  template <class F>
  static StyleTTS2Error failureOf(F&& run) {
    try {
      run();
    } catch (const StyleTTS2Error& error) {
      return error;
    }
    return StyleTTS2Error::notInitialized();
  }
  // The lambda and the directory are captured by reference and live in this frame, which works
  // because blockingWait holds the frame until the coroutine is done.
  void ensureG2P(std::optional<fs::path> directory) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> {
      co_await StyleTTS2ResourceDownloader::ensureG2PAssets(directory, nullptr);
    });
  }
  fs::path ensureLexicon() {
    return korvello::testing::blockingWait(
        []() -> korvello::Task<fs::path> { co_return co_await StyleTTS2ResourceDownloader::ensureLexiconCache(); });
  }
  void ensureBucket(int t, const fs::path& folder) {
    korvello::testing::blockingWait(
        [&]() -> korvello::Task<void> { co_await StyleTTS2ResourceDownloader::ensureBucket(t, folder); });
  }
  // Filters on the downloader's own category, so lines logged under other categories do not upset
  // the exact comparisons.
  std::vector<std::string> logLines() const { return log_.lines("StyleTTS2ResourceDownloader"); }

  // Keep this order: the later members depend on the earlier ones, and destruction runs in
  // reverse, so the scratch directory outlives the home override and the hub that use it.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::LogCapture log_;
};

// The contents differ from file to file, so reading one back shows which served file landed there.
std::map<std::string, std::string> styleTTS2G2PFiles() {
  return {{"G2PEncoder.mlmodelc/model.onnx", "enc"}, {"G2PDecoder.mlmodelc/model.onnx", "dec"},
          {"g2p_vocab.json", "{}"}, {"us_lexicon_cache.json", "{\"lower\":{}}"}};
}

TEST_F(StyleTTS2DownloaderTest, G2PAssetsAreFetchedOnlyWhenMissingOrIncomplete) {
  serve(kStyleTTS2KokoroRepo, styleTTS2G2PFiles());
  const fs::path base = fs::path(scratch_.path()) / "own";
  placeBundle(base / "kokoro/G2PEncoder.mlmodelc");
  placeBundle(base / "kokoro/G2PDecoder.mlmodelc");
  korvello::writeFileContents((base / "kokoro/g2p_vocab.json").string(), "{}");
  ensureG2P(base);
  // The folder has no us_lexicon_cache.json, yet nothing is requested: the lexicon is not among
  // the files this check looks for.
  EXPECT_EQ(hub_.connectionCount(), 0);
  EXPECT_TRUE(logLines().empty());

  // One missing file is enough to start a download. The test asks only that the vocabulary is
  // among the fetched paths and leaves open what else is fetched with it.
  fs::remove(base / "kokoro/g2p_vocab.json");
  ensureG2P(base);
  EXPECT_EQ(korvello::readFileContents((base / "kokoro/g2p_vocab.json").string()), "{}");
  EXPECT_TRUE(fetched(kStyleTTS2KokoroRepo).contains("g2p_vocab.json"));
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "INFO Downloading kokoro G2P assets (g2p-only variant) from ModelHub\u2026"}));

  // A bundle left half-written by an interrupted download counts as missing.
  const int before = hub_.connectionCount();
  // The bundle folder itself stays, holding only a .partial file, so a check for the folder alone
  // would wrongly pass. Reading "dec" afterwards proves the file came from the hub, since the
  // placed one held "onnx".
  fs::remove(base / "kokoro/G2PDecoder.mlmodelc/model.onnx");
  korvello::writeFileContents((base / "kokoro/G2PDecoder.mlmodelc/model.onnx.partial").string(), "de");
  ensureG2P(base);
  EXPECT_GT(hub_.connectionCount(), before);
  EXPECT_EQ(korvello::readFileContents((base / "kokoro/G2PDecoder.mlmodelc/model.onnx").string()), "dec");

  // Without a folder, the home's models folder.
  ensureG2P(std::nullopt);
  EXPECT_TRUE(fs::exists(models() / "kokoro/G2PEncoder.mlmodelc/model.onnx"));
}

TEST_F(StyleTTS2DownloaderTest, LexiconIsFetchedOnceIntoTheHomeModelsFolder) {
  serve(kStyleTTS2KokoroRepo, styleTTS2G2PFiles());
  // The result is the folder that holds the lexicon, not the path of the file.
  EXPECT_EQ(ensureLexicon(), models() / "kokoro");
  EXPECT_EQ(korvello::readFileContents((models() / "kokoro/us_lexicon_cache.json").string()), "{\"lower\":{}}");
  const int connections = hub_.connectionCount();
  EXPECT_EQ(ensureLexicon(), models() / "kokoro");
  EXPECT_EQ(hub_.connectionCount(), connections);
}

TEST_F(StyleTTS2DownloaderTest, OfflineLexiconIsReturnedWhenPresentAndRefusedWhenMissing) {
  ModelHub::setOfflineMode(true);
  // Nothing is served here. The connection count of zero at the end shows that the refusal comes
  // before any connection is opened, not from a failed request.
  const StyleTTS2Error refused = failureOf([&] { ensureLexicon(); });
  EXPECT_EQ(refused.errorCase(), StyleTTS2Error::Case::downloadFailed);
  EXPECT_TRUE(refused.text().starts_with("us_lexicon_cache.json: ")) << refused.text();
  // The folder exists although the fetch was refused, so it is created before the download is
  // tried. The write below relies on that.
  EXPECT_TRUE(fs::is_directory(models() / "kokoro"));
  korvello::writeFileContents((models() / "kokoro/us_lexicon_cache.json").string(), "{}");
  EXPECT_EQ(ensureLexicon(), models() / "kokoro");
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2DownloaderTest, DefaultModelsFoundInCache) {
  const fs::path base = fs::path(scratch_.path()) / "own";
  // No repository is served, so a model wrongly judged missing would lead to a connection and
  // break the count below.
  for (const std::string& name : ModelNames::StyleTTS2::requiredModels()) placeBundle(base / "styletts2" / name);
  const fs::path repo = korvello::testing::blockingWait([&]() -> korvello::Task<fs::path> {
    co_return co_await StyleTTS2ResourceDownloader::ensureDefaultModels(base, nullptr);
  });
  EXPECT_EQ(repo, base / "styletts2");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"INFO StyleTTS2 default models found in cache at " +
                                                  (base / "styletts2").string()}));
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2DownloaderTest, BucketsFetchTheirVariantIntoTheParentFolder) {
  // On the hub the bundles lie under iteration_3/compiled/, but they are expected directly in the
  // folder, so the fetch has to drop that prefix.
  serve(kStyleTTS2Repo, {{"iteration_3/compiled/bert_fp16_t128.mlmodelc/model.onnx", "b128"},
                         {"iteration_3/compiled/fused_diffusion_sampler_fp16_t128.mlmodelc/model.onnx", "f128"}});
  const fs::path folder = fs::path(scratch_.path()) / "models/styletts2";
  // With one of the bucket's two bundles in place only the other is due, hence "1 bundles" in the
  // log line.
  placeBundle(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc");
  ensureBucket(128, folder);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"INFO Fetching StyleTTS2 bucket T=128 (1 bundles)"}));
  EXPECT_EQ(korvello::readFileContents((folder / "bert_fp16_t128.mlmodelc/model.onnx").string()), "b128");

  // Complete: nothing is sent. Interrupted: fetched again.
  const int connections = hub_.connectionCount();
  ensureBucket(128, folder);
  EXPECT_EQ(hub_.connectionCount(), connections);
  fs::remove(folder / "bert_fp16_t128.mlmodelc/model.onnx");
  korvello::writeFileContents((folder / "bert_fp16_t128.mlmodelc/model.onnx.partial").string(), "b1");
  ensureBucket(128, folder);
  // Comparing with the count taken before the second call is sound because that call was just
  // shown to add no connection.
  EXPECT_GT(hub_.connectionCount(), connections);
  EXPECT_EQ(korvello::readFileContents((folder / "bert_fp16_t128.mlmodelc/model.onnx").string()), "b128");

  // 100 lies between the buckets 64 and 128. It is refused, not rounded up to 128, so a caller has
  // to pick the bucket length first.
  const StyleTTS2Error unknown = failureOf([&] { ensureBucket(100, folder); });
  EXPECT_EQ(unknown.errorCase(), StyleTTS2Error::Case::noBucketAvailable);
  EXPECT_EQ(unknown.errorDescription(), "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");

  // Bucket 64 is not on the hub.
  const StyleTTS2Error failed = failureOf([&] { ensureBucket(64, folder); });
  EXPECT_EQ(failed.errorCase(), StyleTTS2Error::Case::downloadFailed);
  EXPECT_TRUE(failed.text().starts_with("bucket T=64 \u2014 ")) << failed.text();
}

}  // namespace
}  // namespace sondrel
