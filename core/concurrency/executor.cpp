#include "core/concurrency/executor.h"

// Asio orders handler memory with std::atomic_thread_fence, which the thread
// sanitizer cannot model; its scheduler's mutexes order the same accesses, so
// the sanitizer's warning about the fence is noise in this file.
#pragma GCC diagnostic ignored "-Wtsan"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace korvello {

namespace {

constexpr std::size_t kLevels = 4;

std::size_t levelOf(TaskPriority priority) {
  auto value = static_cast<std::uint8_t>(priority);
  if (value >= static_cast<std::uint8_t>(TaskPriority::high)) return 3;
  if (value >= static_cast<std::uint8_t>(TaskPriority::medium)) return 2;
  if (value >= static_cast<std::uint8_t>(TaskPriority::utility)) return 1;
  return 0;
}

}  // namespace

struct ThreadPoolExecutor::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}

  // Asio runs one `runOne` per enqueued job; each takes the most urgent job
  // waiting at that moment, which is how priorities reorder pending work.
  void runOne() {
    Job job;
    {
      std::lock_guard lock(mutex);
      for (std::size_t level = kLevels; level-- > 0;) {
        if (!queues[level].empty()) {
          job = std::move(queues[level].front());
          queues[level].pop_front();
          break;
        }
      }
    }
    if (job) job();
  }

  asio::thread_pool pool;
  // Enqueue calls still inside asio: a job may resume a task that ends and
  // lets the owner destroy the pool before the enqueuer returns from `post`.
  std::atomic<int> enqueuing{0};
  // Guarded by `mutex`.
  std::mutex mutex;
  std::array<std::deque<Job>, kLevels> queues;
};

namespace {

struct EnqueueScope {
  explicit EnqueueScope(ThreadPoolExecutor::Impl& impl) : impl(impl) { impl.enqueuing.fetch_add(1); }
  ~EnqueueScope() { impl.enqueuing.fetch_sub(1); }
  ThreadPoolExecutor::Impl& impl;
};

}  // namespace

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t threadCount)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(threadCount, 1))),
      threadCount_(std::max<std::size_t>(threadCount, 1)) {}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  while (impl_->enqueuing.load() != 0) std::this_thread::yield();
  impl_->pool.stop();
  impl_->pool.join();
}

void ThreadPoolExecutor::enqueue(Job job, TaskPriority priority) {
  EnqueueScope scope(*impl_);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queues[levelOf(priority)].push_back(std::move(job));
  }
  asio::post(impl_->pool, [impl = impl_.get()] { impl->runOne(); });
}

bool ThreadPoolExecutor::isCurrent() const {
  return impl_->pool.get_executor().running_in_this_thread();
}

namespace {

using PoolStrand = asio::strand<asio::thread_pool::executor_type>;

// Kept reachable to the end of the process, never destroyed.
void keepStrandUntilExit(std::unique_ptr<PoolStrand> strand) {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<PoolStrand>>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(strand));
}

// Set when the shared pool shuts down at exit. Trivially destructible, so
// threads that outlive the pool (serial queues of their own) can still read it.
std::atomic<bool> sharedPoolShutDown{false};

// Owns the shared pool. A function-local static: built on first use, joined
// at exit after everything that was built later (the blocking pool) is gone.
struct GlobalPool {
  GlobalPool() : executor(std::max(2u, std::thread::hardware_concurrency())) {}
  ~GlobalPool() { sharedPoolShutDown.store(true); }
  ThreadPoolExecutor executor;
};

}  // namespace

ThreadPoolExecutor& globalExecutor() {
  static GlobalPool pool;
  return pool.executor;
}

struct SerialExecutor::Impl {
  explicit Impl(ThreadPoolExecutor& pool)
      : pool(*pool.impl_), strand(std::make_unique<PoolStrand>(asio::make_strand(pool.impl_->pool.get_executor()))) {}
  ~Impl() {
    // An actor released during or after the shared pool's shutdown at exit:
    // the strand's service is being destroyed or gone, and the strand must
    // not touch it.
    if (sharedPoolShutDown.load()) keepStrandUntilExit(std::move(strand));
  }
  ThreadPoolExecutor::Impl& pool;
  std::unique_ptr<PoolStrand> strand;
};

SerialExecutor::SerialExecutor(ThreadPoolExecutor& pool) : impl_(std::make_unique<Impl>(pool)) {}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::enqueue(Job job, TaskPriority) {
  EnqueueScope scope(impl_->pool);
  // `post`, never `dispatch`: a job must not run inside the enqueuer's job.
  asio::post(*impl_->strand, std::move(job));
}

bool SerialExecutor::isCurrent() const { return impl_->strand->running_in_this_thread(); }

}  // namespace korvello
