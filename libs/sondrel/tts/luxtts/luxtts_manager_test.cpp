// The LuxTTS manager in a private home holding the stand-in models, with the
// model hub offline and served on loopback so every connection is counted:
// initialization and cleanup, the three entry levels, prompt recordings,
// cancellation mid-run, and text through the build's pronunciation bundle.
#include "libs/sondrel/tts/luxtts/luxtts_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <numbers>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// A 300 Hz tone of the given length at `rate`, rms 0.2, as a 16-bit WAV.
void luxTtsWriteToneWav(const fs::path& file, double seconds, double rate) {
  // The length is cut to whole samples: 1.0 s at 16,000 Hz gives 16,000 of them.
  std::vector<float> tone(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // A sine peaks at its rms times the square root of 2, so rms 0.2 peaks near 0.283, well inside
    // full scale.
    tone[i] = 0.2f * std::numbers::sqrt2_v<float> *
              static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / rate));
  }
  const std::vector<std::uint8_t> bytes = AudioWAV::data(tone, rate, false);
  korvello::writeFileContents(file.string(),
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Ids run from 1 to 170 and then start again at 1, so 0 does not occur; the 110 ids used below are
// simply 1 to 110. The id level does no range check, so the values must be usable as they stand.
std::vector<std::int64_t> luxTtsManagerIds(std::size_t count) {
  std::vector<std::int64_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int64_t>(1 + i % 170);
  return ids;
}

// The variable is read when the manager is made, not when it loads.
const bool kLuxTtsManagerChildScenarios = testing::serveChildScenarios({
    {"luxtts-manager-variant",
     [] {
       // Made while the variable still has the value passed in by the parent; the change on the
       // next line must not reach this manager.
       const auto manager = LuxTtsManager::make();
       ::setenv("SONDREL_LUXTTS_VARIANT", "gpu", 1);
       // The temporary manager lives until the whole printf call ends, so the pointer from its
       // `c_str()` is still valid while it is printed.
       std::printf("%s %s\n", manager->variant().c_str(), LuxTtsManager::make()->variant().c_str());
     }},
});

// True for an empty vector as well, so callers check the sample count separately. NaN and infinity
// fail.
bool luxTtsAllInRange(const std::vector<float>& samples) {
  return std::ranges::all_of(samples, [](float s) { return std::isfinite(s) && std::abs(s) <= 1.0f; });
}

// Gives each test its own home with a copied model tree and a one-second prompt. The static
// helpers turn the manager's tasks into blocking calls; their lambdas can capture by reference
// because the wait ends only when the task has.
class LuxTtsManagerTest : public ::testing::Test {
protected:
  LuxTtsManagerTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-luxtts-manager")),
        home_(fs::path(scratch_.path()) / "home"),
        hub_(scratch_.path()),
        environment_(hub_) {
    // Offline mode is a static setting that outlives the fixture, so the destructor has to turn it
    // off again.
    ModelHub::setOfflineMode(true);
    fs::create_directories(models());
    // Copied rather than used in place, so that a test can delete a model file without harming the
    // build's own set.
    fs::copy(fs::path(KORVELLO_LUXTTS_MODELS) / "luxtts", models() / "luxtts", fs::copy_options::recursive);
    luxTtsWriteToneWav(prompt(), 1.0, 16000.0);
  }
  ~LuxTtsManagerTest() override {
    ModelHub::setOfflineMode(false);
    // An observer may refer to a test's local variables, so it must not stay installed for the
    // next test.
    LuxTtsSynthesizer::TEST_setStageObserver(nullptr);
  }

  // Lies under the overridden home, where a manager made without a directory looks for its models.
  fs::path models() const { return fs::path(scratch_.path()) / "home/.cache/sondrel/Models"; }
  fs::path prompt() const { return fs::path(scratch_.path()) / "prompt.wav"; }

  static void initialize(const std::shared_ptr<LuxTtsManager>& manager) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(nullptr); });
  }
  static bool available(const std::shared_ptr<LuxTtsManager>& manager) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<bool> { co_return co_await manager->isAvailable(); });
  }
  static void cleanup(const std::shared_ptr<LuxTtsManager>& manager) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->cleanup(); });
  }
  static LuxTtsSynthesisResult ids(const std::shared_ptr<LuxTtsManager>& manager, std::vector<std::int64_t> text,
                                   const fs::path& audio, std::vector<std::int64_t> promptIds,
                                   std::uint64_t seed = 42) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<LuxTtsSynthesisResult> {
      co_return co_await manager->synthesizeTokenIds(std::move(text), audio, std::move(promptIds), 1.0f, seed);
    });
  }
  static LuxTtsSynthesisResult phonemes(const std::shared_ptr<LuxTtsManager>& manager, std::string text,
                                        const fs::path& audio, std::string promptPhonemes, std::uint64_t seed = 42) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<LuxTtsSynthesisResult> {
      co_return co_await manager->synthesizePhonemes(std::move(text), audio, std::move(promptPhonemes), 1.0f, seed);
    });
  }
  static LuxTtsSynthesisResult text(const std::shared_ptr<LuxTtsManager>& manager, std::string words,
                                    const fs::path& audio, std::string promptText) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<LuxTtsSynthesisResult> {
      co_return co_await manager->synthesize(std::move(words), audio, std::move(promptText));
    });
  }
  // Runs the callable and returns the `LuxTtsError` it throws, so that a test can examine both
  // case and text. An exception of another type is not caught here and reaches the test framework.
  template <class F>
  static LuxTtsError luxTtsFailureOf(F&& run) {
    try {
      run();
    } catch (const LuxTtsError& error) {
      return error;
    }
    // The recorded failure is what fails the test. The error returned after it only lets the
    // caller go on, and its case could even match an expectation, as `downloadFailed` does in the
    // offline test.
    ADD_FAILURE() << "no LuxTtsError";
    return LuxTtsError::downloadFailed("none");
  }
  // Reads the store straight from the test thread, without a hop to the executor. The manager must
  // therefore be initialized and idle; after `cleanup` there is no store to read from.
  static std::vector<std::int64_t> tokenIdsOf(const std::shared_ptr<LuxTtsManager>& manager, std::string_view text) {
    return manager->store()->loadedTokenizer()->tokenIds(text);
  }

  // Declaration order matters: the home and the hub take their paths from the scratch directory,
  // and the environment refers to the hub. Destruction runs the other way, so the directory goes
  // last.
  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
};

