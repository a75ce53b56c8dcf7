// The Supertonic-3 manager on a private copy of the generated stand-in set,
// offline, with the production random source and voice "M1". The stand-ins'
// duration law, 0.25 + n / 64 s for n tagged scalars, is read back through
// the text mask the duration predictor gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_manager.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_multi_array.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;

// Each test gets its own fixture and so its own copy of the model folder, which lets tests rewrite
// tts.json or delete the indexer without disturbing one another. Predictions feed scalars_ and
// stages_ through the hook, speak() empties both before a call, and expected() turns the recorded
// counts into the sample count and duration the manager must return.
class Supertonic3ManagerTest : public ::testing::Test {
protected:
  // The copy has to come first, because the style is read from the copied folder.
  Supertonic3ManagerTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-supertonic3-manager")) {
    fs::copy(fs::path(KORVELLO_SUPERTONIC3_MODELS) / "supertonic-3", repo(), fs::copy_options::recursive);
    style_ = Supertonic3VoiceStyle::load((repo() / "voice_styles" / "M1.json").string());
  }
  // Offline mode is a static switch on ModelHub, not a setting of one manager, so TearDown turns
  // it off again for whatever runs next in the process. While it is on, a file lacking in the copy
  // ends in an error instead of a download.
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  fs::path root() const { return fs::path(scratch_.path()); }
  fs::path repo() const { return root() / "supertonic-3"; }

  // A manager whose predictions note each chunk's tagged scalar count.
  std::shared_ptr<Supertonic3Manager> makeManager(
      MLComputeUnits units = MLComputeUnits::cpuOnly,
      Supertonic3VectorEstimator estimator = defaultVectorEstimator()) {
    auto manager = std::make_shared<Supertonic3Manager>(root(), units, estimator);
    // The hook reaches a synthesizer only through a later initialize(), so it is set before the
    // manager is handed out. It captures the fixture, which therefore has to outlive every
    // prediction of the manager.
    manager->TEST_setPredictionHook([this](std::string_view stage, const Supertonic3Inputs& inputs) {
      const std::lock_guard guard(seenLock_);
      stages_.emplace_back(stage);
      if (stage == "duration_predictor") {
        const auto mask = Supertonic3MultiArray::extractFloats(*inputs.at("text_mask").multiArrayValue());
        // Mask entries equal to 1 mark real scalars and padding does not count, so the sum is the
        // n of the duration law. One entry is added per duration_predictor run, which makes the
        // size of scalars_ the number of chunks.
        scalars_.push_back(static_cast<int>(std::count(mask.begin(), mask.end(), 1.0f)));
      }
      // Runs with seenLock_ still held, so a callback that blocks must not wait for anything that
      // needs this lock.
      if (onPrediction_) onPrediction_(stage);
    });
    return manager;
  }
  static void initialize(const std::shared_ptr<Supertonic3Manager>& manager) {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->initialize(); });
  }
  static bool available(const std::shared_ptr<Supertonic3Manager>& manager) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<bool> { co_return co_await manager->isAvailable(); });
  }
  Supertonic3Synthesis speak(const std::shared_ptr<Supertonic3Manager>& manager, const std::string& text,
                             const std::string& language = "en", int steps = Supertonic3Constants::defaultTotalSteps,
                             float silence = Supertonic3Constants::defaultSilenceDuration) {
    // Clearing first ties the records to this call alone; a call that fails before its first
    // prediction leaves both lists empty, which the silence test relies on.
    scalars_.clear();
    stages_.clear();
    return korvello::testing::blockingWait([&]() -> korvello::Task<Supertonic3Synthesis> {
      co_return co_await manager->synthesize(text, language, style_, steps, Supertonic3Constants::defaultSpeed,
                                             silence);
    });
  }
  // Turns a thrown error into its text so that whole messages can be compared. A body that throws
  // nothing gives "no error", which then shows up as a mismatch.
  template <class F>
  static std::string failureOf(F body) {
    try {
      body();
    } catch (const Supertonic3Error& error) {
      return error.errorDescription();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }
  // The stand-ins' chunk duration after the default speed rule.
  static float chunkSeconds(int scalars) {
    // For 16 scalars the law gives 0.25 + 16 / 64 = 0.5 s, which is then divided by the default
    // speed and kept at 0.05 s or more. The tests compare durations for exact equality, so the
    // float type and the order of these operations matter.
    return std::max((0.25f + static_cast<float>(scalars) / 64.0f) / Supertonic3Constants::defaultSpeed, 0.05f);
  }
  // Samples and duration of the chunks the hook saw, joined with `gap` seconds.
  std::pair<std::size_t, float> expected(float sampleRate, float gap) const {
    std::size_t samples = 0;
    float duration = 0;
    for (std::size_t i = 0; i < scalars_.size(); ++i) {
      const float seconds = chunkSeconds(scalars_[i]);
      // Each chunk is cut to whole samples on its own; truncating once over the total could give a
      // different count. A chunk of 0.5 s at 44100 Hz adds 22050 samples.
      samples += static_cast<std::size_t>(seconds * sampleRate);
      if (i == 0) {
        duration = seconds;
      } else {
        // A gap precedes each chunk but the first, so n chunks have n - 1 gaps. A negative gap
        // counts as 0, in the samples as in the duration.
        samples += static_cast<std::size_t>(std::max(gap, 0.0f) * sampleRate);
        // Chunk and gap are summed before they are added to the total; another grouping could
        // round differently and break the exact comparison.
        duration += seconds + std::max(gap, 0.0f);
      }
    }
    return {samples, duration};
  }

  // Declared before the other members so that it exists when the constructor body asks for repo().
  korvello::PrivateScratchDirectory scratch_;
  Supertonic3VoiceStyle style_;
  // Guards the two lists while predictions write them. The tests read them without the lock, but
  // only after speak() has returned.
  std::mutex seenLock_;
  std::vector<int> scalars_;
  std::vector<std::string> stages_;
  // Optional extra step for a test, called with the stage name; left empty, the hook only records.
  std::function<void(std::string_view)> onPrediction_;
};

