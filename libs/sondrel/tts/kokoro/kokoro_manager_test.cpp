// The Kokoro manager in a private home holding the stand-in stages, a
// vocabulary of the lexicon fixture's characters, seeded voice packs, the
// grapheme-to-phoneme stand-ins and the lexicon fixture, with the hub
// offline and the normalization interface answering null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/g2p_test_models.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_manager.h"
#include "libs/sondrel/tts/kokoro/kokoro_synthesizer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using KokoroManagerWav = std::vector<std::uint8_t>;

// Read from the source file, not from the copy in the private home, so a test that damages the
// copy still gets its expected values.
korvello::Json kokoroManagerLexiconFixture() {
  return korvello::parseJson(korvello::readFileContents(KORVELLO_TTS_LEXICON));
}

// The phoneme characters of the fixture, " " and ",.!?;:", numbered from 1 in sorted order.
std::map<std::string, std::int32_t, std::less<>> kokoroManagerVocab() {
  // A set, because the same phoneme occurs in many words and may take just one id. Its order also
  // makes the numbering repeatable.
  std::set<std::string> characters = {" ", ",", ".", "!", "?", ";", ":"};
  const korvello::Json fixture = kokoroManagerLexiconFixture();
  for (const char* section : {"lower", "caseSensitive"}) {
    for (const auto& [word, tokens] : fixture.at(section).items()) {
      for (const auto& token : tokens) characters.insert(token.get<std::string>());
    }
  }
  std::map<std::string, std::int32_t, std::less<>> ids;
  // Starting at 1 leaves 0 to the boundary ids, which `framesOf` counts separately.
  std::int32_t next = 1;
  for (const std::string& character : characters) ids[character] = next++;
  return ids;
}

// Looks in the "lower" section alone and throws for a word it lacks, so a typing error in a test
// cannot pass as an empty expectation.
std::string kokoroManagerFixtureWord(const std::string& word) {
  const korvello::Json fixture = kokoroManagerLexiconFixture();
  std::string phonemes;
  for (const auto& token : fixture.at("lower").at(word)) phonemes += token.get<std::string>();
  return phonemes;
}

// The copy avoids a misaligned read. It takes the host to be little-endian like the file, and the
// caller must have checked that four bytes exist at the offset.
std::uint32_t kokoroManagerLe32(const KokoroManagerWav& wav, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, wav.data() + at, 4);
  return value;
}
// The two-byte form, with the same preconditions.
std::uint16_t kokoroManagerLe16(const KokoroManagerWav& wav, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, wav.data() + at, 2);
  return value;
}

// Managers are built without a directory and find their files through the redirected home, so what
// this fixture writes is all they can load. English is prepared for every test, and the other
// variants are written by the tests that need them.
class KokoroManagerHome : public ::testing::Test {
protected:
  KokoroManagerHome()
      : scratch_(korvello::PrivateScratchDirectory::create("kokoro-manager")), home_(fs::path(scratch_.path())) {
    writeVariant(KokoroAneVariant::english, "af_heart.bin");
    // Each pack has its own starting value, so packs differ in content as well as in name.
    writePack(KokoroAneVariant::english, "af_bella.bin", 0.3F);
    writePack(KokoroAneVariant::english, "cc_present.bin", 0.4F);
    const fs::path kokoro = models() / "kokoro";
    fs::create_directories(kokoro);
    // `initialize` loads the shared grapheme-to-phoneme model from this folder, so its files must
    // exist even though the managers here send unknown words to a scripted function.
    korvello::writeFileContents((kokoro / "g2p_vocab.json").string(),
                                R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": "A"}})");
    testing::writeTestModel(kokoro / "G2PEncoder.mlmodelc", testing::englishG2PEncoderStandIn());
    testing::writeTestModel(kokoro / "G2PDecoder.mlmodelc",
                            testing::englishG2PDecoderStandIn(testing::g2pPickTable({-1, -1, 4, 2}, 8)));
    // A copy, so a test may overwrite or delete it without harming the source that the
    // expectations are read from.
    fs::copy_file(KORVELLO_TTS_LEXICON, kokoro / "us_lexicon_cache.json");
  }
  void SetUp() override {
    ModelHub::setNetwork(network_);
    // The callback captures the fixture, which is one reason why `TearDown` has to remove the
    // network again.
    network_->onDownload = [this](const testing::FakeModelHubNetwork::DownloadCall&) { ++downloads_; };
    ModelHub::setOfflineMode(true);
  }
  // These settings are static and not tied to one manager, so leaving them would change the tests
  // that run later.
  void TearDown() override {
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
    setKokoroOperatingSystemVersionForTesting(std::nullopt);
  }

