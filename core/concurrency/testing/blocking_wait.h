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
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"

namespace korvello::testing {

template <class F>
auto blockingWait(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  using T = typename std::invoke_result_t<F&>::value_type;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  spawnDetached(TaskPriority::medium, [promise, fn = std::move(fn)]() mutable -> Task<void> {
    // The awaited frames and the callable go before the waiter is released:
    // what they own (models, stores) must not be torn down on a pool thread
    // while the waiting thread goes on, or exits the process.
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    try {
      auto callable = std::move(fn);
      auto task = callable();
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result = true;
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      promise->set_exception(error);
    } else if constexpr (std::is_void_v<T>) {
      promise->set_value();
    } else {
      promise->set_value(std::move(*result));
    }
  });
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("blockingWait timed out");
  return future.get();
}

}  // namespace korvello::testing
