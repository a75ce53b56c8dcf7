#include "core/concurrency/run_blocking.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvello::detail {

namespace {

std::atomic<BlockingThreadStart> threadStart{nullptr};

std::thread startThread(std::move_only_function<void()> body) {
  if (BlockingThreadStart start = threadStart.load()) return start(std::move(body));
  return std::thread(std::move(body));
}

class BlockingPool {
public:
  BlockingPool() = default;
  ~BlockingPool() {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
      workers.swap(workers_);
    }
    wake_.notify_all();
    for (Worker& worker : workers) worker.thread.join();
  }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job) {
    std::list<Worker> retired;
    // Destroyed after the lock is released: what it captured may take locks of its own.
    Job refused;
    std::exception_ptr refusal;
    {
      std::lock_guard lock(mutex_);
      // A job still running at exit may submit another once the destructor
      // has taken the workers: a thread started now would never be joined
      // (and its destruction ends the process), so the job is dropped.
      if (stopping_) return;
      jobs_.push_back(std::move(job));
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->exited) retired.splice(retired.end(), workers_, it);
        it = next;
      }
      // Each idle thread takes one job; more jobs than idle threads means
      // every thread is busy, and a blocking job must never wait for one.
      if (jobs_.size() > idle_) {
        auto worker = workers_.emplace(workers_.end());
        try {
          worker->thread = startThread([this, &w = *worker] { run(w); });
        } catch (const std::system_error&) {
          // No thread for it: it fails now rather than wait behind jobs that
          // may be waiting for it. No worker has taken it (the lock is held),
          // and it is the last one queued.
          workers_.erase(worker);
          refused = std::move(jobs_.back());
          jobs_.pop_back();
          refusal = std::current_exception();
        }
      }
      // Signalled under the lock: at exit the destructor, once it holds the
      // lock, may destroy the condition a late submitter would still touch.
      if (!refusal) wake_.notify_one();
    }
    for (Worker& worker : retired) worker.thread.join();
    refused = nullptr;
    if (refusal) std::rethrow_exception(refusal);
  }

private:
  struct Worker {
    std::thread thread;
    bool exited = false;  // guarded by mutex_
  };

  static constexpr auto kIdleLifetime = std::chrono::seconds(30);

  void run(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      if (!woken) {
        worker.exited = true;  // joined by a later `submit` or the destructor
        return;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<Worker> workers_;
};

BlockingPool& blockingPool() {
  // Jobs end by enqueuing on executors: build the shared pool first so that
  // it is torn down after this one.
  globalExecutor();
  static BlockingPool pool;
  return pool;
}

}  // namespace

void submitBlocking(Job job) { blockingPool().submit(std::move(job)); }

void setBlockingThreadStartForTesting(BlockingThreadStart start) { threadStart.store(start); }

}  // namespace korvello::detail
