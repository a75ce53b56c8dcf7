// `RecordJobReadout`: what a record view reads of a record's post-recording
// job: its activity, whether it may be cancelled, its failure and clean-up
// messages, the audio its progress journal proves unrecognized, its feedback
// issue, its power-saving state and the arrival of its transcript. The job
// queue implements it; the commands on the job are `RecordJobCommands`.
//
// Main actor only. Reads go through the queue's observation registrar, so a
// view that reads them inside an observation scope learns of their next
// change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/observer_list.h"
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
  // Calls `callback` each time a job of the record published its transcript
  // file, once the job holds the record no longer; whether the record's
  // completed status could be saved after it does not matter, the file is
  // there. Called on the main actor, inside the queue's bookkeeping: it must
  // not call back into the queue synchronously (post instead).
  [[nodiscard]] virtual ObserverRegistration observeTranscriptWritten(const Uuid& recordID,
                                                                      std::function<void()> callback) const = 0;

protected:
  RecordJobReadout() = default;
  RecordJobReadout(const RecordJobReadout&) = default;
  RecordJobReadout& operator=(const RecordJobReadout&) = default;
};

}  // namespace korvello
