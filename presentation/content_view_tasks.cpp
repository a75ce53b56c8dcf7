// The main window's life on screen: the automatic summaries' hand-off, the
// launch pass, coming on screen and leaving it, and the job queue as the
// window calls it.
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "records/folders/record_folder_actions.h"
#include "records/record.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "transcription/queue/post_recording_processing_coordinator.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"

namespace korvello {

// ---- Automatic summaries ------------------------------------------------------------

void ContentViewState::offerPendingSummaryCompletions() {
  WindowSummaryHandOff& summaries = environment_.summaries;
  if (!summaries.isOffered()) return;
  std::vector<std::shared_ptr<Record>> records;
  if (environment_.library != nullptr) records = environment_.library->records();
  summaries.handlePendingCompletions(records);
}

void ContentViewState::pendingCompletionsChanged() {
  const std::optional<Uuid> identity = environment_.summaries.firstPendingCompletionID();
  // Another event behind the same first one starts no new hand-off.
  if (summaryHandOffID_ && *summaryHandOffID_ == identity) return;
  summaryHandOffID_ = identity;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  // After the queue's write, outside its notification.
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    if (auto self = weak.lock()) self->offerPendingSummaryCompletions();
    co_return;
  });
}

void ContentViewState::summaryGeneratorChanged() {
  const bool busy = environment_.summaries.isGeneratorBusy();
  if (busy == summaryGeneratorBusy_) return;
  summaryGeneratorBusy_ = busy;
  if (busy) return;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(), [weak]() -> Task<void> {
    if (auto self = weak.lock()) self->offerPendingSummaryCompletions();
    co_return;
  });
}

void ContentViewState::observeSummaries() {
  WindowSummaryHandOff& summaries = environment_.summaries;
  if (!summaryObservations_.empty() || !summaries.isOffered()) return;
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  // The generator's change handler never runs for the value it starts with.
  summaryGeneratorBusy_ = summaries.isGeneratorBusy();
  summaryObservations_.push_back(summaries.observeGenerator([weak] {
    if (auto self = weak.lock()) self->summaryGeneratorChanged();
  }));
  summaryObservations_.push_back(summaries.observePendingCompletions([weak] {
    if (auto self = weak.lock()) self->pendingCompletionsChanged();
  }));
  // The hand-off runs once for the identity it starts with, absent or not.
  pendingCompletionsChanged();
}

// ---- Appearance and the launch pass ------------------------------------------------

Task<void> ContentViewState::runLaunchPass(std::weak_ptr<ContentViewState> weak) {
  // Held weakly, also before it starts: a window that is gone ends the pass.
  co_await hopTo(MainActor::executor());
  // The port outlives the window; it is only used while the window lives.
  WindowLaunchPass* launch = nullptr;
  if (auto self = weak.lock()) {
    launch = &self->environment_.launchPass;
  } else {
    co_return;
  }
  WindowLaunchPass& pass = *launch;
  const bool offered = pass.isOffered();
  if (offered) {
    std::optional<RecordFolderErrorPresentation> alert;
    try {
      co_await pass.settleCommittedDeletions();
    } catch (const CancellationError&) {
    } catch (const RecordFolderActionsError& error) {
      using Case = RecordFolderErrorPresentation::Case;
      alert = RecordFolderErrorPresentation{
          error.errorCase() == RecordFolderActionsError::Case::invalidName ? Case::invalidName : Case::persistence};
    } catch (...) {
      alert = RecordFolderErrorPresentation{};
    }
    co_await hopTo(MainActor::executor());
    // A failed settlement is shown and the pass goes on.
    if (auto self = weak.lock(); self && alert) self->library().setRecordFolderError(alert);
  }
  std::set<Uuid> unsettled;
  if (auto self = weak.lock(); self && offered && self->environment_.library != nullptr) {
    auto records = self->environment_.library->records();
    auto folders = self->environment_.library->folders();
    self.reset();
    unsettled = co_await pass.reconcilePlacements(std::move(records), std::move(folders));
    co_await hopTo(MainActor::executor());
  }
  if (weak.expired()) co_return;
  if (offered) pass.refreshMeetingAccess(unsettled);
  if (auto self = weak.lock(); self && offered && self->environment_.library != nullptr) {
    std::vector<std::shared_ptr<Record>> kept;
    for (const auto& record : self->environment_.library->records()) {
      if (!unsettled.contains(record->id())) kept.push_back(record);
    }
    self.reset();
    co_await pass.resumeInterruptedPreparations(std::move(kept));
    co_await hopTo(MainActor::executor());
  }
  // The application's ready work runs once, whatever this window does later.
  if (auto self = weak.lock(); self && !self->readyHandled_) {
    self->readyHandled_ = true;
    self.reset();
    if (offered) co_await pass.onReady();
    co_await hopTo(MainActor::executor());
  }
  if (isTaskCancelled()) co_return;
  if (auto self = weak.lock(); self && !self->recordingControls_.zoomReminderSceneReady_) {
    self->recordingControls_.zoomReminderSceneReady_ = true;
    self->notify();
  }
}

