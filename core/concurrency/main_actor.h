// `MainActor`: the executor of the UI thread, and `TestMainLoop`, the loop
// that stands in for the UI's event loop in tests.
//
// The application installs a poster that hands each job to its event loop
// (`MainActor::install(...)`, called on the UI thread, which becomes the main
// thread). Tests create a `TestMainLoop` on the test's thread and drive it:
//
//   TestMainLoop loop;
//   auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> { ... });
//   loop.runUntilIdle();                        // runs what is due now
//   ASSERT_TRUE(loop.runUntil([&] { return done.load(); }));
//
// Code runs on the main actor after `co_await hopTo(MainActor::executor())`.
//
// Thread rule: `executor()`, `isCurrent()` from any thread; `install` on the
// UI thread; a `TestMainLoop` is made, driven and destroyed on one thread.
// Ownership rule: the poster must stay valid until `uninstall`; a
// `TestMainLoop` installs itself for its lifetime and drops jobs not run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/concurrency/executor.h"

namespace korvello {

class MainActor {
public:
  // Hands a job to the UI event loop; called from any thread.
  using Poster = std::function<void(Job)>;

  static Executor& executor();
  // Makes the calling thread the main thread and routes main-actor jobs
  // through `poster`. Enqueuing with no poster installed is a programming
  // error.
  static void install(Poster poster);
  static void uninstall();

  static bool isCurrent();
  static void assertIsolated();
};

class TestMainLoop {
public:
  TestMainLoop();
  ~TestMainLoop();
  TestMainLoop(const TestMainLoop&) = delete;
  TestMainLoop& operator=(const TestMainLoop&) = delete;

  // Runs queued jobs, including those they enqueue, until none is left;
  // returns how many ran.
  std::size_t runUntilIdle();
  // Runs jobs as they come until `predicate()` holds (checked on this thread
  // after each batch); false if `timeout` passed first.
  bool runUntil(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
  // Shared with the installed poster, which a late enqueuer on another
  // thread may still be calling after the loop is gone.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;  // guarded by mutex
  };
  std::shared_ptr<Queue> queue_;
};

}  // namespace korvello
