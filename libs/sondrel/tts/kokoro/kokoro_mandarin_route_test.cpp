// The Kokoro Mandarin route in a test home: the build's stand-in stages, a
// vocabulary of the Mandarin symbol set, a voice pack, the hand-written
// Mandarin assets and a g2pW stand-in, with the normalization interface
// answering null.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_manager.h"
#include "libs/sondrel/tts/kokoro/kokoro_mandarin_route.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"
#include "libs/sondrel/tts/kokoro/kokoro_resource_downloader.h"
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
constexpr const char* kMandarinRouteRepo = "Quenmoor/kokoro-82m-coreml";

// Each test gets its own scratch home with stages, vocabulary, voice and g2pW files already in
// place. The g2p dictionaries are left out on purpose: a test writes them, withholds them, damages
// them or serves them from the hub, then watches what the store makes of it.
class KokoroMandarinRoute : public ::testing::Test {
protected:
  // The members are built before this body runs, so repo() is resolved with the home override
  // already active.
  KokoroMandarinRoute()
      : scratch_(korvello::PrivateScratchDirectory::create("kokoro-mandarin")),
        home_(fs::path(scratch_.path()) / "home"),
        hub_(scratch_.path()),
        environment_(hub_) {
    for (KokoroAneStage stage : allKokoroAneStages()) {
      fs::create_directories(repo());
      fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / bundleName(stage), repo() / bundleName(stage),
               fs::copy_options::recursive);
    }
    nlohmann::json vocab = nlohmann::json::object();
    // Ids follow the symbol list from 1 upward, leaving 0 unassigned. The WAV test derives its
    // expected length from these ids.
    int id = 1;
    for (const std::string& symbol : MandarinBopomofoMap::v11ZhSymbols()) vocab[symbol] = id++;
    korvello::writeFileContents((repo() / "vocab.json").string(), vocab.dump());
    std::vector<float> values(KokoroAneConstants::voicePackElementCount);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.1F + 0.001F * static_cast<float>(i % 89);
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    fs::create_directories(repo() / "voices");
    korvello::writeFileContents((repo() / "voices" / "zf_001.bin").string(), bytes);
    // The g2pW stand-in picks ㄓㄤˇ for a polyphone at token 2 (长 in 很长).
    testing::writeMandarinG2pwAssets(repo() / "g2pw", testing::g2pwLogitsTable({{2, {0, 0, 0, 0, 5, 1}}}));
  }
  // Both settings are static on ModelHub and outlive a single test, so TearDown puts them back.
  // Offline is the default here; a test that wants the hub must switch it off itself.
  void SetUp() override {
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(true);
  }
  void TearDown() override {
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
  }

  static fs::path repo() {
    return KokoroAneResourceDownloader::modelsDirectory(std::nullopt) / folderName(Repo::kokoroAneZh);
  }
  // Covers the pinyin dictionaries and the jieba tables. Tests call one helper alone when they
  // need the other set to be absent.
  static void writeAllAssets() {
    testing::writeMandarinDictionaries(repo() / "g2p");
    testing::writeMandarinJiebaTables(repo() / "g2p");
  }
  // The returned store is not loaded yet, which the error tests and the manager test rely on.
  static std::shared_ptr<KokoroAneModelStore> store(KokoroAneVariant variant = KokoroAneVariant::mandarin) {
    return std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::default_(), variant);
  }
  static std::shared_ptr<KokoroAneModelStore> loadedStore() {
    auto made = store();
    korvello::testing::blockingWait([&] { return made->loadIfNeeded(); });
    return made;
  }
  static std::string phonemes(const std::shared_ptr<KokoroAneModelStore>& on, std::string text) {
    return korvello::testing::blockingWait([&] { return KokoroAneMandarinRoute::phonemes(on, text); });
  }
  static MandarinG2P pipeline(const std::shared_ptr<KokoroAneModelStore>& on) {
    return korvello::testing::blockingWait([&] { return on->mandarinG2PPipeline(); });
  }
  // Returns the message of a thrown exception. The fallback text matches no expected message, so a
  // body that fails to throw makes the comparison fail instead of passing quietly.
  template <class F>
  static std::string failureOf(F body) {
    try {
      body();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }
  // Builds the store's summary line. The phrase count is fixed at 3 by the fixture dictionaries,
  // while the singles count follows the fixture's size; jieba is spelled "true" or "false", g2pw
  // "on" or "off".
  static std::string loadedLine(const std::string& jieba, const std::string& g2pw) {
    return "INFO Loaded Mandarin G2P (phrases=3, singles=" + std::to_string(testing::mandarinFixtureSingles().size()) +
           ", jieba=" + jieba + ", g2pw=" + g2pw + ")";
  }

  // Declaration order matters: the home lies inside the scratch directory, the hub takes the
  // scratch path and the environment takes the hub, so each must be built after what it uses and
  // destroyed before it.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::OskelineTnStub normalizer_{testing::OskelineTnStub::Answer::null};
  std::shared_ptr<testing::FakeModelHubNetwork> network_ = std::make_shared<testing::FakeModelHubNetwork>();
};

