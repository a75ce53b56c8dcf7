// The queue's state and the record operations it holds.
#include <algorithm>
#include <cassert>

#include "core/out_of_space.h"
#include "core/concurrency/main_actor.h"
#include "platform/store/model_context.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "records/record.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/postrecording/post_recording_failure_feedback.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello::post_recording_queue {

void refuse(CoordinatorError::Case c) { throw CoordinatorError(c); }

Task<void> detachFeed(std::shared_ptr<ProgressiveAudioFeed> feed) {
  // Errors from the detach are swallowed, so callers can't learn from this task whether it worked.
  // The feed is taken by value, which keeps it alive across the suspension.
  try {
    co_await feed->detach();
  } catch (...) {
  }
}

std::optional<ProgressiveAudioFeedError> feedError(const ProgressiveAudioFeedActivitySnapshot& snapshot) {
  // The terminal error wins when both are set, and the cleanup error shows only without one. Empty
  // means that neither occurred.
  return snapshot.terminalError ? snapshot.terminalError : snapshot.cleanupError;
}

Activity processingActivity(bool progressive, std::optional<ProgressiveRecordingActivity> carried) {
  // A progressive job opens in the recognizing stage with no fraction, whereas a file job opens in
  // preparing at 0.0. The carried progress is kept in both cases.
  return progressive ? Activity::processing(PostRecordingProcessingStage::recognizing, std::nullopt, std::move(carried))
                     : Activity::processing(PostRecordingProcessingStage::preparing, 0.0, std::move(carried));
}

namespace {

// Works because each alternative of the variant has a progressive member of the same type; a new
// alternative without one won't compile. The pointer leads into the given activity, so callers
// copy the value before that activity changes.
const std::optional<ProgressiveRecordingActivity>* carriedProgressive(const Activity& activity) {
  return std::visit([](const auto& value) { return &value.progressive; }, activity.value);
}

Dependencies checked(Dependencies dependencies) {
  // The listed ports are checked once, at construction, because the methods use them without
  // testing for null. Like any assert, this vanishes when NDEBUG is defined.
  assert(dependencies.processor && dependencies.modelReadiness && dependencies.problemReporting &&
         dependencies.recordFiles && dependencies.summaryTrigger && dependencies.transcriptFollowUp &&
         dependencies.progressiveContexts && dependencies.jobRecords && "every port of the queue is given");
  return dependencies;
}

}  // namespace

// --- State -------------------------------------------------------------------

QueueState::QueueState(Dependencies dependencies, bool suspended, bool deferred)
    : deps(checked(std::move(dependencies))),
      isStartupSuspended(suspended),
      transcriptionDeferredForPowerSaving(deferred) {}

void QueueState::setFlag(JobQueue::ObservedProperty property, bool& field, bool value) {
  // An unchanged value causes no mutation, so observers aren't told of it. The field passed in
  // must be the one that the property stands for.
  if (field == value) return;
  registrar.withMutation(property, [&] { field = value; });
}

void QueueState::setActivity(const Uuid& recordID, PostRecordingProcessingActivity activity) {
  // A queued record can't simply be given the activity asked for: whether it reads as queued or as
  // waiting for models depends on what the active job waits for.
  if (const Job* queued = queuedJobOf(recordID)) activity = queuedActivity(*queued, std::move(activity));
  writeActivity(recordID, std::move(activity));
  // Queued jobs mirror the active job's model wait, so they are brought up to date when its
  // activity changes. The refresh uses writeActivity and not this method, which keeps it from
  // calling itself.
  if (activeJob && activeJob->record->id() == recordID) refreshQueuedModelWaits();
}

void QueueState::removeActivity(const Uuid& recordID) {
  if (!activities.contains(recordID)) return;
  registrar.withMutation(JobQueue::kActivities, [&] { activities.erase(recordID); });
  // With this entry gone, queued jobs that were shown as waiting along with it fall back to plain
  // queued.
  refreshQueuedModelWaits();
}

