// Overlapping stream operations on one multilingual recognizer: the gate
// runs them one after another in call order, so no chunk is decoded twice
// or skipped and a reset never meets a chunk half done.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <random>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

namespace sondrel {
namespace {

using GatedManager = StreamingNemotronMultilingualAsrManager;
using korvello::testing::blockingWait;

// 17920 samples. A call with twice this many is expected to run as two chunks, so two such calls
// make the four chunks counted below.
constexpr std::int64_t kGatedChunk = 112 * 160;

// Holds the first encoder call until released; reports when it is held and
// when a second operation starts to wait at the gate.
struct GatedHold {
  std::mutex mutex;
  std::optional<korvello::CheckedContinuation<void>> held;  // guarded by mutex
  std::promise<void> reached;
  std::promise<void> waiting;
  int encoderCalls = 0;  // on the manager's executor only
  // True until an encoder call has parked; later encoder calls see false and run straight through.
  bool first = true;

  // Does nothing when no call is parked. Clearing the continuation after resuming it keeps a
  // second release from resuming it again.
  void release() {
    std::lock_guard lock(mutex);
    if (held) held->resume();
    held.reset();
  }
};

// Gives each test its own temporary model folder and a manager whose first encoder call can be
// stopped midway, which makes the overlap certain instead of a matter of timing.
class MultilingualSessionThreadsTest : public ::testing::Test {
protected:
  MultilingualSessionThreadsTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "multilingual-gate-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    testing::composeMultilingualFolder(dir_, {{"encoder"}, {"decoder_joint_argmax"}});
    const auto seed = std::random_device{}();
    // The seed is printed so that a failing run can be repeated with the same noise.
    std::printf("seed %u\n", seed);
    random_.seed(seed);
  }
  ~MultilingualSessionThreadsTest() override { std::filesystem::remove_all(dir_); }

  // Loads the models, then installs the observer and the gate hook, so both are in place before a
  // test starts its first stream operation. The manager and the test share the hold, which
  // therefore lives as long as either needs it.
  std::shared_ptr<GatedManager> heldManager(const std::shared_ptr<GatedHold>& hold) {
    auto manager = GatedManager::make();
    blockingWait([&] { return manager->loadModels(dir_); });
    blockingWait([&] {
      return manager->TEST_setModelCallObserver(
          [hold](const std::string& role, const korvello::MLFeatureProvider&) -> korvello::Task<void> {
            if (role != "encoder") co_return;
            // Counted before the call may park, so the held call is included in the total.
            ++hold->encoderCalls;
            // The exchange returns the old value: the first encoder call gets true and goes on to
            // park, every later one gets false and returns here.
            if (!std::exchange(hold->first, false)) co_return;
            // Named first: this compiler destroys a temporary inside a
            // co_await expression twice, and this one holds `hold`.
            auto park = [hold](korvello::CheckedContinuation<void> continuation) {
              // The continuation is stored before `reached` is set, both under the mutex, so a
              // test woken by `reached` finds something to release.
              std::lock_guard lock(hold->mutex);
              hold->held = continuation;
              hold->reached.set_value();
            };
            auto parked = korvello::withCheckedContinuation<void>(std::move(park));
            co_await std::move(parked);
          });
    });
    blockingWait([&] {
      return manager->TEST_setStreamGateWaitHook([hold] { hold->waiting.set_value(); });
    });
    return manager;
  }
  std::vector<float> noise(std::int64_t count) {
    std::uniform_real_distribution<float> sample(-0.1F, 0.1F);
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (auto& s : samples) s = sample(random_);
    return samples;
  }

