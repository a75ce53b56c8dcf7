// The Riririz manager in a private home holding the stand-in models, the
// grapheme-to-phoneme stand-ins and the lexicon fixture, with the model hub
// offline (or served on loopback) and the normalization interface answering
// null: initialization, text and phoneme synthesis, chunking, pauses, seeds,
// the front end's fallback and cleanup.
#include "libs/sondrel/tts/riririz/riririz_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/text/text.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/g2p_test_models.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The English decoder's step with T ids reads row T + 1.
std::vector<std::vector<float>> riririzG2PScript(std::vector<std::int64_t> picks) {
  // Rows 0 and 1 are filler, because the first step has one id and so reads row 2. Picks {4, 5, 2}
  // become {-1, -1, 4, 5, 2}, and the steps with one, two and three ids read 4, 5 and 2.
  picks.insert(picks.begin(), 2, -1);
  return testing::g2pPickTable(picks, 10);
}

const korvello::Json& riririzManagerTables() {
  static const korvello::Json tables = korvello::parseJson(
      korvello::readFileContents((fs::path(KORVELLO_RIRIRIZ_MODELS) / "riririz_tables.json").string()));
  return tables;
}

// Samples of one chunk at speed 1: 256 per frame over the blank-interleaved
// ids, each lasting ceil(e^logw) frames of the stand-in encoder.
std::size_t riririzExpectedSamples(std::string_view chunk) {
  // A 0 opens the list and follows each known symbol, so n known symbols give 2n + 1 ids; a scalar
  // without an id adds nothing. No pause or cut is counted, so the argument must be a single
  // chunk.
  std::vector<std::int32_t> ids{0};
  for (char32_t scalar : korvello::text::toUtf32(chunk)) {
    if (auto id = riririzSymbolId(scalar)) {
      ids.push_back(*id);
      ids.push_back(0);
    }
  }
  std::size_t frames = 0;
  for (std::int32_t id : ids) {
    // Each id is rounded up before adding, as in riririzDurations. Two ids with e^logw of 1.2 last
    // 2 + 2 = 4 frames, where rounding the sum would give 3.
    frames += static_cast<std::size_t>(std::ceil(std::exp(riririzManagerTables()["logw"][id].get<float>())));
  }
  return frames * 256;
}

std::string riririzRepeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Each test builds its own scratch home with a filled model cache and starts offline, so a test
// may delete or rewrite model files without disturbing another. Audio is compared with exact
// equality, which works because the noise comes from the seed and manager() fixes the noise scale
// and speed.
class RiririzManagerTest : public ::testing::Test {
protected:
  RiririzManagerTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-riririz-manager")),
        home_(fs::path(scratch_.path()) / "home"),
        hub_(scratch_.path()),
        environment_(hub_) {
    ModelHub::setOfflineMode(true);
    const fs::path nano = models() / "riririz-v2-coreml/nano";
    fs::create_directories(nano);
    fs::copy(fs::path(KORVELLO_RIRIRIZ_MODELS) / "riririz-v2-coreml/nano", nano, fs::copy_options::recursive);
    writeG2P(models() / "kokoro", {4, 5, 2});
    fs::copy_file(KORVELLO_TTS_LEXICON, models() / "kokoro/us_lexicon_cache.json");
  }

