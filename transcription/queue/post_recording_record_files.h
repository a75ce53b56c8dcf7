// `PostRecordingRecordFiles`: what the job queue writes of a record besides
// the job's output and its status (the queue's own record edits): the
// progress checkpoint of a retried or handed-back job, and, once a job
// committed, its checkpoint, the recording's audio (when the user wants it
// gone) and its staging files.
//
// Main actor only. Each write throws its own error, which the queue turns
// into the record's failure or warning. Ownership rule: the queue shares it.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"
#include "records/edit/record_folder_lease.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

class PostRecordingRecordFiles {
public:
  virtual ~PostRecordingRecordFiles() = default;

  // Under `lease`, the queue's edit of the record.
  virtual void saveCheckpoint(const ProgressiveTranscriptionCheckpoint& checkpoint, const FileURL& transcriptURL,
                              const RecordFolderLease& lease) = 0;
  // Removes the checkpoint of a committed job under `lease`, the queue's
  // edit of the record; a missing one is no error. Over the real disk
  // unless overridden.
  virtual void removeCheckpoint(const FileURL& transcriptURL, const RecordFolderLease& lease) {
    ProgressiveTranscriptionCheckpoint::removeFile(transcriptURL, lease);
  }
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