void ContentViewState::contentAppeared() {
  recording_.observeSession();
  observeSummaries();
  std::weak_ptr<ContentViewState> weak = weak_from_this();
  if (weak.expired()) return;
  if (launchPassTask_) launchPassTask_->cancel();
  launchPassTask_ = spawn(TaskPriority::userInitiated, MainActor::executor(), [weak] { return runLaunchPass(weak); });
}

void ContentViewState::handleDisappear() {
  if (selection_.pendingSidebarSelection_) selection_.pendingSidebarSelection_->cancel();
  if (launchPassTask_) launchPassTask_->cancel();
  launchPassTask_.reset();
  recording_.stopLiveProgressPoll();
  // The summary reactions end with the content; a new appearance starts them anew.
  summaryObservations_.clear();
  summaryHandOffID_.reset();
  if (const std::optional<ActiveRecording>& active = recording_.activeRecording()) {
    if (std::shared_ptr<Record> record = findRecord(active->id)) recording_.finishRecording(record);
  }
  if (WindowRecordingImport* import = imports_.recordingImport()) import->cancelOwnedRecordingImport();
}

// ---- The job queue as the window calls it -----------------------------------------

ProductionWindowPostRecordingQueue::ProductionWindowPostRecordingQueue(
    std::shared_ptr<PostRecordingProcessingCoordinator> queue)
    : queue_(std::move(queue)) {}

bool ProductionWindowPostRecordingQueue::hasActivity(const Uuid& recordID) const { return queue_->hasActivity(recordID); }

bool ProductionWindowPostRecordingQueue::isWaitingForModels(const Uuid& recordID) const {
  const std::optional<PostRecordingProcessingActivity> activity = queue_->activity(recordID);
  return activity && std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activity->value);
}

bool ProductionWindowPostRecordingQueue::hasProgressiveJob(const Uuid& recordID) const {
  return queue_->progressiveJob(recordID).has_value();
}

bool ProductionWindowPostRecordingQueue::hasProgressiveFailureAwaitingStop(const Uuid& recordID) const {
  return queue_->progressiveFailuresAwaitingStop().contains(recordID);
}

bool ProductionWindowPostRecordingQueue::hasDurableIntent(const Record& record) const {
  return PostRecordingProcessingCoordinator::hasDurableIntent(record);
}

void ProductionWindowPostRecordingQueue::persistDurableIntent(const std::shared_ptr<Record>& record) {
  (void)queue_->persistDurableIntent(record);
}

Task<bool> ProductionWindowPostRecordingQueue::markProgressiveRecordingReady(std::shared_ptr<Record> record,
                                                                              PostRecordingJobSnapshot snapshot) {
  return queue_->markProgressiveRecordingReady(std::move(record), std::move(snapshot));
}

void ProductionWindowPostRecordingQueue::enqueue(const std::shared_ptr<Record>& record,
                                                 const PostRecordingJobSnapshot& snapshot,
                                                 bool suppressesAutomaticSummary) {
  queue_->enqueue(record, snapshot, suppressesAutomaticSummary);
}

Task<void> ProductionWindowPostRecordingQueue::failProgressiveRecording(Uuid recordID, std::exception_ptr error) {
  return queue_->failProgressiveRecording(recordID, std::move(error));
}

Task<void> ProductionWindowPostRecordingQueue::syncProgressiveFeedState(Uuid recordID) {
  return queue_->syncProgressiveFeedState(recordID);
}

}  // namespace korvello