const std::string kSupertonic3Paragraphs =
    "The morning train was late again. Nobody on the platform seemed surprised. A man read his paper. "
    "Two children counted the pigeons. The clock above them ticked on.\n\n"
    "At last the engine rounded the bend. Doors opened with a sigh. Everyone found a seat. "
    "The conductor smiled at the children. Then the train rolled away.";

// Runs the same text at two sample rates and checks chunk count, sample count and duration against
// the hook's records.
TEST_F(Supertonic3ManagerTest, ParagraphsBecomeChunksJoinedBySilenceAtTheConfiguredRate) {
  auto manager = makeManager();
  initialize(manager);
  const auto result = speak(manager, kSupertonic3Paragraphs);
  // An assertion that stops the test, since scalars_[0] is read further down.
  ASSERT_GE(scalars_.size(), 3u);
  EXPECT_EQ(scalars_.size(), chunkText(kSupertonic3Paragraphs, 70).size());
  const auto [samples, duration] = expected(44100.0f, 0.05f);
  EXPECT_EQ(result.samples.size(), samples);
  EXPECT_EQ(result.duration, duration);
  for (float sample : result.samples) ASSERT_TRUE(std::isfinite(sample) && sample > -1.0f && sample < 1.0f);
  // The first gap is silence.
  const std::size_t firstChunk = static_cast<std::size_t>(chunkSeconds(scalars_[0]) * 44100.0f);
  // 0.05 s at 44100 Hz is 2205 samples, and they begin right after the truncated length of the
  // first chunk.
  for (std::size_t i = firstChunk; i < firstChunk + 2205; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;

  // The store reads tts.json while loading, so the new rate needs a fresh manager. At 22050 Hz the
  // gap of 0.05 s is 1102.5 samples, which truncates to 1102.
  korvello::writeFileContents((repo() / "tts.json").string(),
                              Supertonic3Config{{22050, 512}, {6, 24}}.encode());
  auto slower = makeManager();
  initialize(slower);
  const auto resampled = speak(slower, kSupertonic3Paragraphs, "en", 1);
  const auto [slowerSamples, slowerDuration] = expected(22050.0f, 0.05f);
  EXPECT_EQ(resampled.samples.size(), slowerSamples);
  EXPECT_EQ(resampled.duration, slowerDuration);
}

TEST_F(Supertonic3ManagerTest, ChunkLimitsFollowTheLanguageCodeExactly) {
  auto manager = makeManager();
  initialize(manager);
  const std::string text =
      "Every word here is plain and short, and the whole line runs on past sixty characters before it ends. "
      "A second line follows it.";
  // Shows that the text tells the two limits apart; with equal chunk counts the loop below would
  // pass whichever limit was used.
  ASSERT_NE(chunkText(text, 57).size(), chunkText(text, 70).size());
  for (const auto& [language, limit] : std::vector<std::pair<std::string, int>>{{"ko", 57}, {"ja", 57}, {"en", 70}}) {
    // Zero steps are enough here, because the chunk count comes from the duration predictor and
    // not from the estimator's steps.
    speak(manager, text, language, 0);
    EXPECT_EQ(scalars_.size(), chunkText(text, limit).size()) << language;
  }
  // The code is matched with its case: "KO" is refused, not treated as "ko".
  EXPECT_EQ(failureOf([&] { speak(manager, text, "KO", 0); }),
            Supertonic3Error::unsupportedLanguage("KO").errorDescription());
}

TEST_F(Supertonic3ManagerTest, SilencesBetweenChunks) {
  auto manager = makeManager();
  initialize(manager);
  const std::string twoChunks =
      "This first sentence fills most of one chunk by itself alone. And a second.";
  ASSERT_EQ(chunkText(twoChunks, 70).size(), 2u);
  struct Supertonic3SilenceRow {
    float silence;
    std::size_t zeros;
  };
  // 0.05 s gives 2205 zeros, while 0 and -0.1 both give none.
  for (const Supertonic3SilenceRow& row : {Supertonic3SilenceRow{0.05f, 2205}, Supertonic3SilenceRow{0.0f, 0},
                                           Supertonic3SilenceRow{-0.1f, 0}}) {
    const auto result = speak(manager, twoChunks, "en", 0, row.silence);
    ASSERT_EQ(scalars_.size(), 2u);
    const auto [samples, duration] = expected(44100.0f, row.silence);
    EXPECT_EQ(result.samples.size(), samples) << row.silence;
    // A negative silence neither removes samples nor shortens the duration.
    EXPECT_EQ(result.duration, duration) << row.silence;
    EXPECT_GE(result.duration, chunkSeconds(scalars_[0]) + chunkSeconds(scalars_[1])) << row.silence;
    const std::size_t first = static_cast<std::size_t>(chunkSeconds(scalars_[0]) * 44100.0f);
    // For the rows without a gap the range is empty and the count trivially 0; only the 0.05 row
    // checks the content of the gap.
    EXPECT_EQ(std::count(result.samples.begin() + first, result.samples.begin() + first + row.zeros, 0.0f),
              static_cast<long>(row.zeros));
  }
  // A single chunk gets no gap, although a silence of 0.05 s is asked for.
  const auto single = speak(manager, "Just one.", "en", 0, 0.05f);
  ASSERT_EQ(scalars_.size(), 1u);
  EXPECT_EQ(single.samples.size(), static_cast<std::size_t>(chunkSeconds(scalars_[0]) * 44100.0f));
  EXPECT_EQ(single.duration, chunkSeconds(scalars_[0]));

  for (const auto& [silence, shown] : std::vector<std::pair<float, std::string>>{
           {std::numeric_limits<float>::quiet_NaN(), "nan"}, {std::numeric_limits<float>::infinity(), "inf"}}) {
    EXPECT_EQ(failureOf([&] { speak(manager, twoChunks, "en", 0, silence); }),
              "Supertonic3 silence inference failed: silence duration " + shown + " s gives no sample count");
    // No stage was recorded, so the bad silence is refused before the first prediction and not
    // when the chunks are joined.
    EXPECT_TRUE(stages_.empty()) << shown;
  }
  for (const std::string blank : {"", " \n "}) {
    EXPECT_EQ(failureOf([&] { speak(manager, blank); }), Supertonic3Error::emptyText().errorDescription());
  }
}

// Follows one manager through unloaded, loaded, cleaned up, failed and repaired, then checks the
// ready lines of several compute units and both outcomes of the factory.
TEST_F(Supertonic3ManagerTest, LifecycleIndexerAndFactory) {
  const std::string notInitialized = Supertonic3Error::notInitialized().errorDescription();
  // Has to exist before the first initialize(), as the ready lines are compared as a complete
  // list.
  testing::LogCapture log;
  auto manager = makeManager(MLComputeUnits::cpuAndGPU);
  EXPECT_FALSE(available(manager));
  EXPECT_EQ(failureOf([&] { speak(manager, "Hi."); }), notInitialized);
  initialize(manager);
  EXPECT_TRUE(available(manager));
  // Available means loaded: a second call reads nothing, not even the indexer.
  const std::string indexer = korvello::readFileContents((repo() / "unicode_indexer.json").string());
  // With the indexer gone, any attempt to read it again would make the second initialize() fail.
  fs::remove(repo() / "unicode_indexer.json");
  initialize(manager);
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->cleanup(); });
  EXPECT_FALSE(available(manager));
  EXPECT_EQ(failureOf([&] { speak(manager, "Hi."); }), notInitialized);

  // A garbage indexer keeps nothing; once repaired the cache serves it all, offline.
  korvello::writeFileContents((repo() / "unicode_indexer.json").string(), "garbage");
  // The models are intact here and only the indexer cannot be decoded, yet the manager must not
  // count as available afterwards.
  const std::string failure = failureOf([&] { initialize(manager); });
  EXPECT_TRUE(failure.starts_with("Supertonic3 unicode_indexer.json load failed: ")) << failure;
  EXPECT_FALSE(available(manager));
  korvello::writeFileContents((repo() / "unicode_indexer.json").string(), indexer);
  initialize(manager);
  EXPECT_TRUE(available(manager));

  for (MLComputeUnits units : {MLComputeUnits::cpuOnly, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralAccelerator,
                               static_cast<MLComputeUnits>(7)}) {
    initialize(makeManager(units));
  }
  std::vector<std::string> ready;
  for (const std::string& line : log.lines("Supertonic3Manager")) ready.push_back(line);
  // The first two lines are the first load and the one after the repair. The repeated initialize()
  // and the failed one log no ready line. A value that matches no named unit, here 7, is logged as
  // "unknown".
  EXPECT_EQ(ready, (std::vector<std::string>{"INFO Supertonic-3 ready (compute units: cpuAndGPU)",
                                             "INFO Supertonic-3 ready (compute units: cpuAndGPU)",
                                             "INFO Supertonic-3 ready (compute units: cpuOnly)",
                                             "INFO Supertonic-3 ready (compute units: all)",
                                             "INFO Supertonic-3 ready (compute units: cpuAndNeuralEngine)",
                                             "INFO Supertonic-3 ready (compute units: unknown)"}));

  auto created = korvello::testing::blockingWait([&]() -> korvello::Task<std::shared_ptr<Supertonic3Manager>> {
    korvello::Task<std::shared_ptr<Supertonic3Manager>> creating =
        Supertonic3Manager::downloadAndCreate(root(), MLComputeUnits::cpuOnly);
    co_return co_await std::move(creating);
  });
  EXPECT_TRUE(available(created));
  // This folder does not exist, so everything would have to be downloaded; offline mode blocks
  // that, and the factory must pass the error on unchanged.
  const fs::path empty = root() / "empty";
  EXPECT_EQ(failureOf([&] {
              korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                korvello::Task<std::shared_ptr<Supertonic3Manager>> creating =
                    Supertonic3Manager::downloadAndCreate(empty, MLComputeUnits::cpuOnly);
                co_await std::move(creating);
              });
            }),
            "Supertonic3 download failed: Sondrel offline mode: download(supertonic-3) blocked");
}