void QueueState::announceTranscriptWritten(const Uuid& recordID) {
  transcriptWrittenObservers.notify(recordID);
}

void QueueState::writeActivity(const Uuid& recordID, PostRecordingProcessingActivity activity) {
  auto it = activities.find(recordID);
  // Equal activities are dropped here, so repeated refreshes and progress reports don't notify
  // observers for nothing.
  if (it != activities.end() && it->second == activity) return;
  registrar.withMutation(JobQueue::kActivities,
                         [&] { activities.insert_or_assign(recordID, std::move(activity)); });
}

const Job* QueueState::queuedJobOf(const Uuid& recordID) const {
  auto found = std::ranges::find_if(queuedJobs, [&](const Job& job) { return job.record->id() == recordID; });
  // The pointer leads into queuedJobs and is good only until that vector is replaced or changed.
  return found == queuedJobs.end() ? nullptr : &*found;
}

Activity QueueState::queuedActivity(const Job& job, Activity activity) const {
  const bool queuedCase = std::holds_alternative<Activity::Queued>(activity.value) ||
                          std::holds_alternative<Activity::WaitingForModels>(activity.value);
  // Just the two waiting forms are rewritten. A processing activity passes through as it is.
  if (!queuedCase) return activity;
  std::optional<ProgressiveRecordingActivity> carried = *carriedProgressive(activity);
  std::optional<ModelResourceConfiguration> waited;
  if (activeJob) {
    if (auto it = activities.find(activeJob->record->id()); it != activities.end()) {
      if (const auto* waiting = std::get_if<Activity::WaitingForModels>(&it->second.value)) {
        waited = waiting->configuration;
      }
    }
  }
  // If the active job waits for configuration X, a queued job that needs X is shown as waiting for
  // models and one that needs Y as queued. Once the active job is processing, waited is empty and
  // both read as queued.
  if (waited && requiredConfiguration(job) == waited) {
    return Activity{Activity::WaitingForModels{*waited, std::move(carried)}};
  }
  return Activity{Activity::Queued{std::move(carried)}};
}

void QueueState::refreshQueuedModelWaits() {
  // Walks a copy of the queue, so a change to queuedJobs during the loop can't invalidate the
  // iteration.
  for (const Job& job : std::vector<Job>(queuedJobs)) {
    const Uuid recordID = job.record->id();
    auto it = activities.find(recordID);
    // A queued job without an activity is passed over; the refresh adjusts entries and adds none.
    if (it == activities.end()) continue;
    writeActivity(recordID, queuedActivity(job, it->second));
  }
}

void QueueState::setFailureReason(const Uuid& recordID, const PostRecordingFailureReason& reason) {
  auto it = failureReasons.find(recordID);
  if (it != failureReasons.end() && it->second == reason) return;
  // The old map is copied before the change, since observeFailureReasons finds new entries by
  // comparing the two.
  auto previous = failureReasons;
  registrar.withMutation(JobQueue::kFailureReasons, [&] { failureReasons.insert_or_assign(recordID, reason); });
  observeFailureReasons(previous);
}

void QueueState::removeFailureReason(const Uuid& recordID) {
  if (!failureReasons.contains(recordID)) return;
  auto previous = failureReasons;
  registrar.withMutation(JobQueue::kFailureReasons, [&] { failureReasons.erase(recordID); });
  observeFailureReasons(previous);
}

void QueueState::observeFailureReasons(const std::map<Uuid, PostRecordingFailureReason>& previous) {
  // Reports just the reasons that are new or changed. If A was already there and B is added, B
  // alone is looked at; after a removal the remaining entries are unchanged, so nothing is
  // reported.
  for (const auto& [recordID, reason] : failureReasons) {
    auto before = previous.find(recordID);
    if (before != previous.end() && before->second == reason) continue;
    auto issue = postRecordingFeedbackIssue(reason);
    // Reasons that map to no feedback issue are passed over silently.
    if (issue) deps.problemReporting->recordFeedbackIssue(*issue);
  }
}

