// Cooperative cancellation of tasks.
//
// `TaskHandle::cancel()` sets the task's flag; code of the task sees it
// through `isTaskCancelled()` or `checkCancellation()` (which throws
// `CancellationError`), and cancellable waits (sleep, stream `next`) end
// early. `withCancellationHandler` registers a function that runs once when
// the task is cancelled while the body runs.
//
// Thread rule: a handler runs on the thread that calls `cancel()` (or at
// once, on the task's thread, if the task was already cancelled), possibly
// while the body runs elsewhere. Keep it short: set a flag, resume a
// continuation or post a job. It must not cancel the same task again, nor
// wait for the task's code. Ownership rule: the handler is kept until the
// body returns; whatever it references must live that long.
//
// `CancellationError` is not a failure: let it travel, never log it as one.
#pragma once

#include <exception>
#include <type_traits>

#include "core/error_causes.h"
#include <utility>

#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/task.h"
#include "core/error.h"

namespace korvello {

class CancellationError : public Error {
public:
  CancellationError() : Error("CancellationError", 0, "The operation was cancelled.") {}
};

// True when the running task was cancelled; false outside a task.
inline bool isTaskCancelled() noexcept {
  detail::TaskState* task = detail::currentTask();
  return task != nullptr && task->isCancelled();
}

// Throws `CancellationError` when the running task was cancelled.
inline void checkCancellation() {
  if (isTaskCancelled()) throw CancellationError();
}

// True when a caught exception is a `CancellationError`; false for any other
// exception and for a null pointer.
inline bool isCancellation(const std::exception_ptr& error) { return holdsException<CancellationError>(error); }

namespace detail {

class CancellationHandlerRegistration {
public:
  CancellationHandlerRegistration(TaskState* task, CancellationHandlerNode& node) : task_(task), node_(node) {
    if (task_ != nullptr && !task_->addCancellationHandler(node_)) {
      task_ = nullptr;
      node_.onCancel();
    }
  }
  ~CancellationHandlerRegistration() {
    if (task_ != nullptr) task_->removeCancellationHandler(node_);
  }
  CancellationHandlerRegistration(const CancellationHandlerRegistration&) = delete;
  CancellationHandlerRegistration& operator=(const CancellationHandlerRegistration&) = delete;

private:
  TaskState* task_;
  CancellationHandlerNode& node_;
};

}  // namespace detail

// Runs `body()` (which returns a Task) with `onCancel` registered on the
// running task. `onCancel` runs at most once: on the cancelling thread if
// cancellation comes while the body runs, at once (before the body) if the
// task is already cancelled, not at all otherwise.
template <class OnCancel, class Body>
auto withCancellationHandler(OnCancel onCancel, Body body)
    -> Task<typename std::invoke_result_t<Body&>::value_type> {
  using R = typename std::invoke_result_t<Body&>::value_type;
  detail::CancellationHandlerNode node{std::move(onCancel)};
  detail::CancellationHandlerRegistration registration(detail::currentTask(), node);
  auto inner = body();
  if constexpr (std::is_void_v<R>) {
    co_await std::move(inner);
  } else {
    R result = co_await std::move(inner);
    co_return std::move(result);
  }
}

}  // namespace korvello