  static void writeG2P(const fs::path& folder, std::vector<std::int64_t> picks) {
    testing::writeEnglishG2PStandIns(folder, riririzG2PScript(std::move(picks)));
  }
  fs::path models() const { return fs::path(scratch_.path()) / "home/.cache/sondrel/Models"; }
  std::shared_ptr<RiririzManager> manager(std::optional<fs::path> directory = std::nullopt,
                                          korvello::MLComputeUnits units = korvello::MLComputeUnits::cpuAndGPU) {
    return RiririzManager::make(RiririzVariant::nano, std::move(directory), units, 0.667f, 1.0f, g2p_);
  }
  static void initialize(const std::shared_ptr<RiririzManager>& manager) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
  }
  static std::vector<float> ipa(const std::shared_ptr<RiririzManager>& manager, const std::string& text,
                                std::uint64_t seed) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<std::vector<float>> { co_return co_await manager->synthesizeIpa(text, seed); });
  }
  static std::vector<float> text(const std::shared_ptr<RiririzManager>& manager, const std::string& words,
                                 std::uint64_t seed) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<std::vector<float>> { co_return co_await manager->synthesizeText(words, seed); });
  }
  template <class F>
  static RiririzError failureOf(F&& run) {
    // Another exception type leaves the helper and fails the test. When nothing is thrown, the
    // returned error has a text and a case that no caller expects, so a missing throw shows up as
    // a mismatch.
    try {
      run();
    } catch (const RiririzError& error) {
      return error;
    }
    return RiririzError::downloadFailed("(no error)");
  }
  // `whole` is `first`, `pause` zeros and `second`.
  static void expectJoined(const std::vector<float>& whole, const std::vector<float>& first, std::size_t pause,
                           const std::vector<float>& second) {
    // The ranges below index into whole by the lengths of the other parts, so the size must match
    // first. The fatal check leaves only this helper, not the calling test.
    ASSERT_EQ(whole.size(), first.size() + pause + second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
    EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(first.size()),
                            whole.begin() + static_cast<std::ptrdiff_t>(first.size() + pause),
                            [](float sample) { return sample == 0.0f; }));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), whole.end() - static_cast<std::ptrdiff_t>(second.size())));
  }

  // Declaration order matters: the home and the hub are built from scratch_ and the environment
  // from hub_. Destruction runs in reverse, so scratch_ outlives them.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::OskelineTnStub stub_{testing::OskelineTnStub::Answer::null};
  testing::LogCapture log_;
  G2PModel g2p_;
};

TEST(RiririzManagerTables, SymbolsPausesAndComputeUnitNames) {
  // The counts differ by one because one symbol stands at two positions, and its lookup can give
  // only one of them. The round trip from id to symbol and back therefore leaves out 174.
  EXPECT_EQ(riririzSymbolPositions().size(), 178u);
  EXPECT_EQ(riririzSymbols().size(), 177u);
  struct IdRow {
    char32_t scalar;
    std::optional<std::int32_t> id;
  };
  // A scalar outside the table has no id and is dropped. The digit row matters further down: a
  // chunk of digits gets no symbol ids and so yields no audio.
  for (const IdRow row : {IdRow{U'_', 0}, {U' ', 16}, {U'c', 45}, {U'\u00E7', 78}, {U'\u0329', 175}, {U'\'', 176},
                          {U'\u1D7B', 177}, {U'\u0327', std::nullopt}, {U'7', std::nullopt}}) {
    EXPECT_EQ(riririzSymbolId(row.scalar), row.id) << static_cast<std::uint32_t>(row.scalar);
  }
  EXPECT_EQ(riririzSymbolIds("c\u0327"), (std::vector<std::int32_t>{45}));  // decomposed: the cedilla drops
  for (std::int32_t id = 0; id < 178; ++id) {
    if (id == 174) continue;
    EXPECT_EQ(riririzSymbolId(riririzSymbolPositions()[static_cast<std::size_t>(id)]), id);
  }
  struct PauseRow {
    const char* chunk;
    int samples;
  };
  // Trailing whitespace is passed over before the last character is read, so "a. \t" pauses for
  // its full stop. A final letter and an empty chunk both give 1920. The joining tests expect the
  // same 5280 and 1920 between chunks.
  for (const PauseRow row : {PauseRow{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840}, {"a:", 3120},
                             {"a,", 2160}, {"ab", 1920}, {"", 1920}}) {
    EXPECT_EQ(riririzPauseSamples(row.chunk), row.samples) << row.chunk;
  }
  struct UnitsRow {
    korvello::MLComputeUnits units;
    const char* name;
  };
  for (const UnitsRow row : {UnitsRow{korvello::MLComputeUnits::cpuOnly, "cpuOnly"},
                             {korvello::MLComputeUnits::cpuAndGPU, "cpuAndGPU"},
                             {korvello::MLComputeUnits::all, "all"},
                             {korvello::MLComputeUnits::cpuAndNeuralAccelerator, "cpuAndNeuralEngine"},
                             {static_cast<korvello::MLComputeUnits>(9), "unknown"}}) {
    EXPECT_EQ(riririzComputeUnitsName(row.units), row.name);
  }
}

