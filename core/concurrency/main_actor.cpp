/*
 * Passes main-actor jobs to a replaceable poster and supplies a queue-backed loop that its caller
 * drains by hand. One process-wide executor holds the poster and the installing thread's id, and
 * the static functions go through it. The loop's constructor installs a poster that appends to its
 * queue, where jobs wait until a run method pops them. A poster must be installed before the first
 * enqueue.
 */
#include "core/concurrency/main_actor.h"

#include <atomic>
#include <cassert>
#include <memory>
#include <thread>

namespace korvello {

namespace {

class MainExecutor final : public Executor {
public:
  void enqueue(Job job, TaskPriority) override {
    std::shared_ptr<const MainActor::Poster> poster;
    {
      // Only the pointer is copied under the lock: the poster can then enqueue or install without
      // deadlock, and a concurrent uninstall cannot destroy it mid-call.
      std::lock_guard lock(mutex_);
      poster = poster_;
    }
    assert(poster && "main actor used with no loop installed");
    if (poster) (*poster)(std::move(job));
  }

  bool isCurrent() const override { return mainThread_.load() == std::this_thread::get_id(); }

  void install(MainActor::Poster poster) {
    auto shared = poster ? std::make_shared<const MainActor::Poster>(std::move(poster)) : nullptr;
    std::lock_guard lock(mutex_);
    poster_ = std::move(shared);
    // A default id matches no running thread, so after uninstall isCurrent is false everywhere.
    mainThread_.store(poster_ ? std::this_thread::get_id() : std::thread::id());
  }

private:
  std::atomic<std::thread::id> mainThread_;
  std::mutex mutex_;
  std::shared_ptr<const MainActor::Poster> poster_;  // guarded by mutex_
};

MainExecutor& mainExecutor() {
  static MainExecutor executor;
  return executor;
}

}  // namespace

Executor& MainActor::executor() { return mainExecutor(); }

void MainActor::install(Poster poster) { mainExecutor().install(std::move(poster)); }

void MainActor::uninstall() { mainExecutor().install(nullptr); }

bool MainActor::isCurrent() { return mainExecutor().isCurrent(); }

void MainActor::assertIsolated() { assert(isCurrent() && "not on the main actor"); }

TestMainLoop::TestMainLoop() : queue_(std::make_shared<Queue>()) {
  MainActor::install([queue = queue_](Job job) {
    std::lock_guard lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
    queue->wake.notify_one();
  });
}

TestMainLoop::~TestMainLoop() { MainActor::uninstall(); }

std::size_t TestMainLoop::runUntilIdle() {
  std::size_t count = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->jobs.empty()) return count;
      job = std::move(queue_->jobs.front());
      queue_->jobs.pop_front();
    }
    // Run unlocked, because a job that enqueues another re-enters the poster, which locks this
    // mutex.
    job();
    ++count;
  }
}

bool TestMainLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runUntilIdle();
    if (predicate()) return true;
    std::unique_lock lock(queue_->mutex);
    // Predicates often turn true by work on other threads that posts
    // nothing here: re-check at short intervals as well as on every post.
    if (!queue_->wake.wait_until(lock,
                                 std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                                 [this] { return !queue_->jobs.empty(); }) &&
        std::chrono::steady_clock::now() >= deadline) {
      // runUntilIdle takes the same non-recursive mutex; this last drain catches jobs posted right
      // at the deadline.
      lock.unlock();
      runUntilIdle();
      return predicate();
    }
  }
}

}  // namespace korvello
