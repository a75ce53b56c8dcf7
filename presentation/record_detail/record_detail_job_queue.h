// `RecordDetailJobQueue`: what the record detail reads of a record's
// post-recording job and the job actions it starts itself (retry, cancel,
// transcribe now), with whether the application still takes new work. The
// composition root implements it over the job queue and the termination
// bookkeeping; tests use `testing::FakeRecordDetailJobQueue`.
//
// Main actor only. Reads go through the queue's observation registrar, so a
// view that reads them inside an observation scope learns of their next
// change.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "domain/transcription/recognition_audio_range.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

namespace korvello {

class Record;

class RecordDetailJobQueue {
public:
  virtual ~RecordDetailJobQueue() = default;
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
  // A refusal (a cancellation too) is answered as the reason the view
  // shows; none throws.
  using Outcome = std::expected<void, PostRecordingFailureReason>;
  [[nodiscard]] virtual Task<Outcome> retry(std::shared_ptr<Record> record) = 0;
  [[nodiscard]] virtual Task<Outcome> cancel(Uuid recordID) = 0;
  [[nodiscard]] virtual Task<Outcome> processNow(std::shared_ptr<Record> record) = 0;
  // False once the application terminates or an update is installed.
  virtual bool allowsNewWork() const = 0;
};

}  // namespace korvello
