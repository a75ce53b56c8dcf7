// The StyleTTS2 manager in a private home holding the stand-in models, the
// grapheme-to-phoneme stand-ins and the lexicon fixture, with the model hub
// offline and the normalization interface answering null: initialization,
// the text, IPA and token roads, chunking, reference recordings, the front
// end's fallback, cancellation between chunks and cleanup.
#include "libs/sondrel/tts/styletts2/styletts2_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <latch>
#include <numbers>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/g2p_test_models.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// "həlˈoʊ" and "wˈɜːld" of the lexicon fixture.
constexpr const char* kStyleTTS2HelloWorld = "h\u0259l\u02C8o\u028A , w\u02C8\u025C\u02D0ld .";

std::size_t styletts2ExpectedSamples(std::size_t ids) { return 900 * ids - 50; }

// Counts what reaches the synthesizer and runs a callback after each chunk.
class StyleTTS2ObservedSynthesizer : public StyleTTS2Synthesizer {
public:
  using StyleTTS2Synthesizer::StyleTTS2Synthesizer;

  // Hands the arguments unchanged to the real synthesizer and returns its samples unchanged, so a
  // manager using this class speaks as usual. An error from the base call passes through and skips
  // the callback.
  korvello::Task<std::vector<float>> synthesize(std::vector<std::int32_t> tokenIds, std::vector<float> referenceMel,
                                                std::int64_t referenceMelFrames, float alpha, float beta,
                                                std::uint64_t noiseSeed) override {
    // Counted before the work starts, so a call that fails or is cancelled inside still shows. The
    // number is 1 for the first chunk.
    const int call = ++calls;
    korvello::Task<std::vector<float>> running = StyleTTS2Synthesizer::synthesize(
        std::move(tokenIds), std::move(referenceMel), referenceMelFrames, alpha, beta, noiseSeed);
    std::vector<float> samples = co_await std::move(running);
    // Runs when the chunk's samples exist but the manager has not received them yet, which puts
    // whatever the callback does between this chunk and the next.
    if (afterChunk) afterChunk(call);
    co_return samples;
  }

  // Atomic because the synthesis may run on another thread than the test that reads the count.
  std::atomic<int> calls{0};
  // May stay empty. It has no lock, so set it before a synthesis starts.
  std::function<void(int)> afterChunk;
};

