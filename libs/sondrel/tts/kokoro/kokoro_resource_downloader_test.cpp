// The Kokoro resource downloader against the loopback hub (single files) and
// a scripted hub network (model sets); "no request" is zero connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/kokoro/kokoro_resource_downloader.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
namespace Downloader = KokoroAneResourceDownloader;
// Both fake files and request paths are registered under this id, so it has to equal the
// repository the downloader asks for; the expected URL in the voice pack test spells it out.
constexpr const char* kKokoroDownloaderRepo = "Quenmoor/kokoro-82m-coreml";

// Splits the traffic in two: whole model sets go to `network_`, single files to `hub_`. A test can
// therefore show which route a call took by counting downloads on one and connections on the
// other.
class KokoroDownloader : public ::testing::Test {
protected:
  // The models folder is made up front, and each test passes it (or a folder below it) explicitly,
  // so the default cache location is not used.
  KokoroDownloader()
      : scratch_(korvello::PrivateScratchDirectory::create("kokoro-downloader")),
        hub_(scratch_.path()),
        environment_(hub_) {
    fs::create_directories(models());
  }
  void SetUp() override {
    // The network is set through a static call and so outlives this fixture object unless TearDown
    // clears it.
    ModelHub::setNetwork(network_);
    // Stands in for a finished download by writing the names required for the requested repo and
    // variant. Without it a "download" would leave the folder as it was. The lambda holds `this`,
    // so it must not be called once the fixture is gone.
    network_->onDownload = [this](const testing::FakeModelHubNetwork::DownloadCall& call) {
      for (const std::string& name : ModelNames::getRequiredModelNames(call.repo, call.variant)) {
        // `call.directory` is the models root, not the set's own folder, hence the added
        // `folderName`.
        writeFile(call.directory / folderName(call.repo) / name, name.ends_with(".mlmodelc"));
      }
    };
  }
  void TearDown() override { ModelHub::setNetwork(nullptr); }

  fs::path models() const { return fs::path(scratch_.path()) / "Models"; }
  // A bundle is a folder with one inner file, a plain asset is a four-byte file. Parent folders
  // are created in both cases, so callers may name nested paths directly.
  static void writeFile(const fs::path& path, bool bundle) {
    if (bundle) {
      fs::create_directories(path);
      korvello::writeFileContents((path / "model.onnx").string(), "onnx");
    } else {
      fs::create_directories(path.parent_path());
      korvello::writeFileContents(path.string(), "data");
    }
  }
  // Asks for the names without a variant, unlike the download callback, which passes on the
  // variant of the call.
  void writeSet(Repo repo) const {
    for (const std::string& name : ModelNames::getRequiredModelNames(repo)) {
      writeFile(models() / folderName(repo) / name, name.ends_with(".mlmodelc"));
    }
  }
  // `T` has to be written out by the caller, since it can't be deduced from a lambda through
  // `std::function`. Capturing `body` by reference works because `blockingWait` returns only after
  // the coroutine is done.
  template <class T>
  static T run(std::function<korvello::Task<T>()> body) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<T> { co_return co_await body(); });
  }
  // Gives the text of the thrown error and drops any result. A body that succeeds yields "no
  // error", so a comparison with an expected message then fails with a readable difference.
  template <class F>
  static std::string failure(F body) {
    try {
      korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await body(); });
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  // The order of these members matters: `hub_` is built from the path of `scratch_`, and
  // `environment_` from `hub_`. Destruction runs in reverse, so the folder outlasts the hub that
  // uses it.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_ = std::make_shared<testing::FakeModelHubNetwork>();
};

