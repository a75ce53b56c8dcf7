// `ScopedTask`: a task a view starts and owns; replacing it or destroying
// the owner cancels the one running, so no task outlives the view that
// started it.
//
//   polling_.start(spawn(TaskPriority::userInitiated, MainActor::executor(), ...));
//
// Main actor only. Ownership rule: the task's captures must tolerate the
// owner's destruction (cancellation is asynchronous; capture a `QPointer`).
#pragma once

#include <optional>
#include <utility>

#include "core/concurrency/task_handle.h"

namespace korvello {

class ScopedTask {
public:
  ScopedTask() = default;
  ~ScopedTask() { cancel(); }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;

  void start(TaskHandle<void> handle) {
    cancel();
    handle_ = std::move(handle);
  }
  void cancel() {
    if (handle_) handle_->cancel();
    handle_.reset();
  }
  bool isRunning() const { return handle_.has_value(); }

private:
  std::optional<TaskHandle<void>> handle_;
};

}  // namespace korvello
