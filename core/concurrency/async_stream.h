// `AsyncStream<T>`: a single-consumer channel from producers (any thread) to
// one task.
//
//   auto [stream, continuation] = AsyncStream<Level>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
//   continuation.yield(level);                 // producer, any thread
//   while (auto level = co_await stream.next()) { ... }  // consumer task
//
// Buffering: `unbounded` keeps every value; `bufferingNewest(n)` keeps the n
// newest unread values and drops older ones. `finish()` ends the stream once
// the buffered values are read (`next()` then returns nullopt). Cancelling
// the consuming task while it waits in `next()` ends the stream: `next()`
// returns nullopt and buffered values are dropped. When the last producer
// handle is destroyed the stream finishes; when the stream (consumer side)
// is destroyed it counts as cancelled. `onTermination` runs once, with the
// reason, on the thread that ended the stream.
//
// Thread rule: `yield`, `finish` and `onTermination` from any thread; `next`
// from one consumer task at a time. Ownership rule: producers and consumer
// share the buffer; it lives until both sides are gone.
#pragma once

#include <cassert>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/detail/task_state.h"

namespace korvello {

struct AsyncStreamBuffering {
  std::size_t limit;  // values kept; the oldest goes when a new one exceeds it

  static AsyncStreamBuffering unbounded() { return {std::numeric_limits<std::size_t>::max()}; }
  static AsyncStreamBuffering bufferingNewest(std::size_t count) {
    assert(count > 0);
    return {count};
  }
};

enum class AsyncStreamTermination { finished, cancelled };

enum class AsyncStreamYieldResult {
  enqueued,    // buffered or handed to the waiting consumer
  dropped,     // buffered, and the oldest unread value was dropped for it
  terminated,  // the stream has ended; the value was discarded
};

namespace detail {

template <class T>
class AsyncStreamState {
public:
  explicit AsyncStreamState(AsyncStreamBuffering buffering) : buffering_(buffering) {}

  // `dropped`, when given, receives the value a `dropped` answer dropped.
  AsyncStreamYieldResult yield(T value, std::optional<T>* dropped = nullptr) {
    std::unique_lock lock(mutex_);
    if (terminated_) return AsyncStreamYieldResult::terminated;
    if (waiter_) {
      // The buffer is empty whenever a consumer waits: hand the value over.
      handOver_.emplace(std::move(value));
      Waiter waiter = std::exchange(waiter_, std::nullopt).value();
      lock.unlock();
      scheduleResume(waiter.handle, waiter.task);
      return AsyncStreamYieldResult::enqueued;
    }
    buffer_.push_back(std::move(value));
    if (buffer_.size() > buffering_.limit) {
      if (dropped != nullptr) dropped->emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return AsyncStreamYieldResult::dropped;
    }
    return AsyncStreamYieldResult::enqueued;
  }

  // Ends the stream. `finished` keeps buffered values for the consumer;
  // `cancelled` drops them.
  // `error`, with `finished`, is handed to the consumer once after the
  // buffered values (see `takeError`).
  void terminate(AsyncStreamTermination reason, std::exception_ptr error = nullptr) {
    std::function<void(AsyncStreamTermination)> onTermination;
    std::optional<Waiter> waiter;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return;
      terminated_ = true;
      if (reason == AsyncStreamTermination::finished) error_ = std::move(error);
      if (reason == AsyncStreamTermination::cancelled) dropped.swap(buffer_);
      waiter = std::exchange(waiter_, std::nullopt);
      onTermination = std::move(onTermination_);
    }
    if (waiter) scheduleResume(waiter->handle, waiter->task);
    if (onTermination) onTermination(reason);
  }

  void setOnTermination(std::function<void(AsyncStreamTermination)> fn) {
    std::unique_lock lock(mutex_);
    if (terminated_) return;  // too late: it has already been told
    onTermination_ = std::move(fn);
  }

  // Returns true when the value (or the end) is there now; otherwise
  // registers the waiter, which a later yield or termination schedules.
  bool takeOrWait(std::optional<T>& out, std::coroutine_handle<> handle, TaskState* task) {
    std::lock_guard lock(mutex_);
    assert(!waiter_ && "AsyncStream has a single consumer");
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return true;
    }
    if (terminated_) return true;
    waiter_ = Waiter{handle, task};
    return false;
  }

  // After the waiter was scheduled: the handed-over value, or nullopt at the end.
  std::optional<T> takeHandOver() {
    std::lock_guard lock(mutex_);
    return std::exchange(handOver_, std::nullopt);
  }

  // The error the stream ended with, once; null afterwards.
  std::exception_ptr takeError() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, nullptr);
  }

private:
  struct Waiter {
    std::coroutine_handle<> handle;
    TaskState* task;
  };

  const AsyncStreamBuffering buffering_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::deque<T> buffer_;
  std::optional<Waiter> waiter_;
  std::optional<T> handOver_;
  bool terminated_ = false;
  std::exception_ptr error_;
  std::function<void(AsyncStreamTermination)> onTermination_;
};

