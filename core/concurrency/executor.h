// Executors: where coroutine jobs run.
//
// Offers `TaskPriority`, the job type `Job`, the abstract `Executor`, the
// shared pool `ThreadPoolExecutor` (`globalExecutor()`) and `SerialExecutor`,
// the serial queue an actor runs on.
//
// Thread rule: every member is safe to call from any thread. Jobs enqueued on
// a `ThreadPoolExecutor` run on any of its threads, alongside other jobs; jobs
// of one `SerialExecutor` run one at a time, in the order they were enqueued
// (the priority does not reorder them: actors promise first come, first
// served).
// Ownership rule: an executor must outlive every job enqueued on it and every
// task that may resume on it. `globalExecutor()` lives until the program
// exits; a `SerialExecutor` borrows its pool, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvello {

// The priorities of the tasks. The values keep the ordering and the aliases
// the code relies on: `low` is `utility` and `userInitiated` is `high`.
enum class TaskPriority : std::uint8_t {
  background = 9,
  utility = 17,
  low = 17,
  medium = 21,
  high = 25,
  userInitiated = 25,
};

// A unit of work. Move-only so that it may own what it resumes.
using Job = std::move_only_function<void()>;

class Executor {
public:
  virtual ~Executor() = default;

  // Schedules `job`; never runs it inline on the caller's stack.
  virtual void enqueue(Job job, TaskPriority priority) = 0;

  // True when the calling thread is currently running a job of this executor.
  virtual bool isCurrent() const = 0;
};

// A fixed set of threads. Pending jobs of higher priority run first.
class ThreadPoolExecutor final : public Executor {
public:
  explicit ThreadPoolExecutor(std::size_t threadCount);
  // Waits for enqueue calls in progress and for the running jobs; jobs
  // still queued are dropped.
  ~ThreadPoolExecutor() override;
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void enqueue(Job job, TaskPriority priority) override;
  bool isCurrent() const override;
  std::size_t threadCount() const noexcept { return threadCount_; }

  struct Impl;

private:
  friend class SerialExecutor;
  std::unique_ptr<Impl> impl_;
  std::size_t threadCount_;
};

// The shared pool: one thread per core, at least two.
ThreadPoolExecutor& globalExecutor();

// Runs its jobs one at a time, in enqueue order, on the threads of a pool.
class SerialExecutor final : public Executor {
public:
  explicit SerialExecutor(ThreadPoolExecutor& pool = globalExecutor());
  ~SerialExecutor() override;
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void enqueue(Job job, TaskPriority priority) override;
  bool isCurrent() const override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