TEST_F(KokoroDownloader, ModelSetsDownloadWhenMissingOrIncomplete) {
  testing::LogCapture log;
  writeSet(Repo::kokoroAne);
  const fs::path english = run<fs::path>([&] { return Downloader::ensureModels(KokoroAneVariant::english, models(), nullptr); });
  EXPECT_EQ(english, models() / "kokoro-82m-coreml" / "ANE");
  EXPECT_EQ(network_->downloadCount(), 0);
  // Comparing the whole list also proves that no "Downloading" line was logged for a complete set.
  EXPECT_EQ(log.lines("KokoroAneResourceDownloader"),
            (std::vector<std::string>{"INFO Kokoro english models found in cache at " + english.string()}));

  // A bundle holding an unfinished file is fetched again.
  korvello::writeFileContents((english / "KokoroTail.mlmodelc" / "model.onnx.partial").string(), "half");
  log.clear();
  run<fs::path>([&] { return Downloader::ensureModels(KokoroAneVariant::english, models(), nullptr); });
  // The fatal form stops the test here if nothing was recorded, before element 0 is read.
  ASSERT_EQ(network_->downloadCount(), 1);
  EXPECT_EQ(network_->downloadCalls()[0].repo, Repo::kokoroAne);
  EXPECT_EQ(network_->downloadCalls()[0].directory, models());
  EXPECT_EQ(log.lines("KokoroAneResourceDownloader"),
            (std::vector<std::string>{"INFO Downloading Kokoro english models from ModelHub..."}));

  // Mandarin lacking only the g2pW bundle.
  writeSet(Repo::kokoroAneZh);
  // A bundle is a non-empty folder, so `remove_all` is needed. The rest of the Mandarin set stays
  // in place, which makes this one gap the reason for the fetch.
  fs::remove_all(models() / "kokoro-82m-coreml" / "ANE-zh" / "g2pw" / "g2pw.mlmodelc");
  run<fs::path>([&] { return Downloader::ensureModels(KokoroAneVariant::mandarin, models(), nullptr); });
  // Download counts add up over the whole test: 1 after the English set, 2 here, 3 after the G2P
  // set. The newest call is at index count minus one.
  ASSERT_EQ(network_->downloadCount(), 2);
  EXPECT_EQ(network_->downloadCalls()[1].repo, Repo::kokoroAneZh);

  // The shared G2P set: present means no download, whatever else lies there.
  writeSet(Repo::kokoro);
  korvello::writeFileContents((models() / "kokoro" / "other.bin").string(), "x");
  // `ensureG2PAssets` yields no value, so the wrapper returns a dummy 0 to fit `run`.
  run<int>([&]() -> korvello::Task<int> {
    co_await Downloader::ensureG2PAssets(models(), nullptr);
    co_return 0;
  });
  EXPECT_EQ(network_->downloadCount(), 2);
  fs::remove_all(models() / "kokoro" / "G2PDecoder.mlmodelc");
  run<int>([&]() -> korvello::Task<int> {
    co_await Downloader::ensureG2PAssets(models(), nullptr);
    co_return 0;
  });
  ASSERT_EQ(network_->downloadCount(), 3);
  // The same variant reaches the download callback, which uses it to choose the names it writes.
  EXPECT_EQ(network_->downloadCalls()[2].variant, std::optional<std::string>("g2p-only"));
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(KokoroDownloader, VoicePacksByCleanedNameAndSubfolder) {
  // The size is chosen for the last log line: 2048 bytes are reported as 2 KB.
  hub_.addFile(kKokoroDownloaderRepo, "ANE/af_bella.bin", {.content = std::string(2048, 'b')});
  hub_.addFile(kKokoroDownloaderRepo, "ANE-zh/voices/zf_002.bin", {.content = "zh"});
  const fs::path english = models() / "kokoro-82m-coreml" / "ANE";
  const fs::path mandarin = models() / "kokoro-82m-coreml" / "ANE-zh";
  testing::LogCapture log;
  const fs::path bella = run<fs::path>([&] { return Downloader::ensureVoicePack("af_bella", english, KokoroAneVariant::english); });
  EXPECT_EQ(bella, english / "af_bella.bin");
  EXPECT_EQ(korvello::readFileContents(bella.string()), std::string(2048, 'b'));
  // Checks the order as well as the text: the announcement, the exact URL, then the size once the
  // file has arrived.
  EXPECT_EQ(log.lines("KokoroAneResourceDownloader"),
            (std::vector<std::string>{"INFO Downloading voice pack 'af_bella' (english) from ModelHub...",
                                      "DEBUG Fetching af_bella voice pack from " + hub_.baseURL() +
                                          "/Quenmoor/kokoro-82m-coreml/resolve/main/ANE/af_bella.bin",
                                      "INFO Downloaded voice pack 'af_bella' (2 KB)"}));
  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureVoicePack("zf_002", mandarin, KokoroAneVariant::mandarin); }),
            mandarin / "voices" / "zf_002.bin");
  // The two fetches above have already connected, so the later check compares with this number
  // instead of zero.
  const int connections = hub_.connectionCount();

  // Present files are returned as they are, under the cleaned name.
  writeFile(english / "afheart.bin", false);
  writeFile(english / "x.bin", false);
  writeFile(mandarin / "voices" / "zf_001.bin", false);
  // The space and the "!" are dropped, which turns "af heart!" into "afheart" and finds the file
  // written above.
  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureVoicePack("af heart!", english, KokoroAneVariant::english); }),
            english / "afheart.bin");
  // Dots and the slash are dropped too, so "../x" becomes "x" and is looked up inside the English
  // folder, not in its parent.
  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureVoicePack("../x", english, KokoroAneVariant::english); }),
            english / "x.bin");
  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureVoicePack("zf_001", mandarin, KokoroAneVariant::mandarin); }),
            mandarin / "voices" / "zf_001.bin");
  EXPECT_EQ(hub_.connectionCount(), connections);
  // Nothing is left of "!!!" after cleaning. The message quotes the name as given, not the empty
  // result.
  EXPECT_EQ(failure([&] { return Downloader::ensureVoicePack("!!!", english, KokoroAneVariant::english); }),
            "KokoroAne download failed: Invalid voice name: !!!");

  // An unknown voice: the status error, and nothing written.
  try {
    // Caught by type here because the status code is checked too, while `failure` hands back just
    // the text.
    run<fs::path>([&] { return Downloader::ensureVoicePack("af_nobody", english, KokoroAneVariant::english); });
    ADD_FAILURE() << "no error";
  } catch (const AssetDownloaderError& error) {
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.message(), "Unexpected response (status 404) while downloading af_nobody voice pack");
  }
  EXPECT_FALSE(fs::exists(english / "af_nobody.bin"));
}

