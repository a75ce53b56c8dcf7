// `AudioPreparationOutcomes`: what the audio preparation of a finished
// recording tells the job queue besides admitting the record: the failure
// of a preparation, the record's saved status when no job follows, and the
// recording's recovery files once its audio is safely published. The job
// queue implements it; the admission itself is `PostRecordingIntake`.
//
// Main actor only. Ownership rule: shared by its callers.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <set>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "records/post_recording_status.h"

namespace korvello {

class Record;

class AudioPreparationOutcomes {
public:
  virtual ~AudioPreparationOutcomes() = default;
  // The record shows `error` as the failure of its shared audio preparation.
  virtual void setFailureReason(const Uuid& recordID, const std::exception_ptr& error) = 0;
  // Writes the record's status and job identity only; throws the store's error.
  virtual void saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record) = 0;
  // Removes the recording's recovery files once the record's audio is safely
  // published; a failure keeps them and shows a clean-up warning. Never throws.
  virtual Task<void> removeRecoveryFilesAfterAudioPreparation(std::shared_ptr<Record> record) = 0;
  // The records that have recovery files to consider, from one listing; none
  // when the folder cannot be listed, and then each record is to be asked.
  virtual std::optional<std::set<Uuid>> recordsWithRecoveryFiles() const = 0;

protected:
  AudioPreparationOutcomes() = default;
  AudioPreparationOutcomes(const AudioPreparationOutcomes&) = default;
  AudioPreparationOutcomes& operator=(const AudioPreparationOutcomes&) = default;
};

}  // namespace korvello
