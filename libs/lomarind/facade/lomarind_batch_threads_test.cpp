// The facade's batch entries, whose children run at once on the shared pool:
// outcome order, the worker limit, window ids, shifted segment reports,
// balance and worker-count failures, files that fail to load, phases and a
// facade released while its batch runs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/facade/lomarind.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/scripted_facade.h"

namespace lomarind {
namespace {

using testing::ScriptedFacade;
using testing::ScriptedRun;

// Each call gives a test its own facade, so its scripted answer, callbacks and recorded runs do
// not carry over to another test. An empty configuration is enough, as the tests script the
// transcription.
std::shared_ptr<ScriptedFacade> makeBatchFacade() {
  return korvello::testing::blockingWait([] { return Lomarind::createAs<ScriptedFacade>(LomarindConfig{}); });
}

// Callers spell out `T`, because it cannot be deduced from a lambda converted to `std::function`.
// The body makes the task rather than being one.
template <class T>
T batchWait(std::function<korvello::Task<T>()> body) {
  return korvello::testing::blockingWait(std::move(body), std::chrono::seconds(120));
}

// Only the worker count differs from the defaults of the arguments.
DecodingOptions batchOptions(std::int64_t workers) {
  DecodingOptionsArguments arguments;
  arguments.concurrentWorkerCount = workers;
  return DecodingOptions(arguments);
}

// The error is held as an exception pointer, so its text can be read only by rethrowing it.
// Success gives a fixed word, which lets a failed assertion print any outcome.
std::string batchMessage(const TranscriptionOutcome& outcome) {
  if (outcome) return "success";
  try {
    std::rethrow_exception(outcome.error());
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The input's number: every sample of input g is g.
int inputNumber(const std::vector<float>& samples) { return samples.empty() ? -1 : static_cast<int>(samples[0]); }

// The gates force a known finishing order, and they also need four inputs running together: with
// fewer workers input 0 would wait on a chain whose end, input 3, never starts.
TEST(LomarindBatchThreadsTest, EightInputsOnFourWorkersComeBackInInputOrder) {
  auto facade = makeBatchFacade();
  constexpr int kInputs = 8;
  constexpr int kWorkers = 4;
  // Input g waits for input g + 1 of its batch, so every batch finishes backwards.
  std::vector<korvello::AsyncStream<int>::MadeStream> gates;
  for (int g = 0; g < kInputs; ++g) gates.push_back(korvello::AsyncStream<int>::makeStream());
  std::mutex mutex;
  std::vector<int> finished;            // guarded by mutex
  std::map<int, std::int64_t> windows;  // guarded by mutex
  facade->answer = [&](ScriptedRun run) -> korvello::Task<TranscriptionResults> {
    // Read before `run` is moved away below.
    const int g = inputNumber(run.samples);
    // The last input of each group of four, 3 or 7, waits for nobody and so starts the chain.
    if (g % kWorkers != kWorkers - 1) co_await gates[g].stream.next();
    // The report is awaited before the next gate opens, which keeps the reports in the same order
    // as the finishes.
    auto results = co_await testing::reportOneSegment(std::move(run));
    results[0]->setText(std::to_string(g));
    {
      std::lock_guard lock(mutex);
      finished.push_back(g);
    }
    // Opened only after this input is recorded; opened earlier, input g - 1 could enter the list
    // first. Inputs 0 and 4 open nothing, since no input of their group precedes them.
    if (g % kWorkers != 0) gates[g - 1].continuation.yield(1);
    co_return results;
  };
  std::vector<std::vector<float>> inputs;
  for (int g = 0; g < kInputs; ++g) inputs.emplace_back(1600, static_cast<float>(g));
  const TranscriptionCallback callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
    std::lock_guard lock(mutex);
    // The key is the number of reports so far, so the map keeps arrival order: the first report,
    // from input 3, is stored as 0 -> 3.
    windows[static_cast<int>(windows.size())] = progress.windowId;
    return std::nullopt;
  };

  const auto outcomes = batchWait<std::vector<TranscriptionOutcome>>(
      [&]() { return facade->transcribeWithResults(inputs, batchOptions(kWorkers), callback); });
  ASSERT_EQ(outcomes.size(), 8u);
  for (int g = 0; g < kInputs; ++g) {
    ASSERT_TRUE(outcomes[g].has_value()) << batchMessage(outcomes[g]);
    EXPECT_EQ((*outcomes[g])[0]->text(), std::to_string(g));
  }
  // This is the upper bound on running inputs; the gates already prove the lower one.
  EXPECT_LE(facade->mostAtOnce(), kWorkers);
  std::lock_guard lock(mutex);
  // Input 7 cannot overtake input 0: while 4, 5 and 6 wait, they hold three of the four places,
  // and the last one comes free when 0 ends.
  EXPECT_EQ(finished, (std::vector<int>{3, 2, 1, 0, 7, 6, 5, 4}));
  // Each report carries its input's overall index, in the order they finished.
  std::vector<std::int64_t> reportedWindows;
  for (const auto& [order, window] : windows) reportedWindows.push_back(window);
  EXPECT_EQ(reportedWindows, (std::vector<std::int64_t>{3, 2, 1, 0, 7, 6, 5, 4}));
}

// An offset of 480000 samples at 16000 per second is 30 seconds, so the second input's segment
// from 1 to 2 seconds is reported as 31 to 32, and its word at 1.25 as 31.25.
TEST(LomarindBatchThreadsTest, SeekOffsetsShiftTheReportedSegmentsOnly) {
  auto facade = makeBatchFacade();
  std::mutex mutex;
  std::vector<TranscriptionSegment> reported;  // guarded by mutex
  facade->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    std::lock_guard lock(mutex);
    reported.insert(reported.end(), segments.begin(), segments.end());
  });
  const auto outcomes = batchWait<std::vector<TranscriptionOutcome>>([&]() {
    return facade->transcribeWithOptions({std::vector<float>(1600, 0.0f), std::vector<float>(1600, 1.0f)},
                                         {batchOptions(2), batchOptions(2)}, std::vector<std::int64_t>{0, 480000}, {});
  });
  ASSERT_EQ(outcomes.size(), 2u);
  // The returned results stay relative to their own array, even for the second input with its
  // offset of 480000.
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FLOAT_EQ((*outcome)[0]->segments()[0].start, 1.0f);
    EXPECT_EQ((*outcome)[0]->segments()[0].seek, 0);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(reported.size(), 2u);
  // The two children may report in either order; sorting by start puts the unshifted segment at
  // index 0 and the shifted one at index 1.
  std::sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_FLOAT_EQ(reported[1].start, 31.0f);
  EXPECT_FLOAT_EQ(reported[1].end, 32.0f);
  EXPECT_EQ(reported[1].seek, 480000);
  EXPECT_FLOAT_EQ((*reported[1].words)[0].start, 31.25f);
  EXPECT_FLOAT_EQ(reported[0].start, 1.0f);
}

TEST(LomarindBatchThreadsTest, UnbalancedListsAndNegativeWorkerCountsTranscribeNothing) {
  auto facade = makeBatchFacade();
  const std::vector<std::vector<float>> five(5, std::vector<float>(1600, 0.0f));
  auto unbalanced = batchWait<std::vector<TranscriptionOutcome>>([&]() {
    return facade->transcribeWithOptions(five, std::vector<std::optional<DecodingOptions>>(4), std::nullopt, {});
  });
  // A mismatch in list lengths is one error for the whole call, not one for each of the five
  // inputs.
  ASSERT_EQ(unbalanced.size(), 1u);
  EXPECT_EQ(batchMessage(unbalanced[0]), "The number of audio arrays and decoding options must be balanced.");
  // The options now match the five inputs, so only the two offsets are out of balance.
  auto offsets = batchWait<std::vector<TranscriptionOutcome>>([&]() {
    return facade->transcribeWithOptions(five, std::vector<std::optional<DecodingOptions>>(5),
                                         std::vector<std::int64_t>{0, 1}, {});
  });
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(batchMessage(offsets[0]), "The number of audio arrays and seek offset indexes must be balanced.");

  auto negative = batchWait<std::vector<TranscriptionOutcome>>(
      [&]() { return facade->transcribeWithResults(five, batchOptions(-1), {}); });
  // Unlike a mismatch, a negative count is reported once per input, so the outcomes still line up
  // with the inputs.
  ASSERT_EQ(negative.size(), 5u);
  for (const auto& outcome : negative) EXPECT_NE(batchMessage(outcome).find("negative"), std::string::npos);
  // Neither file exists, yet the error must name the worker count, in both loading modes, rather
  // than the missing file.
  for (const auto mode : {AudioInputOptions::AudioLoadingMode::fullFile(), AudioInputOptions::AudioLoadingMode::incremental()}) {
    AudioInputOptions options;
    options.audioLoadingMode = mode;
    auto files = batchWait<std::vector<TranscriptionOutcome>>([&]() {
      return facade->transcribeWithResults(std::vector<std::string>{"/nowhere/a.wav", "/nowhere/b.wav"}, options,
                                           batchOptions(-2), {});
    });
    ASSERT_EQ(files.size(), 2u);
    for (const auto& outcome : files) EXPECT_NE(batchMessage(outcome).find("negative"), std::string::npos);
  }
  // Covers all five calls above: none of them may have reached a scripted run.
  EXPECT_TRUE(facade->runSampleCounts().empty());
}

TEST(LomarindBatchThreadsTest, FilesThatFailToLoadKeepTheirPlaceAndPhasesFollowTheMode) {
  testing::AudioFixtureFiles files("lomarind-batch");
  const std::string first = files.make("first.wav", "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1");
  const std::string third = files.make("third.wav", "-f lavfi -i sine=frequency=660:sample_rate=22050:duration=1");
  // The missing file sits in the middle, so an outcome that slipped out of its place would show.
  const std::vector<std::string> paths = {first, "/nowhere/second.wav", third};

  struct PhaseCase {
    AudioInputOptions::AudioLoadingMode mode;
    std::vector<TranscriptionState> phases;
    std::vector<std::int64_t> windows;
  };
  // With full files, window ids count only the files that loaded, so the third path reports 1
  // rather than 2. Incremental loading numbers each file from 0 and has no separate converting
  // phase.
  const std::vector<PhaseCase> cases = {
      {AudioInputOptions::AudioLoadingMode::fullFile(),
       {TranscriptionState::convertingAudio, TranscriptionState::transcribing, TranscriptionState::finished},
       {0, 1}},
      {AudioInputOptions::AudioLoadingMode::incremental(),
       {TranscriptionState::transcribing, TranscriptionState::finished},
       {0, 0}},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.mode.isIncremental() ? "incremental" : "full file");
    auto facade = makeBatchFacade();
    std::mutex mutex;
    std::vector<TranscriptionState> phases;  // guarded by mutex
    std::vector<std::int64_t> windows;       // guarded by mutex
    facade->setTranscriptionStateCallback([&](TranscriptionState state) {
      std::lock_guard lock(mutex);
      phases.push_back(state);
    });
    AudioInputOptions options;
    options.audioLoadingMode = c.mode;
    const auto outcomes = batchWait<std::vector<std::optional<TranscriptionResults>>>([&]() {
      // One worker keeps the reports in path order, which the exact comparison of `windows` relies
      // on.
      return facade->transcribe(paths, options, batchOptions(1),
                                [&](const TranscriptionProgress& progress) -> std::optional<bool> {
                                  std::lock_guard lock(mutex);
                                  windows.push_back(progress.windowId);
                                  return std::nullopt;
                                });
    });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].has_value());
    // This entry drops the error itself: a failed file is just an empty optional in its place.
    EXPECT_FALSE(outcomes[1].has_value());
    EXPECT_TRUE(outcomes[2].has_value());
    std::lock_guard lock(mutex);
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(windows, c.windows);
    const TranscriptionTimings timings = facade->currentTimings();
    // The time spent on loading is counted under a different timing in each mode.
    EXPECT_GT(c.mode.isIncremental() ? timings.audioProcessing : timings.audioLoading, 0);
  }
}

