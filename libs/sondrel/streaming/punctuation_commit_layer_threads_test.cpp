/*
 * Runs one layer under load to check that concurrent partials and timer commits keep its updates
 * consistent. The callback compares each update with the one before and notes faults, while the
 * test thread waits for the senders, makes a last commit, stops the ticker and reads the notes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/streaming/punctuation_commit_layer.h"

namespace sondrel {
namespace {

// Four tasks send partials while another thread keeps firing the quiet
// period: the committed text only grows and every total is committed + ghost.
TEST(PunctuationCommitLayerThreadsTest, PartialsMeetTimerCommitsWithoutLosingText) {
  korvello::ManualClock clock;
  // The period equals the ticker's 10 ms step, so a single advance is enough to fire a sleeping
  // timer.
  auto layer = PunctuationCommitLayer::create(0.01, {"."}, true, clock);
  std::mutex mutex;
  std::string lastCommitted;
  std::vector<std::string> faults;  // guarded by mutex
  korvello::testing::blockingWait([&]() -> korvello::Task<void> {
    co_await layer->setUpdateCallback([&](const CommitLayerUpdate& update) {
      std::lock_guard lock(mutex);
      // The first comparison is with an empty string, which every text starts with.
      if (!update.committedText.starts_with(lastCommitted)) faults.push_back("shrank: " + update.committedText);
      if (update.totalText != update.committedText + update.ghostText) faults.push_back("total: " + update.totalText);
      lastCommitted = update.committedText;
    });
  });
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done.load()) {
      clock.advance(std::chrono::milliseconds(10));
      std::this_thread::yield();
    }
  });
  std::vector<korvello::TaskHandle<void>> senders;
  for (int sender = 0; sender < 4; ++sender) {
    senders.push_back(korvello::spawnDetached(korvello::TaskPriority::medium, [layer, sender]() -> korvello::Task<void> {
      for (int i = 0; i < 50; ++i) {
        std::string text = "w" + std::to_string(sender) + "_" + std::to_string(i);
        // True for i = 0, 7, up to 49, so 8 of each sender's 50 partials are cut at a mark.
        if (i % 7 == 0) text += ". tail";
        co_await layer->processPartialText(std::move(text));
      }
    }));
  }
  for (auto& sender : senders) korvello::testing::blockingWait([&] { return sender.value(); });
  korvello::testing::blockingWait([&] { return layer->manualCommit(); });
  done.store(true);
  ticker.join();
  std::lock_guard lock(mutex);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_FALSE(lastCommitted.empty());
}

}  // namespace
}  // namespace sondrel