TEST_F(KokoroMandarinRoute, ThePipelineBelongsToALoadedMandarinStore) {
  // This store is neither Mandarin nor loaded, and the message names the variant, so the variant
  // check comes before the load check.
  EXPECT_EQ(failureOf([&] { pipeline(store(KokoroAneVariant::english)); }),
            "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
  EXPECT_EQ(failureOf([&] { pipeline(store()); }),
            "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
  // Latin-only text is the phoneme string as it is: no dictionary is read
  // (none is there) and no error comes.
  auto loaded = loadedStore();
  EXPECT_EQ(phonemes(loaded, "ni3 hao3"), "ni3 hao3");
  // Shows that the text did pass through normalization, although it came back unchanged.
  EXPECT_EQ(normalizer_.lastLanguage(), "zh");
  // The store is an actor, so its cached pipeline is read only after hopping to its executor. An
  // empty value proves that the route never asked for a build.
  EXPECT_FALSE(korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
    co_await korvello::hopTo(loaded->executor());
    co_return loaded->mandarinG2P().has_value();
  }));
}

TEST_F(KokoroMandarinRoute, OfflineWithoutOptionalAssetsRunsDictOnly) {
  testing::writeMandarinDictionaries(repo() / "g2p");
  // Without its vocabulary g2pW cannot load, even though its other files are still there. The
  // jieba tables were never written either, leaving only the dictionaries.
  fs::remove_all(repo() / "g2pw" / "vocab.txt");
  auto loaded = loadedStore();
  testing::LogCapture log;
  EXPECT_EQ(phonemes(loaded, "你好"), "ㄋㄧ2ㄏㄠ3");
  const auto lines = log.lines("KokoroAneModelStore");
  ASSERT_FALSE(lines.empty());
  // Only the last line is pinned, since notes about the absent assets may come before it.
  EXPECT_EQ(lines.back(), loadedLine("false", "off"));
}

TEST_F(KokoroMandarinRoute, EveryAssetLoadsAndTheLexiconOutlivesCleanup) {
  writeAllAssets();
  auto loaded = loadedStore();
  // Set before the pipeline exists, the lexicon is only stored.
  korvello::testing::blockingWait([&] { return loaded->setMandarinCustomLexicon(MandarinCustomLexicon::parse("大 @ㄉㄚ5\n")); });
  testing::LogCapture log;
  EXPECT_EQ(phonemes(loaded, "很长"), "ㄏㄣ3ㄓㄤ3");  // the g2pW stand-in's pick
  EXPECT_EQ(phonemes(loaded, "很大"), "ㄏㄣ3ㄉㄚ5");   // the stored lexicon
  // The whole log is compared after two calls. A second pipeline build would repeat these lines,
  // so the match also shows that the first pipeline was reused.
  EXPECT_EQ(log.lines("KokoroAneModelStore"),
            (std::vector<std::string>{"INFO Loaded jieba HMM tables (emit chars=" +
                                          std::to_string(testing::mandarinFixtureSingles().size()) + ")",
                                      loadedLine("true", "on")}));
  // A new lexicon reaches the cached pipeline at once and survives cleanup.
  korvello::testing::blockingWait([&] { return loaded->setMandarinCustomLexicon(MandarinCustomLexicon::parse("大 @ㄉㄚ1\n")); });
  EXPECT_EQ(phonemes(loaded, "很大"), "ㄏㄣ3ㄉㄚ1");
  // After cleanup and a fresh load the lexicon is not set again, so the same reading must come
  // from what the store kept.
  korvello::testing::blockingWait([&] { return loaded->cleanup(); });
  korvello::testing::blockingWait([&] { return loaded->loadIfNeeded(); });
  EXPECT_EQ(phonemes(loaded, "很大"), "ㄏㄣ3ㄉㄚ1");
}

