/*
 * Builds one bundle of callbacks through which the record detail can ask about a running session,
 * its finalization, the job queue and the live transcript. Each service that is present fills its
 * own group of callbacks, and an absent one leaves its group unassigned. The callbacks receive the
 * record or its identifier at call time, so one bundle can serve different records. Shared
 * services are captured by value and so live at least as long as the callbacks.
 */
#include "presentation/record_detail/record_detail_live_services.h"

#include "records/files/record_document_synchronizer.h"
#include "records/progressive_transcript_source.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

RecordDetailLiveServices makeRecordDetailLiveServices(std::shared_ptr<RecordingSessionController> session,
                                                      std::shared_ptr<RecordingFinalizationCoordinator> finalization,
                                                      std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                                                      RecordDocumentSynchronizer* synchronizer,
                                                      std::function<bool()> allowsNewWork) {
  RecordDetailLiveServices live;
  if (session) {
    live.inputControlState = [session](const Uuid& id) { return session->inputControlState(id); };
    live.sessionIssue = [session](const Uuid& id) { return session->sessionIssue(id); };
    live.systemAudioRecoveryStatus = [session](const Uuid& id) { return session->systemAudioRecoveryStatus(id); };
    // Takes no identifier: it answers for whichever session is stopping, not for a particular
    // record.
    live.hasStoppingSession = [session] { return session->stoppingSession() != nullptr; };
  }
  if (finalization) {
    live.isFinalizationActive = [finalization](const Uuid& id) { return finalization->hasActiveOperation(id); };
  }
  if (queue) {
    live.activity = [queue](const Uuid& id) { return queue->activity(id); };
    live.isFinalizing = [queue](const Uuid& id) { return queue->isFinalizing(id); };
    live.failureMessage = [queue](const Uuid& id, const AppStrings& strings) { return queue->failureMessage(id, strings); };
    // Only the presence of a failure is passed on, not its value.
    live.hasModelResourceFailure = [queue](const Uuid& id) { return queue->modelResourceFailure(id).has_value(); };
    live.audioDeletionWarningMessage = [queue](const Uuid& id, const AppStrings& strings) {
      return queue->audioDeletionWarningMessage(id, strings);
    };
    live.confirmedIncompleteRanges = [queue](const Record& record) { return queue->confirmedIncompleteRanges(record); };
    live.hasFeedbackIssue = [queue](const Uuid& id) { return queue->feedbackIssue(id).has_value(); };
    live.powerSavingState = [queue](const Uuid& id) { return queue->powerSavingState(id); };
    // The caller's shared pointer is moved on into the queue, so the callback keeps no hold on the
    // record afterwards.
    live.retry = [queue](std::shared_ptr<Record> record) { return queue->retry(std::move(record)); };
    live.cancel = [queue](Uuid id) { return queue->cancel(id); };
    live.processNow = [queue](std::shared_ptr<Record> record) {
      return queue->processNowOverridingPowerSaving(std::move(record));
    };
  }
  if (synchronizer != nullptr) {
    // Captured as a plain pointer without ownership, so the synchronizer must outlive each copy of
    // this callback.
    live.transcriptSource = [synchronizer](const Uuid& id) { return synchronizer->transcriptSource(id); };
  }
  live.allowsNewWork = std::move(allowsNewWork);
  return live;
}

}  // namespace korvello
