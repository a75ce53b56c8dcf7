#include "core/concurrency/detail/task_state.h"

namespace korvello::detail {

namespace {
thread_local TaskState* tCurrentTask = nullptr;
thread_local TaskLocalChain tThreadLocals;
}  // namespace

TaskState* currentTask() noexcept { return tCurrentTask; }

TaskLocalChain& threadLocalChain() noexcept { return tThreadLocals; }

CurrentTaskScope::CurrentTaskScope(TaskState* task) noexcept : previous_(tCurrentTask) {
  tCurrentTask = task;
}

CurrentTaskScope::~CurrentTaskScope() { tCurrentTask = previous_; }

void TaskState::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard lock(handlersMutex_);
  for (CancellationHandlerNode* node = handlers_; node != nullptr; node = node->next) {
    node->onCancel();
  }
}

bool TaskState::addCancellationHandler(CancellationHandlerNode& node) {
  std::lock_guard lock(handlersMutex_);
  // Checked under the lock: `cancel` runs the list only under this lock, so
  // either the node is in the list it runs or the caller runs the handler;
  // never both, never neither.
  if (isCancelled()) return false;
  node.prev = nullptr;
  node.next = handlers_;
  if (handlers_ != nullptr) handlers_->prev = &node;
  handlers_ = &node;
  return true;
}

void TaskState::removeCancellationHandler(CancellationHandlerNode& node) {
  std::lock_guard lock(handlersMutex_);
  if (node.prev != nullptr) {
    node.prev->next = node.next;
  } else if (handlers_ == &node) {
    handlers_ = node.next;
  }
  if (node.next != nullptr) node.next->prev = node.prev;
  node.prev = node.next = nullptr;
}

}  // namespace korvello::detail
