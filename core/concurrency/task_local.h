// `TaskLocal<T>`: a value bound for the extent of a scope, seen by the code
// of the task that bound it and by tasks it `spawn`s (not `spawnDetached`).
//
//   inline TaskLocal<std::string> requestId;  // a namespace-scope object
//   co_await requestId.withValue("r-1", [&]() -> Task<void> { co_await work(); });
//   // inside work(): requestId.get() == "r-1"
//
// Outside any task the bindings belong to the calling thread, and a task
// spawned there inherits them.
//
// Thread rule: `get` and `withValue` act on the running task (or thread);
// bindings never leak to other tasks except through `spawn`. Ownership rule:
// bound values are kept, shared and immutable, for as long as some task that
// may read them lives; the `TaskLocal` object itself must outlive all uses.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/task.h"

namespace korvello {

namespace detail {
template <class X>
inline constexpr bool isTask = false;
template <class X>
inline constexpr bool isTask<Task<X>> = true;
}  // namespace detail

template <class T>
class TaskLocal {
public:
  explicit TaskLocal(T defaultValue = T()) : default_(std::move(defaultValue)) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The innermost binding of the running task (or thread), else the default.
  T get() const {
    for (const detail::TaskLocalNode* node = detail::currentLocals().get(); node != nullptr;
         node = node->next.get()) {
      if (node->key == this) return *static_cast<const T*>(node->value.get());
    }
    return default_;
  }

  // Binds `value` while `body()` runs. `body` returns a Task (the result is
  // a Task to await) or a plain value (runs synchronously).
  template <class Body>
  auto withValue(T value, Body body) const {
    if constexpr (detail::isTask<std::invoke_result_t<Body&>>) {
      return withValueAsync(std::move(value), std::move(body));
    } else {
      Binding binding(push(std::move(value)));
      return body();
    }
  }

private:
  // Restores the chain that was in place before the binding. The running
  // task (or thread) is looked up again because async code may have moved
  // threads in between.
  class Binding {
  public:
    explicit Binding(detail::TaskLocalChain previous) : previous_(std::move(previous)) {}
    ~Binding() { chain() = std::move(previous_); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

  private:
    detail::TaskLocalChain previous_;
  };

  static detail::TaskLocalChain& chain() {
    detail::TaskState* task = detail::currentTask();
    return task ? task->locals : detail::threadLocalChain();
  }

  detail::TaskLocalChain push(T value) const {
    detail::TaskLocalChain& head = chain();
    detail::TaskLocalChain previous = head;
    head = std::make_shared<const detail::TaskLocalNode>(
        detail::TaskLocalNode{this, std::make_shared<const T>(std::move(value)), previous});
    return previous;
  }

  template <class Body>
  auto withValueAsync(T value, Body body) const -> Task<typename std::invoke_result_t<Body&>::value_type> {
    using R = typename std::invoke_result_t<Body&>::value_type;
    Binding binding(push(std::move(value)));
    auto inner = body();
    if constexpr (std::is_void_v<R>) {
      co_await std::move(inner);
    } else {
      R result = co_await std::move(inner);
      co_return std::move(result);
    }
  }

  T default_;
};

}  // namespace korvello
