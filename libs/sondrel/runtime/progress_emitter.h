// `ProgressEmitter`: an actor that publishes the progress of one long
// operation as a stream of fractions. A session starts with 0.0, carries the
// reported fractions (clamped into 0...1) and ends with 1.0, or with an error.
//
//   auto stream = co_await emitter.ensureSession();
//   while (auto fraction = co_await stream->next()) show(*fraction);  // throws a failed session's error
//
// Thread rule: actor: members run on its executor; the stream is read by one
// consumer task at a time. Ownership rule: the stream is shared between the
// emitter and its consumer; it lives until both have let it go.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "core/concurrency/actor.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"

namespace sondrel {

class ProgressStream {
public:
  // The next fraction; none once the session finished. A failed session
  // rethrows its error here, after the fractions before it.
  korvello::Task<std::optional<double>> next();

private:
  friend class ProgressEmitter;
  using Element = std::variant<double, std::exception_ptr>;
  explicit ProgressStream(korvello::AsyncStream<Element> stream) : stream_(std::move(stream)) {}
  korvello::AsyncStream<Element> stream_;
};

class ProgressEmitter : public korvello::Actor {
public:
  // The current stream; starts a session (yielding 0.0) when there is none.
  korvello::Task<std::shared_ptr<ProgressStream>> ensureSession();
  // Yields the fraction, clamped into 0...1, while a session is active.
  korvello::Task<void> reportProgress(double fraction);
  // Yields 1.0 and ends the session; does nothing when idle.
  korvello::Task<void> finishSession();
  // Ends the stream with the error (when there is one) and goes idle.
  korvello::Task<void> failSession(std::exception_ptr error);

private:
  // Actor state.
  std::optional<korvello::AsyncStream<ProgressStream::Element>::Continuation> continuation_;
  std::shared_ptr<ProgressStream> streamStorage_;
  bool isActive_ = false;
};

}  // namespace sondrel
