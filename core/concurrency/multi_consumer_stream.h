// `MultiConsumerStream<T>`: an unbounded channel from producers (any
// thread) to any number of consumer tasks, each value going to exactly one
// of them: a work queue that workers drain together.
//
//   auto [queue, producer] = MultiConsumerStream<Job>::makeStream();
//   producer.yield(job);                                  // any thread
//   producer.finish();
//   while (auto job = co_await queue.next()) { ... }      // in each worker task
//
// Values leave in the order they were yielded; consumers that wait are
// served in the order they began to wait. `finish()` ends the stream once
// the buffered values are read: every `next()` then returns nullopt.
// Cancelling a consumer task ends its own `next()` (nullopt, also when it
// was cancelled before calling) and takes no value; the other consumers and
// the buffer are untouched. When the last consumer handle goes, the stream
// ends and later values are discarded (`yield` answers `terminated`); when
// the last producer handle goes, the stream finishes.
//
// Thread rule: `yield` and `finish` from any thread, concurrently; `next`
// from any number of tasks at once. Ownership rule: handles share the
// buffer, which lives until every handle and waiting `next()` is gone.
#pragma once

#include <algorithm>
#include <cassert>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/detail/task_state.h"

namespace korvello {

namespace detail {

template <class T>
class MultiConsumerStreamState {
public:
  // One consumer suspended in `next()`; lives in that consumer's frame.
  struct Waiter {
    std::coroutine_handle<> handle;
    TaskState* task = nullptr;
    std::optional<T> value;
  };

  AsyncStreamYieldResult yield(T value) {
    std::unique_lock lock(mutex_);
    if (terminated_) return AsyncStreamYieldResult::terminated;
    if (!waiters_.empty()) {
      // The buffer is empty whenever a consumer waits: hand the value over.
      Waiter* waiter = waiters_.front();
      waiters_.pop_front();
      waiter->value.emplace(std::move(value));
      lock.unlock();
      scheduleResume(waiter->handle, waiter->task);
      return AsyncStreamYieldResult::enqueued;
    }
    buffer_.push_back(std::move(value));
    return AsyncStreamYieldResult::enqueued;
  }

  // `dropBuffer` when no consumer is left to read what is buffered.
  void terminate(bool dropBuffer) {
    std::deque<Waiter*> waiters;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (terminated_ && !dropBuffer) return;
      terminated_ = true;
      if (dropBuffer) dropped.swap(buffer_);
      waiters.swap(waiters_);
    }
    for (Waiter* waiter : waiters) scheduleResume(waiter->handle, waiter->task);
  }

  // True when `waiter` has its answer now (a value, or none at the end);
  // otherwise it is queued and a later yield, end or cancellation resumes it.
  bool takeOrWait(Waiter& waiter) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      waiter.value.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return true;
    }
    if (terminated_) return true;
    waiters_.push_back(&waiter);
    return false;
  }

  // Takes `waiter` out of the queue; true when it was still queued, in which
  // case the caller resumes it (without a value).
  bool withdraw(Waiter& waiter) {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiters_.begin(), waiters_.end(), &waiter);
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
  }

private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::deque<T> buffer_;
  std::deque<Waiter*> waiters_;
  bool terminated_ = false;
};

// Ends the stream when the last handle of one side goes.
template <class T>
struct MultiConsumerStreamSide {
  MultiConsumerStreamSide(std::shared_ptr<MultiConsumerStreamState<T>> state, bool consumers)
      : state(std::move(state)), consumers(consumers) {}
  ~MultiConsumerStreamSide() { state->terminate(consumers); }
  MultiConsumerStreamSide(const MultiConsumerStreamSide&) = delete;
  MultiConsumerStreamSide& operator=(const MultiConsumerStreamSide&) = delete;
  const std::shared_ptr<MultiConsumerStreamState<T>> state;
  const bool consumers;
};

}  // namespace detail

template <class T>
class MultiConsumerStream {
  using State = detail::MultiConsumerStreamState<T>;
  using Side = detail::MultiConsumerStreamSide<T>;

public:
  // The producer side; copies share the stream.
  class Continuation {
  public:
    AsyncStreamYieldResult yield(T value) const { return side_->state->yield(std::move(value)); }
    void finish() const { side_->state->terminate(false); }

  private:
    friend class MultiConsumerStream;
    explicit Continuation(std::shared_ptr<Side> side) : side_(std::move(side)) {}
    std::shared_ptr<Side> side_;
  };

  struct MadeStream {
    MultiConsumerStream stream;
    Continuation continuation;
  };

  static MadeStream makeStream() {
    auto state = std::make_shared<State>();
    return MadeStream{MultiConsumerStream(std::make_shared<Side>(state, true)),
                      Continuation(std::make_shared<Side>(state, false))};
  }

  class NextAwaiter {
  public:
    explicit NextAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> awaiting) {
      detail::TaskState* task = detail::currentTask();
      assert(task != nullptr && "a stream is read only by the code of a running task");
      waiter_.handle = awaiting;
      waiter_.task = task;
      node_.onCancel = [this] {
        // Only this consumer stops; a value already handed over stays its own.
        if (state_->withdraw(waiter_)) detail::scheduleResume(waiter_.handle, waiter_.task);
      };
      if (!task->addCancellationHandler(node_)) return false;  // cancelled before: no value taken
      registeredTask_ = task;
      if (state_->takeOrWait(waiter_)) return false;
      // The waiter may now be resumed at any moment, on another thread.
      return true;
    }

    std::optional<T> await_resume() {
      // Waits for a cancellation handler still running on another thread.
      if (registeredTask_ != nullptr) registeredTask_->removeCancellationHandler(node_);
      return std::move(waiter_.value);
    }

  private:
    std::shared_ptr<State> state_;
    typename State::Waiter waiter_;
    detail::CancellationHandlerNode node_;
    detail::TaskState* registeredTask_ = nullptr;
  };

  // The next value, or nullopt once the stream has ended or this consumer's
  // task is cancelled.
  NextAwaiter next() const { return NextAwaiter(side_->state); }

private:
  explicit MultiConsumerStream(std::shared_ptr<Side> side) : side_(std::move(side)) {}
  std::shared_ptr<Side> side_;
};

}  // namespace korvello