// Takes one manager through refusal, loading, a repeated load, cleanup and a second load. The
// variant check runs in a child process, so setting the variable there cannot affect other tests.
TEST_F(LuxTtsManagerTest, InitializesOnceAndCleansUpUntilTheNextInitialization) {
  testing::ChildOptions ane;
  ane.environment = {{"SONDREL_LUXTTS_VARIANT", "ane"}};
  const testing::ChildResult child = testing::runChildScenario("luxtts-manager-variant", ane);
  ASSERT_EQ(child.exitStatus, 0);
  // The child starts with "ane" and switches to "gpu" after making its first manager. "gpu gpu"
  // would mean that the variant is looked up late.
  EXPECT_EQ(child.standardOutput, "ane gpu\n");

  const auto manager = LuxTtsManager::make();
  EXPECT_FALSE(available(manager));
  // Before initialization every level refuses, and the text level makes no
  // pronunciation data for it.
  EXPECT_EQ(luxTtsFailureOf([&] { ids(manager, {1}, prompt(), {1}); }).errorDescription(),
            "LuxTTS is not initialized. Call initialize() first.");
  EXPECT_EQ(luxTtsFailureOf([&] { phonemes(manager, "a", prompt(), "a"); }).errorCase(),
            LuxTtsError::Case::notInitialized);
  EXPECT_EQ(luxTtsFailureOf([&] { text(manager, "a", prompt(), "a"); }).errorCase(),
            LuxTtsError::Case::notInitialized);
  EXPECT_EQ(manager->g2p(), nullptr);

  testing::LogCapture log;
  initialize(manager);
  // Holding the first store keeps its address in use, so the later check that a new store was made
  // cannot be fooled by a reused address. It also lets the test see that cleanup emptied the old
  // store.
  const std::shared_ptr<LuxTtsModelStore> first = manager->store();
  initialize(manager);
  EXPECT_EQ(manager->store(), first);
  EXPECT_TRUE(available(manager));
  // One line after two calls shows that the second `initialize` returned early; the downloader's
  // single line shows that it did not check the files again either.
  EXPECT_EQ(log.lines("LuxTtsManager"), (std::vector<std::string>{"INFO LuxTTS ready (variant: gpu)"}));
  EXPECT_EQ(log.lines("LuxTtsResourceDownloader").size(), 1u);

  cleanup(manager);
  EXPECT_FALSE(available(manager));
  EXPECT_EQ(manager->store(), nullptr);
  EXPECT_EQ(first->textEncoderModel(), nullptr);
  EXPECT_EQ(luxTtsFailureOf([&] { ids(manager, {1}, prompt(), {1}); }).errorCase(),
            LuxTtsError::Case::notInitialized);
  // A new store, which checks the files again.
  initialize(manager);
  EXPECT_NE(manager->store(), first);
  EXPECT_EQ(log.lines("LuxTtsResourceDownloader").size(), 2u);
  EXPECT_FALSE(ids(manager, {1, 2, 3}, prompt(), {1}).samples.empty());
  EXPECT_EQ(hub_.connectionCount(), 0);
}