// Two latches fix the order: the text encoder's hook signals and waits, the second thread runs
// cleanup() to its end, and only then does the synthesis go on and ask the store for its next
// model. This works only because predictions run off the actor's executor; otherwise cleanup()
// could not run while the hook waits.
TEST_F(Supertonic3ManagerTest, CleanupDuringADynamicSynthesisEndsIt) {
  // A dynamic estimator is a plain pointer that unload() resets, so asking for it afterwards
  // throws. A bucketed one would be loaded again from the folder the store remembers.
  auto manager = makeManager(MLComputeUnits::cpuOnly, supertonic3_estimator::Dynamic{Supertonic3Quantization::int4});
  initialize(manager);
  std::latch reached(1);
  std::latch cleaned(1);
  bool first = true;
  onPrediction_ = [&](std::string_view stage) {
    if (stage != "text_encoder" || !first) return;
    // Lets the hook block once only; a latch of 1 must not be counted down a second time.
    first = false;
    reached.count_down();
    cleaned.wait();
  };
  std::thread cleaner([&] {
    reached.wait();
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await manager->cleanup(); });
    cleaned.count_down();
  });
  const std::string failure = failureOf([&] { speak(manager, "Stopped midway.", "en", 4); });
  // The thread uses the latches and the manager by reference, so it is joined before they go out
  // of scope.
  cleaner.join();
  EXPECT_EQ(failure, Supertonic3Error::notInitialized().errorDescription());
  // The synthesis ended before its last model ran, so no audio was made from a store that was
  // already emptied.
  EXPECT_EQ(std::count(stages_.begin(), stages_.end(), "vocoder"), 0);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "Supertonic3Manager", answers) {
  // Construction loads nothing, so store and synthesizer are both expected to be absent. No other
  // thread knows this manager, so its state is read without going through the executor.
  const Supertonic3Manager manager(std::nullopt, MLComputeUnits::cpuAndGPU);
  answers.text("logger.subsystem", manager.logger().subsystem());
  answers.text("logger.category", manager.logger().category());
  answers.state("store", korvello::testing::absence(manager.store()));
  answers.state("synthesizer", korvello::testing::absence(manager.synthesizer()));
}

}  // namespace
}  // namespace sondrel
