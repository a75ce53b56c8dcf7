// Runs a model load (seconds long, not interruptible once started) in a
// detached task of its own, so that a cancelled caller stops waiting at once.
// A value that arrives after the caller has left is handed to `discarding`,
// which releases it; a late error is dropped.
//
//   auto context = co_await TranscriptionModelLoad::run<std::shared_ptr<Model>>(
//       [](std::shared_ptr<Model> m) { m.reset(); },
//       [path]() -> Task<std::shared_ptr<Model>> { co_return loadModel(path); });
//
// Thread rule: `discarding` may run on any thread (the load's, or the
// caller's when the caller is cancelled just as the value arrives). The load
// runs concurrently with the caller and is never cancelled by it. Ownership
// rule: the load and `discarding` are kept by the load's task until it ends,
// which may be after `run` returned: they must own what they use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/unfair_lock.h"

namespace korvello {

class TranscriptionModelLoad {
public:
  TranscriptionModelLoad() = delete;

  // Returns the loaded value; throws the load's error unchanged, or
  // CancellationError when the calling task is cancelled before the load
  // delivered (the load is then never started if the task was cancelled
  // already).
  template <class T>
  static Task<T> run(std::function<void(T)> discarding, std::function<Task<T>()> load);

private:
  // One per call: shared by the caller, its cancellation handler and the load task.
  template <class T>
  struct Waiter {
    enum class Phase { starting, waiting, finished };
    // Guarded by `lock`; never held while a continuation is resumed or a function called.
    UnfairLock lock;
    Phase phase = Phase::starting;
    std::optional<CheckedContinuation<T>> continuation;

    // Whoever takes the continuation out of `waiting` resumes it; every path
    // leaves `finished`, so it is resumed exactly once.
    std::optional<CheckedContinuation<T>> finish() {
      std::lock_guard guard(lock);
      std::optional<CheckedContinuation<T>> taken;
      if (phase == Phase::waiting) taken = std::move(continuation);
      continuation.reset();
      phase = Phase::finished;
      return taken;
    }
  };

  template <class T>
  static Task<void> deliver(std::shared_ptr<Waiter<T>> waiter, std::function<void(T)> discarding,
                            std::function<Task<T>()> load) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(co_await load());
    } catch (...) {
      error = std::current_exception();
    }
    std::optional<CheckedContinuation<T>> continuation = waiter->finish();
    if (continuation) {
      if (error) {
        continuation->resumeThrowing(error);
      } else {
        continuation->resume(std::move(*value));
      }
    } else if (!error) {
      discarding(std::move(*value));
    }
  }
};

template <class T>
Task<T> TranscriptionModelLoad::run(std::function<void(T)> discarding, std::function<Task<T>()> load) {
  auto waiter = std::make_shared<Waiter<T>>();
  // The load task starts at the caller's priority and inherits neither its
  // executor nor its task-local values.
  detail::TaskState* caller = detail::currentTask();
  TaskPriority priority = caller ? caller->priority : TaskPriority::medium;

  auto onCancel = [waiter] {
    if (auto continuation = waiter->finish()) continuation->resumeThrowing(std::make_exception_ptr(CancellationError()));
  };
  auto body = [waiter, discarding, load, priority]() -> Task<T> {
    T value = co_await withCheckedThrowingContinuation<T>([&](CheckedContinuation<T> continuation) {
      bool start = false;
      {
        std::lock_guard guard(waiter->lock);
        if (waiter->phase == Waiter<T>::Phase::starting) {
          waiter->continuation.emplace(continuation);
          waiter->phase = Waiter<T>::Phase::waiting;
          start = true;
        }
      }
      if (start) {
        spawnDetached(priority, [waiter, discarding, load]() -> Task<void> {
          co_await deliver<T>(waiter, discarding, load);
        });
      } else {
        continuation.resumeThrowing(std::make_exception_ptr(CancellationError()));
      }
    });
    co_return std::move(value);
  };
  T value = co_await withCancellationHandler(std::move(onCancel), std::move(body));
  // A load that completed just as the caller was cancelled: release it.
  if (isTaskCancelled()) {
    discarding(std::move(value));
    throw CancellationError();
  }
  co_return std::move(value);
}

}  // namespace korvello
