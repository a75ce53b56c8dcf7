// `runBlocking`: runs blocking work (file I/O, a child process, a model
// load) on a pool of its own, so it neither holds an actor nor starves the
// shared pool.
//
//   Bytes data = co_await runBlocking([&] { return readWholeFile(path); });
//
// The pool grows a thread whenever every thread is busy, so seconds-long
// jobs never wait for each other; idle threads go away after a while. When
// the system refuses a new thread (its limits, or no memory for the stack),
// the `co_await` throws that `std::system_error` and `fn` never runs: the
// task fails, not the process, and no job waits behind busy ones that may be
// waiting for it. While
// `fn` runs, the awaiting task is suspended (its actor runs other members
// meanwhile) and `fn` sees the task's cancellation flag and task-local
// values, so long loops in it may call `checkCancellation()`. The task
// resumes on its own executor; exceptions from `fn` are rethrown there.
//
// Thread rule: `fn` runs on a pool thread, never on an executor's thread;
// it must not touch actor state. Ownership rule: `fn` is moved to the pool
// thread; what it references must outlive the `co_await`.
#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/executor.h"

namespace korvello {

namespace detail {

// Runs `job` on a thread of the elastic blocking pool. Throws the
// `std::system_error` of a thread that could not be started, with `job`
// dropped unrun.
void submitBlocking(Job job);

// Tests only: the pool starts its threads through `start` (null restores
// `std::thread`), so that a test can refuse them as the system would.
using BlockingThreadStart = std::thread (*)(std::move_only_function<void()> body);
void setBlockingThreadStartForTesting(BlockingThreadStart start);

template <class Fn>
class BlockingAwaiter {
public:
  using R = std::invoke_result_t<Fn&>;

  explicit BlockingAwaiter(Fn fn) : fn_(std::move(fn)) {}
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  BlockingAwaiter& operator=(const BlockingAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    TaskState* task = currentTask();
    assert(task != nullptr && "runBlocking is awaited only by the code of a running task");
    submitBlocking([this, fn = std::move(fn_), awaiting, task]() mutable {
      {
        CurrentTaskScope scope(task);
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
          } else {
            value_.emplace(fn());
          }
        } catch (...) {
          exception_ = std::current_exception();
        }
      }
      scheduleResume(awaiting, task);
    });
  }

  R await_resume() {
    if (exception_) std::rethrow_exception(exception_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

private:
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  Fn fn_;
  // Written on the pool thread while the task is suspended.
  std::optional<Stored> value_;
  std::exception_ptr exception_;
};

}  // namespace detail

template <class Fn>
detail::BlockingAwaiter<Fn> runBlocking(Fn fn) {
  return detail::BlockingAwaiter<Fn>(std::move(fn));
}

}  // namespace korvello
