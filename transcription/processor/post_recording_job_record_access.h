// `PostRecordingJobRecordAccess`: what the post-recording processor asks of
// the record its job works on: the record's current snapshot, its file
// transaction taken and given back (or, holding the published output, handed
// to the job's end), its progress checkpoint loaded, saved
// with the live transcript, and stored as the proof of an incomplete end.
//
// Every member may be called from any executor and hops to wherever the
// record lives itself. A member that finds the record gone, or no longer
// the job's, throws and touches no file. Ownership rule: the processor
// shares its access; an implementation outlives every job it serves.
#pragma once

#include <optional>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/transcription/post_recording_job_values.h"
#include "domain/transcription/progressive_transcript_update.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

class PostRecordingJobRecordAccess {
public:
  using Checkpoint = ProgressiveTranscriptionCheckpoint;

  virtual ~PostRecordingJobRecordAccess() = default;

  // The record's current snapshot for the job; throws when the record is
  // gone or is not `recordID`.
  virtual Task<PostRecordingJobSnapshot> snapshot(PostRecordingJobContext context, Uuid recordID) = 0;
  // Takes / gives back the record's file transaction. A job takes it once;
  // giving back what was never taken does nothing.
  virtual Task<void> acquireReady(PostRecordingJobContext context) = 0;
  virtual Task<void> releaseReady(PostRecordingJobContext context) = 0;
  // Once the job's output is published: gives the transaction over to the
  // job's end, which writes the record's status inside it and gives it
  // back. Handing over what was never taken does nothing.
  virtual Task<void> handOverReady(PostRecordingJobContext context) = 0;
  // The checkpoint stored beside the snapshot's transcript, if any.
  virtual Task<std::optional<Checkpoint>> loadCheckpoint(PostRecordingJobContext context,
                                                         PostRecordingJobSnapshot snapshot) = 0;
  // Saves the checkpoint (and publishes the update into the preliminary
  // transcript); returns the checkpoint as saved. Reports its own steps.
  // While the job holds its record's transaction, the save is made inside it.
  virtual Task<Checkpoint> publishPreliminary(PostRecordingJobContext context,
                                              std::optional<ProgressiveTranscriptUpdate> update,
                                              Checkpoint checkpoint) = 0;
  // Stores the confirmed incomplete checkpoint, once the record still
  // describes the files of `given`.
  virtual Task<void> publishFinalCheckpoint(PostRecordingJobContext context, Checkpoint checkpoint,
                                            PostRecordingJobSnapshot given) = 0;

protected:
  PostRecordingJobRecordAccess() = default;
  PostRecordingJobRecordAccess(const PostRecordingJobRecordAccess&) = default;
  PostRecordingJobRecordAccess& operator=(const PostRecordingJobRecordAccess&) = default;
};

}  // namespace korvello
