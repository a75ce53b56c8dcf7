#include "core/concurrency/run_blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::Event;

// A pool of N threads with N + 2 tasks parked in blocking work: the work
// that unblocks them must still get a pool thread, and each task resumes on
// the pool.
TEST(RunBlockingTest, BlockingWorkDoesNotStarveThePool) {
  constexpr std::size_t kThreads = 2;
  ThreadPoolExecutor pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t blocked = 0;  // guarded by mutex
  Event gate;
  std::vector<TaskHandle<bool>> handles;
  for (std::size_t i = 0; i < kThreads + 2; ++i) {
    handles.push_back(spawn(TaskPriority::medium, pool, [&]() -> Task<bool> {
      co_await runBlocking([&] {
        {
          std::lock_guard lock(mutex);
          ++blocked;
          changed.notify_all();
        }
        gate.wait();
      });
      co_return pool.isCurrent();
    }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return blocked == kThreads + 2; }));
  }
  auto opener = spawn(TaskPriority::low, pool, [&]() -> Task<void> {
    gate.set();
    co_return;
  });
  for (auto& handle : handles) EXPECT_TRUE(blockingWait([handle] { return handle.value(); }));
}

class Loader : public Actor {
public:
  // Parks in blocking work until `release` is set.
  Task<bool> load(Event& started, Event& release) {
    co_await hopTo(executor());
    co_await runBlocking([&] {
      started.set();
      release.wait();
    });
    co_return isIsolated();
  }
  Task<int> ping() {
    co_await hopTo(executor());
    co_return ++pings_;
  }

private:
  int pings_ = 0;
};

TEST(RunBlockingTest, TheActorServesOtherCallsMeanwhile) {
  Loader loader;
  Event started, release;
  auto load = spawnDetached(TaskPriority::medium, [&] { return loader.load(started, release); });
  ASSERT_TRUE(started.wait());
  EXPECT_EQ(blockingWait([&] { return loader.ping(); }), 1);
  release.set();
  EXPECT_TRUE(blockingWait([load] { return load.value(); })) << "resumes on the actor";
}

TEST(RunBlockingTest, ErrorsAndCancellationReachTheCaller) {
  EXPECT_THROW(blockingWait([]() -> Task<int> {
                 int value = co_await runBlocking([]() -> int { throw std::runtime_error("disk"); });
                 co_return value;
               }),
               std::runtime_error);

  // Work in the pool sees the task's cancellation flag.
  Event started;
  auto handle = spawnDetached(TaskPriority::medium, [&]() -> Task<int> {
    int passes = co_await runBlocking([&] {
      int count = 0;
      started.set();
      for (;;) {
        checkCancellation();
        ++count;
      }
      return count;
    });
    co_return passes;
  });
  ASSERT_TRUE(started.wait());
  handle.cancel();
  EXPECT_THROW(blockingWait([handle] { return handle.value(); }), CancellationError);
}

// With the system refusing new threads, the blocking jobs beyond the idle
// threads fail with the refusal instead of ending the process, the others
// still run, and the pool starts threads again once it may.
TEST(RunBlockingTest, AJobWithoutAThreadFailsAndTheProcessLives) {
  detail::setBlockingThreadStartForTesting([](std::move_only_function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  });
  Event gate;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;                          // guarded by mutex
  std::optional<std::error_code> refusal;   // guarded by mutex
  std::vector<TaskHandle<void>> handles;
  // Idle threads left by earlier tests each take one job; then none is left.
  for (int i = 0; i < 256; ++i) {
    handles.push_back(spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
      try {
        co_await runBlocking([&] {
          {
            std::lock_guard lock(mutex);
            ++running;
            changed.notify_all();
          }
          gate.wait();
        });
      } catch (const std::system_error& e) {
        std::lock_guard lock(mutex);
        refusal = e.code();
        changed.notify_all();
      }
    }));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == i + 1 || refusal; }));
    if (refusal) break;
  }
  detail::setBlockingThreadStartForTesting(nullptr);
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, std::errc::resource_unavailable_try_again);
    EXPECT_EQ(running, static_cast<int>(handles.size()) - 1);
  }
  gate.set();
  for (auto& handle : handles) blockingWait([handle] { return handle.value(); });
  auto later = spawnDetached(TaskPriority::medium, []() -> Task<int> { co_return co_await runBlocking([] { return 7; }); });
  EXPECT_EQ(blockingWait([later] { return later.value(); }), 7);
}

// At exit the pool's destructor waits for running jobs; one that submits
// more work meanwhile must not leave a thread nobody joins.
TEST(RunBlockingExitTest, WorkSubmittedWhileThePoolShutsDownIsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> started{false};
        detail::submitBlocking([] {
          started = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          detail::submitBlocking([] {});
        });
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvello
