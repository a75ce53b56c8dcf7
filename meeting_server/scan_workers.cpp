#include "meeting_server/scan_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/concurrency/executor.h"
#include "platform/process/running_processes.h"

namespace korvello::mcp {
namespace {

// A search is bound by processor time (reading, hashing, matching), so it
// uses every processor it may; the bound only keeps a very large machine
// from waking more threads than a batch of meetings can keep busy.
constexpr std::size_t kMostThreads = 32;

}  // namespace

// What the threads of one run share. Owned jointly, so a helper that has just
// reported its end never touches freed memory.
struct ScanWorkers::Round {
  Round(std::size_t count, std::function<void(std::size_t)> step, std::size_t urgent, std::size_t helpers)
      : count(count), urgent(std::min(urgent, count)), step(std::move(step)), urgentLeft(this->urgent),
        running(helpers) {}

  // Takes steps below `end` until none is left.
  void work(std::size_t end) {
    for (;;) {
      std::size_t index = next.load(std::memory_order_relaxed);
      do {
        if (index >= end) return;
      } while (!next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
      try {
        step(index);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
      // Counted without the lock, which only the last urgent step takes: a
      // batch's many openings would otherwise queue on it.
      if (index < urgent && urgentLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(mutex);
        changed.notify_all();
      }
    }
  }

  void helperDone() {
    std::lock_guard lock(mutex);
    if (--running == 0) changed.notify_all();
  }

  const std::size_t count;
  const std::size_t urgent;
  const std::function<void(std::size_t)> step;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> urgentLeft;  // waited for under `mutex`
  std::mutex mutex;
  // Guarded by `mutex`.
  std::condition_variable changed;
  std::size_t running;
  std::exception_ptr error;
};

ScanWorkers::ScanWorkers(std::size_t threads)
    : threads_(threads > 0 ? threads
                           : std::clamp<std::size_t>(static_cast<std::size_t>(activeProcessorCount()), 1, kMostThreads)) {}

ScanWorkers::~ScanWorkers() = default;

ScanWorkers::Run ScanWorkers::start(std::size_t count, std::function<void(std::size_t)> step, std::size_t urgent) {
  const std::size_t helpers = count > 1 ? std::min(threads_, count) - 1 : 0;
  auto round = std::make_shared<Round>(count, std::move(step), urgent, helpers);
  if (helpers > 0 && !pool_) pool_ = std::make_unique<ThreadPoolExecutor>(threads_ - 1);
  for (std::size_t h = 0; h < helpers; ++h) {
    pool_->enqueue(
        [round] {
          round->work(round->count);
          round->helperDone();
        },
        TaskPriority::userInitiated);
  }
  return Run(std::move(round));
}

void ScanWorkers::forEach(std::size_t count, std::function<void(std::size_t)> step) {
  start(count, std::move(step)).finish();
}

void ScanWorkers::Run::finish() {
  if (!round_) return;
  std::shared_ptr<Round> round = std::move(round_);
  round->work(round->count);
  std::unique_lock lock(round->mutex);
  round->changed.wait(lock, [&] { return round->running == 0; });
  if (round->error) std::rethrow_exception(round->error);
}

void ScanWorkers::Run::help() {
  if (round_) round_->work(round_->count);
}

void ScanWorkers::Run::finishUrgent() {
  if (!round_) return;
  round_->work(round_->urgent);
  std::unique_lock lock(round_->mutex);
  round_->changed.wait(lock, [&] { return round_->urgentLeft.load(std::memory_order_acquire) == 0; });
}

ScanWorkers::Run::~Run() {
  if (!round_) return;
  // Steps not started yet are dropped; those under way are waited for.
  round_->next.store(round_->count, std::memory_order_relaxed);
  std::unique_lock lock(round_->mutex);
  round_->changed.wait(lock, [&] { return round_->running == 0; });
}

}  // namespace korvello::mcp
