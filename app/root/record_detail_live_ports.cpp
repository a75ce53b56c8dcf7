/*
 * Connects the record detail to the recording session, the finalization coordinator and the job
 * queue by forwarding each call to the shared object that knows the answer. Queries are answered
 * on the spot and nothing is cached, so a result holds only for the moment of the call. The three
 * job commands go through free coroutines that carry their own share of the queue.
 */
#include "app/root/record_detail_live_ports.h"

#include <cassert>
#include <utility>

#include "presentation/main_window_recording_services.h"
#include "records/record.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

SessionRecordingReadout::SessionRecordingReadout(std::shared_ptr<RecordingSessionController> session,
                                                 std::shared_ptr<RecordingFinalizationCoordinator> finalization)
    : session_(std::move(session)), finalization_(std::move(finalization)) {
  // Checks the members, because the parameters have been moved from and are null by now.
  assert(session_ && finalization_);
}

std::optional<RecordingInputControlState> SessionRecordingReadout::inputControlState(const Uuid& recordID) const {
  return session_->inputControlState(recordID);
}

std::optional<RecordingSessionIssue> SessionRecordingReadout::sessionIssue(const Uuid& recordID) const {
  return session_->sessionIssue(recordID);
}

std::optional<RecordingSystemAudioRecoveryStatus> SessionRecordingReadout::systemAudioRecoveryStatus(
    const Uuid& recordID) const {
  return session_->systemAudioRecoveryStatus(recordID);
}

// Takes no record: it is true while any record's session is stopping, unlike the other queries
// here.
bool SessionRecordingReadout::hasStoppingSession() const { return session_->stoppingSession() != nullptr; }

bool SessionRecordingReadout::isFinalizationActive(const Uuid& recordID) const {
  return finalization_->hasActiveOperation(recordID);
}

namespace {

// The frame holds the queue until the command ends, whatever becomes of the
// adapter meanwhile.
Task<void> retrying(std::shared_ptr<PostRecordingProcessingCoordinator> queue, std::shared_ptr<Record> record) {
  co_await queue->retry(std::move(record));
}

// The identifier is taken by value because the coroutine can outlive the caller's variable; a
// reference could dangle once it suspends.
Task<void> cancelling(std::shared_ptr<PostRecordingProcessingCoordinator> queue, Uuid recordID) {
  co_await queue->cancel(recordID);
}

Task<void> processingNow(std::shared_ptr<PostRecordingProcessingCoordinator> queue, std::shared_ptr<Record> record) {
  co_await queue->processNowOverridingPowerSaving(std::move(record));
}

}  // namespace

QueueRecordDetailJobs::QueueRecordDetailJobs(std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                                             std::shared_ptr<WindowRecordingTermination> termination)
    : queue_(std::move(queue)), termination_(std::move(termination)) {
  assert(queue_ && termination_);
}

std::optional<PostRecordingProcessingActivity> QueueRecordDetailJobs::activity(const Uuid& recordID) const {
  return queue_->activity(recordID);
}

bool QueueRecordDetailJobs::isFinalizing(const Uuid& recordID) const { return queue_->isFinalizing(recordID); }

std::optional<std::string> QueueRecordDetailJobs::failureMessage(const Uuid& recordID,
                                                                 const AppStrings& strings) const {
  return queue_->failureMessage(recordID, strings);
}

// Reduces the queue's failure to whether there is one; its details are dropped here.
bool QueueRecordDetailJobs::hasModelResourceFailure(const Uuid& recordID) const {
  return queue_->modelResourceFailure(recordID).has_value();
}

std::optional<std::string> QueueRecordDetailJobs::audioDeletionWarningMessage(const Uuid& recordID,
                                                                              const AppStrings& strings) const {
  return queue_->audioDeletionWarningMessage(recordID, strings);
}

std::vector<RecognitionAudioRange> QueueRecordDetailJobs::confirmedIncompleteRanges(const Record& record) const {
  return queue_->confirmedIncompleteRanges(record);
}

// As with the model failure, only the presence of an issue is passed on.
bool QueueRecordDetailJobs::hasFeedbackIssue(const Uuid& recordID) const {
  return queue_->feedbackIssue(recordID).has_value();
}

std::optional<PostRecordingPowerSavingState> QueueRecordDetailJobs::powerSavingState(const Uuid& recordID) const {
  return queue_->powerSavingState(recordID);
}

// Not itself a coroutine: a member coroutine would keep only `this` in its frame, and queue_ would
// be lost if the adapter were destroyed while the command waits. Passing queue_ by value puts a
// counted reference into the frame of retrying(). The same holds for cancel() and processNow().
Task<void> QueueRecordDetailJobs::retry(std::shared_ptr<Record> record) { return retrying(queue_, std::move(record)); }

Task<void> QueueRecordDetailJobs::cancel(Uuid recordID) { return cancelling(queue_, recordID); }

Task<void> QueueRecordDetailJobs::processNow(std::shared_ptr<Record> record) {
  return processingNow(queue_, std::move(record));
}

// The one answer that comes from the termination bookkeeping and not from the queue. The commands
// above do not consult it themselves, so a caller that wants the gate has to ask first.
bool QueueRecordDetailJobs::allowsNewWork() const { return termination_->allowsNewWork(); }

}  // namespace korvello
