/*
 * Carries progress from an actor to a consumer through an async stream whose elements are either a
 * fraction or an exception. Opening a session makes the stream and its continuation together, and
 * reports push into the continuation. Ending a session pushes a last element, finishes the stream
 * and clears the state, so the next ensureSession() starts afresh.
 */
#include "libs/sondrel/runtime/progress_emitter.h"

#include <algorithm>

namespace sondrel {

korvello::Task<std::optional<double>> ProgressStream::next() {
  std::optional<Element> element = co_await stream_.next();
  if (!element) co_return std::nullopt;
  if (auto* error = std::get_if<std::exception_ptr>(&*element)) std::rethrow_exception(*error);
  co_return std::get<double>(*element);
}

korvello::Task<std::shared_ptr<ProgressStream>> ProgressEmitter::ensureSession() {
  // The check and the creation below run on the actor's executor, so two callers cannot each open
  // a session.
  co_await korvello::hopTo(executor());
  if (streamStorage_) co_return streamStorage_;
  // Unbounded buffering keeps the fractions that arrive before the consumer starts to read.
  auto made = korvello::AsyncStream<ProgressStream::Element>::makeStream(korvello::AsyncStreamBuffering::unbounded());
  streamStorage_ = std::shared_ptr<ProgressStream>(new ProgressStream(std::move(made.stream)));
  continuation_ = made.continuation;
  isActive_ = true;
  continuation_->yield(0.0);
  co_return streamStorage_;
}

korvello::Task<void> ProgressEmitter::reportProgress(double fraction) {
  co_await korvello::hopTo(executor());
  if (!isActive_ || !continuation_) co_return;
  continuation_->yield(std::clamp(fraction, 0.0, 1.0));
}

korvello::Task<void> ProgressEmitter::finishSession() {
  co_await korvello::hopTo(executor());
  if (!isActive_) co_return;
  if (continuation_) {
    continuation_->yield(1.0);
    continuation_->finish();
  }
  continuation_.reset();
  // Drops only the emitter's share; a consumer holding the stream can still read what is queued.
  streamStorage_.reset();
  isActive_ = false;
}

korvello::Task<void> ProgressEmitter::failSession(std::exception_ptr error) {
  co_await korvello::hopTo(executor());
  // With no session there is no continuation, so the error goes nowhere and the resets change
  // nothing.
  if (continuation_) {
    continuation_->yield(std::move(error));
    continuation_->finish();
  }
  continuation_.reset();
  streamStorage_.reset();
  isActive_ = false;
}

}  // namespace sondrel
