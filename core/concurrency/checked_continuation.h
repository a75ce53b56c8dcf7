// One-shot continuations: bridge callback-style code into a task.
//
//   int code = co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
//     process.onExit([c](int status) mutable { c.resume(status); });
//   });
//
// `fn` runs at once, on the awaiting task's thread, and hands the
// continuation to whoever will resume it. Resuming schedules the waiting
// coroutine on the executor it was suspended on; it never runs on the
// resumer's stack, so a resumer may hold locks while resuming. Resuming twice
// is a programming error: it aborts in debug builds and is ignored
// otherwise. `withCheckedContinuation` may only be resumed with a value;
// `withCheckedThrowingContinuation` also with `resumeThrowing`, whose
// exception the awaiter rethrows.
//
// Thread rule: `resume*` may be called from any thread, including a
// cancellation handler. Ownership rule: a continuation is a shared handle;
// copies may outlive the wait. `fn` must not throw after it handed the
// continuation on. A continuation that is never resumed keeps its task
// suspended forever.
#pragma once

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/concurrency/detail/task_state.h"

namespace korvello {

namespace detail {

template <class T>
struct ContinuationState {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::atomic<bool> resumed{false};
  std::coroutine_handle<> handle;
  TaskState* task = nullptr;
  bool throwing = false;
  // Written once by the winning resumer before it schedules the waiter.
  std::optional<Stored> value;
  std::exception_ptr exception;

  bool claim() {
    bool already = resumed.exchange(true, std::memory_order_acq_rel);
    assert(!already && "CheckedContinuation resumed twice");
    return !already;
  }
};

}  // namespace detail

template <class T>
class CheckedContinuation {
public:
  explicit CheckedContinuation(std::shared_ptr<detail::ContinuationState<T>> state) : state_(std::move(state)) {}

  template <class U = T>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
  void resume(U&& value) const {
    if (!state_->claim()) return;
    state_->value.emplace(std::forward<U>(value));
    detail::scheduleResume(state_->handle, state_->task);
  }

  void resume() const
    requires std::is_void_v<T>
  {
    if (!state_->claim()) return;
    detail::scheduleResume(state_->handle, state_->task);
  }

  void resumeThrowing(std::exception_ptr exception) const {
    assert(state_->throwing && "resumeThrowing on a non-throwing continuation");
    if (!state_->claim()) return;
    state_->exception = std::move(exception);
    detail::scheduleResume(state_->handle, state_->task);
  }

private:
  std::shared_ptr<detail::ContinuationState<T>> state_;
};

namespace detail {

template <class T, class Fn>
class ContinuationAwaiter {
public:
  ContinuationAwaiter(Fn fn, bool throwing) : fn_(std::move(fn)), throwing_(throwing) {}

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> awaiting) {
    TaskState* task = currentTask();
    assert(task != nullptr && "a continuation is awaited only by the code of a running task");
    state_ = std::make_shared<ContinuationState<T>>();
    state_->handle = awaiting;
    state_->task = task;
    state_->throwing = throwing_;
    // From here on the waiter may be resumed on another thread at any moment
    // and its frame (holding this awaiter) destroyed: only locals are used.
    std::shared_ptr<ContinuationState<T>> state = state_;
    Fn fn = std::move(fn_);
    try {
      fn(CheckedContinuation<T>(state));
    } catch (...) {
      if (state->resumed.exchange(true, std::memory_order_acq_rel)) std::terminate();
      state->exception = std::current_exception();
      return false;
    }
    return true;
  }

  T await_resume() {
    if (state_->exception) std::rethrow_exception(state_->exception);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

private:
  Fn fn_;
  bool throwing_;
  std::shared_ptr<ContinuationState<T>> state_;
};

}  // namespace detail

template <class T, class Fn>
detail::ContinuationAwaiter<T, Fn> withCheckedContinuation(Fn fn) {
  return detail::ContinuationAwaiter<T, Fn>(std::move(fn), false);
}

template <class T, class Fn>
detail::ContinuationAwaiter<T, Fn> withCheckedThrowingContinuation(Fn fn) {
  return detail::ContinuationAwaiter<T, Fn>(std::move(fn), true);
}

}  // namespace korvello
