// `RecordJobReadout`: what a record view reads of a record's post-recording
// job: its activity, whether it may be cancelled, its failure and clean-up
// messages, the audio its progress journal proves unrecognized, its feedback
// issue, its power-saving state and the arrival of its transcript. The job queue implements it; the
// commands on the job are `RecordJobCommands`.
//
// Main actor only. Reads go through the queue's observation registrar, so a
// view that reads them inside an observation scope learns of their next
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/transcription/recognition_audio_range.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

namespace korvello {

class AppStrings;
class Record;

class RecordJobReadout {
public:
  virtual ~RecordJobReadout() = default;
  virtual std::optional<PostRecordingProcessingActivity> activity(const Uuid& recordID) const = 0;
  // Whether the job may be cancelled.
  virtual bool isFinalizing(const Uuid& recordID) const = 0;
  virtual std::optional<std::string> failureMessage(const Uuid& recordID, const AppStrings& strings) const = 0;
  virtual bool hasModelResourceFailure(const Uuid& recordID) const = 0;
  virtual std::optional<std::string> audioDeletionWarningMessage(const Uuid& recordID,
                                                                 const AppStrings& strings) const = 0;
  // Empty: nothing is proven incomplete.
  virtual std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record) const = 0;
  virtual bool hasFeedbackIssue(const Uuid& recordID) const = 0;
  virtual std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid& recordID) const = 0;
  // How many transcripts a job of the record wrote since launch: the count
  // grows once a job saved the transcript and the record's completed status
  // and holds the record no longer, so a view observing it learns that the
  // record's transcript was written.
  virtual std::uint64_t writtenTranscripts(const Uuid& recordID) const = 0;

protected:
  RecordJobReadout() = default;
  RecordJobReadout(const RecordJobReadout&) = default;
  RecordJobReadout& operator=(const RecordJobReadout&) = default;
};

}  // namespace korvello