// Gives each test its own home directory with copies of the models, so a test may delete or damage
// files there. The helpers turn the manager's coroutines into blocking calls, and errors thrown
// inside come out of them as ordinary exceptions.
class StyleTTS2ManagerTest : public ::testing::Test {
protected:
  StyleTTS2ManagerTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-styletts2-manager")),
        home_(fs::path(scratch_.path()) / "home"),
        hub_(scratch_.path()),
        environment_(hub_) {
    // Set in the constructor body, after the hub environment member is built. A test that wants a
    // download attempted switches it back off itself.
    ModelHub::setOfflineMode(true);
    fs::create_directories(models());
    // A copy, not a reference to the source folder: one test removes a model package from it and
    // later restores it from the source.
    fs::copy(fs::path(KORVELLO_STYLETTS2_MODELS) / "styletts2", models() / "styletts2", fs::copy_options::recursive);
    const fs::path kokoro = models() / "kokoro";
    testing::writeEnglishG2PStandIns(kokoro, testing::g2pPickTable({-1, -1, 4, 5, 2}, 10));
    fs::copy_file(KORVELLO_TTS_LEXICON, kokoro / "us_lexicon_cache.json");
    // 6000 samples at 24 kHz are a quarter second of a 440 Hz tone with amplitude 0.3. The frame
    // count checked in the first test follows from this length.
    std::vector<float> tone(6000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 24000.0));
    }
    writeWav(voice(), tone);
  }

  // The folder a manager made without a directory uses under the overridden home. The "home" part
  // must match the path given to `home_`, or the manager would look elsewhere than where the
  // fixture puts the files.
  fs::path models() const { return fs::path(scratch_.path()) / "home/.cache/sondrel/Models"; }
  fs::path voice() const { return fs::path(scratch_.path()) / "voice.wav"; }
  static void writeWav(const fs::path& path, const std::vector<float>& samples) {
    const std::vector<std::uint8_t> bytes = AudioWAV::data(samples, 24000.0, false);
    // The string is built from the iterator pair, so zero bytes inside the WAV data are kept and
    // do not end it early.
    korvello::writeFileContents(path.string(), std::string(bytes.begin(), bytes.end()));
  }
  // Uses the fixture's own word model instead of the shared one, so what one test loads does not
  // carry over to the next. The manager holds it by reference; the tests keep their managers in
  // locals, which die before the fixture.
  std::shared_ptr<StyleTTS2Manager> manager() {
    return StyleTTS2Manager::make(std::nullopt, korvello::MLComputeUnits::all, g2p_);
  }
  // The lambda may capture by reference because the wait returns only when the coroutine has
  // ended.
  static void initialize(const std::shared_ptr<StyleTTS2Manager>& manager) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
  }
  // Takes the overload without style weights, so its samples compare directly with those of `ipa`,
  // `ids` and a default `fromMel`.
  std::vector<float> text(const std::shared_ptr<StyleTTS2Manager>& manager, const std::string& words,
                          std::uint64_t seed) const {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      co_return co_await manager->synthesizeText(words, voice(), seed);
    });
  }
  // Without a reference the fixture's tone is used; the reference tests pass their own file.
  std::vector<float> ipa(const std::shared_ptr<StyleTTS2Manager>& manager, const std::string& phonemes,
                         std::uint64_t seed, std::optional<fs::path> reference = std::nullopt) const {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      co_return co_await manager->synthesizeIpa(phonemes, reference.value_or(voice()), seed);
    });
  }
  std::vector<float> ids(const std::shared_ptr<StyleTTS2Manager>& manager, const std::vector<std::int32_t>& tokens,
                         std::uint64_t seed) const {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      co_return co_await manager->synthesizeTokenIds(tokens, voice(), seed);
    });
  }
  // The road that reads no file: mel and frame count go in as given, and the weights can be
  // varied. The defaults equal those of the shorter overloads.
  static std::vector<float> fromMel(const std::shared_ptr<StyleTTS2Manager>& manager,
                                    const std::vector<std::int32_t>& tokens, const StyleTTS2Manager::ReferenceMel& mel,
                                    std::uint64_t seed, float alpha = StyleTTS2Constants::defaultAlpha,
                                    float beta = StyleTTS2Constants::defaultBeta) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<float>> {
      co_return co_await manager->synthesizeTokenIds(tokens, mel.mel, mel.frames, alpha, beta, seed);
    });
  }
  static StyleTTS2Manager::ReferenceMel melOf(const std::shared_ptr<StyleTTS2Manager>& manager, const fs::path& url) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<StyleTTS2Manager::ReferenceMel> { co_return co_await manager->referenceMel(url); });
  }
  // Runs the call and returns its StyleTTS2 error, or nothing when it succeeded. An exception of
  // another type is not caught and fails the test, so a wrong error type cannot pass for success.
  template <class F>
  static std::optional<StyleTTS2Error> failureOf(F&& run) {
    try {
      run();
    } catch (const StyleTTS2Error& error) {
      return error;
    }
    return std::nullopt;
  }
  // Keeps the captured order, which the fallback tests rely on when they look at the first
  // warning.
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const std::string& line : log_.lines("StyleTTS2Manager")) {
      if (line.starts_with("WARN ")) found.push_back(line);
    }
    return found;
  }

  // Members are built in this order: the home, the hub and its environment depend on the directory
  // or on each other, so the scratch directory comes first and is destroyed last.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  testing::OskelineTnStub stub_{testing::OskelineTnStub::Answer::null};
  testing::LogCapture log_;
  G2PModel g2p_;
};

