// Unstructured tasks: `spawn`, `spawnDetached` and `TaskHandle<T>`.
//
//   TaskHandle<int> handle = spawn(TaskPriority::utility, [&]() -> Task<int> {
//     co_return co_await model.count();
//   });
//   handle.cancel();
//   int n = co_await handle.value();  // rethrows, CancellationError included
//
// `spawn` inherits the task-local values of the caller and, with no executor
// given, starts on the executor the caller runs on (the caller's actor or the
// main actor), else on `globalExecutor()`. `spawnDetached` inherits nothing
// and starts on `globalExecutor()`. The task starts in a job of its own,
// never inline. Cancellation is not inherited: cancelling the spawner does
// not cancel the spawned task, and dropping a handle does not cancel it.
//
// Thread rule: a handle may be copied, cancelled and awaited from any thread
// and by several awaiters. Ownership rule: the callable is kept in the task's
// frame until the task ends, so its captures live as long as the task; what
// they reference must outlive the task. A task owns its own state; handles
// share it.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/task.h"

namespace korvello {

namespace detail {

template <class T>
class SpawnedTaskState final : public TaskState {
public:
  using TaskState::TaskState;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  template <class... Args>
  void finish(std::exception_ptr exception, Args&&... value) {
    std::vector<std::pair<std::coroutine_handle<>, TaskState*>> waiters;
    {
      std::lock_guard lock(mutex_);
      exception_ = exception;
      if constexpr (sizeof...(Args) > 0) value_.emplace(std::forward<Args>(value)...);
      finished_ = true;
      waiters.swap(waiters_);
    }
    for (auto& [handle, task] : waiters) scheduleResume(handle, task);
  }

  // False when already finished: the awaiter goes on at once.
  bool addWaiter(std::coroutine_handle<> handle, TaskState* task) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    waiters_.emplace_back(handle, task);
    return true;
  }

  // Called only after `finish`, whose lock published the result; the
  // result no longer changes, so awaiters may read it concurrently.
  T result() {
    if (exception_) std::rethrow_exception(exception_);
    if constexpr (!std::is_void_v<T>) {
      if constexpr (std::is_copy_constructible_v<T>) {
        return *value_;
      } else {
        return std::move(*value_);  // a move-only result goes to one awaiter
      }
    }
  }

private:
  std::mutex mutex_;
  // Guarded by mutex_ until `finished_` is set, then immutable.
  bool finished_ = false;
  std::exception_ptr exception_;
  std::optional<Stored> value_;
  std::vector<std::pair<std::coroutine_handle<>, TaskState*>> waiters_;
};

// The outermost frame of a spawned task: starts suspended, frees itself when
// done.
struct RootCoroutine {
  struct promise_type {
    RootCoroutine get_return_object() noexcept {
      return RootCoroutine{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T, class F>
RootCoroutine runSpawned(std::shared_ptr<SpawnedTaskState<T>> state, F fn) {
  std::exception_ptr failure;
  try {
    Task<T> body = fn();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->finish(nullptr);
      co_return;
    } else {
      T value = co_await std::move(body);
      state->finish(nullptr, std::move(value));
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  state->finish(failure);
}

template <class F>
using SpawnResult = typename std::invoke_result_t<F&>::value_type;

}  // namespace detail

template <class T>
class TaskHandle {
public:
  void cancel() const { state_->cancel(); }
  bool isCancelled() const noexcept { return state_->isCancelled(); }

  struct ValueAwaiter {
    std::shared_ptr<detail::SpawnedTaskState<T>> state;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      detail::TaskState* task = detail::currentTask();
      assert(task != nullptr && "a task's value is awaited only by the code of a running task");
      return state->addWaiter(awaiting, task);
    }
    T await_resume() { return state->result(); }
  };

  // Awaits the end of the task; returns its result or rethrows its error.
  // The returned Task keeps the task's state alive on its own.
  Task<T> value() const { return waitFor(state_); }

  // Made by `spawnOn`.
  explicit TaskHandle(std::shared_ptr<detail::SpawnedTaskState<T>> state) : state_(std::move(state)) {}

private:
  static Task<T> waitFor(std::shared_ptr<detail::SpawnedTaskState<T>> state) {
    // Coroutine rule: named await.
    ValueAwaiter awaiter{std::move(state)};
    if constexpr (std::is_void_v<T>) {
      co_await awaiter;
    } else {
      T result = co_await awaiter;
      co_return std::move(result);
    }
  }

  std::shared_ptr<detail::SpawnedTaskState<T>> state_;
};

// The common start of `spawn` and `spawnDetached`; `locals` become the new
// task's task-local values.
template <class F>
auto spawnOn(TaskPriority priority, Executor& executor, detail::TaskLocalChain locals, F fn)
    -> TaskHandle<detail::SpawnResult<F>> {
  using T = detail::SpawnResult<F>;
  auto state = std::make_shared<detail::SpawnedTaskState<T>>(priority, executor, std::move(locals));
  detail::RootCoroutine root = detail::runSpawned<T>(state, std::move(fn));
  executor.enqueue(detail::resumeJob(root.handle, state.get()), priority);
  return TaskHandle<T>(std::move(state));
}

// Starts `fn()` (returning a Task) as a new task on `executor`.
template <class F>
auto spawn(TaskPriority priority, Executor& executor, F fn) {
  return spawnOn(priority, executor, detail::currentLocals(), std::move(fn));
}

// Starts `fn()` on the caller's executor (or the shared pool outside a task).
template <class F>
auto spawn(TaskPriority priority, F fn) {
  Executor* executor = currentExecutor();
  return spawn(priority, executor ? *executor : globalExecutor(), std::move(fn));
}

// Starts `fn()` with the caller's priority (`medium` outside a task).
template <class F>
auto spawn(F fn) {
  detail::TaskState* task = detail::currentTask();
  return spawn(task ? task->priority : TaskPriority::medium, std::move(fn));
}

// Starts `fn()` on the shared pool with no task-local values.
template <class F>
auto spawnDetached(TaskPriority priority, F fn) {
  return spawnOn(priority, globalExecutor(), nullptr, std::move(fn));
}

}  // namespace korvello