  fs::path models() const { return fs::path(scratch_.path()) / ".cache/sondrel/Models"; }
  fs::path folder(KokoroAneVariant variant) const { return models() / folderName(repo(variant)); }
  void writePack(KokoroAneVariant variant, const std::string& name, float start) const {
    std::vector<float> values(KokoroAneConstants::voicePackElementCount);
    // Every row differs, so a wrong row gives other audio.
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The first term shifts by 62 positions from one group of 256 values to the next, and the
      // second adds a step per group. At i = 256 the value is start + 0.062 + 0.0005.
      values[i] = start + 0.001F * static_cast<float>(i % 97) + 0.0005F * static_cast<float>(i / 256 % 31);
    }
    // The file is nothing but the raw floats in host byte order, without a header.
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    // The parent is created rather than the variant folder because some names include a subfolder,
    // as in "voices/jf_alpha.bin".
    fs::create_directories((folder(variant) / name).parent_path());
    korvello::writeFileContents((folder(variant) / name).string(), bytes);
  }
  void writeVariant(KokoroAneVariant variant, const std::string& defaultPack) const {
    fs::create_directories(folder(variant));
    // The bundles are directories, hence the recursive copy.
    for (KokoroAneStage stage : allKokoroAneStages()) {
      fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / bundleName(stage), folder(variant) / bundleName(stage),
               fs::copy_options::recursive);
    }
    // One flat object from character to id, using the same numbering that `framesOf` relies on.
    korvello::Json vocab = korvello::Json::object();
    for (const auto& [character, id] : kokoroManagerVocab()) vocab[character] = id;
    korvello::writeFileContents((folder(variant) / "vocab.json").string(), vocab.dump());
    writePack(variant, defaultPack, 0.1F);
  }
  std::unique_ptr<KokoroAneManager> makeManager(KokoroAneVariant variant = KokoroAneVariant::english) {
    auto manager = std::make_unique<KokoroAneManager>(variant);
    // Set before any request, since the model is copied into the phonemizer when that is built. It
    // gives the same answer to every word, so "wɜd" in a result proves that the lexicon was not
    // used. The closure captures the fixture, so the manager must not outlive it.
    manager->TEST_setWordModel([this](std::string word) -> korvello::Task<std::optional<std::vector<std::string>>> {
      asked_.push_back(word);
      co_return std::vector<std::string>{"w", "ɜ", "d"};
    });
    return manager;
  }
  // T has to be named by the caller because it appears only in the return type. The body runs
  // inside the driven coroutine, so the task is created and awaited there.
  template <class T, class F>
  static T run(F body) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<T> { co_return co_await body(); });
  }
  // Drops any result and gives back the message. An exception not derived from std::exception
  // passes through to the test framework.
  template <class F>
  static std::string failure(F body) {
    try {
      korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await body(); });
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }
  // Frames the stand-ins give for a phoneme text at speed 1: 1 + id mod 5 per id.
  static int framesOf(const std::string& phonemes) {
    const auto vocab = kokoroManagerVocab();
    int frames = 2;  // the two boundary ids, 0
    for (std::string_view character : tts_text::characters(phonemes)) {
      // Unknown characters add no frames because they get no id. An id of 1 adds 2 frames, 4 adds
      // 5, and 5 adds 1.
      if (auto it = vocab.find(character); it != vocab.end()) frames += 1 + it->second % 5;
    }
    return frames;
  }

  // Must stay ahead of `home_`, which is built from its path. Destruction runs the other way, so
  // the override ends first.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::OskelineTnStub normalizer_{testing::OskelineTnStub::Answer::null};
  std::shared_ptr<testing::FakeModelHubNetwork> network_ = std::make_shared<testing::FakeModelHubNetwork>();
  int downloads_ = 0;
  std::vector<std::string> asked_;
};

