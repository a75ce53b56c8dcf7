// `PostRecordingRecordFiles`: what the job queue writes of a record besides
// the job's output: its post-recording status and job identity, the progress
// checkpoint of a retried or handed-back job, and, once a job committed, the
// recording's audio (when the user wants it gone) and its staging files.
//
// Main actor only. Each write throws its own error, which the queue turns
// into the record's failure or warning. Ownership rule: the queue shares it.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"
#include "records/post_recording_status.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

class Record;

// Writes a record's post-recording status and job identity, and nothing
// else, in a store transaction of their own; the record shows the saved
// values without counting them as unsaved changes. Throws the store's error,
// leaving the record and the store as they were. Main actor only.
void savePostRecordingFields(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity);

class PostRecordingRecordFiles {
public:
  virtual ~PostRecordingRecordFiles() = default;

  // Saves the two fields alone (see `savePostRecordingFields`).
  virtual void saveStatus(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity) = 0;
  virtual void saveCheckpoint(const ProgressiveTranscriptionCheckpoint& checkpoint,
                              const FileURL& transcriptURL) = 0;
  // Whether a transcribed recording's audio goes (the user's setting).
  virtual bool shouldDeleteAudio() = 0;
  // `snapshot` describes the record's files now, under `recordsRoot`.
  virtual void deleteAudio(const Uuid& recordID, const std::optional<std::string>& audioFilePath,
                           const PostRecordingJobSnapshot& snapshot, const FileURL& recordsRoot) = 0;
  // Removes the record's files in the recording staging directory.
  virtual void removeRecordingStaging(const Uuid& recordID, const FileURL& stagingDirectory) = 0;

protected:
  PostRecordingRecordFiles() = default;
  PostRecordingRecordFiles(const PostRecordingRecordFiles&) = default;
  PostRecordingRecordFiles& operator=(const PostRecordingRecordFiles&) = default;
};

}  // namespace korvello
