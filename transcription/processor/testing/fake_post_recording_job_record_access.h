// A record access for tests of the processor over one record's files: the
// snapshot the test gives, read on the main actor; every record transaction
// granted at once; checkpoints read from and written to the progress journal
// of the snapshot's transcript. Holds nothing of a store.
#pragma once

#include <functional>
#include <string>

#include "transcription/processor/post_recording_job_record_access.h"

namespace korvello::testing {

class FakePostRecordingJobRecordAccess final : public PostRecordingJobRecordAccess {
public:
  // `currentSnapshot` runs on the main actor; `transcriptURL` is where the
  // checkpoints go.
  FakePostRecordingJobRecordAccess(std::function<PostRecordingJobSnapshot()> currentSnapshot,
                                   FileURL transcriptURL);

  Task<PostRecordingJobSnapshot> snapshot(PostRecordingJobContext context, Uuid recordID) override;
  Task<void> acquireReady(PostRecordingJobContext context) override;
  Task<void> releaseReady(PostRecordingJobContext context) override;
  Task<void> handOverReady(PostRecordingJobContext context) override;
  Task<std::optional<Checkpoint>> loadCheckpoint(PostRecordingJobContext context,
                                                 PostRecordingJobSnapshot snapshot) override;
  Task<Checkpoint> publishPreliminary(PostRecordingJobContext context,
                                      std::optional<ProgressiveTranscriptUpdate> update,
                                      Checkpoint checkpoint) override;
  Task<void> publishFinalCheckpoint(PostRecordingJobContext context, Checkpoint checkpoint,
                                    PostRecordingJobSnapshot given) override;

private:
  const std::function<PostRecordingJobSnapshot()> currentSnapshot_;
  const FileURL transcriptURL_;
};

}  // namespace korvello::testing
