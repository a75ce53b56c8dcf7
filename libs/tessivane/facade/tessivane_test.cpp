// The facade over a recording fake back end and over a model-managing
// diarizer with a fake loader; the error type and RTTM export.
#include "libs/tessivane/facade/tessivane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/tessivane/facade/tessivane_diarizer.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/testing/recording_diarizer.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;
using korvello::Task;
using korvello::testing::blockingWait;
using LogLevel = brintholm::Logging::LogLevel;
using tessivane::testing::RecordingDiarizer;

// Puts the process-wide log level back for the tests after this one.
class FacadeTest : public ::testing::Test {
protected:
  ~FacadeTest() override { brintholm::Logging::updateLogLevel(LogLevel::none); }

  // Blocks the test thread until `create` has finished. An exception thrown by `create` comes out
  // of this call, which the refusal and load failure tests rely on.
  static std::shared_ptr<Tessivane> created(std::shared_ptr<TessivaneConfig> config) {
    return blockingWait([config] { return Tessivane::create(config); });
  }
};

// Touches no files: resolving, loading and unloading succeed at once, and the counters show how
// often the manager really reached the loader. The counters are atomic because the coroutines need
// not run on the thread that reads them.
class CountingModelLoader final : public brintholm::ModelLoader {
public:
  std::atomic<int> loads{0};
  std::atomic<int> unloads{0};

  // The same path that `resolveModels` answers, so the folder a test reads does not depend on
  // which of the two supplied it.
  std::optional<std::string> modelFolder() const override { return "/models/kestrane"; }
  Task<std::string> resolveModels(std::shared_ptr<brintholm::ModelDownloader>, ProgressCallback) override {
    co_return "/models/kestrane";
  }
  Task<void> load(std::string, bool) override {
    ++loads;
    co_return;
  }
  Task<void> unload() override {
    ++unloads;
    co_return;
  }
};

// A configuration that is neither a `KestraneConfig` nor carries a diarizer must fail in `create`,
// with both the code and the exact message checked. A new refused configuration needs just another
// row in the table.
TEST_F(FacadeTest, ConfigurationsWithoutABackEndAreRefused) {
  struct RefusedCase {
    const char* name;
    std::shared_ptr<TessivaneConfig> config;
    TessivaneError::Code code;
    const char* message;
  };
  const RefusedCase cases[] = {
      {"plain configuration", TessivaneConfig::make(std::nullopt, true, false, LogLevel::info, true),
       TessivaneError::Code::invalidConfiguration, "Config must be KestraneConfig or provide custom diarizer"},
  };
  for (const RefusedCase& c : cases) {
    try {
      created(c.config);
      // Reached only when `create` did not throw. Without this line a wrongly accepted
      // configuration would skip the catch block and the test would pass.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const TessivaneError& error) {
      EXPECT_EQ(error.errorCode(), c.code) << c.name;
      EXPECT_EQ(error.message(), c.message) << c.name;
    }
  }
}

// Covers three back ends: one prepared during `create`, one left untouched because the flags ask
// for no preparation, and one whose load fails.
TEST_F(FacadeTest, ASuppliedBackEndIsDownloadedThenLoadedAndUsedAsItIs) {
  auto recorder = std::make_shared<RecordingDiarizer>();
  auto facade = created(KestraneConfig::make(std::nullopt, true, true, false, LogLevel::info, true, 1, std::nullopt, recorder));
  // Compares pointers, so a wrapper or a copy around the supplied back end would fail here.
  EXPECT_EQ(facade->diarizer(), recorder);
  // `ElementsAre` checks order as well as content: a load before the download, or a second load,
  // would fail.
  EXPECT_THAT(recorder->calls(), ElementsAre("downloadModels", "loadModels"));

  auto idle = std::make_shared<RecordingDiarizer>();
  created(TessivaneConfig::make(std::nullopt, false, false, LogLevel::info, false, idle));
  EXPECT_TRUE(idle->calls().empty());

  auto failing = std::make_shared<RecordingDiarizer>();
  failing->failLoadsWith("no disk");
  // The load failure has to leave `create` as an exception instead of yielding a facade without
  // models.
  EXPECT_THROW(created(TessivaneConfig::make(std::nullopt, false, false, LogLevel::info, true, failing)), TessivaneError);
}