TEST_F(KokoroDownloader, LexiconAndMandarinAssets) {
  hub_.addFile(kKokoroDownloaderRepo, "us_lexicon_cache.json", {.content = "{}"});
  // Each file's content is its own name, so reading one back shows that it was not mixed up with
  // another. The hub keeps them under "assets", the local copies go to "g2p".
  for (const char* name : {"pinyin_phrases.bin", "pinyin_single.bin", "jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                           "jieba_hmm_emit.bin"}) {
    hub_.addFile(kKokoroDownloaderRepo, std::string("ANE-zh/assets/") + name, {.content = name});
  }
  hub_.addFile(kKokoroDownloaderRepo, "ANE-zh/g2pw/vocab.txt", {.content = "v"});
  hub_.addFile(kKokoroDownloaderRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", {.content = "p"});
  const fs::path mandarin = models() / "kokoro-82m-coreml" / "ANE-zh";

  using Folder = std::optional<fs::path>;
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureEnglishLexicon(models()); }), Folder(models() / "kokoro"));
  EXPECT_EQ(korvello::readFileContents((models() / "kokoro" / "us_lexicon_cache.json").string()), "{}");

  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureMandarinG2P(mandarin, nullptr); }), mandarin / "g2p");
  EXPECT_EQ(korvello::readFileContents((mandarin / "g2p" / "pinyin_single.bin").string()), "pinyin_single.bin");

  // The second table fails: the first stays, the next call fetches the rest.
  hub_.queueAnswer(kKokoroDownloaderRepo, "ANE-zh/assets/jieba_hmm_trans.bin", {.status = 500, .body = "down"});
  testing::LogCapture log;
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinJiebaHmm(mandarin); }), std::nullopt);
  const std::vector<std::string> lines = log.lines("KokoroAneResourceDownloader");
  // Guards the `back()` call below, which needs at least one line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "WARN Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 500) "
                          "while downloading jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled.");
  EXPECT_TRUE(fs::exists(mandarin / "g2p" / "jieba_hmm_start.bin"));
  const std::string startPath = testing::FakeHubServer::filePath(kKokoroDownloaderRepo, "ANE-zh/assets/jieba_hmm_start.bin");
  // One request so far, and still one after the retry below: the table that arrived before the
  // failure is not fetched twice. The retry gets the second table because the queued 500 answer
  // has been used up, leaving the registered content.
  EXPECT_EQ(hub_.requestCount(startPath), 1);
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinJiebaHmm(mandarin); }), Folder(mandarin / "g2p"));
  EXPECT_EQ(hub_.requestCount(startPath), 1);

  // g2pW text files come, but without the model bundle g2pW cannot run.
  log.clear();
  // The hub has both text files but no bundle, so the result is none even though nothing failed to
  // download.
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinG2pw(mandarin); }), std::nullopt);
  EXPECT_EQ(log.lines("KokoroAneResourceDownloader").back(),
            "INFO g2pW bundle missing at " + (mandarin / "g2pw" / "g2pw.mlmodelc").string() +
                " — Mandarin G2P will run dict-only");
  writeFile(mandarin / "g2pw" / "g2pw.mlmodelc", true);
  // Taken after the text files arrived. With the bundle now in place the next call finds
  // everything locally and must leave this count unchanged.
  const int connections = hub_.connectionCount();
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinG2pw(mandarin); }), Folder(mandarin / "g2pw"));
  EXPECT_EQ(hub_.connectionCount(), connections);
}