void QueueState::setWarning(const Uuid& recordID, PostRecordingFailureReason::Case warning) {
  Reason reason(warning);
  auto it = audioDeletionWarningReasons.find(recordID);
  if (it != audioDeletionWarningReasons.end() && it->second == reason) return;
  // A record holds one warning at a time, so a later one replaces the earlier.
  registrar.withMutation(JobQueue::kAudioDeletionWarningReasons,
                         [&] { audioDeletionWarningReasons.insert_or_assign(recordID, reason); });
}

void QueueState::removeWarning(const Uuid& recordID) {
  if (!audioDeletionWarningReasons.contains(recordID)) return;
  registrar.withMutation(JobQueue::kAudioDeletionWarningReasons,
                         [&] { audioDeletionWarningReasons.erase(recordID); });
}

void QueueState::setQueuedJobs(std::vector<Job> jobs) {
  registrar.withMutation(JobQueue::kQueuedJobs, [&] { queuedJobs = std::move(jobs); });
}

void QueueState::removeQueuedJob(const Uuid& jobIdentity) {
  auto jobs = queuedJobs;
  // Erases from a copy and publishes it only if something went, so an unknown identity causes no
  // notification.
  if (std::erase_if(jobs, [&](const Job& queued) { return queued.identity == jobIdentity; }) > 0) {
    setQueuedJobs(std::move(jobs));
  }
}

void QueueState::setActiveJob(std::optional<Job> job) {
  registrar.withMutation(JobQueue::kActiveJob, [&] { activeJob = std::move(job); });
}

void QueueState::eraseOverride(const Uuid& recordID) {
  if (!manualPowerSavingOverrides.contains(recordID)) return;
  registrar.withMutation(JobQueue::kManualPowerSavingOverrides,
                         [&] { manualPowerSavingOverrides.erase(recordID); });
}

void QueueState::appendCompletionEvent(RecordSummaryAutoTriggerSnapshot event) {
  registrar.withMutation(JobQueue::kPendingCompletionEvents,
                         [&] { pendingCompletionEvents.push_back(std::move(event)); });
}

void QueueState::removeCompletionEventsOf(const Uuid& recordID) {
  auto events = pendingCompletionEvents;
  // A record may have several events pending, and all of them go in one mutation.
  if (std::erase_if(events, [&](const auto& event) { return event.recordID == recordID; }) > 0) {
    registrar.withMutation(JobQueue::kPendingCompletionEvents,
                           [&] { pendingCompletionEvents = std::move(events); });
  }
}

void QueueState::applyProcessingProgress(const PostRecordingProcessingProgress& progress, const Job& job) {
  // Drops reports that come too late. Both identity and record must match the active job, so a
  // report from job A that arrives while B runs changes nothing, and neither does one that arrives
  // after A was requeued.
  if (!activeJob || activeJob->identity != job.identity || activeJob->record->id() != job.record->id()) return;
  Uuid recordID = job.record->id();
  auto previous = progressiveActivity(recordID);
  std::optional<ProgressiveRecordingActivity> progressive;
  if (progress.progressive) {
    // The report knows the current range and what is published, but not the queued ranges or the
    // captured frames. Those come from the previous activity, or start empty and at 0.
    progressive = ProgressiveRecordingActivity{
        previous ? previous->queuedRanges : std::vector<RecognitionAudioRange>{}, progress.progressive->currentRange,
        progress.progressive->publishedThroughOrdinal, progress.progressive->publishedTranscriptRevision,
        previous ? previous->capturedFrameCount : 0};
  }
  // The report's fraction is shown as the processor gave it.
  Activity activity{Activity::Processing{progress.stage, progress.fractionCompleted, std::move(progressive)}};
  setActivity(recordID, std::move(activity));
}