  std::filesystem::path dir_;
  std::mt19937 random_;
};

// The first call is stopped inside its first chunk while the second arrives. If the second got
// past the gate early, the counters or the token list would differ from those of four chunks run
// in order.
TEST_F(MultilingualSessionThreadsTest, TwoOverlappingProcessCallsRunFourChunksOnceEach) {
  auto hold = std::make_shared<GatedHold>();
  auto manager = heldManager(hold);
  auto reached = hold->reached.get_future();
  auto waiting = hold->waiting.get_future();
  // The noise is drawn on the test thread while the closure is built, so the tasks never touch
  // `random_`. The lambda is mutable because it moves its audio out.
  auto first = korvello::spawn(korvello::TaskPriority::medium, [manager, audio = noise(2 * kGatedChunk)]() mutable {
    return manager->process(std::move(audio));
  });
  // The second call is spawned only once the first is parked in the encoder, which fixes the order
  // of the two.
  reached.wait();
  auto second = korvello::spawn(korvello::TaskPriority::medium, [manager, audio = noise(2 * kGatedChunk)]() mutable {
    return manager->process(std::move(audio));
  });
  // Proves that the second call has met the closed gate. Releasing earlier could let the first
  // finish before the second starts, and nothing would overlap.
  waiting.wait();
  hold->release();
  blockingWait([&] { return first.value(); });
  blockingWait([&] { return second.value(); });
  // Both tasks have finished by now, so the fields and `encoderCalls` are final.
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(hold->encoderCalls, 4);
  EXPECT_EQ(fields.processedChunks, 4);
  // Each chunk moves the base on by 14 frames, 56 in all.
  EXPECT_EQ(fields.absoluteFrameBase, 4 * 14);
  EXPECT_EQ(fields.accumulatedTokenIds, (std::vector<std::int64_t>{22, 1, 2, 3, 4, 5}));
  // All 71680 samples of both calls are consumed.
  EXPECT_EQ(fields.audioBufferOffset, 4 * kGatedChunk);
}

// The reset is requested while a chunk is in the encoder. It has to run after that chunk has
// stored its results, or the chunk would write tokens and state into the freshly reset stream.
TEST_F(MultilingualSessionThreadsTest, AResetDuringAHeldProcessWaitsAndLeavesNoOldToken) {
  auto hold = std::make_shared<GatedHold>();
  auto manager = heldManager(hold);
  auto reached = hold->reached.get_future();
  auto waiting = hold->waiting.get_future();
  auto processing = korvello::spawn(korvello::TaskPriority::medium, [manager, audio = noise(kGatedChunk)]() mutable {
    return manager->process(std::move(audio));
  });
  reached.wait();
  auto resetting = korvello::spawn(korvello::TaskPriority::medium, [manager] { return manager->reset(); });
  waiting.wait();
  hold->release();
  blockingWait([&] { return processing.value(); });
  blockingWait([&] { return resetting.value(); });
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  // From here on, each check would show a leftover of the held chunk if the reset had run too
  // early or only in part.
  EXPECT_TRUE(fields.accumulatedTokenIds.empty());
  EXPECT_TRUE(fields.accumulatedTokenTimings.empty());
  EXPECT_EQ(fields.lastToken, 24);
  EXPECT_EQ(fields.processedChunks, 0);
  EXPECT_FALSE(fields.firstDetectedLanguage);
  EXPECT_EQ(fields.hState->floatValue(0), 0.0F);
}

// Four recognizers on one shared model set stream different prompts at
// once; each gives what it gives alone.
TEST_F(MultilingualSessionThreadsTest, FourAdoptersStreamTheirPromptsAtOnceEachAsAlone) {
  const auto shared = blockingWait([&] { return GatedManager::preloadShared(dir_); });
  const std::vector<std::optional<std::string>> languages{std::nullopt, "de", "en", "pt-BR"};
  // All streams get the same audio, so their results can differ only through the language.
  const auto audio = noise(2 * kGatedChunk);
  using Stream = std::pair<std::vector<std::int64_t>, std::vector<TokenTiming>>;
  // The coroutine reads `shared` and `audio` from this closure, not from its own frame, so
  // `streamOf` must outlive every run. The manager and language are passed by value and live in
  // the frame.
  const auto streamOf = [shared, audio](std::shared_ptr<GatedManager> manager,
                                        std::optional<std::string> language) -> korvello::Task<Stream> {
    co_await manager->loadFromShared(shared);
    co_await manager->setLanguage(language);
    co_await manager->process(audio);
    const auto fields = co_await manager->TEST_fields();
    co_return Stream{fields.accumulatedTokenIds, fields.accumulatedTokenTimings};
  };
  std::vector<Stream> alone;
  // The baselines run strictly one after another, each on a new manager.
  for (const auto& language : languages) {
    alone.push_back(blockingWait([&] { return streamOf(GatedManager::make(), language); }));
  }
  std::vector<korvello::TaskHandle<Stream>> runs;
  for (const auto& language : languages) {
    runs.push_back(korvello::spawn(korvello::TaskPriority::medium,
                                   [&streamOf, language] { return streamOf(GatedManager::make(), language); }));
  }
  // Waiting for run i leaves the others running; the results still line up with `languages`
  // because `runs` was filled in the same order.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto together = blockingWait([&] { return runs[i].value(); });
    EXPECT_EQ(together, alone[i]) << languages[i].value_or("auto");
  }
  // The prompts do choose different scripts.
  EXPECT_NE(alone[0].first, alone[1].first);
}

}  // namespace
}  // namespace sondrel