// Three assets are damaged at once: the singles dictionary loses its last byte, a jieba table has
// 12 bytes where 16 are expected, and a g2pW line lacks its bopomofo. The first stops the build;
// the other two only switch off their feature.
TEST_F(KokoroMandarinRoute, BrokenAssetsFailOrDegradeAsTheyMatter) {
  writeAllAssets();
  const std::string singles = korvello::readFileContents((repo() / "g2p" / "pinyin_single.bin").string());
  korvello::writeFileContents((repo() / "g2p" / "pinyin_single.bin").string(), singles.substr(0, singles.size() - 1));
  korvello::writeFileContents((repo() / "g2p" / "jieba_hmm_start.bin").string(), std::string(12, '\0'));
  korvello::writeFileContents((repo() / "g2pw" / "POLYPHONIC_CHARS.txt").string(), "好\n");
  auto loaded = loadedStore();
  EXPECT_EQ(failureOf([&] { phonemes(loaded, "你好"); }), "Mandarin G2P dict singles pinyin payload is truncated");
  // A failed build must leave nothing cached, otherwise the retry below could not succeed on the
  // same store.
  EXPECT_FALSE(korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
    co_await korvello::hopTo(loaded->executor());
    co_return loaded->mandarinG2P().has_value();
  }));

  // Only the required dictionary is repaired; the two optional assets stay broken for the second
  // attempt.
  korvello::writeFileContents((repo() / "g2p" / "pinyin_single.bin").string(), singles);
  testing::LogCapture log;
  EXPECT_EQ(phonemes(loaded, "很长"), "ㄏㄣ3ㄔㄤ2");
  // Capture began after the failed attempt, so the list holds the second build alone: jieba first,
  // then g2pW, then the summary.
  EXPECT_EQ(log.lines("KokoroAneModelStore"),
            (std::vector<std::string>{
                "WARN Jieba HMM tables failed to parse (Jieba HMM table start has size 12 bytes, expected 16); "
                "HMM segmentation disabled.",
                "INFO g2pW load failed (POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got "
                "'好') \u2014 Mandarin G2P will run dict-only",
                loadedLine("false", "off")}));
}