// Finishes the stream when the last producer handle goes.
template <class T>
struct AsyncStreamProducer {
  explicit AsyncStreamProducer(std::shared_ptr<AsyncStreamState<T>> state) : state(std::move(state)) {}
  ~AsyncStreamProducer() { state->terminate(AsyncStreamTermination::finished); }
  AsyncStreamProducer(const AsyncStreamProducer&) = delete;
  AsyncStreamProducer& operator=(const AsyncStreamProducer&) = delete;
  const std::shared_ptr<AsyncStreamState<T>> state;
};

}  // namespace detail

template <class T, bool Throwing>
class BasicAsyncStream {
public:
  // The producer side; copies share the stream.
  class Continuation {
  public:
    AsyncStreamYieldResult yield(T value) const { return producer_->state->yield(std::move(value)); }
    // The same, handing back the value a `dropped` answer dropped, so that a
    // producer can release what it holds.
    AsyncStreamYieldResult yield(T value, std::optional<T>& dropped) const {
      return producer_->state->yield(std::move(value), &dropped);
    }
    void finish() const { producer_->state->terminate(AsyncStreamTermination::finished); }
    // Ends the stream with `error` after the buffered values (throwing streams only).
    void finish(std::exception_ptr error) const
      requires Throwing
    {
      producer_->state->terminate(AsyncStreamTermination::finished, std::move(error));
    }
    void onTermination(std::function<void(AsyncStreamTermination)> fn) const {
      producer_->state->setOnTermination(std::move(fn));
    }

  private:
    friend class BasicAsyncStream;
    explicit Continuation(std::shared_ptr<detail::AsyncStreamState<T>> state)
        : producer_(std::make_shared<detail::AsyncStreamProducer<T>>(std::move(state))) {}
    std::shared_ptr<detail::AsyncStreamProducer<T>> producer_;
  };

  struct MadeStream {
    BasicAsyncStream stream;
    Continuation continuation;
  };

  static MadeStream makeStream(AsyncStreamBuffering buffering = AsyncStreamBuffering::unbounded()) {
    auto state = std::make_shared<detail::AsyncStreamState<T>>(buffering);
    return MadeStream{BasicAsyncStream(state), Continuation(state)};
  }

  BasicAsyncStream(BasicAsyncStream&&) noexcept = default;
  BasicAsyncStream& operator=(BasicAsyncStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BasicAsyncStream() { cancel(); }

  class NextAwaiter {
  public:
    explicit NextAwaiter(std::shared_ptr<detail::AsyncStreamState<T>> state) : state_(std::move(state)) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> awaiting) {
      detail::TaskState* task = detail::currentTask();
      assert(task != nullptr && "a stream is read only by the code of a running task");
      std::weak_ptr<detail::AsyncStreamState<T>> weak = state_;
      node_.onCancel = [weak] {
        if (auto state = weak.lock()) state->terminate(AsyncStreamTermination::cancelled);
      };
      registeredTask_ = task;
      if (!task->addCancellationHandler(node_)) {
        registeredTask_ = nullptr;
        state_->terminate(AsyncStreamTermination::cancelled);
      }
      if (state_->takeOrWait(value_, awaiting, task)) return false;
      // The waiter may now be scheduled and run at any moment.
      return true;
    }

    std::optional<T> await_resume() {
      if (registeredTask_ != nullptr) registeredTask_->removeCancellationHandler(node_);
      if (value_) return std::move(value_);
      std::optional<T> handed = state_->takeHandOver();
      if constexpr (Throwing) {
        if (!handed) {
          if (std::exception_ptr error = state_->takeError()) std::rethrow_exception(error);
        }
      }
      return handed;
    }

  private:
    std::shared_ptr<detail::AsyncStreamState<T>> state_;
    detail::CancellationHandlerNode node_;
    detail::TaskState* registeredTask_ = nullptr;
    std::optional<T> value_;
  };

  // The next value, or nullopt once the stream has ended.
  NextAwaiter next() {
    assert(state_ && "reading a moved-from AsyncStream");
    return NextAwaiter(state_);
  }

private:
  explicit BasicAsyncStream(std::shared_ptr<detail::AsyncStreamState<T>> state) : state_(std::move(state)) {}
  void cancel() {
    if (state_) state_->terminate(AsyncStreamTermination::cancelled);
  }
  std::shared_ptr<detail::AsyncStreamState<T>> state_;
};

template <class T>
using AsyncStream = BasicAsyncStream<T, false>;

// The same channel whose producer may end it with an error: the consumer
// reads the buffered values, then `next()` throws the error once and
// returns nullopt afterwards.
template <class T>
using AsyncThrowingStream = BasicAsyncStream<T, true>;

}  // namespace korvello
