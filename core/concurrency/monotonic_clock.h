// Monotonic clocks that tasks sleep on: `MonotonicClock` (the seam),
// `SystemMonotonicClock` (the real one), `SystemContinuousClock` (the real
// one that also counts the time the machine was suspended) and `ManualClock`
// (tests advance it).
//
// A clock reads the time and runs timer callbacks; `sleepFor` / `sleepUntil`
// (sleep.h) build cancellable sleeps on top.
//
// Thread rule: every member is safe from any thread. Timer callbacks run on a
// clock thread (`SystemMonotonicClock`) or on the thread that calls
// `advance` (`ManualClock`), never inside `addTimer`; they must be short
// (schedule a job). Ownership rule: a clock must outlive its timers and the
// tasks sleeping on it; the app's composition root owns the system clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace korvello {

class MonotonicClock {
public:
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock, duration>;
  using TimerId = std::uint64_t;

  virtual ~MonotonicClock() = default;

  virtual time_point now() const = 0;

  // Calls `fire` once, at or after `deadline`, unless `cancelTimer` removes
  // it first.
  virtual TimerId addTimer(time_point deadline, std::move_only_function<void()> fire) = 0;
  // Returns true when the timer was removed before firing.
  virtual bool cancelTimer(TimerId id) = 0;
};

// Steady time of the machine; timers run on a thread the clock owns.
class SystemMonotonicClock final : public MonotonicClock {
public:
  SystemMonotonicClock();
  // Drops pending timers without firing them.
  ~SystemMonotonicClock() override;
  SystemMonotonicClock(const SystemMonotonicClock&) = delete;
  SystemMonotonicClock& operator=(const SystemMonotonicClock&) = delete;

  time_point now() const override;
  TimerId addTimer(time_point deadline, std::move_only_function<void()> fire) override;
  bool cancelTimer(TimerId id) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Boot time of the machine, which goes on while it is suspended: a delay
// measured on it ends as soon as the machine wakes if it was due meanwhile.
// Timers run on a thread the clock owns.
class SystemContinuousClock final : public MonotonicClock {
public:
  SystemContinuousClock();
  // Drops pending timers without firing them.
  ~SystemContinuousClock() override;
  SystemContinuousClock(const SystemContinuousClock&) = delete;
  SystemContinuousClock& operator=(const SystemContinuousClock&) = delete;

  time_point now() const override;
  TimerId addTimer(time_point deadline, std::move_only_function<void()> fire) override;
  bool cancelTimer(TimerId id) override;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Time that moves only when a test calls `advance`; due timers fire in
// deadline order (then in the order they were added) on the advancing thread.
class ManualClock final : public MonotonicClock {
public:
  explicit ManualClock(time_point start = time_point{}) : now_(start) {}

  time_point now() const override;
  TimerId addTimer(time_point deadline, std::move_only_function<void()> fire) override;
  bool cancelTimer(TimerId id) override;

  void advance(duration by);
  // Timers not yet fired: lets a test wait until a task is asleep.
  std::size_t sleeperCount() const;

private:
  struct Timer {
    TimerId id;
    std::move_only_function<void()> fire;
  };
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  time_point now_;
  TimerId nextId_ = 1;
  std::multimap<time_point, Timer> timers_;
};

}  // namespace korvello
