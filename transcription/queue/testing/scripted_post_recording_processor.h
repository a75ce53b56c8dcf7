// Test double of the post-recording processor: every call waits for the
// steps a test sends it (progress reports, a fragment boundary, a result or
// an error) and records what it was called with. A cancelled call ends with
// `CancellationError`; a boundary reached while the job's control is
// deferred ends the call with `PostRecordingProcessingDeferred` carrying the
// checkpoint the test gave. With `waitsForHandoff`, a progressive call
// first waits for its hand-off, as the real processor does before it
// publishes, and ends with that wait's error when the hand-off fails.
//
// Main actor only: steps are sent from the test's main loop and applied in
// the calling task.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/cancellation.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/postrecording/post_recording_processing.h"
#include "transcription/postrecording/progressive_recording_handoff.h"

namespace korvello::testing {

class ScriptedPostRecordingProcessor final : public PostRecordingProcessing {
public:
  struct Boundary {
    std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint;
  };
  using Step = std::variant<PostRecordingProcessingProgress, Boundary, PostRecordingCommitResult, std::exception_ptr>;

  struct Call {
    PostRecordingJobContext context;
    std::optional<PostRecordingJobSnapshot> fileSnapshot;
    std::optional<ProgressivePostRecordingJobSnapshot> progressiveSnapshot;
    std::optional<ProgressiveTranscriptionCheckpoint> checkpoint;
    std::shared_ptr<PostRecordingProcessingControl> control;
    bool attemptBound = false;  // the job's diagnostic attempt was the task-local one
    bool ended = false;
    std::vector<std::int64_t> boundariesPassed;
    std::optional<AsyncStream<Step>::Continuation> script;
  };

  Task<PostRecordingCommitResult> process(PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
                                          std::shared_ptr<PostRecordingProcessingControl> control,
                                          PostRecordingProgressHandler progress) override {
    auto call = std::make_shared<Call>();
    call->fileSnapshot = std::move(snapshot);
    call->context = context;
    call->control = control;
    calls.push_back(call);
    return run(call, std::move(progress));
  }

  Task<PostRecordingCommitResult> processProgressive(ProgressivePostRecordingJobSnapshot snapshot,
                                                     PostRecordingJobContext context,
                                                     std::shared_ptr<ProgressiveAudioFeed>,
                                                     std::shared_ptr<ProgressiveRecordingHandoff> handoff,
                                                     std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
                                                     std::shared_ptr<PostRecordingProcessingControl> control,
                                                     PostRecordingProgressHandler progress) override {
    auto call = std::make_shared<Call>();
    call->progressiveSnapshot = std::move(snapshot);
    call->context = context;
    call->checkpoint = std::move(checkpoint);
    call->control = control;
    calls.push_back(call);
    if (waitsForHandoff && handoff) return runAfterHandoff(call, std::move(handoff), std::move(progress));
    return run(call, std::move(progress));
  }

  Task<void> cancelProgressive() override {
    ++cancelProgressiveCalls;
    co_return;
  }

  // Sends a step to the call that runs now (the last one made).
  void send(Step step) {
    if (calls.empty() || !calls.back()->script) {
      ADD_FAILURE() << "no processor call to send a step to";
      return;
    }
    calls.back()->script->yield(std::move(step));
  }
  bool isRunning() const { return !calls.empty() && !calls.back()->ended; }

  std::vector<std::shared_ptr<Call>> calls;
  int cancelProgressiveCalls = 0;
  // What a cancelled call does instead of ending with a cancellation: a
  // processor that finished its work before it saw the cancellation.
  std::optional<Step> afterCancellation;
  bool waitsForHandoff = false;

private:
  Task<PostRecordingCommitResult> runAfterHandoff(std::shared_ptr<Call> call,
                                                  std::shared_ptr<ProgressiveRecordingHandoff> handoff,
                                                  PostRecordingProgressHandler progress) {
    Task<PostRecordingJobSnapshot> ready = handoff->waitForReady(call->control);
    try {
      co_await std::move(ready);
    } catch (...) {
      call->ended = true;
      throw;
    }
    Task<PostRecordingCommitResult> rest = run(call, std::move(progress));
    co_return co_await std::move(rest);
  }

  Task<PostRecordingCommitResult> run(std::shared_ptr<Call> call, PostRecordingProgressHandler progress) {
    auto made = AsyncStream<Step>::makeStream();
    call->script = made.continuation;
    call->attemptBound = PostRecordingFailureDiagnostic::Attempt::current().get() != nullptr;
    AsyncStream<Step> steps = std::move(made.stream);
    struct Ended {
      Call& call;
      ~Ended() { call.ended = true; }
    } ended{*call};
    std::int64_t boundary = 0;
    for (;;) {
      auto step = co_await steps.next();
      if (!step && afterCancellation) step = std::exchange(afterCancellation, std::nullopt);
      if (!step) throw CancellationError();
      if (auto* report = std::get_if<PostRecordingProcessingProgress>(&*step)) {
        Task<void> delivered = progress(*report);
        co_await std::move(delivered);
      } else if (auto* fragmentEnd = std::get_if<Boundary>(&*step)) {
        if (call->control->isDeferred()) throw PostRecordingProcessingDeferred(fragmentEnd->checkpoint);
        call->boundariesPassed.push_back(boundary++);
      } else if (auto* result = std::get_if<PostRecordingCommitResult>(&*step)) {
        co_return *result;
      } else {
        std::rethrow_exception(std::get<std::exception_ptr>(*step));
      }
    }
  }
};

}  // namespace korvello::testing