// The expected lengths follow from the token counts: generated frames are prompt frames times text
// tokens over prompt tokens, rounded up. Speed is 1.0 throughout.
TEST_F(LuxTtsManagerTest, PhonemesAndIdsSynthesizeAtThePromptsPace) {
  const auto manager = LuxTtsManager::make(std::nullopt, "gpu");
  initialize(manager);
  testing::LogCapture log;
  // 1 s at 16 kHz becomes 24,000 samples: 94 mel frames.
  const std::string promptPhonemes = "h\u0259l\u02c8o\u028a";
  const std::string textPhonemes = "w\u02c8\u025c\u02d0ld. h\u0259l\u02c8o\u028a";
  const std::int64_t p = static_cast<std::int64_t>(tokenIdsOf(manager, promptPhonemes).size());
  const std::int64_t x = static_cast<std::int64_t>(tokenIdsOf(manager, textPhonemes).size());
  // Counted by symbol: the prompt has six, stress mark included, and the text has eight up to and
  // including the space, then the same six. These are fatal checks because the frame formula
  // divides by `p`.
  ASSERT_EQ(p, 6);
  ASSERT_EQ(x, 14);
  // Integer division rounded up: 94 * 14 = 1316, and (1316 + 5) / 6 = 220. That fits the 282-frame
  // bucket named in the log line below.
  const std::int64_t g = (94 * x + p - 1) / p;

  const LuxTtsSynthesisResult result = phonemes(manager, textPhonemes, prompt(), promptPhonemes);
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_EQ(result.promptFrames, 94);
  EXPECT_EQ(result.generatedFrames, g);
  // Each step between frames gives 512 samples at 48 kHz, and 220 frames have 219 steps: 112,128
  // samples.
  ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(512 * (g - 1)));
  EXPECT_TRUE(luxTtsAllInRange(result.samples));
  EXPECT_EQ(log.lines("LuxTtsSynthesizer"),
            (std::vector<std::string>{"INFO LuxTTS synth: prompt 94 frames, generated " + std::to_string(g) +
                                      " frames (bucket 282), " + std::to_string(result.samples.size()) +
                                      " samples @48kHz"}));

  // The same seed repeats bit for bit, at either level; the id level needs
  // no pronunciation data.
  EXPECT_EQ(phonemes(manager, textPhonemes, prompt(), promptPhonemes).samples, result.samples);
  // The phoneme level turns its strings into these same ids, and both helpers default to seed 42,
  // so the results must be equal.
  EXPECT_EQ(ids(manager, tokenIdsOf(manager, textPhonemes), prompt(), tokenIdsOf(manager, promptPhonemes)).samples,
            result.samples);
  // Only the seed differs here, which shows that it really reaches the synthesis.
  EXPECT_NE(phonemes(manager, textPhonemes, prompt(), promptPhonemes, 7).samples, result.samples);
  EXPECT_EQ(manager->g2p(), nullptr);

  // A 5 s prompt (469 frames) with 93 + 110 ids: G = 555 fills the frame limit.
  const fs::path longPrompt = fs::path(scratch_.path()) / "long.wav";
  luxTtsWriteToneWav(longPrompt, 5.0, 16000.0);
  // 469 * 110 / 93 is about 554.7, rounded up to 555, and 469 + 555 = 1024. One more text id would
  // give 560 frames and exceed that total.
  const LuxTtsSynthesisResult full = ids(manager, luxTtsManagerIds(110), longPrompt, luxTtsManagerIds(93));
  EXPECT_EQ(full.promptFrames, 469);
  EXPECT_EQ(full.generatedFrames, 555);
  EXPECT_EQ(full.featuresLength, 1024);
  // 512 * 554, by the same rule as above.
  EXPECT_EQ(full.samples.size(), 283'648u);
  EXPECT_TRUE(luxTtsAllInRange(full.samples));
}

