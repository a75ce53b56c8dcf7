// Cancellable sleeps on an injected `MonotonicClock`.
//
//   co_await sleepFor(clock, std::chrono::seconds(2));  // throws CancellationError
//
// The sleeping task resumes on its own executor once the deadline passed, or
// promptly with `CancellationError` when it is cancelled (also when it was
// cancelled before the call). A deadline already past returns at once.
//
// Thread rule: awaited by the code of a running task. Ownership rule: the
// clock must outlive the sleep.
#pragma once

#include <atomic>
#include <cassert>
#include <coroutine>
#include <memory>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/monotonic_clock.h"

namespace korvello {

namespace detail {

struct SleepState {
  std::coroutine_handle<> handle;
  TaskState* task = nullptr;
  std::atomic<bool> done{false};
  std::atomic<MonotonicClock::TimerId> timerId{0};
  bool cancelled = false;  // written by the winner of `done` before it schedules

  bool claim() { return !done.exchange(true); }
};

class SleepAwaiter {
public:
  SleepAwaiter(MonotonicClock& clock, MonotonicClock::time_point deadline) : clock_(clock), deadline_(deadline) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> awaiting) {
    TaskState* task = currentTask();
    assert(task != nullptr && "a sleep is awaited only by the code of a running task");
    if (task->isCancelled()) {
      cancelledBeforeSuspending_ = true;
      return false;
    }
    if (deadline_ <= clock_.now()) return false;

    auto state = std::make_shared<SleepState>();
    state->handle = awaiting;
    state->task = task;
    MonotonicClock& clock = clock_;
    node_.onCancel = [state, &clock] {
      if (!state->claim()) return;
      state->cancelled = true;
      if (auto id = state->timerId.load()) clock.cancelTimer(id);
      scheduleResume(state->handle, state->task);
    };
    state_ = state;
    registeredTask_ = task;
    if (!task->addCancellationHandler(node_)) {
      registeredTask_ = nullptr;
      cancelledBeforeSuspending_ = true;
      return false;
    }
    // From here the handler may resume the waiter at any moment: only
    // locals are used.
    MonotonicClock::TimerId id = clock.addTimer(deadline_, [state] {
      if (state->claim()) scheduleResume(state->handle, state->task);
    });
    // Pairs with the handler's claim-then-read: one of the two sees the
    // other, so a cancelled sleep never leaves its timer behind.
    state->timerId.store(id);
    if (state->done.load()) clock.cancelTimer(id);
    return true;
  }

  void await_resume() {
    if (registeredTask_ != nullptr) registeredTask_->removeCancellationHandler(node_);
    if (cancelledBeforeSuspending_ || (state_ && state_->cancelled)) throw CancellationError();
  }

private:
  MonotonicClock& clock_;
  MonotonicClock::time_point deadline_;
  CancellationHandlerNode node_;
  TaskState* registeredTask_ = nullptr;
  bool cancelledBeforeSuspending_ = false;
  std::shared_ptr<SleepState> state_;
};

}  // namespace detail

inline detail::SleepAwaiter sleepUntil(MonotonicClock& clock, MonotonicClock::time_point deadline) {
  return detail::SleepAwaiter(clock, deadline);
}

inline detail::SleepAwaiter sleepFor(MonotonicClock& clock, MonotonicClock::duration duration) {
  return detail::SleepAwaiter(clock, clock.now() + duration);
}

}  // namespace korvello