bool QueueState::isQueued(const Uuid& jobIdentity) const {
  return std::ranges::any_of(queuedJobs, [&](const Job& job) { return job.identity == jobIdentity; });
}

bool QueueState::isActive(const Uuid& jobIdentity) const { return activeJob && activeJob->identity == jobIdentity; }

std::optional<Job> QueueState::progressiveJob(const Uuid& recordID) const {
  // The active job is preferred over queued ones. The result is a copy, so changing it doesn't
  // change the queue.
  if (activeJob && activeJob->record->id() == recordID && activeJob->isProgressive()) return activeJob;
  for (const Job& job : queuedJobs) {
    if (job.record->id() == recordID && job.isProgressive()) return job;
  }
  return std::nullopt;
}

std::optional<ProgressiveRecordingActivity> QueueState::progressiveActivity(const Uuid& recordID) const {
  auto it = activities.find(recordID);
  if (it == activities.end()) return std::nullopt;
  // Empty has two causes that callers can't tell apart: the record has no activity, or its
  // activity carries no progressive part.
  return *carriedProgressive(it->second);
}

std::optional<PostRecordingProcessingStage> QueueState::currentStage(const Uuid& recordID) const {
  auto it = activities.find(recordID);
  if (it == activities.end()) return std::nullopt;
  if (auto* processing = std::get_if<Activity::Processing>(&it->second.value)) return processing->stage;
  // An activity that is queued or waiting for models has no stage, so a job that fails before
  // processing is given a reason without one.
  return std::nullopt;
}

bool QueueState::shouldDefer(const Job& job) const {
  // A manual override beats power saving for that one record. It lasts until the job's end, where
  // finish erases it.
  return transcriptionDeferredForPowerSaving && !manualPowerSavingOverrides.contains(job.record->id());
}

std::optional<PostRecordingJobSnapshot> QueueState::snapshotOf(const Job& job) const {
  // A ready snapshot kept for the job goes before the job's own. This is how a progressive job,
  // which may have no file snapshot itself, can still be finished against its file.
  if (auto ready = readySnapshotsByJobIdentity.find(job.identity); ready != readySnapshotsByJobIdentity.end()) {
    return ready->second;
  }
  return job.fileSnapshot;
}

std::optional<ModelResourceConfiguration> QueueState::requiredConfiguration(const Job& job) const {
  FullAudioTranscriptionEngineID engine;
  std::optional<WhisperModel> whisperModel;
  std::optional<LomarindModel> lomarindModel;
  // The file snapshot decides when a job has both. With neither, there is no engine to read and
  // the result is empty, which waitForRequiredModels treats as an invalid state.
  if (job.fileSnapshot) {
    engine = job.fileSnapshot->fullAudioTranscriptionEngineID;
    whisperModel = job.fileSnapshot->fullAudioWhisperCppModel;
    lomarindModel = job.fileSnapshot->fullAudioLomarindModel;
  } else if (job.progressiveSnapshot) {
    engine = job.progressiveSnapshot->fullAudioTranscriptionEngineID;
    whisperModel = job.progressiveSnapshot->fullAudioWhisperCppModel;
    lomarindModel = job.progressiveSnapshot->fullAudioLomarindModel;
  } else {
    return std::nullopt;
  }
  // Unset models get fixed defaults. Two jobs with the same engine, one with a model unset and one
  // naming the default, therefore ask for the same configuration and can be shown as waiting
  // together.
  return ModelResourceConfiguration(engine, whisperModel.value_or(WhisperModel::largeV3TurboF16),
                                    lomarindModel.value_or(LomarindModel::legacyTurbo626MB));
}

std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> QueueState::makeAttempt() const {
  // The callback holds the reporting port itself and not this state, so an attempt that outlives
  // the queue can still report.
  std::shared_ptr<PostRecordingProblemReporting> reporting = deps.problemReporting;
  return std::make_shared<PostRecordingFailureDiagnostic::Attempt>(
      [reporting](const PostRecordingFailureDiagnostic& d) { reporting->reportDiagnostic(d); });
}