TEST_F(RiririzManagerTest, InitializesFromTheCacheAndSpeaksText) {
  const auto riririz = manager();
  initialize(riririz);
  EXPECT_EQ(hub_.connectionCount(), 0);
  const std::vector<std::string> lines = log_.lines("RiririzManager");
  // The expected line holds the lexicon fixture's entry count and the compute units manager()
  // passes by default, so a change to either has to be made here too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Riririz nano ready \u2014 lexicon 30 entries, compute cpuAndGPU"),
            lines.end());

  // "three thirty p m" by the rules; every word is in the fixture.
  const std::string phonemes =
      "m\u02C8i\u02D0t \u02C8\u00E6t \u03B8\u0279\u02C8i\u02D0 \u03B8\u02C8\u025C\u02D0\u027Ei p\u02C8i\u02D0 "
      "\u02C8\u025Bm .";
  const std::vector<float> samples = text(riririz, "Meet at 3:30 pm.", 7);
  EXPECT_EQ(samples.size(), riririzExpectedSamples(phonemes));
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s >= -1.0f && s <= 1.0f; }));
  // One seed gives one noise sequence, so the text route and the phoneme route agree sample for
  // sample when the front end produces exactly these phonemes.
  EXPECT_EQ(samples, ipa(riririz, phonemes, 7));
  // The lexicon keeps the one-scalar symbols only: "n̩" of "button" is two.
  EXPECT_EQ(text(riririz, "button", 2), ipa(riririz, "b\u02C8\u028C\u0294", 2));
}

TEST_F(RiririzManagerTest, PhonemeTextChunksSeedsAndPauses) {
  const auto riririz = manager();
  initialize(riririz);
  EXPECT_EQ(ipa(riririz, "h\u0259l\u02C8o\u028A", 7), ipa(riririz, "h\u0259l\u02C8o\u028A", 7));

  // 300 characters: two chunks, cut after the full stop.
  const std::string first = riririzRepeat("\u0251", 149) + ".";
  const std::string second = riririzRepeat("\u0259", 149);
  const std::string both = first + " " + second;
  // Each chunk takes the next seed, here 11 and then 12, and 5280 is the pause for the full stop.
  expectJoined(ipa(riririz, both, 11), ipa(riririz, first, 11), 5280, ipa(riririz, second, 12));
  // The seed is unsigned, so adding 1 to its largest value wraps to 0 for the second chunk.
  expectJoined(ipa(riririz, both, std::numeric_limits<std::uint64_t>::max()),
               ipa(riririz, first, std::numeric_limits<std::uint64_t>::max()), 5280, ipa(riririz, second, 0));

  // A digit chunk gives no audio, but its last character chooses the next
  // pause (not the full stop before it) and it keeps its seed.
  const std::string third = riririzRepeat("\u0259", 100);
  // The parts have 101, 150 and 100 characters, and joining two neighbours passes 240 (101 + 1 +
  // 150 = 252, 150 + 1 + 100 = 251), so there are three chunks with the seeds 3, 4 and 5. Seed 4
  // goes to the silent digits, hence the 5 for the last part.
  const std::string digits = riririzRepeat("\u0251", 100) + ". " + std::string(150, '1') + " " + third;
  expectJoined(ipa(riririz, digits, 3), ipa(riririz, riririzRepeat("\u0251", 100) + ".", 3), 1920,
               ipa(riririz, third, 5));

  for (const char* empty : {"", "   "}) {
    EXPECT_EQ(failureOf([&] { ipa(riririz, empty, 1); }).text(), "no speakable phonemes in input") << empty;
  }
  std::string allDigits(301, '1');
  // The space lets the text be cut into two chunks of 150 digits. It has an id of its own (16), so
  // both chunks are silent only if the cut drops it. The error then differs from the one for blank
  // input, where there is nothing to speak at all.
  allDigits[150] = ' ';
  EXPECT_EQ(failureOf([&] { ipa(riririz, allDigits, 1); }).text(), "synthesis produced no audio");
}

