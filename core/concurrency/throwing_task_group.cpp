#include "core/concurrency/throwing_task_group.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

namespace detail {

// Shared by the group's owner and its children.
struct ThrowingTaskGroupState {
  TaskPriority priority = TaskPriority::medium;
  std::mutex mutex;
  // Guarded by mutex.
  std::vector<TaskHandle<void>> children;
  std::exception_ptr firstError;
  bool cancelled = false;  // by a failure or by the owner's cancellation

  // Records the failure when it is the first; true then.
  bool fail(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (firstError) return false;
    firstError = std::move(error);
    return true;
  }

  void cancelAll() {
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      handles = children;
    }
    for (const TaskHandle<void>& handle : handles) handle.cancel();
  }
};

}  // namespace detail

void ThrowingTaskGroup::addTask(std::function<Task<void>()> body) {
  std::shared_ptr<detail::ThrowingTaskGroupState> state = state_;
  TaskHandle<void> child = spawn(state->priority, globalExecutor(), [state, body = std::move(body)]() -> Task<void> {
    bool groupCancelled;
    {
      std::lock_guard lock(state->mutex);
      groupCancelled = state->cancelled;
    }
    // A child added to a cancelled group may start before its handle is
    // cancelled below: it must not see itself running uncancelled.
    if (groupCancelled) detail::currentTask()->cancel();
    try {
      Task<void> running = body();
      co_await std::move(running);
    } catch (...) {
      if (state->fail(std::current_exception())) state->cancelAll();
    }
  });
  bool cancelled;
  {
    std::lock_guard lock(state->mutex);
    state->children.push_back(child);
    cancelled = state->cancelled;
  }
  if (cancelled) child.cancel();
}

Task<void> withThrowingTaskGroup(std::function<Task<void>(ThrowingTaskGroup&)> body) {
  auto state = std::make_shared<detail::ThrowingTaskGroupState>();
  if (detail::TaskState* current = detail::currentTask()) state->priority = current->priority;
  ThrowingTaskGroup group(state);
  // The owner's cancellation reaches every child, those still to come included.
  Task<void> running = withCancellationHandler([state] { state->cancelAll(); }, [&]() -> Task<void> {
    try {
      Task<void> adding = body(group);
      co_await std::move(adding);
    } catch (...) {
      if (state->fail(std::current_exception())) state->cancelAll();
    }
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(state->mutex);
      handles = state->children;
    }
    for (const TaskHandle<void>& handle : handles) {
      // Children catch their own failures, so waiting never throws.
      Task<void> waiting = handle.value();
      co_await std::move(waiting);
    }
  });
  co_await std::move(running);
  std::exception_ptr error;
  {
    // Taken out, not copied: a child's frame may drop its share of the state
    // after this call returned, and the error must not end its life there.
    std::lock_guard lock(state->mutex);
    error = std::exchange(state->firstError, nullptr);
  }
  if (error) std::rethrow_exception(std::move(error));
}

}  // namespace korvello
