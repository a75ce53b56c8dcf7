/*
 * Serves a job's record calls in tests without a store: the ready transactions finish at once, and
 * checkpoints go straight to and from disk. Loading goes by the snapshot passed in, while both
 * publish calls write to the URL fixed at construction, so the two must name the same transcript
 * for a later load to find what was published.
 */
#include "transcription/processor/testing/fake_post_recording_job_record_access.h"

#include "core/concurrency/main_actor.h"

namespace korvello::testing {

FakePostRecordingJobRecordAccess::FakePostRecordingJobRecordAccess(
    std::function<PostRecordingJobSnapshot()> currentSnapshot, FileURL transcriptURL)
    : currentSnapshot_(std::move(currentSnapshot)), transcriptURL_(std::move(transcriptURL)) {}

Task<PostRecordingJobSnapshot> FakePostRecordingJobRecordAccess::snapshot(PostRecordingJobContext, Uuid) {
  // The callback is the test's and may read main-actor state, so the hop must come before the
  // call.
  co_await hopTo(MainActor::executor());
  co_return currentSnapshot_();
}

Task<void> FakePostRecordingJobRecordAccess::acquireReady(PostRecordingJobContext) { co_return; }

Task<void> FakePostRecordingJobRecordAccess::releaseReady(PostRecordingJobContext) { co_return; }

Task<void> FakePostRecordingJobRecordAccess::handOverReady(PostRecordingJobContext) { co_return; }

Task<std::optional<PostRecordingJobRecordAccess::Checkpoint>> FakePostRecordingJobRecordAccess::loadCheckpoint(
    PostRecordingJobContext, PostRecordingJobSnapshot current) {
  co_return Checkpoint::load(current);
}

Task<PostRecordingJobRecordAccess::Checkpoint> FakePostRecordingJobRecordAccess::publishPreliminary(
    PostRecordingJobContext, std::optional<ProgressiveTranscriptUpdate>, Checkpoint checkpoint) {
  // Cleared before the write, so the stored and the returned checkpoint both carry no pending
  // changes.
  checkpoint.pendingChanges.clear();
  checkpoint.write(transcriptURL_);
  co_return checkpoint;
}

Task<void> FakePostRecordingJobRecordAccess::publishFinalCheckpoint(PostRecordingJobContext, Checkpoint checkpoint,
                                                                    PostRecordingJobSnapshot) {
  checkpoint.pendingChanges.clear();
  checkpoint.write(transcriptURL_);
  co_return;
}

}  // namespace korvello::testing
