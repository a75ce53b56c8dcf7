// Internal: the state every running task shares with the code it runs.
//
// Not for use outside core/concurrency. A `TaskState` is made by `spawn` /
// `spawnDetached` and lives as long as the task's outermost coroutine frame
// (and any `TaskHandle`). Code of the task finds it through `currentTask()`,
// which the job that resumes the task sets on the running thread.
#pragma once

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>

#include "core/concurrency/executor.h"

namespace korvello::detail {

// One task-local binding. Chains are immutable, so a spawned task shares its
// parent's chain without copying and without racing the parent.
struct TaskLocalNode {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const TaskLocalNode> next;
};
using TaskLocalChain = std::shared_ptr<const TaskLocalNode>;

// A registered cancellation handler; lives in the frame of the coroutine that
// registered it, which removes it before the frame goes away.
struct CancellationHandlerNode {
  std::move_only_function<void()> onCancel;
  CancellationHandlerNode* prev = nullptr;
  CancellationHandlerNode* next = nullptr;
};

class TaskState {
public:
  TaskState(TaskPriority priority, Executor& executor, TaskLocalChain locals)
      : executor(&executor), locals(std::move(locals)), priority(priority) {}
  virtual ~TaskState() = default;
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  // Sets the flag and runs the registered handlers once, on this thread.
  void cancel();
  bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Registers `node` and returns true, or returns false (registering nothing)
  // when the task is already cancelled: the caller then runs the handler.
  bool addCancellationHandler(CancellationHandlerNode& node);
  // Waits for a handler running on a cancelling thread to return.
  void removeCancellationHandler(CancellationHandlerNode& node);

  // Touched only by the task's own code, which runs on one thread at a time;
  // executors hand it from thread to thread.
  Executor* executor;  // the executor the task's code runs on right now
  TaskLocalChain locals;
  const TaskPriority priority;

private:
  std::atomic<bool> cancelled_{false};
  // Held while handlers run, so a handler is never removed mid-run.
  std::mutex handlersMutex_;
  CancellationHandlerNode* handlers_ = nullptr;  // guarded by handlersMutex_
};

// The task whose code runs on this thread, or nullptr on a plain thread.
TaskState* currentTask() noexcept;

// Bindings of task-locals made by code outside any task (plain threads).
TaskLocalChain& threadLocalChain() noexcept;

inline TaskLocalChain currentLocals() {
  TaskState* task = currentTask();
  return task ? task->locals : threadLocalChain();
}

class CurrentTaskScope {
public:
  explicit CurrentTaskScope(TaskState* task) noexcept;
  ~CurrentTaskScope();
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
  TaskState* previous_;
};

// A job that resumes `handle` as code of `task`.
inline Job resumeJob(std::coroutine_handle<> handle, TaskState* task) {
  return [handle, task] {
    CurrentTaskScope scope(task);
    handle.resume();
  };
}

// Schedules `handle` on the executor the task runs on.
inline void scheduleResume(std::coroutine_handle<> handle, TaskState* task) {
  task->executor->enqueue(resumeJob(handle, task), task->priority);
}

}  // namespace korvello::detail