TEST_F(KokoroDownloader, OfflineReturnsWhatIsPresentAndSendsNothing) {
  // Switched on before the first call, so the zero connections checked at the end cover the whole
  // test.
  ModelHub::setOfflineMode(true);
  const fs::path english = models() / "kokoro-82m-coreml" / "ANE";
  const fs::path mandarin = models() / "kokoro-82m-coreml" / "ANE-zh";
  writeFile(english / "af_heart.bin", false);
  writeFile(models() / "kokoro" / "us_lexicon_cache.json", false);
  using Folder = std::optional<fs::path>;
  testing::LogCapture log;
  EXPECT_EQ(run<fs::path>([&] { return Downloader::ensureVoicePack("af_heart", english, KokoroAneVariant::english); }),
            english / "af_heart.bin");
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureEnglishLexicon(models()); }), Folder(models() / "kokoro"));
  // The required assets throw when refused. The message names the operation and the file; for the
  // pinyin dictionaries that is the first one, as the call stops there.
  EXPECT_EQ(failure([&] { return Downloader::ensureVoicePack("af_bella", english, KokoroAneVariant::english); }),
            "Sondrel offline mode: ensureVoicePack(af_bella.bin) blocked");
  EXPECT_EQ(failure([&] { return Downloader::ensureMandarinG2P(mandarin, nullptr); }),
            "Sondrel offline mode: ensureMandarinG2P(pinyin_phrases.bin) blocked");
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinJiebaHmm(mandarin); }), std::nullopt);
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureMandarinG2pw(mandarin); }), std::nullopt);
  // The same call succeeded above with the file present, so the file's absence alone accounts for
  // the different answer.
  fs::remove(models() / "kokoro" / "us_lexicon_cache.json");
  EXPECT_EQ(run<Folder>([&] { return Downloader::ensureEnglishLexicon(models()); }), std::nullopt);
  const std::vector<std::string> lines = log.lines("KokoroAneResourceDownloader");
  // One line for each of the three refused optional assets. The calls that found their file or
  // threw logged nothing in this category. The check also protects the indexing below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN Jieba HMM asset 'jieba_hmm_start.bin' unavailable (Sondrel offline mode: "
                      "ensureMandarinJiebaHmm(jieba_hmm_start.bin) blocked); HMM segmentation disabled.");
  EXPECT_EQ(lines[1], "INFO g2pW asset 'vocab.txt' unavailable (Sondrel offline mode: ensureMandarinG2pw(vocab.txt) "
                      "blocked) — Mandarin G2P will run dict-only");
  // Only the start and the end are compared, which leaves the wording of the refused operation
  // open.
  EXPECT_TRUE(lines[2].starts_with("WARN English lexicon cache unavailable (Sondrel offline mode:")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(") — falling back to BART G2P only")) << lines[2];
  EXPECT_EQ(hub_.connectionCount(), 0);
}

}  // namespace
}  // namespace sondrel
