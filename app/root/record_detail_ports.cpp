#include "app/root/record_detail_ports.h"

#include <cassert>
#include <utility>

#include "app/root/production_application_root.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "presentation/main_window_recording_services.h"
#include "records/files/record_document_synchronizer.h"
#include "records/record.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "services/summaries/record_summary_generator.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

SessionRecordingReadout::SessionRecordingReadout(std::shared_ptr<RecordingSessionController> session,
                                                 std::shared_ptr<RecordingFinalizationCoordinator> finalization)
    : session_(std::move(session)), finalization_(std::move(finalization)) {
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

bool SessionRecordingReadout::hasStoppingSession() const { return session_->stoppingSession() != nullptr; }

bool SessionRecordingReadout::isFinalizationActive(const Uuid& recordID) const {
  return finalization_->hasActiveOperation(recordID);
}

bool SessionRecordingReadout::hasActiveRuntime(const Uuid& recordID) const {
  return session_->activeRuntimeToken(recordID).has_value();
}

std::optional<RecordingSessionDurationSample> SessionRecordingReadout::durationSample() const {
  return session_->durationSample();
}

namespace {

Task<void> cancellingGeneration(std::shared_ptr<RecordSummaryGenerator> generator) {
  co_await generator->cancelActiveGeneration();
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

bool QueueRecordDetailJobs::hasFeedbackIssue(const Uuid& recordID) const {
  return queue_->feedbackIssue(recordID).has_value();
}

std::optional<PostRecordingPowerSavingState> QueueRecordDetailJobs::powerSavingState(const Uuid& recordID) const {
  return queue_->powerSavingState(recordID);
}

// The queue's commands keep it alive until they end.
Task<RecordDetailJobQueue::Outcome> QueueRecordDetailJobs::retry(std::shared_ptr<Record> record) {
  return queue_->retryJob(std::move(record));
}

Task<RecordDetailJobQueue::Outcome> QueueRecordDetailJobs::cancel(Uuid recordID) { return queue_->cancelJob(recordID); }

Task<RecordDetailJobQueue::Outcome> QueueRecordDetailJobs::processNow(std::shared_ptr<Record> record) {
  return queue_->processJobNow(std::move(record));
}

bool QueueRecordDetailJobs::allowsNewWork() const { return termination_->allowsNewWork(); }

RootRecordDetailSummaries::RootRecordDetailSummaries(ProductionApplicationRoot& root,
                                                     std::shared_ptr<RecordSummaryGenerator> generator)
    : root_(root), generator_(std::move(generator)) {
  assert(generator_);
}

std::optional<RecordSummaryGenerationState> RootRecordDetailSummaries::state(const Uuid& recordID) const {
  return generator_->state(recordID);
}

bool RootRecordDetailSummaries::isGenerating(const Uuid& recordID) const { return generator_->isGenerating(recordID); }

bool RootRecordDetailSummaries::isServiceSetUp() const { return root_.summaryServerConfiguration().has_value(); }

void RootRecordDetailSummaries::start(const std::shared_ptr<Record>& record, std::string shownSummary,
                                      std::string transcript, std::string notes) {
  (void)root_.startManualSummary(record, std::move(shownSummary), std::move(transcript), std::move(notes));
}

Task<void> RootRecordDetailSummaries::cancelActiveGeneration() { return cancellingGeneration(generator_); }

void RootRecordDetailSummaries::discardState(const Uuid& recordID) { generator_->discardState(recordID); }

void ContextModelSaving::save() { context_.save(); }

RootRecordDetailPorts::RootRecordDetailPorts(ProductionApplicationRoot& root,
                                             std::shared_ptr<WindowRecordingTermination> termination,
                                             DesktopWorkspace& workspace)
    : root_(root),
      recording_(root.recordingSessionController(), root.recordingFinalizationCoordinator()),
      jobs_(root.postRecordingQueue(), std::move(termination)),
      model_(root.modelContainer().mainContext()),
      titleDrafts_(root.meetingTitleCoordinator()),
      summaries_(root, root.recordSummaryGenerator()),
      recordDirectory_(workspace) {}

RecordDetailServices RootRecordDetailPorts::services(MonotonicClock& clock) {
  RecordDocumentSynchronizer& synchronizer = root_.recordDocumentSynchronizer();
  return {.clock = clock,
          .documents = synchronizer,
          .transcriptFiles = transcriptFiles_,
          .model = model_,
          .titleDrafts = titleDrafts_,
          .summaries = summaries_,
          .recordDirectory = recordDirectory_,
          .live = {recording_, jobs_, synchronizer, nullptr},
          .coordinator = root_.recordDirectoryCoordinator(),
          .hiddenSiblings = &root_.artifactHiddenSiblings()};
}

}  // namespace korvello
