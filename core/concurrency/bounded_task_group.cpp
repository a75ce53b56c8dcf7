#include "core/concurrency/bounded_task_group.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

namespace {

// Shared by the workers: the next index to take and the first failure.
// Guarded by `mutex`.
struct GroupState {
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr firstError;
  bool failed = false;
  bool cancelled = false;  // set once the awaiting task or a failure cancelled the group
  std::vector<TaskHandle<void>> workers;
};

}  // namespace

Task<void> forEachBounded(std::size_t count, std::size_t maxInFlight,
                          std::function<Task<void>(std::size_t)> body) {
  if (count == 0) co_return;
  const std::size_t workers = std::min(count, std::max<std::size_t>(maxInFlight, 1));
  auto state = std::make_shared<GroupState>();
  detail::TaskState* current = detail::currentTask();
  const TaskPriority priority = current ? current->priority : TaskPriority::medium;
  auto cancelAll = [state] {
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(state->mutex);
      state->cancelled = true;
      handles = state->workers;
    }
    for (const TaskHandle<void>& handle : handles) handle.cancel();
  };
  // Registered before the first child starts: a cancellation that came
  // while children were being spawned, or before, would otherwise reach
  // none of them until this task next ran, and they would go on taking
  // indices meanwhile.
  Task<void> joining = withCancellationHandler(cancelAll, [state, count, workers, priority, &body,
                                                           cancelAll]() -> Task<void> {
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(state->mutex);
      for (std::size_t w = 0; w < workers && !state->cancelled; ++w) {
        state->workers.push_back(spawn(priority, globalExecutor(), [state, count, &body, cancelAll]() -> Task<void> {
          for (;;) {
            std::size_t index;
            bool cancelled;
            {
              std::lock_guard lock(state->mutex);
              if (state->failed || state->next >= count) co_return;
              cancelled = state->cancelled;
              index = state->next++;
            }
            try {
              if (cancelled) throw CancellationError();
              checkCancellation();
              Task<void> step = body(index);
              co_await std::move(step);
            } catch (...) {
              bool first = false;
              {
                std::lock_guard lock(state->mutex);
                if (!state->failed) {
                  state->failed = true;
                  state->firstError = std::current_exception();
                  first = true;
                }
              }
              if (first) cancelAll();
              co_return;
            }
          }
        }));
      }
      handles = state->workers;
    }
    // Every child ends before this call returns.
    for (const TaskHandle<void>& handle : handles) {
      try {
        Task<void> waiting = handle.value();
        co_await std::move(waiting);
      } catch (...) {
      }
    }
  });
  co_await std::move(joining);
  std::exception_ptr error;
  {
    std::lock_guard lock(state->mutex);
    error = state->firstError;
  }
  if (error) std::rethrow_exception(error);
  checkCancellation();
}

}  // namespace korvello
