// The record detail's live ports over the root's objects: the recording
// readout over the session controller and the finalization coordinator, the
// job queue over the post-recording queue and the window's termination
// bookkeeping. (The live transcripts are the document synchronizer itself.)
//
// Main actor only. Ownership rule: each adapter shares the objects it reads,
// and a job command it started keeps the queue alive until it ends.
#pragma once

#include <memory>

#include "presentation/record_detail/record_detail_job_queue.h"
#include "presentation/record_detail/record_detail_recording_readout.h"

namespace korvello {

class PostRecordingProcessingCoordinator;
class RecordingFinalizationCoordinator;
class RecordingSessionController;
class WindowRecordingTermination;

class SessionRecordingReadout final : public RecordDetailRecordingReadout {
public:
  // Neither may be null.
  SessionRecordingReadout(std::shared_ptr<RecordingSessionController> session,
                          std::shared_ptr<RecordingFinalizationCoordinator> finalization);

  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override;
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const override;
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const override;
  bool hasStoppingSession() const override;
  bool isFinalizationActive(const Uuid& recordID) const override;

private:
  std::shared_ptr<RecordingSessionController> session_;
  std::shared_ptr<RecordingFinalizationCoordinator> finalization_;
};

class QueueRecordDetailJobs final : public RecordDetailJobQueue {
public:
  // Neither may be null.
  QueueRecordDetailJobs(std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                        std::shared_ptr<WindowRecordingTermination> termination);

  std::optional<PostRecordingProcessingActivity> activity(const Uuid& recordID) const override;
  bool isFinalizing(const Uuid& recordID) const override;
  std::optional<std::string> failureMessage(const Uuid& recordID, const AppStrings& strings) const override;
  bool hasModelResourceFailure(const Uuid& recordID) const override;
  std::optional<std::string> audioDeletionWarningMessage(const Uuid& recordID,
                                                         const AppStrings& strings) const override;
  std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record) const override;
  bool hasFeedbackIssue(const Uuid& recordID) const override;
  std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid& recordID) const override;
  Task<void> retry(std::shared_ptr<Record> record) override;
  Task<void> cancel(Uuid recordID) override;
  Task<void> processNow(std::shared_ptr<Record> record) override;
  bool allowsNewWork() const override;

private:
  std::shared_ptr<PostRecordingProcessingCoordinator> queue_;
  std::shared_ptr<WindowRecordingTermination> termination_;
};

}  // namespace korvello