Job QueueState::makeFileJob(const Uuid& identity, std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot,
                            bool suppressesAutomaticSummary) const {
  Job job;
  job.identity = identity;
  job.record = std::move(record);
  job.fileSnapshot = std::move(snapshot);
  // Each job made here gets its own attempt and control, so reports and deferrals don't mix with
  // those of another job.
  job.failureAttempt = makeAttempt();
  job.control = std::make_shared<PostRecordingProcessingControl>();
  job.suppressesAutomaticSummary = suppressesAutomaticSummary;
  return job;
}

void QueueState::saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record) {
  // A record without a model context has been detached from the store, so the write is refused
  // before it is tried.
  if (record.modelContext() == nullptr) refuse(CoordinatorError::Case::recordNotAttached);
  // Only the two fields are written, in a transaction of their own, so a
  // status write never commits (or, failing, strands) unrelated edits of the
  // shared context; a failed write leaves both fields as they were.
  try {
    deps.jobRecords->saveStatus(record, status, jobIdentity);
  } catch (...) {
    // The cause rides along, so that a full disk still reads as one.
    std::throw_with_nested(CoordinatorError(CoordinatorError::Case::statusPersistenceFailed));
  }
}

void QueueState::recordFailure(const std::optional<PostRecordingJobSnapshot>& snapshot,
                               const PostRecordingFailureReason& reason, const Uuid& recordID) {
  // Without a snapshot the earlier one stays. saveFailedStatus relies on this: it passes none, and
  // the snapshot that finish has just stored survives the change of reason.
  if (snapshot) failedSnapshots.insert_or_assign(recordID, *snapshot);
  setFailureReason(recordID, reason);
}

void QueueState::saveFailedStatus(const Job& job, bool dropsJobIdentity) {
  try {
    // The identity normally stays with a failed record. It is dropped when the caller asks for it,
    // as finish does after a terminal proof could not be written.
    saveStatus(PostRecordingStatus::failed, dropsJobIdentity ? std::nullopt : std::optional<Uuid>(job.identity),
               *job.record);
  } catch (const std::exception& error) {
    // The save error takes the place of the reason recorded before, and callers that need the
    // final reason must read it back from the map.
    recordFailure(std::nullopt, Reason::fromError(error, std::nullopt), job.record->id());
    job.failureAttempt->report(Step::saveStatus, error);
    // A full disk keeps the store from learning that the job ended. The
    // record shows it all the same, never waiting for a job that no longer
    // runs, and the context's next save that succeeds writes it; until then
    // the store's pending status runs the job again at the next launch.
    if (isOutOfSpace(error)) {
      job.record->setPostRecordingStatus(PostRecordingStatus::failed);
      job.record->setPostRecordingJobIdentity(dropsJobIdentity ? std::nullopt : std::optional<Uuid>(job.identity));
    }
  }
}

bool QueueState::registerTerminationCleanupIfNeeded(const std::weak_ptr<JobQueue>& owner) {
  // True means that a cleanup is registered and work may start; false means that no job should
  // start. Termination is tested first, so an earlier registration doesn't let new work in.
  if (isTerminating) return false;
  AppTerminationCleanupRegistration& registration = *deps.terminationCleanupRegistration;
  if (!registration.allowsStart()) return false;
  if (terminationCleanupRegistered) return true;
  // The queue is captured weakly, so the registration doesn't keep it alive, and a queue that is
  // already gone needs no preparation.
  auto attempt = registration.registerCleanup([owner]() -> Task<void> {
    co_await hopTo(MainActor::executor());
    if (auto self = owner.lock()) co_await self->prepareForTermination();
  });
  // A refused attempt stores nothing, so a later call can try again.
  if (attempt.attemptCase != AppTerminationCleanupRegistration::Attempt::Case::accepted) return false;
  terminationCleanupRegistered = true;
  terminationCleanupToken = attempt.token;
  return true;
}