TEST_F(StyleTTS2ManagerTest, InitializesOfflineAndSpeaksTextIpaAndTokenIds) {
  const auto styletts2 = manager();
  initialize(styletts2);
  EXPECT_EQ(hub_.connectionCount(), 0);
  const std::vector<std::string> lines = log_.lines("StyleTTS2Manager");
  ASSERT_FALSE(lines.empty());
  // The two exact comparisons also fix the order: the phonemizer notice opens initialization and
  // the ready line closes it, after the front end has been dealt with.
  EXPECT_EQ(lines.front(),
            "INFO StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P model for OOV. "
            "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  EXPECT_EQ(lines.back(), "INFO StyleTTS2 ready (compute units: all)");
  // The entry counts are left open, so the lexicon fixture can grow without breaking this check.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("INFO Loaded Misaki lexicon cache: ") && line.ends_with(" case-sensitive entries") &&
           line.find(" lower entries, ") != std::string::npos;
  }));
  // The streamed message is evaluated only when the check fails, that is when there is a warning,
  // so `front()` is not called on an empty list.
  EXPECT_TRUE(warnings().empty()) << warnings().front();
  EXPECT_TRUE(korvello::testing::blockingWait(
      [&]() -> korvello::Task<bool> { co_return co_await styletts2->isAvailable(); }));

  // The second argument puts the pad id 0 in front, as the text and IPA roads do. The token road
  // adds none, so the ids must already carry it for the samples to match.
  const std::vector<std::int32_t> encoded = StyleTTS2TextCleaner::encode(kStyleTTS2HelloWorld, true);
  ASSERT_EQ(encoded.front(), 0);
  const std::vector<float> spoken = text(styletts2, "Hello, world.", 5);
  EXPECT_EQ(spoken.size(), styletts2ExpectedSamples(encoded.size()));
  // Exact float equality holds because all three roads end in the same ids, reference mel and
  // seed. The different seed below shows that the seed really reaches the synthesis.
  EXPECT_EQ(spoken, ipa(styletts2, kStyleTTS2HelloWorld, 5));
  EXPECT_EQ(spoken, ids(styletts2, encoded, 5));
  EXPECT_NE(spoken, ids(styletts2, encoded, 6));

  // Empty text is the pad id alone; token ids get no pad of their own.
  EXPECT_EQ(text(styletts2, "", 5), ids(styletts2, {0}, 5));
  EXPECT_EQ(text(styletts2, "", 5).size(), styletts2ExpectedSamples(1));
  // Dropping the pad must shorten the result by 900 samples. If the token road added a pad of its
  // own, the size would not change.
  const std::vector<std::int32_t> unpadded(encoded.begin() + 1, encoded.end());
  EXPECT_EQ(ids(styletts2, unpadded, 5).size(), styletts2ExpectedSamples(unpadded.size()));

  // The mel of the file, handed in directly, gives the same samples.
  const StyleTTS2Manager::ReferenceMel mel = melOf(styletts2, voice());
  // The 6000-sample tone gives 6000 / 300 + 1 = 21 frames, and so 80 × 21 = 1680 mel values.
  EXPECT_EQ(mel.frames, 6000 / 300 + 1);
  EXPECT_EQ(mel.mel.size(), static_cast<std::size_t>(80 * mel.frames));
  EXPECT_EQ(spoken, fromMel(styletts2, encoded, mel, 5));
  // Other style weights change the voice.
  EXPECT_NE(spoken, fromMel(styletts2, encoded, mel, 5, 0.9f, 0.1f));
}

