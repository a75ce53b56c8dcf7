/*
 * Plays a test's script back as the outcome of a processing call. Both entry points store their
 * arguments in a new shared `Call`, append it to `calls` and hand it to `run`, which opens the
 * call's step stream and applies steps until a result, an error or the end of the stream finishes
 * it. `send` writes to the stream of the newest call, so that call must have reached `run` before
 * a test sends it anything.
 */
#include "transcription/queue/testing/scripted_post_recording_processor.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "transcription/core/post_recording_processing_deferred.h"

namespace korvello::testing {

Task<PostRecordingCommitResult> ScriptedPostRecordingProcessor::process(
    PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
    std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) {
  auto call = std::make_shared<Call>();
  call->fileSnapshot = std::move(snapshot);
  call->context = context;
  call->control = control;
  calls.push_back(call);
  return run(call, std::move(progress));
}

Task<PostRecordingCommitResult> ScriptedPostRecordingProcessor::processProgressive(
    ProgressivePostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
    std::shared_ptr<ProgressiveAudioFeed>, std::shared_ptr<ProgressiveRecordingHandoff> handoff,
    std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
    std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) {
  auto call = std::make_shared<Call>();
  call->progressiveSnapshot = std::move(snapshot);
  call->context = context;
  call->checkpoint = std::move(checkpoint);
  call->control = control;
  calls.push_back(call);
  if (waitsForHandoff && handoff) return runAfterHandoff(call, std::move(handoff), std::move(progress));
  return run(call, std::move(progress));
}

Task<void> ScriptedPostRecordingProcessor::cancelProgressive() {
  ++cancelProgressiveCalls;
  co_return;
}

void ScriptedPostRecordingProcessor::send(Step step) {
  // `script` stays empty until the body of `run` begins, so a step sent while the call still waits
  // for its hand-off fails the test.
  if (calls.empty() || !calls.back()->script) {
    ADD_FAILURE() << "no processor call to send a step to";
    return;
  }
  calls.back()->script->yield(std::move(step));
}

Task<PostRecordingCommitResult> ScriptedPostRecordingProcessor::runAfterHandoff(
    std::shared_ptr<Call> call, std::shared_ptr<ProgressiveRecordingHandoff> handoff,
    PostRecordingProgressHandler progress) {
  Task<PostRecordingJobSnapshot> ready = handoff->waitForReady(call->control);
  // `run` and its guard have not started yet, so a failed wait must set `ended` here or
  // `isRunning()` would stay true.
  try {
    co_await std::move(ready);
  } catch (...) {
    call->ended = true;
    throw;
  }
  Task<PostRecordingCommitResult> rest = run(call, std::move(progress));
  co_return co_await std::move(rest);
}

Task<PostRecordingCommitResult> ScriptedPostRecordingProcessor::run(std::shared_ptr<Call> call,
                                                                    PostRecordingProgressHandler progress) {
  auto made = AsyncStream<Step>::makeStream();
  call->script = made.continuation;
  call->attemptBound = PostRecordingFailureDiagnostic::Attempt::current().get() != nullptr;
  AsyncStream<Step> steps = std::move(made.stream);
  // Marks the call ended on every way out, by return or by exception.
  struct Ended {
    Call& call;
    ~Ended() { call.ended = true; }
  } ended{*call};
  std::int64_t boundary = 0;
  for (;;) {
    auto step = co_await steps.next();
    // The exchange uses the substitute up: if it is a progress report or a boundary, the loop goes
    // on and the next empty read throws.
    if (!step && afterCancellation) step = std::exchange(afterCancellation, std::nullopt);
    if (!step) throw CancellationError();
    if (auto* report = std::get_if<PostRecordingProcessingProgress>(&*step)) {
      Task<void> delivered = progress(*report);
      co_await std::move(delivered);
    } else if (auto* fragmentEnd = std::get_if<Boundary>(&*step)) {
      // Deferral is looked at only here, before the boundary is counted: deferred at the third
      // boundary, `boundariesPassed` holds 0 and 1.
      if (call->control->isDeferred()) throw PostRecordingProcessingDeferred(fragmentEnd->checkpoint);
      call->boundariesPassed.push_back(boundary++);
    } else if (auto* result = std::get_if<PostRecordingCommitResult>(&*step)) {
      co_return *result;
    } else {
      std::rethrow_exception(std::get<std::exception_ptr>(*step));
    }
  }
}

}  // namespace korvello::testing
