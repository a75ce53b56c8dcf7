// What the record detail reads of a running recording and of a record's
// post-recording job, and the job actions it starts itself (retry, cancel,
// transcribe now), as functions over the session controller, the
// finalization coordinator and the job queue. `makeRecordDetailLiveServices`
// fills them from the real objects; tests fill them from fakes. An empty
// function is a service this build does not offer: reads answer "none".
//
// Main actor only: every function is called there, and the reads go
// through the objects' observation registrars, so a view that reads them
// inside an observation scope learns of their next change.
// Ownership rule: the functions keep the objects alive.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "domain/transcription/recognition_audio_range.h"
#include "recording/values/recording_session_values.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

namespace korvello {

class ModelResourceSettings;
class PostRecordingProcessingCoordinator;
class ProgressiveTranscriptSource;
class Record;
class RecordDocumentSynchronizer;
class RecordingFinalizationCoordinator;
class RecordingSessionController;

struct RecordDetailLiveServices {
  // The recording session.
  std::function<std::optional<RecordingInputControlState>(const Uuid&)> inputControlState;
  std::function<std::optional<RecordingSessionIssue>(const Uuid&)> sessionIssue;
  std::function<std::optional<RecordingSystemAudioRecoveryStatus>(const Uuid&)> systemAudioRecoveryStatus;
  std::function<bool()> hasStoppingSession;
  std::function<bool(const Uuid&)> isFinalizationActive;
  // The job queue.
  std::function<std::optional<PostRecordingProcessingActivity>(const Uuid&)> activity;
  std::function<bool(const Uuid&)> isFinalizing;  // the job may be cancelled
  std::function<std::optional<std::string>(const Uuid&, const AppStrings&)> failureMessage;
  std::function<bool(const Uuid&)> hasModelResourceFailure;
  std::function<std::optional<std::string>(const Uuid&, const AppStrings&)> audioDeletionWarningMessage;
  // Empty: nothing is proven incomplete.
  std::function<std::vector<RecognitionAudioRange>(const Record&)> confirmedIncompleteRanges;
  std::function<bool(const Uuid&)> hasFeedbackIssue;
  std::function<std::optional<PostRecordingPowerSavingState>(const Uuid&)> powerSavingState;
  // Throw what the queue throws.
  std::function<Task<void>(std::shared_ptr<Record>)> retry;
  std::function<Task<void>(Uuid)> cancel;
  std::function<Task<void>(std::shared_ptr<Record>)> processNow;
  // False once the application terminates or an update is installed.
  std::function<bool()> allowsNewWork;
  // The record's live transcript, while the job produces it.
  std::function<std::shared_ptr<ProgressiveTranscriptSource>(const Uuid&)> transcriptSource;
  // The prompt shown while a job waits for its models; none: a status line.
  std::shared_ptr<ModelResourceSettings> modelResources;
};

// Any argument may be null; its functions stay empty.
RecordDetailLiveServices makeRecordDetailLiveServices(std::shared_ptr<RecordingSessionController> session,
                                                      std::shared_ptr<RecordingFinalizationCoordinator> finalization,
                                                      std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                                                      RecordDocumentSynchronizer* synchronizer,
                                                      std::function<bool()> allowsNewWork);

}  // namespace korvello