// The recorder stands for a back end without a model manager. Asking for loaded models must not
// reach it, while a diarization and an explicit unload must, with the arguments intact.
TEST_F(FacadeTest, ABackEndThatManagesNoModelsIsOnlyForwardedTo) {
  auto recorder = std::make_shared<RecordingDiarizer>();
  recorder->setResult(DiarizationResult(3, 9, 62.5f, {}, nullptr, {}));
  auto facade = created(TessivaneConfig::make(std::nullopt, false, false, LogLevel::info, false, recorder));
  blockingWait([facade] { return facade->ensureModelsLoaded(); });
  EXPECT_TRUE(recorder->calls().empty());

  const std::vector<float> samples = {0.5f, -0.25f};
  auto options = std::make_shared<const KestraneDiarizationOptions>(2, std::nullopt, 0.7f, std::nullopt, false,
                                                                    SpeakerCentroidSource::finalAssignment,
                                                                    std::vector<float>{});
  // Capturing by reference works here because `blockingWait` does not return before the coroutine
  // has finished, so `samples`, `options` and `facade` outlive it.
  const DiarizationResult result = blockingWait([&]() -> Task<DiarizationResult> {
    Task<DiarizationResult> diarizing =
        facade->diarize(samples, options, [](const std::shared_ptr<korvello::Progress>&) {});
    DiarizationResult diarized = co_await std::move(diarizing);
    co_return diarized;
  });
  EXPECT_EQ(result.speakerCount(), 3);
  EXPECT_THAT(recorder->calls(), ElementsAre("diarize"));
  EXPECT_EQ(recorder->lastSamples(), samples);
  // Shared pointers compare by address, so this proves that the same options object arrived, not
  // merely an equal one.
  EXPECT_EQ(recorder->lastOptions(), options);
  EXPECT_TRUE(recorder->lastHadProgressCallback());

  blockingWait([facade] { return facade->unloadModels(); });
  // The list still holds the earlier call, so it also shows that the diarization caused no load or
  // unload of its own.
  EXPECT_THAT(recorder->calls(), ElementsAre("diarize", "unloadModels"));
}

// Follows the model state through an explicit load and unload, then checks that a diarization on
// unloaded models loads them again before it is done.
TEST_F(FacadeTest, AModelManagingDiarizerLoadsUnloadsAndReloadsForADiarization) {
  auto loader = std::make_shared<CountingModelLoader>();
  auto downloader = std::make_shared<brintholm::ModelDownloader>(TessivaneConfig::defaultModelDownloadConfig());
  std::mutex routineMutex;
  std::vector<std::size_t> routineSampleCounts;  // guarded by routineMutex
  // The lambda is itself a coroutine and reaches its captures through the closure object. The
  // diarizer stores that closure and lives to the end of the test, so the captures stay valid
  // while the routine runs.
  auto diarizer = std::make_shared<TessivaneDiarizer>(
      loader, downloader,
      [&](std::span<const float> samples, std::shared_ptr<const DiarizationOptions>,
          DiarizationProgressCallback) -> Task<DiarizationResult> {
        {
          // The inner block releases the mutex before the coroutine returns its result, so the
          // lock is not held past the update of the vector.
          std::lock_guard lock(routineMutex);
          routineSampleCounts.push_back(samples.size());
        }
        co_return DiarizationResult(1, 0, 62.5f, {}, nullptr, {});
      });
  auto facade = created(TessivaneConfig::make(std::nullopt, false, false, LogLevel::info, false, diarizer));
  // Taken after `create`, so the first entry also shows that creating the facade with these flags
  // loaded nothing.
  std::vector<brintholm::ModelState> states = {diarizer->modelState()};
  blockingWait([diarizer] { return diarizer->loadModels(); });
  states.push_back(diarizer->modelState());
  blockingWait([facade] { return facade->unloadModels(); });
  states.push_back(diarizer->modelState());
  EXPECT_THAT(states, ElementsAre(brintholm::ModelState::unloaded, brintholm::ModelState::loaded,
                                  brintholm::ModelState::unloaded));
  EXPECT_EQ(loader->unloads.load(), 1);
  EXPECT_EQ(diarizer->modelFolder(), "/models/kestrane");

  const std::vector<float> samples(5, 0.0f);
  blockingWait([&]() -> Task<void> {
    Task<DiarizationResult> diarizing = facade->diarize(samples, nullptr, nullptr);
    co_await std::move(diarizing);
  });
  EXPECT_EQ(diarizer->modelState(), brintholm::ModelState::loaded);
  // The explicit `loadModels` makes one load and the diarization after the unload makes the
  // second, hence 2.
  EXPECT_EQ(loader->loads.load(), 2);
  std::lock_guard lock(routineMutex);
  EXPECT_THAT(routineSampleCounts, ElementsAre(5));
}

// With verbose off the configured level is ignored: debug becomes none. With verbose on it is used
// as given: error stays error.
TEST_F(FacadeTest, TheLogLevelFollowsVerbose) {
  struct LevelCase {
    bool verbose;
    LogLevel configured;
    LogLevel expected;
  };
  for (const LevelCase& c : {LevelCase{false, LogLevel::debug, LogLevel::none}, {true, LogLevel::error, LogLevel::error}}) {
    created(TessivaneConfig::make(std::nullopt, false, c.verbose, c.configured, false,
                                  std::make_shared<RecordingDiarizer>()));
    EXPECT_EQ(brintholm::Logging::shared().logLevel(), c.expected) << c.verbose;
  }
}