TEST_F(LuxTtsManagerTest, PromptsThatAreNoAudioAreRefusedWithTheirPath) {
  const auto manager = LuxTtsManager::make(std::nullopt, "gpu");
  initialize(manager);
  const fs::path notes = fs::path(scratch_.path()) / "notes.txt";
  korvello::writeFileContents(notes.string(), "not a recording\n");
  // One file exists but holds no audio, the other does not exist; both must give the same error
  // case and name the path.
  for (const fs::path& file : {notes, fs::path(scratch_.path()) / "missing.wav"}) {
    const LuxTtsError error = luxTtsFailureOf([&] { ids(manager, {1, 2, 3}, file, {1}); });
    EXPECT_EQ(error.errorCase(), LuxTtsError::Case::invalidPromptAudio);
    EXPECT_TRUE(error.errorDescription().starts_with("LuxTTS prompt audio invalid: cannot load " + file.string() +
                                                     ": "))
        << error.errorDescription();
    // Longer than the fixed part, so some reason follows the colon.
    EXPECT_GT(error.errorDescription().size(), ("LuxTTS prompt audio invalid: cannot load " + file.string() + ": ").size());
  }
  // Phonemes the vocabulary does not hold leave no text tokens.
  EXPECT_EQ(luxTtsFailureOf([&] { phonemes(manager, "\u4e2d\U0001F600", prompt(), "h\u0259"); }).errorDescription(),
            "LuxTTS tokenizer failure: text produced no tokens");
}