TEST_F(StyleTTS2ManagerTest, IpaAndTokenIdsAreNeverCutAndTheSynthesizerJudgesTheirLength) {
  const auto styletts2 = manager();
  initialize(styletts2);
  // 256 letters plus the pad are 257 ids, one more than the largest bucket holds. Cut at 255
  // characters as text is, the same phonemes would have been spoken, so the error shows that IPA
  // goes through whole.
  const std::optional<StyleTTS2Error> tooLong = failureOf([&] { ipa(styletts2, std::string(256, 'a'), 1); });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->errorCase(), StyleTTS2Error::Case::noBucketAvailable);
  EXPECT_EQ(tooLong->errorDescription(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // With no pad added, an empty list stays empty and the synthesizer refuses its shape. Empty
  // text, in contrast, becomes the pad alone and is spoken.
  const std::optional<StyleTTS2Error> empty = failureOf([&] { ids(styletts2, {}, 1); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->errorCase(), StyleTTS2Error::Case::invalidTensorShape);
  // 255 letters and the pad fill the largest bucket exactly.
  EXPECT_EQ(ipa(styletts2, std::string(255, 'a'), 1).size(), styletts2ExpectedSamples(256));
}

TEST_F(StyleTTS2ManagerTest, LongTextIsCutIntoChunksThatShareOneReferenceReadAndTheSeed) {
  const auto styletts2 = manager();
  initialize(styletts2);
  std::string words;
  // One repeat phonemizes to 17 characters and a space, so 24 repeats give about 432: more than
  // one chunk of 255, less than two full ones.
  for (int i = 0; i < 24; ++i) words += "Hello, world. ";
  const std::string phonemes = korvello::testing::blockingWait(
      [&]() -> korvello::Task<std::string> { co_return co_await styletts2->phonemizer()->phonemize(words); });
  EXPECT_TRUE(phonemes.starts_with(std::string(kStyleTTS2HelloWorld) + " ")) << phonemes;
  // The same splitter and limit as the manager is expected to use. This checks how the manager
  // applies the cut, not the cutting rule itself.
  const std::vector<std::string> chunks = splitTextIntoChunks(phonemes, 255);
  ASSERT_EQ(chunks.size(), 2U);

  // Taken right before the text call, since the IPA calls further down read the recording again
  // for each chunk.
  const int readsBefore = styletts2->TEST_referenceReadCount();
  const std::vector<float> spoken = text(styletts2, words, 9);
  EXPECT_EQ(styletts2->TEST_referenceReadCount(), readsBefore + 1);
  std::vector<float> joined;
  std::size_t expected = 0;
  // Speaking each chunk alone with the same seed and joining the parts must give the text's
  // samples exactly. A seed advanced between chunks, a gap or a cross-fade would break the
  // equality.
  for (const std::string& chunk : chunks) {
    const std::vector<float> alone = ipa(styletts2, chunk, 9);
    joined.insert(joined.end(), alone.begin(), alone.end());
    // Each chunk carries its own pad and its own 50-sample deduction, hence the sum per chunk.
    expected += styletts2ExpectedSamples(StyleTTS2TextCleaner::encode(chunk, true).size());
  }
  EXPECT_EQ(spoken.size(), expected);
  EXPECT_EQ(spoken, joined);
}

TEST_F(StyleTTS2ManagerTest, ReferenceRecordingsWithoutFramesOrAudio) {
  const auto styletts2 = manager();
  initialize(styletts2);
  // No samples still pad to one mel frame.
  const fs::path silent = fs::path(scratch_.path()) / "silent.wav";
  writeWav(silent, {});
  // One phoneme and the pad make 2 ids, 1750 samples: the length follows the ids, not the length
  // of the recording.
  EXPECT_EQ(ipa(styletts2, "\u0259", 2, silent).size(), styletts2ExpectedSamples(2));

  const fs::path notAudio = fs::path(scratch_.path()) / "notes.txt";
  korvello::writeFileContents(notAudio.string(), "not a recording\n");
  // A file that exists but holds no audio and a file that does not exist must end in the same
  // error case.
  for (const fs::path& reference : {notAudio, fs::path(scratch_.path()) / "missing.wav"}) {
    const std::optional<StyleTTS2Error> refused = failureOf([&] { ipa(styletts2, "\u0259", 2, reference); });
    ASSERT_TRUE(refused) << reference;
    EXPECT_EQ(refused->errorCase(), StyleTTS2Error::Case::unsupportedReferenceAudio);
    EXPECT_TRUE(refused->errorDescription().starts_with("StyleTTS2 reference audio could not be loaded: "))
        << refused->errorDescription();
    // Longer than the bare prefix, so the message must also carry a reason.
    EXPECT_GT(refused->errorDescription().size(), std::string("StyleTTS2 reference audio could not be loaded: ").size());
  }
}

TEST_F(StyleTTS2ManagerTest, WithoutTheG2PFilesOfflineTheLexiconAndPhonemesStillSpeak) {
  // Only the word model's files go; the lexicon stays in the folder and can still be read.
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    fs::remove_all(models() / "kokoro" / name);
  }
  const auto styletts2 = manager();
  initialize(styletts2);
  EXPECT_EQ(hub_.connectionCount(), 0);
  // The download and the word model's load each fall back.
  const std::vector<std::string> warned = warnings();
  ASSERT_EQ(warned.size(), 2U);
  for (const std::string& line : warned) {
    EXPECT_TRUE(line.starts_with("WARN G2P assets unavailable (")) << line;
    EXPECT_TRUE(line.ends_with("); falling back to lexicon-only phonemization")) << line;
  }
  // The order matters: the failed download is reported first, then the failed load of the model.
  EXPECT_NE(warned[0].find("StyleTTS2 download failed"), std::string::npos) << warned[0];
  EXPECT_EQ(log_.lines("StyleTTS2Manager").back(), "INFO StyleTTS2 ready (compute units: all)");
  // Both words are in the lexicon, so the missing word model is not needed and the result equals
  // the full setup's phonemes.
  EXPECT_EQ(text(styletts2, "Hello, world.", 3), ipa(styletts2, kStyleTTS2HelloWorld, 3));
  EXPECT_EQ(hub_.connectionCount(), 0);
}

TEST_F(StyleTTS2ManagerTest, AnUnreadableLexiconLeavesTheWordModelAlone) {
  // The file is present but cannot be parsed, so it is the lexicon's load that fails while the
  // word model's files are intact. That is why a single warning is expected.
  korvello::writeFileContents((models() / "kokoro/us_lexicon_cache.json").string(), "{not json");
  const auto styletts2 = manager();
  initialize(styletts2);
  const std::vector<std::string> warned = warnings();
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_TRUE(warned[0].starts_with("WARN Lexicon cache load failed (")) << warned[0];
  EXPECT_TRUE(warned[0].ends_with("); falling back to G2P-only path")) << warned[0];
  // The phonemizer is still made, with an empty lexicon, and each word then goes to the word
  // model.
  EXPECT_TRUE(styletts2->phonemizer()->wordToPhonemes().empty());
  // The word model answers "zeta" with the stand-in's two phonemes.
  EXPECT_EQ(text(styletts2, "zeta", 3), ipa(styletts2, "\u0259m", 3));
}

TEST_F(StyleTTS2ManagerTest, WithoutAnyFrontEndFilesPhonemesStillSpeak) {
  fs::remove_all(models() / "kokoro");
  const auto styletts2 = manager();
  initialize(styletts2);
  EXPECT_EQ(warnings().size(), 3U);
  // The lexicon folder is unknown: no lexicon is read or reported.
  for (const std::string& line : log_.lines("StyleTTS2Manager")) {
    // The first letter is left out to match both "Lexicon cache" and "lexicon cache". The opening
    // notice writes "lexicon-cache" with a hyphen and so does not match.
    EXPECT_FALSE(line.find("exicon cache") != std::string::npos) << line;
  }
  EXPECT_EQ(ipa(styletts2, "\u0259m", 3).size(), styletts2ExpectedSamples(3));
  // Neither lexicon nor word model can resolve the word, so the failure appears at the text call,
  // although initialization succeeded.
  const std::optional<StyleTTS2Error> unresolved = failureOf([&] { text(styletts2, "Hello", 3); });
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved->errorCase(), StyleTTS2Error::Case::phonemizationFailed);
}