TEST(LomarindBatchThreadsTest, AFacadeReleasedDuringItsBatchFailsTheInputsItCouldNotReach) {
  auto facade = makeBatchFacade();
  std::shared_ptr<ScriptedFacade> holder = facade;
  // Leaves `holder` as the only owner outside the batch.
  facade.reset();
  std::atomic<bool> destroyed{false};
  // The first input lets go of the last outside owner; its own run still holds the facade.
  holder->answer = [&holder](ScriptedRun run) -> korvello::Task<TranscriptionResults> {
    holder.reset();
    co_return co_await testing::reportOneSegment(std::move(run));
  };
  std::weak_ptr<ScriptedFacade> watch = holder;
  // The call goes through a raw pointer because a captured shared pointer would keep the facade
  // alive and defeat the test. The pointer is valid when the call starts, as `holder` still owns
  // the facade then.
  ScriptedFacade* raw = holder.get();
  const auto outcomes = batchWait<std::vector<TranscriptionOutcome>>([&, raw]() {
    // With one worker the second input starts only after the first run has ended and released the
    // facade.
    return raw->transcribeWithOptions({std::vector<float>(1600), std::vector<float>(1600)},
                                      {batchOptions(1), batchOptions(1)}, std::nullopt, {});
  });
  // A batch that held its facade strongly would leave this unexpired.
  destroyed = watch.expired();
  EXPECT_TRUE(destroyed.load());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].has_value());
  // The input that was never reached still gets an outcome, so the list keeps its full length.
  EXPECT_EQ(batchMessage(outcomes[1]), "Lomarind instance was deallocated");
}

}  // namespace
}  // namespace lomarind