TEST_F(RiririzManagerTest, ChunksWithMoreSymbolsThanTheEncoderReadsAreCutAgain) {
  // The text is within the 240 character limit, but 260 scalars become 2 * 260 + 1 = 521 ids with
  // the interleaved blanks, more than the encoder takes. Each half has 130 scalars and so 261 ids.
  const std::string syllabic = riririzRepeat("n\u0329", 130);  // 130 characters, 260 known scalars
  EXPECT_EQ(riririzPhonemeChunks(syllabic), (std::vector<std::string>{riririzRepeat("n\u0329", 65),
                                                                     riririzRepeat("n\u0329", 65)}));
  // These 251 characters exceed 240, and the result must equal the plain split because none of its
  // parts needs a further cut.
  const std::string fits = riririzRepeat("\u0259", 200) + " " + riririzRepeat("\u0259", 50);
  EXPECT_EQ(riririzPhonemeChunks(fits), splitTextIntoChunks(fits, 240));
  const auto riririz = manager();
  initialize(riririz);
  // The halves follow the ordinary chunk rules: seeds 20 and 21, and 1920 between them because the
  // first does not end in punctuation.
  expectJoined(ipa(riririz, syllabic, 20), ipa(riririz, riririzRepeat("n\u0329", 65), 20), 1920,
               ipa(riririz, riririzRepeat("n\u0329", 65), 21));
}

TEST_F(RiririzManagerTest, OwnFolderStillFetchesTheG2PFilesIntoTheHomeCache) {
  ModelHub::setOfflineMode(false);
  const std::string repo = "Quenmoor/kokoro-82m-coreml";
  // The contents are read into memory first, because the hub serves them after the cached copies
  // are deleted below. The lexicon is left out: it stays in the cache.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(models() / "kokoro")) {
    if (!entry.is_regular_file() || entry.path().filename() == "us_lexicon_cache.json") continue;
    files[fs::relative(entry.path(), models() / "kokoro").string()] = korvello::readFileContents(entry.path().string());
  }
  korvello::Json root = korvello::Json::array();
  std::map<std::string, korvello::Json> folders;
  for (const auto& [path, content] : files) {
    hub_.addFile(repo, path, korvello::testing::ServedFile{.content = content, .etag = "\"r\""});
    const std::string parent = fs::path(path).parent_path().string();
    folders[parent].push_back({{"type", "file"}, {"path", path}, {"size", content.size()}});
    // A folder's list has exactly one entry just once, at its first file, so the folder enters the
    // root listing a single time.
    if (!parent.empty() && folders[parent].size() == 1) root.push_back({{"type", "directory"}, {"path", parent}});
  }
  for (auto& [folder, items] : folders) {
    if (folder.empty()) {
      // Files without a parent folder belong to the root listing itself, which is therefore
      // published only after this loop.
      for (const auto& item : items) root.push_back(item);
    } else {
      hub_.setTree(repo, folder, {items.dump()});
    }
  }
  hub_.setTree(repo, "", {root.dump()});
  // Removing these three leaves the cached front end incomplete and forces the download.
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    fs::remove_all(models() / "kokoro" / name);
  }
  const fs::path own = fs::path(scratch_.path()) / "own";
  fs::create_directories(own / "riririz-v2-coreml");
  fs::copy(models() / "riririz-v2-coreml", own / "riririz-v2-coreml", fs::copy_options::recursive);

  const auto riririz = manager(own);
  initialize(riririz);
  EXPECT_GT(hub_.connectionCount(), 0);
  EXPECT_TRUE(fs::exists(models() / "kokoro/G2PDecoder.mlmodelc/model.onnx"));
  EXPECT_FALSE(fs::exists(own / "kokoro"));
  EXPECT_TRUE(g2p_.decoder());
  // The model answers a word no lexicon knows.
  EXPECT_EQ(text(riririz, "zeta", 1), ipa(riririz, "\u0259m", 1));
}

