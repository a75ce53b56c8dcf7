// `Task<T>`: the result of an async function, and `hopTo`, which moves the
// running task onto an executor.
//
// An async function returns `Task<T>` and is started by `co_await`ing it from
// the code of a running task (see `spawn` in task_handle.h for starting one
// from anywhere). It then runs as part of the awaiting task: same
// cancellation flag, same task-local values. Exceptions travel through
// `co_await` to the awaiter. If the awaited function moved to another
// executor (it began with `co_await hopTo(...)`), the awaiter is resumed on
// the executor it ran on before the call, never on the callee's.
//
// Thread rule: a Task is awaited once, by one coroutine; the code of one task
// runs on one thread at a time. Ownership rule: `Task` owns the coroutine
// frame; the frame's parameters are copies, so pass values, or references
// to things that outlive the `co_await` (never a lambda temporary's
// captures: use `spawn`, which keeps the callable alive).
#pragma once

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/executor.h"

namespace korvello {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  Executor* returnExecutor = nullptr;
  std::exception_ptr exception;
  // Set by whichever comes second of "the awaiter's await_suspend is done"
  // and "the task reached its end"; that one continues the awaiter.
  std::atomic<bool> handshake{false};

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      // Ended inside the awaiter's own `resume()` call: it goes on by
      // returning from await_suspend, without nesting a stack frame.
      if (!promise.handshake.exchange(true, std::memory_order_acq_rel)) return std::noop_coroutine();
      std::coroutine_handle<> continuation = promise.continuation;
      Executor* returnExecutor = promise.returnExecutor;
      TaskState* task = currentTask();
      if (task != nullptr && returnExecutor != nullptr && task->executor != returnExecutor) {
        // The callee hopped away: the caller goes back to its own executor.
        // Nothing may touch this frame after the enqueue; the caller may
        // already be running and destroying it.
        task->executor = returnExecutor;
        scheduleResume(continuation, task);
        return std::noop_coroutine();
      }
      return continuation;
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U = T>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T takeResult() {
    if (exception) std::rethrow_exception(exception);
    assert(value.has_value());
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void takeResult() const {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() noexcept = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

  struct Awaiter {
    std::coroutine_handle<promise_type> handle;
    bool await_ready() const noexcept { return handle.done(); }
    // Runs the callee at once, on this stack. Symmetric transfer would do
    // the same, but g++ does not make it a tail call in unoptimised builds,
    // so a loop of awaits that complete at once would overflow the stack.
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
      detail::TaskState* task = detail::currentTask();
      assert(task != nullptr && "a Task is awaited only by the code of a running task");
      promise_type& promise = handle.promise();
      Executor* executor = task->executor;
      promise.continuation = awaiting;
      promise.returnExecutor = executor;
      handle.resume();
      if (!promise.handshake.exchange(true, std::memory_order_acq_rel)) {
        return true;  // still running elsewhere; its end resumes us
      }
      // It ended, maybe on another executor after a hop, while this thread
      // still runs our job on our own executor: go on here.
      task->executor = executor;
      return false;
    }
    T await_resume() { return handle.promise().takeResult(); }
  };

  Awaiter operator co_await() && noexcept {
    assert(handle_ && "awaiting an empty Task");
    return Awaiter{handle_};
  }
  Awaiter operator co_await() & noexcept {
    assert(handle_ && "awaiting an empty Task");
    return Awaiter{handle_};
  }

private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

struct HopAwaiter {
  Executor& target;
  bool await_ready() const noexcept {
    TaskState* task = currentTask();
    assert(task != nullptr && "hopTo is awaited only by the code of a running task");
    return task->executor == &target;
  }
  void await_suspend(std::coroutine_handle<> self) const {
    TaskState* task = currentTask();
    task->executor = &target;
    scheduleResume(self, task);
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

// Moves the running task onto `executor` (no-op when already there). An
// actor's async member begins with `co_await hopTo(executor())`.
inline detail::HopAwaiter hopTo(Executor& executor) { return detail::HopAwaiter{executor}; }

// The executor the running task's code runs on; nullptr outside a task.
inline Executor* currentExecutor() noexcept {
  detail::TaskState* task = detail::currentTask();
  return task ? task->executor : nullptr;
}

}  // namespace korvello