TEST_F(StyleTTS2ManagerTest, CancellingAfterTheFirstChunkReachesNoLaterChunk) {
  std::shared_ptr<StyleTTS2ObservedSynthesizer> observed;
  const auto styletts2 = manager();
  // Must come before `initialize`, which calls the factory and builds the synthesizer. The lambda
  // keeps a second owner of it, so the test can reach the counter and the callback.
  styletts2->TEST_setSynthesizerFactory([&](std::shared_ptr<StyleTTS2ModelStore> store) {
    observed = std::make_shared<StyleTTS2ObservedSynthesizer>(std::move(store));
    return observed;
  });
  initialize(styletts2);
  ASSERT_TRUE(observed);
  std::string words;
  // 36 repeats of about 18 characters are some 648, which takes at least three chunks, so work is
  // left to skip after the first.
  for (int i = 0; i < 36; ++i) words += "Hello, world. ";

  // The spawned task may finish its first chunk before `handle` has been assigned. The callback
  // waits on this latch so that it does not use an empty optional.
  std::latch spawned(1);
  std::optional<korvello::TaskHandle<std::vector<float>>> handle;
  observed->afterChunk = [&](int call) {
    // A later chunk, should one run, leaves the handle alone and is caught by the call count at
    // the end.
    if (call != 1) return;
    spawned.wait();
    handle->cancel();
  };
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 handle = korvello::spawn(korvello::TaskPriority::utility,
                                          [&]() -> korvello::Task<std::vector<float>> {
                                            co_return co_await styletts2->synthesizeText(words, voice(), 4);
                                          });
                 spawned.count_down();
                 // Awaiting the handle brings the task's cancellation error out through the
                 // blocking wait. It also keeps the captured locals alive until the task has
                 // ended.
                 co_await handle->value();
               }),
               korvello::CancellationError);
  EXPECT_EQ(observed->calls.load(), 1);
}

