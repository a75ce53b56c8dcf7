// `AsyncThrowingStream<T>`: a single-consumer stream that ends either
// normally or with an error, over core's `AsyncStream`.
//
//   auto [stream, continuation] = AsyncThrowingStream<Chunk>::makeStream();
//   continuation.yield(chunk);                       // producer, any thread
//   continuation.finish(std::current_exception());   // or finish() for a normal end
//   while (auto chunk = co_await stream.next()) { ... }  // rethrows the error at its place
//
// The error is delivered after the values yielded before it; the stream then
// ends. Buffering, cancellation of a waiting consumer, the consumer's
// destruction and `onTermination` behave as in `AsyncStream`: a stream ended
// with an error terminates as `finished`.
//
// Thread rule: `yield`, `finish` and `onTermination` from any thread; `next`
// from one consumer task at a time. Ownership rule: producers and consumer
// share the buffer; it lives until both sides are gone.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "core/concurrency/async_stream.h"

namespace lomarind {

template <class T>
class AsyncThrowingStream {
  using Element = std::variant<T, std::exception_ptr>;
  using Inner = korvello::AsyncStream<Element>;

public:
  class Continuation {
  public:
    korvello::AsyncStreamYieldResult yield(T value) const { return inner_.yield(Element(std::move(value))); }
    void finish() const { inner_.finish(); }
    // Ends the stream with `error`, delivered after the values already yielded.
    void finish(std::exception_ptr error) const {
      inner_.yield(Element(std::move(error)));
      inner_.finish();
    }
    void onTermination(std::function<void(korvello::AsyncStreamTermination)> fn) const {
      inner_.onTermination(std::move(fn));
    }

  private:
    friend class AsyncThrowingStream;
    explicit Continuation(typename Inner::Continuation inner) : inner_(std::move(inner)) {}
    typename Inner::Continuation inner_;
  };

  struct MadeStream {
    AsyncThrowingStream stream;
    Continuation continuation;
  };

  static MadeStream makeStream(korvello::AsyncStreamBuffering buffering = korvello::AsyncStreamBuffering::unbounded()) {
    auto made = Inner::makeStream(buffering);
    return MadeStream{AsyncThrowingStream(std::move(made.stream)), Continuation(std::move(made.continuation))};
  }

  class NextAwaiter {
  public:
    explicit NextAwaiter(Inner& inner) : inner_(inner.next()) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;

    bool await_ready() const noexcept { return inner_.await_ready(); }
    bool await_suspend(std::coroutine_handle<> awaiting) { return inner_.await_suspend(awaiting); }
    std::optional<T> await_resume() {
      std::optional<Element> element = inner_.await_resume();
      if (!element) return std::nullopt;
      if (auto* error = std::get_if<std::exception_ptr>(&*element)) std::rethrow_exception(*error);
      return std::move(std::get<T>(*element));
    }

  private:
    typename Inner::NextAwaiter inner_;
  };

  // The next value; nothing once the stream has ended; throws the error the stream ended with.
  NextAwaiter next() { return NextAwaiter(inner_); }

private:
  explicit AsyncThrowingStream(Inner inner) : inner_(std::move(inner)) {}
  Inner inner_;
};

}  // namespace lomarind
