// Test support: waits on a plain thread for a task to end.
//
//   int n = blockingWait([&]() -> Task<int> { co_return co_await counter.increment(); });
//
// Starts `fn()` with `spawnDetached` and blocks the calling thread until it
// ends, returning its result or rethrowing its error. Fails the wait with
// `std::runtime_error` after `timeout`, leaving the task running. Never call
// it on the main thread of a `TestMainLoop` for work that needs the main
// actor: drive the loop instead.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"

namespace korvello::testing {

namespace detail {

// The wait itself, once per result type: the callable comes type-erased, so
// that each of the many call sites in a test program instantiates only the
// erasure, not a coroutine and the spawn machinery of its own.
template <class T>
T blockingWaitFor(std::move_only_function<Task<T>()> fn, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  spawnDetached(TaskPriority::medium, [promise, fn = std::move(fn)]() mutable -> Task<void> {
    // The callable and the awaited task's frame, with everything they hold,
    // end before the waiter wakes: nothing of the test outlives the wait
    // (a model released on a pool thread while the process exits can hang
    // the exit).
    try {
      if constexpr (std::is_void_v<T>) {
        {
          std::move_only_function<Task<T>()> callable = std::move(fn);
          auto task = callable();
          co_await std::move(task);
        }
        promise->set_value();
      } else {
        std::optional<T> value;
        {
          std::move_only_function<Task<T>()> callable = std::move(fn);
          auto task = callable();
          value.emplace(co_await std::move(task));
        }
        promise->set_value(std::move(*value));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("blockingWait timed out");
  return future.get();
}

}  // namespace detail

template <class F>
auto blockingWait(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  using T = typename std::invoke_result_t<F&>::value_type;
  return detail::blockingWaitFor<T>(std::move(fn), timeout);
}

}  // namespace korvello::testing