TEST_F(StyleTTS2ManagerTest, ACancelledFrontEndDownloadEndsInitializationWithoutAWarning) {
  // The download must really be attempted for the cancellation to reach it; offline it would fail
  // at once and become a warning.
  ModelHub::setOfflineMode(false);
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    fs::remove_all(models() / "kokoro" / name);
  }
  const auto styletts2 = manager();
  // Holds the task until it has been cancelled, so `initialize` starts in a cancelled task on
  // every run and the outcome does not depend on timing.
  std::latch cancelled(1);
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 auto handle = korvello::spawn(korvello::TaskPriority::utility, [&]() -> korvello::Task<void> {
                   cancelled.wait();
                   co_await styletts2->initialize();
                 });
                 // Cancel first, then release the latch. The other way round, initialization could
                 // run ahead of the cancellation.
                 handle.cancel();
                 cancelled.count_down();
                 co_await handle.value();
               }),
               korvello::CancellationError);
  // The models loaded; the G2P download was the step that ended it.
  EXPECT_TRUE(styletts2->store());
  // The store is kept once the models are loaded, but the synthesizer is not yet there, so the
  // manager does not count as initialized.
  EXPECT_FALSE(styletts2->synthesizer());
  // Other download failures fall back to the lexicon with a warning. A cancellation must not be
  // turned into that fallback; it has to end the call.
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST_F(StyleTTS2ManagerTest, EveryRoadNeedsAnInitializationAndCleanupEndsIt) {
  const auto styletts2 = manager();
  // Run twice, before initialization and after cleanup. An assertion that fails in here returns
  // from this lambda only, and the test goes on.
  const auto expectNotInitialized = [&] {
    for (const std::function<void()>& road : std::vector<std::function<void()>>{
             [&] { text(styletts2, "Hello", 1); }, [&] { ipa(styletts2, "\u0259", 1); },
             [&] { ids(styletts2, {0, 5}, 1); },
             [&] { fromMel(styletts2, {0, 5}, StyleTTS2Manager::ReferenceMel{std::vector<float>(80, 0.0f), 1}, 1); },
             [&] { melOf(styletts2, voice()); }}) {
      const std::optional<StyleTTS2Error> refused = failureOf(road);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->errorCase(), StyleTTS2Error::Case::notInitialized);
    }
  };
  expectNotInitialized();
  initialize(styletts2);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await styletts2->cleanup(); });
  EXPECT_FALSE(korvello::testing::blockingWait(
      [&]() -> korvello::Task<bool> { co_return co_await styletts2->isAvailable(); }));
  EXPECT_FALSE(styletts2->store());
  expectNotInitialized();
  // Cleanup is not final: the same manager can be initialized again and then speaks as before.
  initialize(styletts2);
  EXPECT_EQ(ipa(styletts2, "\u0259", 1).size(), styletts2ExpectedSamples(2));
}

TEST_F(StyleTTS2ManagerTest, AModelLoadFailureEndsInitializationAndTheNextOneStartsAgain) {
  // With the hub offline the removed package cannot be fetched again. Unlike missing front end
  // files, a missing model ends initialization with an error.
  fs::remove_all(models() / "styletts2/decoder_upsample_fp16.mlmodelc");
  const auto styletts2 = manager();
  const std::optional<StyleTTS2Error> failed = failureOf([&] { initialize(styletts2); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->errorCase(), StyleTTS2Error::Case::downloadFailed);
  // A failed load leaves nothing half set, so the next `initialize` does not take the manager for
  // ready and does the whole work again.
  EXPECT_FALSE(styletts2->store());
  EXPECT_FALSE(styletts2->synthesizer());
  fs::copy(fs::path(KORVELLO_STYLETTS2_MODELS) / "styletts2/decoder_upsample_fp16.mlmodelc",
           models() / "styletts2/decoder_upsample_fp16.mlmodelc", fs::copy_options::recursive);
  initialize(styletts2);
  EXPECT_TRUE(styletts2->synthesizer());
}

// Records what a manager holds before any initialization: the logger's names and which components
// are still absent. Nothing has been started, so the state can be read without going through the
// executor.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StyleTTS2Manager", answers) {
  // Declared before the manager, which keeps a reference to it, so that it is destroyed after it.
  G2PModel model;
  const auto manager = StyleTTS2Manager::make(std::nullopt, korvello::MLComputeUnits::all, model);
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.state("melExtractor", korvello::testing::absence(manager->melExtractor()));
  answers.state("store", korvello::testing::absence(manager->store()));
  answers.state("synthesizer", korvello::testing::absence(manager->synthesizer()));
}

}  // namespace
}  // namespace sondrel
