// `withThrowingTaskGroup`: runs child tasks that the body adds and waits for
// all of them, failing as a whole when one fails.
//
//   Task<void> working = withThrowingTaskGroup([&](ThrowingTaskGroup& group) -> Task<void> {
//     for (int w = 0; w < workers; ++w) group.addTask([&, w] { return work(w); });
//     co_return;
//   });
//   co_await std::move(working);
//
// Children start at once, on the shared pool, at the priority of the task
// that runs the group, with its task-local values. After the body returns,
// the call waits for every child. The first failure, of a child or of the
// body, cancels every other child, waits for them all and is rethrown; later
// failures are dropped. Cancelling the task that runs the group cancels
// every child, also one added afterwards; children that then end without
// throwing let the call end normally, so a child decides whether
// cancellation is a failure (throw `CancellationError`) or simply the end
// of its work (return).
//
// Thread rule: children run concurrently, on any threads; `addTask` is
// called from the body, on the task that runs the group. Ownership rule:
// each child's callable is kept until that child ends; the call returns only
// after every child ended, so children may reference the caller's locals.
#pragma once

#include <functional>
#include <memory>

#include "core/concurrency/task.h"

namespace korvello {

namespace detail {
struct ThrowingTaskGroupState;
}  // namespace detail

class ThrowingTaskGroup {
public:
  void addTask(std::function<Task<void>()> body);

private:
  friend Task<void> withThrowingTaskGroup(std::function<Task<void>(ThrowingTaskGroup&)> body);
  explicit ThrowingTaskGroup(std::shared_ptr<detail::ThrowingTaskGroupState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ThrowingTaskGroupState> state_;
};

Task<void> withThrowingTaskGroup(std::function<Task<void>(ThrowingTaskGroup&)> body);

}  // namespace korvello
