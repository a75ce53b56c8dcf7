// `PostRecordingProcessing`: how the post-recording job queue calls the
// processor. The queue holds the processor only through this interface, so
// its tests drive a scripted processor and the processor's tests need no
// queue.
//
// Both entries resume the caller on its own executor when the job ends, and
// call the progress handler with the caller's isolation, awaiting each call.
// A run ended by power saving throws `PostRecordingProcessingDeferred`
// carrying the checkpoint reached; a failing step is reported to the
// task-local diagnostic attempt before the error is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "domain/transcription/post_recording_job_values.h"
#include "transcription/core/post_recording_processing_control.h"
#include "domain/transcription/recognition_audio_range.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "transcription/postrecording/post_recording_processing_stage.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

class ProgressiveAudioFeed;

struct ProgressiveTranscriptionProgress {
  std::optional<RecognitionAudioRange> currentRange;
  std::optional<std::int64_t> publishedThroughOrdinal;
  std::int64_t publishedTranscriptRevision = 0;
  friend bool operator==(const ProgressiveTranscriptionProgress&, const ProgressiveTranscriptionProgress&) = default;
};

struct PostRecordingProcessingProgress {
  PostRecordingProcessingStage stage = PostRecordingProcessingStage::preparing;
  std::optional<double> fractionCompleted;
  std::optional<ProgressiveTranscriptionProgress> progressive;
  friend bool operator==(const PostRecordingProcessingProgress&, const PostRecordingProcessingProgress&) = default;
};

using PostRecordingProgressHandler = std::function<Task<void>(PostRecordingProcessingProgress)>;

class PostRecordingProcessing {
public:
  virtual ~PostRecordingProcessing() = default;

  // A job over a finished recording file.
  virtual Task<PostRecordingCommitResult> process(PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
                                                  std::shared_ptr<PostRecordingProcessingControl> control,
                                                  PostRecordingProgressHandler progress) = 0;

  // A job over a recording still being made; waits on the hand-off for the
  // finished recording's snapshot and resumes from `checkpoint` when given.
  virtual Task<PostRecordingCommitResult> processProgressive(
      ProgressivePostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
      std::shared_ptr<ProgressiveAudioFeed> feed, std::shared_ptr<ProgressiveRecordingHandoff> handoff,
      std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
      std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) = 0;

  // Fails the active hand-off, detaches the active feed, then cancels the
  // active progressive engine, in that order; nothing when none is active.
  virtual Task<void> cancelProgressive() = 0;
};

}  // namespace korvello
