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

#include <memory>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

#include "core/concurrency/async_stream.h"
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
                                          PostRecordingProgressHandler progress) override;
  Task<PostRecordingCommitResult> processProgressive(ProgressivePostRecordingJobSnapshot snapshot,
                                                     PostRecordingJobContext context,
                                                     std::shared_ptr<ProgressiveAudioFeed> feed,
                                                     std::shared_ptr<ProgressiveRecordingHandoff> handoff,
                                                     std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
                                                     std::shared_ptr<PostRecordingProcessingControl> control,
                                                     PostRecordingProgressHandler progress) override;
  Task<void> cancelProgressive() override;

  // Sends a step to the call that runs now (the last one made).
  void send(Step step);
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
                                                  PostRecordingProgressHandler progress);
  Task<PostRecordingCommitResult> run(std::shared_ptr<Call> call, PostRecordingProgressHandler progress);
};

}  // namespace korvello::testing
