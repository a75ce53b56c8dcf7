// `Actor`: the base of classes whose state is touched only on their own
// serial executor.
//
//   class Counter : public Actor {
//   public:
//     Task<int> increment() {
//       co_await hopTo(executor());
//       co_return ++value_;  // runs alone until the next co_await
//     }
//   private:
//     int value_ = 0;  // actor: touched only on executor()
//   };
//
// Between two `co_await`s a member runs alone on the actor; at each
// `co_await` other members may run (reentrancy), so re-check state after
// awaiting. Awaiting another actor's member returns to this actor's executor.
//
// Thread rule: async members may be called from any task; synchronous
// members that touch actor state must run on `executor()`
// (`assertIsolated()`). Ownership rule: an actor must outlive the tasks that
// run its members (hold it in a `shared_ptr` captured by those tasks when
// they may outlive its owner); its pool must outlive it.
#pragma once

#include <cassert>

#include "core/concurrency/executor.h"

namespace korvello {

class Actor {
public:
  explicit Actor(ThreadPoolExecutor& pool = globalExecutor()) : executor_(pool) {}
  virtual ~Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  SerialExecutor& executor() noexcept { return executor_; }
  // True when the calling code runs on this actor's executor.
  bool isIsolated() const { return executor_.isCurrent(); }
  void assertIsolated() const { assert(isIsolated() && "not on the actor's executor"); }

private:
  SerialExecutor executor_;
};

}  // namespace korvello
