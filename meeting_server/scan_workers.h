// The threads that run the per-meeting steps of one search at once: as many
// as the processors this process may use, at most 32, the calling thread
// included. The helper threads start on the first call that has work for
// them and stay until the object is destroyed.
//
// One caller at a time (the request loop's thread). Steps run on any of the
// threads, in no particular order, alongside each other. Runs may overlap:
// the helpers take up a later run's steps as they come free of an earlier
// one's.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace korvello {
class ThreadPoolExecutor;
}

namespace korvello::mcp {

class ScanWorkers {
  struct Round;

public:
  // Steps under way on the helper threads. Destroying it without `finish`
  // drops the steps not started yet and waits for those under way, so what
  // they use must outlive it.
  class Run {
  public:
    Run() = default;
    Run(Run&&) noexcept = default;
    Run& operator=(Run&&) = delete;
    ~Run();
    // Takes the steps not started yet on the calling thread, then waits for
    // all; rethrows the first exception a step threw.
    void finish();
    // Takes the steps not started yet on the calling thread and returns once
    // none is left to start, while the helpers may still be in their last
    // ones: the caller can start the next run, which the helpers take up as
    // they come free, before it waits for this one with `finish`.
    void help();
    // The same for the first `urgent` steps (see `start`) only; never throws
    // (`finish` reports their failures).
    void finishUrgent();

  private:
    friend class ScanWorkers;
    explicit Run(std::shared_ptr<Round> round) : round_(std::move(round)) {}
    std::shared_ptr<Round> round_;
  };

  // `threads`: 0 for the processors this process may use, at most 32.
  explicit ScanWorkers(std::size_t threads = 0);
  ~ScanWorkers();
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  std::size_t threads() const { return threads_; }

  // Starts `step(0)` to `step(count - 1)`, each to run once, on the helper
  // threads, and returns at once: the caller is free for other work before
  // it joins in with `finish`. `step` must stay valid until then. Steps start
  // in order of their index, so the first `urgent` ones, which the caller
  // may wait for on their own, are taken first.
  Run start(std::size_t count, std::function<void(std::size_t)> step, std::size_t urgent = 0);
  // `start`, then `finish`.
  void forEach(std::size_t count, std::function<void(std::size_t)> step);

private:
  std::size_t threads_;
  std::unique_ptr<ThreadPoolExecutor> pool_;
};

}  // namespace korvello::mcp