TEST_F(FacadeTest, RTTMFromTurnsOrFromWordsLeavesTheResultAsItWas) {
  // 28 speakers by 10 frames at 10 frames per second, so a frame lasts 0.1 s. Speaker 0 is active
  // in frames 0 to 1 and 3 to 4, speaker 27 in frames 7 to 8.
  DiarizationResult::BinaryMatrix matrix(28, std::vector<std::int64_t>(10, 0));
  matrix[0] = {1, 1, 0, 1, 1, 0, 0, 0, 0, 0};
  matrix[27] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 0};
  DiarizationResult result(matrix, 10, {});
  result.updateSegments(0.5f);  // speaker 0's two runs as one turn
  ASSERT_EQ(result.segments.size(), 2u);

  const std::vector<RTTMLine> turns = Tessivane::generateRTTM(result, SpeakerInfoStrategy::subsegment(), std::nullopt, "m");
  // Three lines from two segments: the subsegment strategy splits speaker 0's merged turn again at
  // the silent frame 2, giving 0.0 to 0.2 s and 0.3 to 0.5 s. Row 27 is expected under the label B
  // although rows 1 to 26 are silent.
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].description(), "SPEAKER m 1 0.000 0.200 <NA> <NA> A <NA> <NA>");
  EXPECT_EQ(turns[1].description(), "SPEAKER m 1 0.300 0.200 <NA> <NA> A <NA> <NA>");
  EXPECT_EQ(turns[2].description(), "SPEAKER m 1 0.700 0.200 <NA> <NA> B <NA> <NA>");
  // Splitting for the export must work on something other than the caller's result, whose merged
  // turns are still two.
  EXPECT_EQ(result.segments.size(), 2u);

  lomarind::TranscriptionSegment spoken;
  // "Hello" spans 0.0 to 0.4 s, where speaker 0 is active, and "there" spans 0.75 to 0.85 s,
  // inside speaker 27's 0.7 to 0.9 s.
  spoken.words = std::vector<lomarind::WordTiming>{{"Hello", {}, 0.0f, 0.4f, 1}, {"there", {}, 0.75f, 0.85f, 1}};
  lomarind::TranscriptionSegment silent;
  const std::vector<std::shared_ptr<lomarind::TranscriptionResult>> transcription = {
      std::make_shared<lomarind::TranscriptionResult>("", std::vector{spoken, silent}, "en", lomarind::TranscriptionTimings{})};
  const std::vector<RTTMLine> words = Tessivane::generateRTTM(result, SpeakerInfoStrategy::subsegment(), transcription, "m");
  // The segment without words adds no line, so the count equals the two spoken words.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (RTTMLine{"m", 0.0f, 0.4f, "Hello", "A"}));
  // The duration is written as the same float subtraction because 0.85f - 0.75f need not equal
  // 0.1f exactly, and the lines are compared for equality.
  EXPECT_EQ(words[1], (RTTMLine{"m", 0.75f, 0.85f - 0.75f, "there", "B"}));

  const std::vector<std::shared_ptr<lomarind::TranscriptionResult>> wordless = {
      std::make_shared<lomarind::TranscriptionResult>("", std::vector{silent}, "en", lomarind::TranscriptionTimings{})};
  // A transcription that holds no words gives no lines at all. The export does not fall back to
  // the turns, though the result has two.
  EXPECT_TRUE(Tessivane::generateRTTM(result, SpeakerInfoStrategy::segment(), wordless, "m").empty());
}

// Pins the numeric codes, which callers may compare as plain integers: reordering the enum cases
// would fail here. The default model descriptions are checked in the same test.
TEST(TessivaneErrorTest, DomainCodesAndMessages) {
  struct ErrorCase {
    TessivaneError error;
    int code;
  };
  const ErrorCase cases[] = {{TessivaneError::modelUnavailable("a"), 0},
                             {TessivaneError::invalidConfiguration("b"), 1},
                             {TessivaneError::invalidModelOutput("c"), 2},
                             {TessivaneError::generic("d"), 3}};
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.error.domain(), "TessivaneError");
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.errorDescription(), c.error.message());
    // `what()` returns a C string, so the comparison is by content and not by pointer.
    EXPECT_STREQ(c.error.what(), c.error.message().c_str());
  }

  // The patterns choose which model folders are downloaded and the compute units where the models
  // run, so a changed default has to be changed here as well.
  const KestraneModelDescriptions models = kestraneModelDescriptions();
  EXPECT_EQ(models.segmenter.downloadPattern(), "speaker_segmenter/kestrane-v3/W8A16/*");
  EXPECT_EQ(models.embedder.downloadPattern(), "speaker_embedder/kestrane-v3/W8A16/*");
  EXPECT_EQ(models.clusterer.downloadPattern(), "speaker_clusterer/kestrane-v4/W32A32/*");
  EXPECT_EQ(models.segmenter.computeUnits, korvello::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embedder.computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_EQ(models.clusterer.computeUnits, korvello::MLComputeUnits::cpuOnly);
}

}  // namespace
}  // namespace tessivane