TEST_F(KokoroMandarinRoute, DictionariesComeFromTheHubOnceAndNeverOffline) {
  // The g2pW text files go as well, so they have to be downloaded along with the dictionaries.
  fs::remove_all(repo() / "g2pw" / "vocab.txt");
  fs::remove_all(repo() / "g2pw" / "POLYPHONIC_CHARS.txt");
  auto loaded = loadedStore();
  EXPECT_EQ(failureOf([&] { phonemes(loaded, "你好"); }),
            "Sondrel offline mode: ensureMandarinG2P(pinyin_phrases.bin) blocked");
  // The offline check stops the request before a connection is opened.
  EXPECT_EQ(hub_.connectionCount(), 0);

  ModelHub::setOfflineMode(false);
  const fs::path written = fs::path(scratch_.path()) / "served";
  writeAllAssets();
  // Moving the folder, rather than copying it, leaves no local dictionaries, so the store has to
  // fetch them from the hub.
  fs::rename(repo() / "g2p", written);
  // Only the two text files of this set are served. The g2pW model written by the constructor
  // stays in the repo, and its pick still decides 长 below.
  testing::writeMandarinG2pwAssets(written, testing::g2pwLogitsTable({}));
  std::vector<std::string> paths;
  for (const char* name : {"pinyin_single.bin", "pinyin_phrases.bin", "jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                           "jieba_hmm_emit.bin"}) {
    hub_.addFile(kMandarinRouteRepo, std::string("ANE-zh/assets/") + name,
                 {.content = korvello::readFileContents((written / name).string())});
    paths.push_back(std::string("ANE-zh/assets/") + name);
  }
  for (const char* name : {"vocab.txt", "POLYPHONIC_CHARS.txt"}) {
    hub_.addFile(kMandarinRouteRepo, std::string("ANE-zh/g2pw/") + name,
                 {.content = korvello::readFileContents((written / name).string())});
    paths.push_back(std::string("ANE-zh/g2pw/") + name);
  }
  EXPECT_EQ(phonemes(loaded, "很长"), "ㄏㄣ3ㄓㄤ3");
  // The reload must find the downloaded files on disk; fetching them again would raise the request
  // counts checked at the end.
  korvello::testing::blockingWait([&] { return loaded->cleanup(); });
  korvello::testing::blockingWait([&] { return loaded->loadIfNeeded(); });
  EXPECT_EQ(phonemes(loaded, "你好"), "ㄋㄧ2ㄏㄠ3");
  for (const std::string& path : paths) {
    EXPECT_EQ(hub_.requestCount(testing::FakeHubServer::filePath(kMandarinRouteRepo, path)), 1) << path;
  }
}

TEST_F(KokoroMandarinRoute, TheManagerSynthesizesMandarinTextAsAFullScaleWav) {
  writeAllAssets();
  // The manager receives a store that is not loaded, so synthesize has to bring about the load
  // itself.
  KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, std::nullopt, KokoroAneComputeUnits::default_(),
                           store());
  const std::vector<std::uint8_t> wav =
      korvello::testing::blockingWait([&] { return manager.synthesize("你好"); });
  long long frames = 0;
  const KokoroAneVocab vocab = korvello::testing::blockingWait([&] { return manager.store()->vocabulary(); });
  const std::vector<std::int32_t> ids = vocab.encode("ㄋㄧ2ㄏㄠ3");
  ASSERT_EQ(ids.size(), 8U);  // six symbols between two pads
  for (std::int32_t id : ids) frames += 1 + id % 5;
  ASSERT_EQ(wav.size(), 44U + 2U * 600U * static_cast<std::size_t>(frames));
  // Reads a little-endian 32-bit header field. Offset 24 holds the sample rate and offset 40 the
  // size of the sample data.
  auto u32 = [&wav](std::size_t at) {
    return static_cast<std::uint32_t>(wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) | (wav[at + 3] << 24));
  };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32(24), 24000U);
  EXPECT_EQ(wav[22], 1);   // mono
  EXPECT_EQ(wav[34], 16);  // bits per sample
  EXPECT_EQ(u32(40), wav.size() - 44);
  int peak = 0;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    const auto sample = static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
    // The sample is widened to int before abs, because the magnitude of -32768 does not fit in 16
    // bits.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  // The loudest sample reaches the 16-bit maximum exactly, so the audio is scaled to its own peak.
  EXPECT_EQ(peak, 32767);

  // The manager's lexicon reaches the store's built pipeline.
  korvello::testing::blockingWait(
      [&] { return manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄋㄧ3ㄏㄠ3\n")); });
  // The other tests read 你好 with tone 2 on its first syllable. Tone 3 here can come only from the
  // lexicon entry, set after synthesis had already built the pipeline.
  EXPECT_EQ(korvello::testing::blockingWait([&] { return manager.phonemes("你好"); }), "ㄋㄧ3ㄏㄠ3");
}

}  // namespace
}  // namespace sondrel