TEST_F(RiririzManagerTest, WithoutTheFrontEndPhonemesStillWorkAndWordsGoToTheModel) {
  fs::remove(models() / "kokoro/us_lexicon_cache.json");
  const auto riririz = manager();
  initialize(riririz);
  const std::vector<std::string> lines = log_.lines("RiririzManager");
  // Initialization has succeeded with a warning in place of an exception, and a single line also
  // means that the ready line is absent.
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "WARN English frontend load failed (";
  const std::string middle = "); text synthesis unavailable, use synthesize(ipa:). Detail: ";
  EXPECT_TRUE(lines[0].starts_with(head + "StyleTTS2 download failed: us_lexicon_cache.json: ")) << lines[0];
  const std::size_t at = lines[0].find(middle);
  ASSERT_NE(at, std::string::npos);
  // The failure text stands both in the parentheses and after "Detail", and the two copies must be
  // equal.
  EXPECT_EQ(lines[0].substr(head.size(), at - head.size()), lines[0].substr(at + middle.size()));

  EXPECT_FALSE(ipa(riririz, "\u0259m", 1).empty());
  // With no lexicon both words go to the model, and each comes back as "əm".
  EXPECT_EQ(text(riririz, "Meet at", 4), ipa(riririz, "\u0259m \u0259m", 4));

  // A word the model leaves unanswered resolves nothing.
  writeG2P(models() / "kokoro", {2});
  G2PModel silent;
  const auto unanswered = RiririzManager::make(RiririzVariant::nano, std::nullopt, korvello::MLComputeUnits::all,
                                               0.667f, 1.0f, silent);
  initialize(unanswered);
  const RiririzError refused = failureOf([&] { text(unanswered, "zzz", 1); });
  EXPECT_EQ(refused.errorCase(), RiririzError::Case::phonemizationFailed);
  EXPECT_EQ(refused.text(), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='zzz')");
}

TEST_F(RiririzManagerTest, CleanupReleasesEverythingUntilTheNextInitialization) {
  // Speaking is refused before the first initialization and again after cleanup, there for
  // phonemes and text alike. One more initialize() brings the manager back from the cached files
  // without a connection to the hub.
  const auto riririz = manager();
  EXPECT_EQ(failureOf([&] { ipa(riririz, "\u0259", 1); }).errorCase(), RiririzError::Case::notInitialized);
  initialize(riririz);
  EXPECT_TRUE(korvello::testing::blockingWait([&]() -> korvello::Task<bool> { co_return co_await riririz->isAvailable(); }));
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await riririz->cleanup(); });
  EXPECT_FALSE(korvello::testing::blockingWait([&]() -> korvello::Task<bool> { co_return co_await riririz->isAvailable(); }));
  EXPECT_EQ(failureOf([&] { ipa(riririz, "\u0259", 1); }).errorCase(), RiririzError::Case::notInitialized);
  EXPECT_EQ(failureOf([&] { text(riririz, "at", 1); }).errorCase(), RiririzError::Case::notInitialized);
  initialize(riririz);
  EXPECT_FALSE(ipa(riririz, "\u0259", 1).empty());
  EXPECT_EQ(hub_.connectionCount(), 0);
}

// The manager is read right after make(), with no initialize(), so the three states record what
// construction alone leaves behind.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "RiririzManager", answers) {
  G2PModel model;
  const auto manager = RiririzManager::make(RiririzVariant::nano, std::nullopt, korvello::MLComputeUnits::all,
                                            RiririzConstants::defaultNoiseScale, RiririzConstants::defaultSpeed, model);
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.value("sampleRate", static_cast<std::int64_t>(RiririzManager::sampleRate));
  answers.state("phonemizer", manager->hasPhonemizer() ? korvello::testing::StartingState::present
                                                       : korvello::testing::StartingState::absent);
  answers.state("store", manager->hasStore() ? korvello::testing::StartingState::present
                                             : korvello::testing::StartingState::absent);
  answers.state("synthesizer", manager->hasSynthesizer() ? korvello::testing::StartingState::present
                                                         : korvello::testing::StartingState::absent);
}

}  // namespace
}  // namespace sondrel