// Without `config.json` the cached set is incomplete, so loading turns to the network, which
// offline mode refuses. The same manager must then work once the file is back.
TEST_F(LuxTtsManagerTest, OfflineInitializationWithoutFilesFailsAndCanBeRetried) {
  fs::remove(models() / "luxtts/config.json");
  const auto manager = LuxTtsManager::make(std::nullopt, "gpu");
  const LuxTtsError error = luxTtsFailureOf([&] { initialize(manager); });
  EXPECT_EQ(error.errorCase(), LuxTtsError::Case::downloadFailed);
  EXPECT_FALSE(available(manager));
  // A failed attempt must leave no store behind, or the retry could take the manager for ready.
  EXPECT_EQ(manager->store(), nullptr);
  EXPECT_EQ(hub_.connectionCount(), 0);

  fs::copy(fs::path(KORVELLO_LUXTTS_MODELS) / "luxtts/config.json", models() / "luxtts/config.json");
  initialize(manager);
  EXPECT_TRUE(available(manager));

  // The factory hands back a ready manager over the given folder.
  const auto made = korvello::testing::blockingWait([&]() -> korvello::Task<std::shared_ptr<LuxTtsManager>> {
    // The directory passed is the parent of the `luxtts` folder, not that folder itself.
    co_return co_await LuxTtsManager::downloadAndCreate(models(), "ane", korvello::MLComputeUnits::cpuOnly);
  });
  EXPECT_TRUE(available(made));
  EXPECT_EQ(made->store()->directory(), models());
  EXPECT_EQ(made->store()->variant(), "ane");
  // The explicit choice must win over the neural accelerator setting that "ane" would otherwise
  // select.
  EXPECT_EQ(made->store()->textEncoderModel()->configuration().computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(hub_.connectionCount(), 0);
}

// Cancels from inside the run, at a known stage, so the point of cancellation does not depend on
// timing.
TEST_F(LuxTtsManagerTest, CancellingMidDecodeStopsBeforeTheVocoder) {
  const auto manager = LuxTtsManager::make(std::nullopt, "gpu");
  initialize(manager);
  std::promise<korvello::TaskHandle<LuxTtsSynthesisResult>> handlePromise;
  // The task can reach the observer before `spawnDetached` has returned its handle. Waiting on
  // this future closes that gap, and a shared future can be read more than once.
  std::shared_future<korvello::TaskHandle<LuxTtsSynthesisResult>> handleFuture = handlePromise.get_future().share();
  std::vector<std::string> stages;
  // The stage is recorded before the cancel, so "FmDecoder step 1" still appears in the expected
  // list.
  LuxTtsSynthesizer::TEST_setStageObserver([&](std::string_view stage) {
    stages.emplace_back(stage);
    if (stage == "FmDecoder step 1") handleFuture.get().cancel();
  });
  const fs::path audio = prompt();
  // The manager and the path are captured by value because the task runs detached from this
  // thread.
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [manager, audio]() {
    return manager->synthesizeTokenIds(luxTtsManagerIds(3), audio, luxTtsManagerIds(1), 1.0f, 42);
  });
  handlePromise.set_value(handle);
  EXPECT_THROW(korvello::testing::blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  EXPECT_EQ(stages, (std::vector<std::string>{"TextEncoder", "FmDecoder step 0", "FmDecoder step 1"}));
  // A vocoder is loaded only when asked for, so an empty map confirms that the run ended before
  // that stage.
  EXPECT_TRUE(manager->store()->vocoderModels().empty());

  LuxTtsSynthesizer::TEST_setStageObserver(nullptr);
  EXPECT_TRUE(available(manager));
  // Three text ids over one prompt id give 94 * 3 = 282 frames, hence 281 steps. Cancelling one
  // run has not spoiled the manager for the next.
  EXPECT_EQ(ids(manager, luxTtsManagerIds(3), prompt(), luxTtsManagerIds(1)).samples.size(), 512u * 281u);
}

TEST_F(LuxTtsManagerTest, TextRunsEndToEndOnTheBuildsPronunciationBundle) {
  const LuxTtsG2p bundled = LuxTtsG2p::init();
  EXPECT_GE(bundled.entries.size(), 70'000u);
  EXPECT_EQ(bundled.letters.size(), 26u);
  EXPECT_EQ(bundled.phonemize("Hello world."), "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld.");

  const auto manager = LuxTtsManager::make(std::nullopt, "gpu");
  initialize(manager);
  // This helper leaves speed and seed at their defaults while `ids` passes 1.0 and 42, so the
  // equality below also ties the defaults to those values.
  const LuxTtsSynthesisResult spoken = text(manager, "Hello world.", prompt(), "Hello world.");
  const std::vector<std::int64_t> expected =
      tokenIdsOf(manager, "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld.");
  EXPECT_EQ(spoken.samples, ids(manager, expected, prompt(), expected).samples);
  // Text and prompt have the same number of tokens, so the generated length equals the prompt's 94
  // frames.
  EXPECT_EQ(spoken.generatedFrames, 94);
  ASSERT_NE(manager->g2p(), nullptr);
  // Kept to compare pointers: after cleanup `englishG2p` must return this same object, not an
  // equal one made anew, and must do so without a new initialization.
  const auto kept = manager->g2p();
  cleanup(manager);
  EXPECT_EQ(korvello::testing::blockingWait(
                [&]() -> korvello::Task<std::shared_ptr<const LuxTtsG2p>> { co_return co_await manager->englishG2p(); }),
            kept);

  // Text that is only dropped characters leaves no text tokens.
  initialize(manager);
  EXPECT_EQ(luxTtsFailureOf([&] { text(manager, " * ~ ", prompt(), "Hello."); }).errorDescription(),
            "LuxTTS tokenizer failure: text produced no tokens");
}

// Records a manager as `make` leaves it, before anything is loaded.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "LuxTtsManager", answers) {
  const auto manager = LuxTtsManager::make();
  using korvello::testing::StartingState;
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.state("g2p", manager->g2p() ? StartingState::present : StartingState::absent);
  answers.state("store", manager->store() ? StartingState::present : StartingState::absent);
  answers.state("synthesizer", manager->hasSynthesizer() ? StartingState::present : StartingState::absent);
}

// A store on the stack is enough here, since only plain accessors are read and none of its tasks
// is started.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "LuxTtsModelStore", answers) {
  const LuxTtsModelStore store(std::nullopt, "gpu", std::nullopt);
  using korvello::testing::StartingState;
  answers.text("logger.subsystem", store.logger().subsystem());
  answers.text("logger.category", store.logger().category());
  answers.state("fmDecoderModel", store.fmDecoderModel() ? StartingState::present : StartingState::absent);
  answers.state("loadedTokenizer", store.loadedTokenizer() ? StartingState::present : StartingState::absent);
  answers.state("repoDirectory", store.repoDirectory() ? StartingState::present : StartingState::absent);
  answers.state("textEncoderModel", store.textEncoderModel() ? StartingState::present : StartingState::absent);
  answers.state("vocoderModels", store.vocoderModels().empty() ? StartingState::emptyMap : StartingState::nonEmptyMap);
}

}  // namespace
}  // namespace sondrel