void QueueState::releaseTerminationCleanupIfIdle() {
  // The registration is given up only when nothing runs and nothing is queued. The next job then
  // has to register again.
  if (activeJob || !queuedJobs.empty() || !terminationCleanupRegistered) return;
  // Token and flag are cleared before completeCleanup is called, so a second call finds nothing
  // registered and one token is not completed twice.
  auto token = std::exchange(terminationCleanupToken, std::nullopt);
  terminationCleanupRegistered = false;
  if (token) deps.terminationCleanupRegistration->completeCleanup(*token);
}

// --- Record operations ---------------------------------------------------------

Task<void> RecordOperations::begin(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  // The identity is read before the record is moved into beginEdit. The lease is stored only after
  // that call succeeds, so a failed begin leaves nothing to end.
  Uuid recordID = record->id();
  Lease lease = co_await deps_.jobRecords->beginEdit(std::move(record));
  co_await hopTo(MainActor::executor());
  // Leases are stacked per record, so edits may nest. end and handToJobEnd take the newest first,
  // and each begin needs one of them.
  held_[recordID].push_back(lease);
}

RecordFolderLease RecordOperations::folderLease(const Record& record) const {
  auto it = held_.find(record.id());
  // Callers must already hold an edit for the record. The newest lease is the one used.
  if (it == held_.end() || it->second.empty()) throw FullAudioProgressiveRecognitionError::invalidState();
  return deps_.jobRecords->folderLease(record, it->second.back());
}

Task<void> RecordOperations::continueJobEnd(const Job& job) {
  co_await hopTo(MainActor::executor());
  // Exactly one lease is added either way, the one handed over or a fresh one, so the caller
  // closes with a single end and needn't know which it was.
  if (auto handed = deps_.jobRecords->takeHeldForJobEnd(job.identity)) {
    held_[job.record->id()].push_back(*handed);
    co_return;
  }
  co_await begin(job.record);
}

Task<void> RecordOperations::end(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  auto it = held_.find(recordID);
  // With no lease held this does nothing, so a surplus end is harmless.
  if (it == held_.end() || it->second.empty()) co_return;
  Lease lease = it->second.back();
  // The lease leaves the stack before finishEdit suspends. Otherwise another end for the same
  // record could run meanwhile and finish the same lease, and the iterator might no longer be
  // valid afterwards.
  it->second.pop_back();
  if (it->second.empty()) held_.erase(it);
  co_await deps_.jobRecords->finishEdit(lease);
  co_await hopTo(MainActor::executor());
}

Task<void> RecordOperations::handToJobEnd(const Job& job) {
  co_await hopTo(MainActor::executor());
  auto it = held_.find(job.record->id());
  if (it == held_.end() || it->second.empty()) co_return;
  Lease lease = it->second.back();
  it->second.pop_back();
  if (it->second.empty()) held_.erase(it);
  // The edit stays open but now belongs to the job's identity and not to this stack, so end can't
  // close it any more. continueJobEnd or finishJobEnd has to take it from there.
  co_await deps_.jobRecords->holdForJobEnd(job.identity, lease);
  co_await hopTo(MainActor::executor());
}

// Called on the main actor; suspends only when there is an edit to finish.
Task<void> RecordOperations::finishJobEnd(Uuid jobIdentity) {
  auto handed = deps_.jobRecords->takeHeldForJobEnd(jobIdentity);
  // Finds nothing when continueJobEnd has already taken the edit, and that one was closed through
  // end. finish can therefore call this on every path without closing an edit twice.
  if (!handed) co_return;
  co_await deps_.jobRecords->finishEdit(*handed);
  co_await hopTo(MainActor::executor());
}

}  // namespace korvello::post_recording_queue
