// `runSynchronously`: runs a function on an executor and waits for it, or
// runs it inline when the caller already runs on that executor (waiting
// there would deadlock).
//
//   runSynchronously(deliveryQueue, [&] { drain(); });
//   int n = runSynchronously(MainActor::executor(), [&] { return catalog.devices().size(); });
//
// Exceptions of `fn` are rethrown to the caller.
//
// Thread rule: any thread but one that the executor's jobs wait for. The
// caller blocks until `fn` has run. Ownership rule: `fn` and what it
// references need only live until the call returns.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/concurrency/executor.h"

namespace korvello {

template <class F>
std::invoke_result_t<F&> runSynchronously(Executor& executor, F&& fn,
                                          TaskPriority priority = TaskPriority::userInitiated) {
  using R = std::invoke_result_t<F&>;
  if (executor.isCurrent()) return fn();

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  executor.enqueue(
      [&] {
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
          } else {
            result.emplace(fn());
          }
        } catch (...) {
          failure = std::current_exception();
        }
        // Notified under the lock: the waiter's frame ends as soon as it sees `done`.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
      },
      priority);
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace korvello