TEST_F(KokoroManagerHome, EnglishTextBecomesANormalizedWavWithoutARequest) {
  auto manager = makeManager();
  // Construction loads nothing, so availability has to begin as false.
  EXPECT_FALSE(run<bool>([&] { return manager->isAvailable(); }));
  run<void>([&] { return manager->initialize(); });
  EXPECT_EQ(downloads_, 0);
  EXPECT_TRUE(run<bool>([&] { return manager->isAvailable(); }));

  // The words are joined by single spaces and the full stop attaches to the last one, as the
  // phonemizer does it.
  std::string expected;
  for (const char* word : {"meet", "at", "three", "thirty", "p", "m"}) {
    expected += (expected.empty() ? "" : " ") + kokoroManagerFixtureWord(word);
  }
  expected += ".";
  EXPECT_EQ(run<std::string>([&] { return manager->phonemes("Meet at 3:30 pm."); }), expected);
  // Every word came from the lexicon, including those the normalizer made from "3:30 pm".
  EXPECT_TRUE(asked_.empty());

  const KokoroManagerWav wav = run<KokoroManagerWav>([&] { return manager->synthesize("Meet at 3:30 pm."); });
  EXPECT_EQ(downloads_, 0);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(kokoroManagerLe16(wav, 20), 1);  // PCM
  EXPECT_EQ(kokoroManagerLe16(wav, 22), 1);  // mono
  EXPECT_EQ(kokoroManagerLe32(wav, 24), 24000u);
  // Bytes per second: 24000 samples of 2 bytes on one channel.
  EXPECT_EQ(kokoroManagerLe32(wav, 28), 48000u);
  EXPECT_EQ(kokoroManagerLe16(wav, 32), 2);
  EXPECT_EQ(kokoroManagerLe16(wav, 34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  const std::uint32_t dataBytes = kokoroManagerLe32(wav, 40);
  // Two bytes per sample and 600 samples per acoustic frame, so a text of 10 frames would take
  // 12000 bytes.
  EXPECT_EQ(dataBytes, static_cast<std::uint32_t>(2 * 600 * framesOf(expected)));
  ASSERT_EQ(wav.size(), 44u + dataBytes);
  int peak = 0;
  for (std::size_t at = 44; at < wav.size(); at += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, wav.data() + at, 2);
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  // The largest positive 16-bit value, reached because the English output is peak-normalized.
  EXPECT_EQ(peak, 32767);

  run<void>([&] { return manager->cleanup(); });
  EXPECT_FALSE(run<bool>([&] { return manager->isAvailable(); }));
  // Compared directly, so the reset is seen without another request building a new phonemizer.
  EXPECT_EQ(manager->englishPhonemizer(), nullptr);
}

TEST_F(KokoroManagerHome, JapaneseTakesPhonemesOnlyAndKeepsItsLevel) {
  writeVariant(KokoroAneVariant::japanese, "voices/jf_alpha.bin");
  auto japanese = makeManager(KokoroAneVariant::japanese);
  // The stages and the vocabulary are in place, so the failure comes from the variant and not from
  // a missing file.
  EXPECT_EQ(failure([&] { return japanese->synthesize("こんにちは"); }),
            KokoroAneError::inputProcessingFailed(
                "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with "
                "pre-computed IPA.")
                .what());
  const std::string phonemes = kokoroManagerFixtureWord("hello");
  const auto result = run<KokoroAneSynthesisResult>([&] { return japanese->synthesizeFromPhonemesDetailed(phonemes); });
  const auto wav = run<KokoroManagerWav>([&] { return japanese->synthesizeFromPhonemes(phonemes); });
  EXPECT_EQ(wav, AudioWAV::data(result.samples, 24000, false));
  // This manager has loaded nothing and needs nothing, since the conversion depends on its variant
  // alone.
  const auto english = makeManager();
  EXPECT_EQ(english->wavData(result), AudioWAV::data(result.samples, 24000, true));
  // Guards the two checks above: if the samples already reached full scale, normalizing would
  // change nothing and they would prove little.
  EXPECT_NE(english->wavData(result), wav);
  EXPECT_EQ(downloads_, 0);
}

TEST_F(KokoroManagerHome, PhonemeLengthsRowsAndUnknownCharacters) {
  auto manager = makeManager();
  const std::string once = kokoroManagerVocab().begin()->first;  // id 1: two frames each
  std::string longest;
  // 510 characters of 2 frames plus the boundaries make 1022 frames, well under the limit of 2000,
  // so only the length limit is tested.
  for (int i = 0; i < 510; ++i) longest += once;
  const auto accepted = run<KokoroAneSynthesisResult>([&] { return manager->synthesizeFromPhonemesDetailed(longest); });
  // The 510 characters and one boundary id at each end.
  EXPECT_EQ(accepted.inputIds.size(), 512u);
  EXPECT_EQ(accepted.acousticFrames, framesOf(longest));
  EXPECT_EQ(failure([&] { return manager->synthesizeFromPhonemesDetailed(longest + once); }),
            std::string(KokoroAneError::phonemeSequenceTooLong(511).what()));

  // Characters outside the vocabulary are dropped without an error, which leaves the two boundary
  // ids, and synthesis still succeeds.
  const auto unknown = run<KokoroAneSynthesisResult>([&] { return manager->synthesizeFromPhonemesDetailed("ЖЖЖ"); });
  EXPECT_EQ(unknown.inputIds, (std::vector<std::int32_t>{0, 0}));

  // The row follows the phoneme text's characters (row 2 for "ˈæt"), not its ids.
  const std::string at = kokoroManagerFixtureWord("at");
  ASSERT_EQ(tts_text::characters(at).size(), 3u);
  const auto viaManager = run<KokoroAneSynthesisResult>([&] { return manager->synthesizeFromPhonemesDetailed(at); });
  const auto pack = KokoroAneVoicePack::load(folder(KokoroAneVariant::english) / "af_heart.bin");
  // Runs the synthesizer with the manager's own ids and store, so the chosen style row is the only
  // difference.
  auto direct = [&](long long row) {
    const auto styles = pack.slice(row);
    return korvello::testing::blockingWait([&] {
      return KokoroAneSynthesizer::synthesize(viaManager.inputIds, styles.styleS, styles.styleTimbre, 1.0F,
                                              manager->store());
    });
  };
  EXPECT_EQ(viaManager.samples, direct(3).samples);
  // 5 is both the number of ids and the number of bytes of this text, so a row chosen by either
  // count would be caught here.
  EXPECT_NE(viaManager.samples, direct(5).samples);
}

TEST_F(KokoroManagerHome, CustomLexiconAndLexiconFallbacks) {
  auto manager = makeManager();
  EXPECT_EQ(run<std::string>([&] { return manager->phonemes("hello"); }), kokoroManagerFixtureWord("hello"));
  const auto cached = manager->englishPhonemizer();
  ASSERT_NE(cached, nullptr);
  // The marks of the test vocabulary. The space is missing because whitespace is sorted out along
  // with letters and digits.
  EXPECT_EQ(cached->allowedPunctuation, (TtsTextSet{"!", ",", ".", ":", ";", "?"}));
  EXPECT_EQ(run<std::string>([&] { return manager->phonemes("hello"); }), kokoroManagerFixtureWord("hello"));
  // Comparing the pointers shows that the second request reused the phonemizer; equal text alone
  // would not.
  EXPECT_EQ(manager->englishPhonemizer(), cached);
  run<void>([&] { return manager->setEnglishCustomLexicon({{"hello", "hɛ"}}); });
  EXPECT_EQ(run<std::string>([&] { return manager->phonemes("hello"); }), "hɛ");

  // A lexicon that does not decode: the manager's warning, the word model alone, nothing kept.
  korvello::writeFileContents((models() / "kokoro" / "us_lexicon_cache.json").string(), "not json");
  testing::LogCapture log;
  // A new manager is needed, because the first one already holds the lexicon in memory.
  auto broken = makeManager();
  EXPECT_EQ(run<std::string>([&] { return broken->phonemes("hello"); }), "wɜd");
  EXPECT_EQ(asked_, (std::vector<std::string>{"hello"}));
  const auto warnings = log.lines("KokoroAneManager");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("WARN English lexicon unavailable (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); using BART G2P only")) << warnings[0];
  // The fallback must not be cached, or a lexicon that is repaired later would go unused.
  EXPECT_EQ(broken->englishPhonemizer(), nullptr);

  // Without a lexicon file, offline: each request tries again and logs the fallback.
  fs::remove(models() / "kokoro" / "us_lexicon_cache.json");
  log.clear();
  auto bare = makeManager();
  // The "!" survives because the allowed marks come from the vocabulary, which still loads. Two
  // rounds show that the search is repeated.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run<std::string>([&] { return bare->phonemes("hello!"); }), "wɜd!");
  EXPECT_EQ(bare->englishPhonemizer(), nullptr);
  int fallbacks = 0;
  for (const std::string& line : log.lines("KokoroAneResourceDownloader")) {
    fallbacks += line.ends_with("falling back to BART G2P only") ? 1 : 0;
  }
  EXPECT_EQ(fallbacks, 2);
  // A missing folder is reported by the downloader, so the manager adds no warning of its own.
  EXPECT_TRUE(log.lines("KokoroAneManager").empty());
  EXPECT_EQ(downloads_, 0);
}

TEST_F(KokoroManagerHome, VoicesVariantsAndTheVersionWarning) {
  auto manager = makeManager();
  testing::LogCapture log;
  // Sorted order; the first failure stops the rest.
  EXPECT_EQ(failure([&] { return manager->initialize(std::set<std::string>{"cc_present", "bb_missing", "af_bella"}); }),
            "Sondrel offline mode: ensureVoicePack(bb_missing.bin) blocked");
  // The default pack is loaded with the store, then "af_bella". "cc_present" exists but sorts
  // after the missing voice, so its absence from the log proves both the order and the early stop.
  std::vector<std::string> loadedPacks;
  for (const std::string& line : log.lines("KokoroAneModelStore")) {
    if (line.starts_with("INFO Loaded voice pack")) loadedPacks.push_back(line);
  }
  EXPECT_EQ(loadedPacks, (std::vector<std::string>{"INFO Loaded voice pack 'af_heart'",
                                                   "INFO Loaded voice pack 'af_bella'"}));
  // Accepted without a check; the unknown name fails at the next synthesis that passes no voice.
  run<void>([&] { return manager->setDefaultVoice("nobody"); });
  EXPECT_EQ(failure([&] { return manager->synthesizeFromPhonemes("a"); }),
            "Sondrel offline mode: ensureVoicePack(nobody.bin) blocked");
  // A voice given with the call bypasses the bad default. The three ids are "a" and the two
  // boundaries.
  EXPECT_EQ(run<KokoroAneSynthesisResult>([&] { return manager->synthesizeFromPhonemesDetailed("a", "af_bella"); })
                .inputIds.size(),
            3u);

  // Repeats the manager's text in full, so a change of wording there must be made here as well.
  const std::string warning =
      "WARN This OS build has a known neural-network library bug that can intermittently crash Kokoro synthesis "
      "(invalid memory access in the library) regardless of compute-unit routing. Version 26.6 fixes it. "
      "See issue 844.";
  for (const auto& [minor, warns] : std::vector<std::pair<int, bool>>{{4, true}, {6, false}}) {
    // The override stays in force until `TearDown` clears it.
    setKokoroOperatingSystemVersionForTesting(KokoroOperatingSystemVersion{26, minor});
    log.clear();
    // The same manager is initialized again on purpose: the version check runs each time, even
    // with the store already loaded.
    run<void>([&] { return manager->initialize(); });
    const auto lines = log.lines("KokoroAneManager");
    EXPECT_EQ(lines, warns ? std::vector<std::string>{warning} : std::vector<std::string>{}) << minor;
  }

  writeVariant(KokoroAneVariant::mandarin, "voices/zf_001.bin");
  testing::writeTestModel(folder(KokoroAneVariant::mandarin) / "g2pw/g2pw.mlmodelc", testing::englishG2PEncoderStandIn());
  auto mandarin = makeManager(KokoroAneVariant::mandarin);
  EXPECT_EQ(mandarin->defaultVoice(), "zf_001");
  // "ni" gives two ids and the boundaries add two, so both letters must be in the vocabulary.
  EXPECT_EQ(
      run<KokoroAneSynthesisResult>([&] { return mandarin->synthesizeFromPhonemesDetailed("ni"); }).inputIds.size(),
      4u);
  EXPECT_EQ(downloads_, 0);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "KokoroAneManager", answers) {
  // Two managers, because a cache shared between them by mistake could not be seen with one.
  // Neither needs a prepared home, since construction reads no files.
  const KokoroAneManager first;
  const KokoroAneManager second;
  answers.text("logger.subsystem", first.logger().subsystem());
  answers.text("logger.category", first.logger().category());
  answers.state("englishPhonemizer", korvello::testing::absence(first.englishPhonemizer()));
  answers.state("englishCustomLexicon", korvello::testing::emptiness(first.englishCustomLexicon()));
  auto describeCache = [](const std::shared_ptr<LexiconAssetCache>& cache) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::pair<bool, bool>> {
      // Read before the loaded flag, so the flag also shows that asking for the lexicons does not
      // load them.
      const auto maps = co_await cache->lexicons();
      co_return std::pair{maps.word.empty() && maps.caseSensitive.empty(), co_await cache->isLoaded()};
    });
  };
  const auto [firstEmpty, firstLoaded] = describeCache(first.englishLexiconCache());
  const auto [secondEmpty, secondLoaded] = describeCache(second.englishLexiconCache());
  answers.object("englishLexiconCache",
                 first.englishLexiconCache() != second.englishLexiconCache() && firstEmpty && secondEmpty &&
                     !firstLoaded && !secondLoaded,
                 "two managers' caches: distinct, empty and not loaded");
}

}  // namespace
}  // namespace sondrel
