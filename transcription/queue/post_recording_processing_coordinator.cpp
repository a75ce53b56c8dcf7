/*
 * Runs post-recording transcription one job at a time on the main actor. A job arrives as a file
 * job through `enqueue` or, while recording still runs, through `startProgressiveJob`;
 * `startNextJobIfPossible` picks one, `runJob` waits for models and calls the processor, and
 * `finishJob` settles the record and starts the next. The record must be stored as pending with a
 * job identity before its job is queued. Deferral, cancellation, deletion and termination reach
 * these steps through shared members, so code looks the job up again after a suspension. Record
 * files are touched between `beginRecordOperation` and `endRecordOperation`.
 */
#include "transcription/queue/post_recording_processing_coordinator.h"

#include <algorithm>
#include <cassert>

#include "domain/paths/recording_audio_recovery.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_sample_buffer.h"
#include "records/record_audio_source_snapshot.h"
#include "records/files/record_file_set.h"
#include "transcription/core/record_speaker_document.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/postrecording/post_recording_failure_feedback.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/queue/post_recording_processing_coordinator_error.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/audio/progressive_audio_feed_error.h"

namespace korvello {

namespace {

using Step = PostRecordingFailureDiagnostic::Step;
using Reason = PostRecordingFailureReason;
using CoordinatorError = PostRecordingProcessingCoordinatorError;
using Activity = PostRecordingProcessingActivity;

[[noreturn]] void refuse(CoordinatorError::Case c) { throw CoordinatorError(c); }

// The error must not be null, as it is rethrown to test its type. A true answer makes `finishJob`
// save the failed record without its job identity, so `confirmedIncompleteRanges` will not look
// for a proof under it.
bool isTerminalProofWriteError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingTerminalProofWriteError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A spool that could not be cleaned up stays for recovery; none of the
// progressive operations fails over it.
Task<void> detachFeed(std::shared_ptr<ProgressiveAudioFeed> feed) {
  try {
    co_await feed->detach();
  } catch (...) {
  }
}

// The terminal error that ended the feed, else its spool clean-up's error.
std::optional<ProgressiveAudioFeedError> feedError(const ProgressiveAudioFeedActivitySnapshot& snapshot) {
  return snapshot.terminalError ? snapshot.terminalError : snapshot.cleanupError;
}

// Used when the pump starts a job and again after the model wait, which had replaced the activity.
// `carried` keeps the feed's figures visible through both changes.
Activity processingActivity(bool progressive, std::optional<ProgressiveRecordingActivity> carried) {
  return progressive ? Activity::processing(PostRecordingProcessingStage::recognizing, std::nullopt, std::move(carried))
                     : Activity::processing(PostRecordingProcessingStage::preparing, 0.0, std::move(carried));
}

// The pointer leads into the given activity and dies with it. The visitor needs a `progressive`
// member in the alternatives of the variant, so a new alternative without one does not compile.
const std::optional<ProgressiveRecordingActivity>* carriedProgressive(const Activity& activity) {
  return std::visit([](const auto& value) { return &value.progressive; }, activity.value);
}

// A progress report applied on the main actor; the coordinator is held
// weakly so a late report keeps nothing alive.
Task<void> deliverProgress(std::weak_ptr<PostRecordingProcessingCoordinator> weak,
                           PostRecordingProcessingCoordinator::Job job, PostRecordingProcessingProgress progress) {
  // The early test spares the hop when the coordinator is already gone; the lock after the hop
  // covers its release in between. `applyProcessingProgress` then drops reports of a job that is
  // no longer active.
  if (weak.expired()) co_return;
  co_await hopTo(MainActor::executor());
  if (auto self = weak.lock()) self->applyProcessingProgress(progress, job);
}

// Shared by the model wait and its cancellation handler. Cancelling the relay ends the forwarding,
// and finishing the wake stream makes the loop's next read come back empty, which the loop turns
// into a cancellation. `stop` can run twice, once from the handler and once after the wait.
struct ModelWaitState {
  std::optional<TaskHandle<void>> relay;
  std::optional<AsyncStream<std::uint64_t>::Continuation> wake;
  void stop() {
    if (relay) relay->cancel();
    if (wake) wake->finish();
  }
};

}  // namespace

// Keeps the lease beside the coordinator that granted it, so `endRecordOperation` gives it back to
// the same one.
struct PostRecordingProcessingCoordinator::HeldOperation {
  std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator;
  RecordArtifactTransactionCoordinator::Lease lease;
};

// The record must be attached to a context; the assertion checks this in debug builds, and
// `saveStatus` tests it beforehand. An empty identity is written as an empty value and so clears
// the stored one.
void savePostRecordingFields(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity) {
  store::ModelContext* context = record.modelContext();
  assert(context != nullptr);
  store::Value identity = jobIdentity ? store::Value(jobIdentity->lowercaseString()) : store::Value();
  context->saveAttributes(record, {{Record::kPostRecordingStatusRawValue, std::string(rawValue(status))},
                                   {Record::kPostRecordingJobIdentityRawValue, identity}});
}

// --- Construction and observable state ------------------------------------

std::shared_ptr<PostRecordingProcessingCoordinator> PostRecordingProcessingCoordinator::make(
    Dependencies dependencies, bool isStartupSuspended, bool transcriptionDeferredForPowerSaving) {
  // The object has to be owned by a shared pointer from the start, because its methods call
  // `shared_from_this` and `weak_from_this`.
  return std::shared_ptr<PostRecordingProcessingCoordinator>(new PostRecordingProcessingCoordinator(
      std::move(dependencies), isStartupSuspended, transcriptionDeferredForPowerSaving));
}

PostRecordingProcessingCoordinator::PostRecordingProcessingCoordinator(Dependencies dependencies,
                                                                       bool isStartupSuspended, bool deferred)
    : deps_([&] {
        // Filled in before the move, because `completeCommittedJob` calls the cleaner without
        // testing it.
        if (!dependencies.stagingCleaner) dependencies.stagingCleaner = &RecordingAudioRecovery::deleteOwnedFiles;
        return std::move(dependencies);
      }()),
      isStartupSuspended_(isStartupSuspended),
      transcriptionDeferredForPowerSaving_(deferred) {}

// Releases the state only: the root keeps the queue for the life of the
// process, so the running task and the termination token are settled by the
// operations, never here.
PostRecordingProcessingCoordinator::~PostRecordingProcessingCoordinator() = default;

// This getter and those below pass `access` the same property key that the matching setter passes
// to `withMutation`, which ties a reader to later changes. They return references into live state:
// a caller that suspends while using one needs its own copy.
const std::vector<PostRecordingProcessingCoordinator::Job>& PostRecordingProcessingCoordinator::queuedJobs() const {
  access(kQueuedJobs);
  return queuedJobs_;
}
const std::optional<PostRecordingProcessingCoordinator::Job>& PostRecordingProcessingCoordinator::activeJob() const {
  access(kActiveJob);
  return activeJob_;
}
const std::map<Uuid, PostRecordingProcessingActivity>& PostRecordingProcessingCoordinator::activities() const {
  access(kActivities);
  return activities_;
}
const std::map<Uuid, PostRecordingFailureReason>& PostRecordingProcessingCoordinator::failureReasons() const {
  access(kFailureReasons);
  return failureReasons_;
}
const std::map<Uuid, PostRecordingFailureReason>& PostRecordingProcessingCoordinator::audioDeletionWarningReasons()
    const {
  access(kAudioDeletionWarningReasons);
  return audioDeletionWarningReasons_;
}
const std::vector<RecordSummaryAutoTriggerSnapshot>& PostRecordingProcessingCoordinator::pendingCompletionEvents()
    const {
  access(kPendingCompletionEvents);
  return pendingCompletionEvents_;
}
bool PostRecordingProcessingCoordinator::isStartupSuspended() const {
  access(kIsStartupSuspended);
  return isStartupSuspended_;
}
bool PostRecordingProcessingCoordinator::transcriptionDeferredForPowerSaving() const {
  access(kTranscriptionDeferredForPowerSaving);
  return transcriptionDeferredForPowerSaving_;
}
const std::set<Uuid>& PostRecordingProcessingCoordinator::manualPowerSavingOverrides() const {
  access(kManualPowerSavingOverrides);
  return manualPowerSavingOverrides_;
}

void PostRecordingProcessingCoordinator::setIsStartupSuspended(bool suspended) {
  // The suspension is only ever lifted.
  if (suspended && !isStartupSuspended_) return;
  // Lifting the suspension starts nothing by itself. Jobs queued so far begin when
  // `startNextJobIfPossible` next runs.
  setObserved(kIsStartupSuspended, isStartupSuspended_, suspended);
}

template <class T>
void PostRecordingProcessingCoordinator::setObserved(ObservedProperty property, T& field, T value) {
  // An equal value is stored without a mutation notice, so observers are not woken for nothing.
  if (field == value) {
    field = std::move(value);
    return;
  }
  registrar_.withMutation(property, [&] { field = std::move(value); });
}

void PostRecordingProcessingCoordinator::setActivity(const Uuid& recordID, PostRecordingProcessingActivity activity) {
  auto it = activities_.find(recordID);
  // Repeated progress reports with the same content end here without a notice. A record has one
  // activity entry, whatever the number of calls.
  if (it != activities_.end() && it->second == activity) return;
  registrar_.withMutation(kActivities, [&] { activities_.insert_or_assign(recordID, std::move(activity)); });
}

void PostRecordingProcessingCoordinator::removeActivity(const Uuid& recordID) {
  if (!activities_.contains(recordID)) return;
  registrar_.withMutation(kActivities, [&] { activities_.erase(recordID); });
}

void PostRecordingProcessingCoordinator::setFailureReason(const Uuid& recordID, const PostRecordingFailureReason& reason) {
  auto it = failureReasons_.find(recordID);
  if (it != failureReasons_.end() && it->second == reason) return;
  // The copy from before the change lets `observeFailureReasons` tell new reasons from old.
  // Because an equal reason returned above, the same failure set twice gives no second feedback
  // issue.
  auto previous = failureReasons_;
  registrar_.withMutation(kFailureReasons, [&] { failureReasons_.insert_or_assign(recordID, reason); });
  observeFailureReasons(previous);
}

void PostRecordingProcessingCoordinator::removeFailureReason(const Uuid& recordID) {
  if (!failureReasons_.contains(recordID)) return;
  auto previous = failureReasons_;
  registrar_.withMutation(kFailureReasons, [&] { failureReasons_.erase(recordID); });
  observeFailureReasons(previous);
}

void PostRecordingProcessingCoordinator::observeFailureReasons(
    const std::map<Uuid, PostRecordingFailureReason>& previous) {
  // If A had a reason before and now A has the same one and B a new one, A is skipped and B is
  // turned into an issue. After a removal no entry is new, so nothing is recorded. Some reasons
  // have no feedback issue.
  for (const auto& [recordID, reason] : failureReasons_) {
    auto before = previous.find(recordID);
    if (before != previous.end() && before->second == reason) continue;
    auto issue = postRecordingFeedbackIssue(reason);
    if (issue && deps_.feedbackIssueRecorder) deps_.feedbackIssueRecorder(*issue);
  }
}

// Warnings are kept apart from failure reasons, because a record whose transcription completed can
// still carry one. They give no feedback issue.
void PostRecordingProcessingCoordinator::setWarning(const Uuid& recordID, PostRecordingFailureReason::Case warning) {
  Reason reason(warning);
  auto it = audioDeletionWarningReasons_.find(recordID);
  if (it != audioDeletionWarningReasons_.end() && it->second == reason) return;
  registrar_.withMutation(kAudioDeletionWarningReasons,
                          [&] { audioDeletionWarningReasons_.insert_or_assign(recordID, reason); });
}

void PostRecordingProcessingCoordinator::removeWarning(const Uuid& recordID) {
  if (!audioDeletionWarningReasons_.contains(recordID)) return;
  registrar_.withMutation(kAudioDeletionWarningReasons, [&] { audioDeletionWarningReasons_.erase(recordID); });
}

// Callers copy the queue, edit the copy and hand it back, so the change happens as one mutation.
// Iterators and references into the old queue are invalid afterwards.
void PostRecordingProcessingCoordinator::setQueuedJobs(std::vector<Job> jobs) {
  registrar_.withMutation(kQueuedJobs, [&] { queuedJobs_ = std::move(jobs); });
}

void PostRecordingProcessingCoordinator::setActiveJob(std::optional<Job> job) {
  registrar_.withMutation(kActiveJob, [&] { activeJob_ = std::move(job); });
}

void PostRecordingProcessingCoordinator::eraseOverride(const Uuid& recordID) {
  if (!manualPowerSavingOverrides_.contains(recordID)) return;
  registrar_.withMutation(kManualPowerSavingOverrides, [&] { manualPowerSavingOverrides_.erase(recordID); });
}

std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> PostRecordingProcessingCoordinator::makeAttempt() const {
  // The sink is copied, and the coordinator is not captured, so an attempt can still report after
  // the coordinator has gone.
  auto sink = deps_.reportDiagnostic;
  return std::make_shared<PostRecordingFailureDiagnostic::Attempt>([sink](const PostRecordingFailureDiagnostic& d) {
    if (sink) sink(d);
  });
}

bool PostRecordingProcessingCoordinator::hasDurableIntent(const Record& record) {
  return record.postRecordingStatus() == PostRecordingStatus::pending && record.postRecordingJobIdentity().has_value();
}

// --- Durable intent and enqueue -------------------------------------------

Uuid PostRecordingProcessingCoordinator::persistDurableIntent(const std::shared_ptr<Record>& record) {
  MainActor::assertIsolated();
  Uuid recordID = record->id();
  // Refused before anything else and without a failure reason: a record being deleted must not be
  // given new state.
  if (deletionTombstones_.contains(recordID)) refuse(CoordinatorError::Case::recordDeletionInProgress);
  if (record->modelContext() == nullptr) {
    setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  if (auto identity = record->postRecordingJobIdentity();
      identity && record->postRecordingStatus() == PostRecordingStatus::pending) {
    // Calling this twice gives the same identity and no second write, so an interrupted job keeps
    // the identity its checkpoint was stored under.
    return *identity;
  }
  Uuid identity = Uuid::random();
  try {
    // `saveStatus` turns write errors into a `CoordinatorError`, which is why the handler needs no
    // other type.
    saveStatus(PostRecordingStatus::pending, identity, *record);
  } catch (const CoordinatorError&) {
    setFailureReason(recordID, Reason(Reason::Case::statusSave));
    throw;
  }
  return identity;
}

void PostRecordingProcessingCoordinator::saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity,
                                                    Record& record) {
  if (record.modelContext() == nullptr) refuse(CoordinatorError::Case::recordNotAttached);
  // Only the two fields are written, in a transaction of their own, so a
  // status write never commits (or, failing, strands) unrelated edits of the
  // shared context; a failed write leaves both fields as they were.
  try {
    if (deps_.statusSaver) {
      deps_.statusSaver(record, status, jobIdentity);
    } else {
      savePostRecordingFields(record, status, jobIdentity);
    }
  } catch (...) {
    // The saver's own exception is replaced, so callers see the same error whichever way the write
    // failed.
    refuse(CoordinatorError::Case::statusPersistenceFailed);
  }
}

PostRecordingProcessingCoordinator::Job PostRecordingProcessingCoordinator::makeFileJob(
    const Uuid& identity, std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot,
    bool suppressesAutomaticSummary) const {
  // The job gets a control and an attempt of its own. Copies of a `Job` share both by pointer, so
  // a deferral flag set through one copy is seen by the others.
  Job job;
  job.identity = identity;
  job.record = std::move(record);
  job.fileSnapshot = std::move(snapshot);
  job.failureAttempt = makeAttempt();
  job.control = std::make_shared<PostRecordingProcessingControl>();
  job.suppressesAutomaticSummary = suppressesAutomaticSummary;
  return job;
}

void PostRecordingProcessingCoordinator::enqueue(const std::shared_ptr<Record>& record,
                                                 const PostRecordingJobSnapshot& snapshot,
                                                 bool suppressesAutomaticSummary) {
  MainActor::assertIsolated();
  Uuid recordID = record->id();
  if (deletionTombstones_.contains(recordID)) refuse(CoordinatorError::Case::recordDeletionInProgress);
  if (snapshot.recordID != recordID) {
    setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordMismatch);
  }
  if (record->modelContext() == nullptr) {
    setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  auto identity = record->postRecordingJobIdentity();
  // Queueing does not write the intent itself. `persistDurableIntent` or a retry must have stored
  // it first, so that work in the queue is also known on disk.
  if (!identity || record->postRecordingStatus() != PostRecordingStatus::pending) {
    refuse(CoordinatorError::Case::durableIntentMissing);
  }
  // The same job queued again is accepted silently, whether it runs or waits. A different job for
  // a record that still has an activity is refused two lines below, since activities are kept by
  // record, not by job.
  if (activeJob_ && activeJob_->identity == *identity) return;
  if (std::ranges::any_of(queuedJobs_, [&](const Job& job) { return job.identity == *identity; })) return;
  if (activities_.contains(recordID)) refuse(CoordinatorError::Case::jobAlreadyPending);
  bool wasRegistered = terminationCleanupRegistered_;
  if (!registerTerminationCleanupIfNeeded()) refuse(CoordinatorError::Case::applicationTerminating);

  // The earlier failure is forgotten after the last refusal has passed. A refused call therefore
  // leaves the old snapshot and message in place for the next retry.
  failedSnapshots_.erase(recordID);
  removeFailureReason(recordID);
  removeWarning(recordID);
  auto jobs = queuedJobs_;
  jobs.push_back(makeFileJob(*identity, record, snapshot, suppressesAutomaticSummary));
  setQueuedJobs(std::move(jobs));
  setActivity(recordID, Activity{Activity::Queued{}});
  startNextJobIfPossible();
  // The pump may have dropped the job at once, for example when its record was detached. A
  // registration made by this call is then given back.
  if (!wasRegistered && !activities_.contains(recordID)) releaseTerminationCleanupIfIdle();
}

void PostRecordingProcessingCoordinator::clearFailureState(const Uuid& recordID) {
  // A queued or running job owns its record's state, so nothing is cleared under it. Deletion
  // warnings are left alone here; pending completion events of the record go.
  if (activities_.contains(recordID)) return;
  failedSnapshots_.erase(recordID);
  removeFailureReason(recordID);
  auto events = pendingCompletionEvents_;
  if (std::erase_if(events, [&](const auto& event) { return event.recordID == recordID; }) > 0) {
    registrar_.withMutation(kPendingCompletionEvents, [&] { pendingCompletionEvents_ = std::move(events); });
  }
}

void PostRecordingProcessingCoordinator::consumeCompletionEvent(const Uuid& eventID) {
  // Works on a copy, so an unknown or already consumed event ID wakes no observer.
  auto events = pendingCompletionEvents_;
  if (std::erase_if(events, [&](const auto& event) { return event.id == eventID; }) > 0) {
    registrar_.withMutation(kPendingCompletionEvents, [&] { pendingCompletionEvents_ = std::move(events); });
  }
}

bool PostRecordingProcessingCoordinator::registerTerminationCleanupIfNeeded() {
  if (isTerminating_) return false;
  const auto& registration = deps_.terminationCleanupRegistration;
  // Asked even when the cleanup is registered already, so new work is also refused once the
  // application no longer allows it.
  if (registration.allowsStart && !registration.allowsStart()) return false;
  if (terminationCleanupRegistered_) return true;
  // Held weakly, so the registration does not keep the queue alive. If the queue is gone when the
  // cleanup runs, the task does nothing.
  std::weak_ptr<PostRecordingProcessingCoordinator> weak = weak_from_this();
  auto attempt = registration.registerCleanup([weak]() -> Task<void> {
    co_await hopTo(MainActor::executor());
    if (auto self = weak.lock()) co_await self->prepareForTermination();
  });
  if (attempt.attemptCase != AppTerminationCleanupRegistration::Attempt::Case::accepted) return false;
  terminationCleanupRegistered_ = true;
  terminationCleanupToken_ = attempt.token;
  return true;
}

void PostRecordingProcessingCoordinator::releaseTerminationCleanupIfIdle() {
  if (activeJob_ || !queuedJobs_.empty() || !terminationCleanupRegistered_) return;
  // Token and flag are cleared before the callback, so a call made from inside it finds nothing
  // left to release. The next job registers anew.
  auto token = std::exchange(terminationCleanupToken_, std::nullopt);
  terminationCleanupRegistered_ = false;
  if (token && deps_.terminationCleanupRegistration.completeCleanup) {
    deps_.terminationCleanupRegistration.completeCleanup(*token);
  }
}

// --- The pump and power saving ----------------------------------------------

bool PostRecordingProcessingCoordinator::shouldDefer(const Job& job) const {
  // A manual override is kept by record and lasts until that record's run ends in `finishJob`.
  return transcriptionDeferredForPowerSaving_ && !manualPowerSavingOverrides_.contains(job.record->id());
}

void PostRecordingProcessingCoordinator::startNextJobIfPossible() {
  // The loop starts at most one job. Jobs whose record is being deleted or has lost its context
  // are taken out on the way and the search goes on; with nothing to start, the termination
  // cleanup may be released.
  MainActor::assertIsolated();
  while (!isStartupSuspended_ && !isTerminating_ && !activeJob_) {
    // Takes the first eligible job, not simply the first. With power saving on, A and B queued and
    // an override for B, B runs and A keeps its place. A job in conversion is passed over because
    // its queue entry is about to be replaced.
    auto chosen = std::ranges::find_if(queuedJobs_, [&](const Job& job) {
      return !shouldDefer(job) && !handoffConversions_.contains(job.identity);
    });
    if (chosen == queuedJobs_.end()) break;
    Job job = *chosen;
    auto jobs = queuedJobs_;
    jobs.erase(jobs.begin() + (chosen - queuedJobs_.begin()));
    setQueuedJobs(std::move(jobs));
    // Clears a flag left from an earlier deferral; otherwise `runJob` would put the job straight
    // back into the queue.
    job.control->setDeferred(false);
    Uuid recordID = job.record->id();
    if (deletionTombstones_.contains(recordID)) {
      removeActivity(recordID);
      continue;
    }
    if (job.record->modelContext() == nullptr) {
      removeActivity(recordID);
      // Keeps the snapshot, so that a retry can still build on the settings the job was queued
      // with.
      if (job.fileSnapshot) failedSnapshots_.insert_or_assign(recordID, *job.fileSnapshot);
      setFailureReason(recordID, Reason(Reason::Case::preparing));
      continue;
    }
    auto carried = progressiveActivity(recordID);
    // The job is made active before its task is created, since the task checks that it is the
    // active one and leaves otherwise.
    setActiveJob(job);
    setActivity(recordID, processingActivity(job.isProgressive(), std::move(carried)));
    startProcessingTask(job);
    return;
  }
  releaseTerminationCleanupIfIdle();
}

void PostRecordingProcessingCoordinator::setTranscriptionDeferredForPowerSaving(bool deferred) {
  setObserved(kTranscriptionDeferredForPowerSaving, transcriptionDeferredForPowerSaving_, deferred);
  auto self = shared_from_this();
  // Walks a copy of the queue. The flags still reach the queued jobs, because copies share their
  // control.
  for (const Job& job : std::vector<Job>(queuedJobs_)) {
    bool deferJob = shouldDefer(job);
    job.control->setDeferred(deferJob);
    // This job's recording has ended, so it can go on as a file job. A progressive job without a
    // ready snapshot stays as it is and is converted when the recording is handed over.
    if (deferJob && job.isProgressive() && readySnapshotsByJobIdentity_.contains(job.identity)) {
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, job]() -> Task<void> { co_await self->convertHandoffToFileJob(job); });
    }
  }
  if (activeJob_) {
    Job job = *activeJob_;
    bool deferJob = shouldDefer(job);
    // The flag alone does not move a run that is waiting for audio or for the end of the
    // recording, so `deferWaiters` is sent to those two waits.
    job.control->setDeferred(deferJob);
    if (deferJob) {
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, job]() -> Task<void> { co_await self->deferWaiters(job); });
    }
  }
  // When deferral was switched off, jobs passed over so far may now start.
  startNextJobIfPossible();
}

// Either pointer may be null: a file job has neither feed nor hand-off, and the call then does
// nothing.
Task<void> PostRecordingProcessingCoordinator::deferWaiters(Job job) {
  co_await hopTo(MainActor::executor());
  if (job.progressiveFeed) co_await job.progressiveFeed->deferWaitingReader();
  if (job.progressiveHandoff) co_await job.progressiveHandoff->deferWaiter();
}

// Turns a waiting progressive job whose recording has ended into a file job with the same identity
// and queue place. The checkpoint is written first, under the record operation, so the file job
// finds its cycle on disk. A failure takes the path of a failed progressive job.
Task<void> PostRecordingProcessingCoordinator::convertHandoffToFileJob(Job job) {
  co_await hopTo(MainActor::executor());
  // A task started for an earlier copy of the job finds it converted already.
  auto queuedAsFileJob = [&] {
    return std::ranges::any_of(queuedJobs_, [&](const Job& queued) {
      return queued.identity == job.identity && !queued.isProgressive();
    });
  };
  auto readyEntry = readySnapshotsByJobIdentity_.find(job.identity);
  if (readyEntry == readySnapshotsByJobIdentity_.end() || !job.isProgressive() ||
      handoffConversions_.contains(job.identity) || queuedAsFileJob()) {
    co_return;
  }
  PostRecordingJobSnapshot ready = readyEntry->second;
  Uuid recordID = job.record->id();
  // Marks the job for the length of the conversion: the pump passes it over and a second
  // conversion leaves above. The mark must be removed on each way out below this line, or the job
  // would never start.
  handoffConversions_.insert(job.identity);

  std::exception_ptr failure;
  try {
    co_await beginRecordOperation(job.record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    auto isQueued = [&] {
      return std::ranges::any_of(queuedJobs_, [&](const Job& queued) { return queued.identity == job.identity; });
    };
    // The wait for the operation may have outlasted the job: it can be cancelled, converted,
    // deleted or dropped by termination by now. The operation is then given back and nothing is
    // written.
    if (!isQueued() || queuedAsFileJob() || job.record->modelContext() == nullptr || deletionTombstones_.contains(recordID) ||
        isTerminating_) {
      co_await endRecordOperation(recordID);
    } else {
      std::optional<PostRecordingJobSnapshot> snapshot;
      try {
        // Built again from the record as it is now, with the handed-over snapshot as base, since
        // paths may have changed while the job waited.
        snapshot = PostRecordingJobSnapshot::rebuilt(*job.record, ready, deps_.allowedRecordsRoot);
        ProgressiveTranscriptionCheckpoint checkpoint;
        // A run that was deferred midway left its checkpoint on the job, and its progress is kept.
        // Otherwise a first version 2 checkpoint records the language, engine and models chosen
        // for the recording, with the job's identity as its cycle.
        if (job.progressiveCheckpoint) {
          checkpoint = *job.progressiveCheckpoint;
        } else {
          const auto& progressive = *job.progressiveSnapshot;
          checkpoint.version = 2;
          checkpoint.recordID = progressive.recordID;
          checkpoint.language = progressive.language.rawValue();
          checkpoint.engineID = std::string(rawValue(progressive.fullAudioTranscriptionEngineID));
          if (progressive.fullAudioWhisperCppModel) {
            checkpoint.whisperCppModel = std::string(rawValue(*progressive.fullAudioWhisperCppModel));
          }
          if (progressive.fullAudioLomarindModel) {
            checkpoint.lomarindModel = std::string(rawValue(*progressive.fullAudioLomarindModel));
          }
          checkpoint.cycleID = job.identity;
          checkpoint.preparationPolicyVersion = 1;
        }
        if (deps_.retryCheckpointSaver) {
          deps_.retryCheckpointSaver(checkpoint, snapshot->transcriptURL);
        } else {
          checkpoint.write(snapshot->transcriptURL);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        co_await endRecordOperation(recordID);
      } else {
        Job file = makeFileJob(job.identity, job.record, *snapshot, job.suppressesAutomaticSummary);
        // Keeps the attempt of the progressive job, so the diagnostics of both halves belong
        // together.
        file.failureAttempt = job.failureAttempt;
        file.control->setDeferred(shouldDefer(file));
        auto jobs = queuedJobs_;
        // Nothing has suspended since the test that the job is queued, so the search finds it and
        // the dereference below is valid. Adding a suspension in between would break that.
        auto at = std::ranges::find_if(jobs, [&](const Job& queued) { return queued.identity == job.identity; });
        *at = file;
        setQueuedJobs(std::move(jobs));
        failedSnapshots_.erase(recordID);
        co_await endRecordOperation(recordID);
        if (job.progressiveFeed) {
          bool detachFailed = false;
          try {
            // The published audio now serves the job, so the feed gives up its spool. The file job
            // is already queued and stays valid if this fails; the user then sees a warning.
            co_await job.progressiveFeed->setRetainsSpoolForRecovery(false);
            co_await job.progressiveFeed->detach();
          } catch (...) {
            detachFailed = true;
          }
          co_await hopTo(MainActor::executor());
          if (detachFailed) setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
        }
      }
    }
  }
  // Runs after the operation was given back and while the conversion mark is still set, so the
  // pump cannot start the job during its failure.
  if (failure) co_await failProgressiveJob(job, failure, Step::saveCheckpoint);
  handoffConversions_.erase(job.identity);
  startNextJobIfPossible();
}

Task<void> PostRecordingProcessingCoordinator::processNowOverridingPowerSaving(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  if (!hasDurableIntent(*record)) refuse(CoordinatorError::Case::durableIntentMissing);
  if (record->audioPreparationStatus() != AudioPreparationStatus::ready) {
    throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  Uuid recordID = record->id();
  // A progressive job without a ready snapshot is still recording; there is no complete audio to
  // process now, so the request is refused.
  if (auto progressive = progressiveJob(recordID);
      progressive && !readySnapshotsByJobIdentity_.contains(progressive->identity)) {
    throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  // Set before the queueing, because `enqueue` runs the pump at once and the pump would otherwise
  // pass the record over.
  if (!manualPowerSavingOverrides_.contains(recordID)) {
    registrar_.withMutation(kManualPowerSavingOverrides, [&] { manualPowerSavingOverrides_.insert(recordID); });
  }
  if (!activities_.contains(recordID)) {
    try {
      auto snapshot = PostRecordingJobSnapshot::fromRecord(*record, deps_.allowedRecordsRoot);
      enqueue(record, snapshot, false);
    } catch (...) {
      // A refused job must not leave its override behind, or a later automatic job of the record
      // would ignore power saving.
      eraseOverride(recordID);
      throw;
    }
  }
  // A job that was already queued or running may carry a deferral flag from before the override;
  // both places are cleared before the pump runs.
  for (const Job& job : queuedJobs_) {
    if (job.record->id() == recordID) job.control->setDeferred(false);
  }
  if (activeJob_ && activeJob_->record->id() == recordID) activeJob_->control->setDeferred(false);
  startNextJobIfPossible();
}

std::optional<PostRecordingPowerSavingState> PostRecordingProcessingCoordinator::powerSavingState(
    const Uuid& recordID) const {
  // Noted before the early returns, so a view that got no state now is still woken by a change in
  // these properties.
  access(kTranscriptionDeferredForPowerSaving);
  access(kManualPowerSavingOverrides);
  access(kActivities);
  access(kActiveJob);
  if (!transcriptionDeferredForPowerSaving_ || manualPowerSavingOverrides_.contains(recordID) ||
      !activities_.contains(recordID)) {
    return std::nullopt;
  }
  // A queued job does no work and counts as paused. The running one is draining while a range is
  // being recognised or, for a file job, while it recognises or diarizes; a file job that is
  // preparing or waiting for models is paused.
  if (!activeJob_ || activeJob_->record->id() != recordID) return PostRecordingPowerSavingState::paused;
  if (auto progressive = progressiveActivity(recordID); progressive && progressive->currentRange) {
    return PostRecordingPowerSavingState::drainingCurrentFragment;
  }
  if (!activeJob_->fileSnapshot) return PostRecordingPowerSavingState::paused;
  auto stage = currentStage(recordID);
  if (stage == PostRecordingProcessingStage::recognizing || stage == PostRecordingProcessingStage::diarizing) {
    return PostRecordingPowerSavingState::drainingCurrentFragment;
  }
  return PostRecordingPowerSavingState::paused;
}

bool PostRecordingProcessingCoordinator::hasActivity(const Uuid& recordID) const {
  access(kActivities);
  return activities_.contains(recordID);
}

std::optional<PostRecordingProcessingCoordinator::Job> PostRecordingProcessingCoordinator::progressiveJob(
    const Uuid& recordID) const {
  access(kActiveJob);
  access(kQueuedJobs);
  // Returns a copy, with the active job looked at before the queue. After a suspension the copy
  // may be out of date, so callers look up again and compare identities.
  if (activeJob_ && activeJob_->record->id() == recordID && activeJob_->isProgressive()) return activeJob_;
  for (const Job& job : queuedJobs_) {
    if (job.record->id() == recordID && job.isProgressive()) return job;
  }
  return std::nullopt;
}

bool PostRecordingProcessingCoordinator::hasActiveOrQueuedJobs() const {
  access(kActiveJob);
  access(kQueuedJobs);
  return activeJob_.has_value() || !queuedJobs_.empty();
}

std::optional<FeedbackIssue> PostRecordingProcessingCoordinator::feedbackIssue(const Uuid& recordID) const {
  access(kFailureReasons);
  auto it = failureReasons_.find(recordID);
  if (it == failureReasons_.end()) return std::nullopt;
  return postRecordingFeedbackIssue(it->second);
}

std::optional<ProgressiveRecordingActivity> PostRecordingProcessingCoordinator::progressiveActivity(
    const Uuid& recordID) const {
  access(kActivities);
  auto it = activities_.find(recordID);
  if (it == activities_.end()) return std::nullopt;
  // Empty both when the record has no activity and when its activity has no progressive part.
  return *carriedProgressive(it->second);
}

std::optional<PostRecordingProcessingStage> PostRecordingProcessingCoordinator::currentStage(
    const Uuid& recordID) const {
  access(kActivities);
  auto it = activities_.find(recordID);
  if (it == activities_.end()) return std::nullopt;
  // Queued and model-waiting activities have no stage. `finishJob` reads the stage before it
  // removes the activity and passes it on to the failure reason.
  if (auto* processing = std::get_if<Activity::Processing>(&it->second.value)) return processing->stage;
  return std::nullopt;
}

// --- Progressive jobs during recording -------------------------------------------

Task<void> PostRecordingProcessingCoordinator::startProgressiveJob(std::shared_ptr<Record> record,
                                                                   RecordingRecordSnapshot snapshot,
                                                                   Uuid recordingAttemptID,
                                                                   std::shared_ptr<ProgressiveAudioFeed> feed) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  // A recording of another mode or engine gets no progressive job. That is no failure: the feed is
  // detached and no status is changed.
  if (snapshot.id != recordID || snapshot.recordTranscriptionMode != RecordTranscriptionMode::postRecordingLocal ||
      snapshot.audioRecordingEngineID != AudioRecordingEngineID::directCaptureStreamingAAC) {
    co_await detachFeed(feed);
    co_return;
  }
  std::optional<Uuid> persisted;
  std::exception_ptr failure;
  try {
    // The identity comes from the stored intent and serves as job identity and checkpoint cycle,
    // so it has to exist before the job is built.
    persisted = persistDurableIntent(record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await failProgressiveRegistration(record, feed, failure, Step::saveStatus);
    co_return;
  }
  const Uuid identity = *persisted;
  ProgressivePostRecordingJobSnapshot progressive{snapshot.id,
                                                  identity,
                                                  recordingAttemptID,
                                                  snapshot.recordLanguage,
                                                  snapshot.fullAudioTranscriptionEngineID,
                                                  snapshot.fullAudioWhisperCppModel,
                                                  snapshot.fullAudioLomarindModel,
                                                  snapshot.transcriptFormat};

  // The feed may have failed between its start and this call. Its state is read before the
  // registration, so that no job is built on a dead feed.
  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await feed->activitySnapshot();
  co_await hopTo(MainActor::executor());
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = failProgressiveRegistration(record, feed, std::make_exception_ptr(*error),
                                                     feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return;
  }
  // From here to the end nothing suspends, so no one sees a half-registered job.
  if ((activeJob_ && activeJob_->identity == identity) ||
      std::ranges::any_of(queuedJobs_, [&](const Job& job) { return job.identity == identity; })) {
    co_return;
  }
  if (hasActivity(recordID)) {
    Task<void> failing = failProgressiveRegistration(
        record, feed, std::make_exception_ptr(CoordinatorError(CoordinatorError::Case::jobAlreadyPending)),
        Step::feedStart);
    co_await std::move(failing);
    co_return;
  }
  // Registered before the pump can start the job, because the record operations refuse a context
  // whose attempt is not the registered one.
  if (deps_.registerProgressiveContext) {
    deps_.registerProgressiveContext(PostRecordingJobContext{snapshot.id, identity, recordingAttemptID});
  }
  const bool wasRegistered = terminationCleanupRegistered_;
  if (!registerTerminationCleanupIfNeeded()) {
    Task<void> failing = failProgressiveRegistration(
        record, feed, std::make_exception_ptr(CoordinatorError(CoordinatorError::Case::applicationTerminating)),
        Step::feedStart);
    co_await std::move(failing);
    co_return;
  }
  auto handoff = std::make_shared<ProgressiveRecordingHandoff>();
  failedSnapshots_.erase(recordID);
  removeFailureReason(recordID);
  removeWarning(recordID);
  // Traces of an earlier failure are cleared here, after the last check that can refuse the job.
  progressiveFailuresAwaitingStop_.erase(recordID);

  Job job;
  job.identity = identity;
  job.record = record;
  job.progressiveSnapshot = progressive;
  job.progressiveFeed = feed;
  job.progressiveHandoff = std::move(handoff);
  job.failureAttempt = makeAttempt();
  job.control = std::make_shared<PostRecordingProcessingControl>();
  auto jobs = queuedJobs_;
  jobs.push_back(std::move(job));
  setQueuedJobs(std::move(jobs));
  // Starts with the ranges and frames the feed already holds. Nothing has been recognised yet, so
  // current range and published ordinal are empty and the transcript revision is 0.
  setActivity(recordID, Activity{Activity::Queued{ProgressiveRecordingActivity{
                            feedSnapshot.queuedRanges, std::nullopt, std::nullopt, 0, feedSnapshot.publishedFrameCount}}});
  startNextJobIfPossible();
  if (!wasRegistered && !hasActivity(recordID)) releaseTerminationCleanupIfIdle();
}

Task<void> PostRecordingProcessingCoordinator::failProgressiveRegistration(std::shared_ptr<Record> record,
                                                                           std::shared_ptr<ProgressiveAudioFeed> feed,
                                                                           std::exception_ptr error, Step step) {
  const Uuid recordID = record->id();
  // Marks the record as one whose progressive job failed. A new start, a retry, a successful run
  // and a deletion remove the mark.
  progressiveFailuresAwaitingStop_.insert(recordID);
  setFailureReason(recordID, Reason::fromError(error, std::nullopt));
  try {
    // The job identity is kept beside the failed status. A detached record makes this throw, which
    // is tolerated below.
    saveStatus(PostRecordingStatus::failed, record->postRecordingJobIdentity(), *record);
  } catch (...) {
    // The failure reason already tells the user; the stored status stays.
  }
  co_await detachFeed(feed);
  co_await hopTo(MainActor::executor());
  // A cancellation is an ordinary end and gives no diagnostic.
  if (!isCancellation(error) && deps_.reportDiagnostic) {
    deps_.reportDiagnostic(PostRecordingFailureDiagnostic{step, PostRecordingFailureDiagnostic::causeCode(error)});
  }
}

void PostRecordingProcessingCoordinator::recordProgressiveStartFailure(const std::shared_ptr<Record>& record,
                                                                       const ProgressiveAudioFeedError& error) {
  // The counterpart of `failProgressiveRegistration` for a feed that did not start: there is
  // nothing to detach, so it needs no suspension and callers see the result at once.
  MainActor::assertIsolated();
  const Uuid recordID = record->id();
  progressiveFailuresAwaitingStop_.insert(recordID);
  setFailureReason(recordID, Reason::fromError(error, std::nullopt));
  try {
    saveStatus(PostRecordingStatus::failed, record->postRecordingJobIdentity(), *record);
  } catch (...) {
    // The failure reason already tells the user; the stored status stays.
  }
  if (deps_.reportDiagnostic) {
    deps_.reportDiagnostic(PostRecordingFailureDiagnostic{Step::feedStart, PostRecordingFailureDiagnostic::causeCode(error)});
  }
}

Task<void> PostRecordingProcessingCoordinator::handleProgressiveFeedFailure(Uuid recordID, Uuid recordingAttemptID,
                                                                            ProgressiveAudioFeedError error) {
  co_await hopTo(MainActor::executor());
  auto job = progressiveJob(recordID);
  // A late report of an earlier recording attempt concerns no job of now.
  if (!job || job->progressiveSnapshot->recordingAttemptID != recordingAttemptID) co_return;
  // The default when the job has no feed or the feed names no failing step.
  Step step = Step::feedRead;
  if (job->progressiveFeed) {
    ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
    co_await hopTo(MainActor::executor());
    step = feedSnapshot.terminalFailureStep.value_or(Step::feedRead);
  }
  Task<void> failing = failProgressiveJob(*job, std::make_exception_ptr(error), step);
  co_await std::move(failing);
}

Task<void> PostRecordingProcessingCoordinator::syncProgressiveFeedState(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  auto job = progressiveJob(recordID);
  if (!job || !job->progressiveFeed) co_return;
  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
  co_await hopTo(MainActor::executor());
  // Looked up again after the suspension: the job may have ended, and the record may have another
  // one by now, to which this feed state does not belong.
  auto current = progressiveJob(recordID);
  if (!current || current->identity != job->identity) co_return;
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = failProgressiveJob(*current, std::make_exception_ptr(*error),
                                            feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return;
  }
  refreshProgressiveActivity(feedSnapshot, *current);
}

void PostRecordingProcessingCoordinator::refreshProgressiveActivity(
    const ProgressiveAudioFeedActivitySnapshot& feedSnapshot, const Job& job) {
  const Uuid recordID = job.record->id();
  auto current = progressiveJob(recordID);
  if (!current || current->identity != job.identity) return;
  auto entry = activities_.find(recordID);
  if (entry == activities_.end()) return;
  // The processor's progress stays; only what the feed knows is renewed.
  auto previous = progressiveActivity(recordID);
  // If the processor had published revision 4 and the feed now reports 48000 frames, the result
  // keeps revision 4 and the current range and takes the 48000 frames and the new queue.
  ProgressiveRecordingActivity fresh{feedSnapshot.queuedRanges, previous ? previous->currentRange : std::nullopt,
                                     previous ? previous->publishedThroughOrdinal : std::nullopt,
                                     previous ? previous->publishedTranscriptRevision : 0,
                                     feedSnapshot.publishedFrameCount};
  Activity updated = entry->second;
  // Changes the progressive part inside the present alternative, so a queued activity stays queued
  // and a running one keeps its stage and fraction.
  std::visit([&](auto& value) { value.progressive = std::move(fresh); }, updated.value);
  setActivity(recordID, std::move(updated));
}

Task<bool> PostRecordingProcessingCoordinator::markProgressiveRecordingReady(std::shared_ptr<Record> record,
                                                                             PostRecordingJobSnapshot snapshot) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  auto stored = record->postRecordingJobIdentity();
  // False tells the caller that no progressive job took the snapshot, so the record still needs a
  // job by another way.
  if (!stored) co_return false;
  auto job = progressiveJob(recordID);
  if (!job || job->identity != *stored) co_return false;
  if (snapshot.recordID != recordID) co_return false;
  if (!job->progressiveFeed || !job->progressiveHandoff) co_return false;
  // A second hand-off of the same job is refused.
  if (readySnapshotsByJobIdentity_.contains(job->identity)) co_return false;

  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
  co_await hopTo(MainActor::executor());
  auto current = progressiveJob(recordID);
  // The checks from before the suspension are made again, including the one for a second hand-off,
  // because two calls can wait on the feed at the same time.
  if (!current || current->identity != job->identity || record->postRecordingJobIdentity() != job->identity ||
      readySnapshotsByJobIdentity_.contains(job->identity)) {
    co_return false;
  }
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = failProgressiveJob(*current, std::make_exception_ptr(*error),
                                            feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return false;
  }
  refreshProgressiveActivity(feedSnapshot, *current);
  // Stored before the hand-off is marked. Marking wakes a waiting processor, whose run may finish
  // soon after, and `finishJob` needs the snapshot to commit.
  readySnapshotsByJobIdentity_.insert_or_assign(current->identity, snapshot);
  co_await current->progressiveHandoff->markReady(std::move(snapshot));
  co_await hopTo(MainActor::executor());
  // A running job reads the snapshot from the hand-off and goes on by itself. One still queued
  // under power saving becomes a file job now.
  if (activeJob_ && activeJob_->identity == current->identity) co_return true;
  if (shouldDefer(*current)) co_await convertHandoffToFileJob(*current);
  co_return true;
}

Task<void> PostRecordingProcessingCoordinator::failProgressiveRecording(Uuid recordID, std::exception_ptr error) {
  co_await hopTo(MainActor::executor());
  auto job = progressiveJob(recordID);
  if (!job) co_return;
  co_await failProgressiveJob(*job, error, Step::audioFinalization);
}

// A running job settles its record when its run ends; a waiting one leaves
// the queue here with its record saved as failed.
Task<void> PostRecordingProcessingCoordinator::failProgressiveJob(Job job, std::exception_ptr error, Step step) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = job.record->id();
  // The caller's copy may be old. If the job has ended or has been replaced, its record is settled
  // already and this failure is dropped.
  auto current = progressiveJob(recordID);
  if (!current || current->identity != job.identity) co_return;
  job.failureAttempt->report(step, error);
  Reason reason = Reason::fromError(error, std::nullopt);
  progressiveFailuresAwaitingStop_.insert(recordID);
  setFailureReason(recordID, reason);
  // Failing the hand-off or the feed wakes the processor at once, so its run
  // may end before the waits below do: the reason must already be there.
  const bool wasActive = activeJob_ && activeJob_->identity == job.identity;
  if (wasActive) forcedFailureReasons_.insert_or_assign(job.identity, reason);
  if (job.progressiveHandoff) co_await job.progressiveHandoff->markFailed();
  if (job.progressiveFeed) co_await detachFeed(job.progressiveFeed);
  co_await hopTo(MainActor::executor());
  if (activeJob_ && activeJob_->identity == job.identity) {
    forcedFailureReasons_.insert_or_assign(job.identity, reason);
    // Ends the run. `finishJob` then sees a cancellation error but takes the forced reason, so the
    // record shows the real cause. The processor is told separately, and only if it has this job:
    // during the model wait it has not.
    if (processingTask_) processingTask_->cancel();
    if (processorJobIdentity_ == job.identity && deps_.processor) co_await deps_.processor->cancelProgressive();
    co_return;
  }
  // The run ended meanwhile; a deferral put the job back in the queue, any
  // other end already settled the record.
  forcedFailureReasons_.erase(job.identity);
  const bool requeued =
      std::ranges::any_of(queuedJobs_, [&](const Job& queued) { return queued.identity == job.identity; });
  // Two cases remain below this line: a job that was never active, and one that a deferral put
  // back in the queue. Both are removed here, since no run will settle them.
  if (wasActive && !requeued) co_return;
  auto jobs = queuedJobs_;
  if (std::erase_if(jobs, [&](const Job& queued) { return queued.identity == job.identity; }) > 0) {
    setQueuedJobs(std::move(jobs));
  }
  removeActivity(recordID);
  saveFailedStatus(job, false);
  if (deps_.releasePublicationContext) deps_.releasePublicationContext(recordID);
  startNextJobIfPossible();
  releaseTerminationCleanupIfIdle();
}

// --- Cancellation and termination -------------------------------------------

Task<void> PostRecordingProcessingCoordinator::cancelActiveJob(Uuid recordID, CancellationDisposition disposition) {
  co_await hopTo(MainActor::executor());
  // Does nothing unless this record's job is running; queued jobs are taken out by the callers.
  // The call returns after the run has ended, so it must not be awaited from within that run's own
  // task.
  if (!activeJob_ || activeJob_->record->id() != recordID || !processingTask_) co_return;
  Uuid identity = activeJob_->identity;
  TaskHandle<void> task = *processingTask_;
  if (cancellationRequest_ && cancellationRequest_->jobIdentity == identity) {
    auto strength = [](CancellationDisposition d) {
      switch (d) {
        case CancellationDisposition::termination: return 2;
        case CancellationDisposition::deletion: return 1;
        case CancellationDisposition::user: return 0;
      }
      return 0;
    };
    // A second request can strengthen the first but not weaken it. A user cancel (0) followed by a
    // deletion (1) ends as a deletion; a user cancel arriving after that changes nothing. Both
    // callers wait for the same task.
    if (strength(disposition) > strength(cancellationRequest_->disposition)) {
      cancellationRequest_->disposition = disposition;
    }
    co_await task.value();
    co_return;
  }
  cancellationRequest_ = CancellationRequest{identity, disposition};
  // Keeps `finishJob` from starting the next job. The pump runs below instead, after the cancelled
  // task has fully ended.
  advanceSuspensions_.insert(identity);
  task.cancel();
  if (processorJobIdentity_ == identity && deps_.processor) co_await deps_.processor->cancelProgressive();
  co_await task.value();
  co_await hopTo(MainActor::executor());
  advanceSuspensions_.erase(identity);
  if (isTerminating_) {
    releaseTerminationCleanupIfIdle();
  } else {
    startNextJobIfPossible();
  }
}

Task<void> PostRecordingProcessingCoordinator::prepareForTermination() {
  co_await hopTo(MainActor::executor());
  if (isTerminating_) co_return;
  // Set before the first suspension. From here the pump starts nothing, `enqueue` refuses, and a
  // second call returns at once.
  isTerminating_ = true;
  std::vector<Job> dropped = queuedJobs_;
  // The stored status of these records is not touched: they stay pending with their identity, so
  // the work is still known on disk after the process has ended.
  setQueuedJobs({});
  for (const Job& job : dropped) {
    co_await abandonProgressiveInput(job);
    readySnapshotsByJobIdentity_.erase(job.identity);
  }
  for (const Job& job : dropped) removeActivity(job.record->id());
  // Waits until the running job has come to its end, so the cleanup is not released while it still
  // works on files.
  if (activeJob_) co_await cancelActiveJob(activeJob_->record->id(), CancellationDisposition::termination);
  releaseTerminationCleanupIfIdle();
}

// --- Record-operation bracket and failure bookkeeping -----------------------

Task<void> PostRecordingProcessingCoordinator::beginRecordOperation(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  Uuid recordID = record->id();
  auto held = std::make_shared<HeldOperation>();
  // The directory coordinator comes first, the plain transaction coordinator second. With neither,
  // nothing is held, and the matching end finds no entry and returns.
  if (deps_.recordDirectoryCoordinator) {
    held->coordinator = deps_.recordDirectoryCoordinator->transactionCoordinator();
    held->lease = co_await deps_.recordDirectoryCoordinator->beginRecordOperation(record);
  } else if (deps_.transactionCoordinator) {
    held->coordinator = deps_.transactionCoordinator;
    held->lease = co_await deps_.transactionCoordinator->beginRecordTransaction(recordID);
  } else {
    co_return;
  }
  co_await hopTo(MainActor::executor());
  // A stack by record: each begin needs one end, and the latest lease goes back first. It is
  // pushed after the wait, so a begin that throws leaves nothing to end.
  heldOperations_[recordID].push_back(std::move(held));
}

Task<void> PostRecordingProcessingCoordinator::endRecordOperation(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  auto it = heldOperations_.find(recordID);
  if (it == heldOperations_.end() || it->second.empty()) co_return;
  auto held = std::move(it->second.back());
  // Taken off the stack before the suspension, so another end for the same record cannot finish
  // this lease again.
  it->second.pop_back();
  if (it->second.empty()) heldOperations_.erase(it);
  if (held->coordinator) co_await held->coordinator->finishRecordTransaction(held->lease);
  co_await hopTo(MainActor::executor());
}

Task<void> PostRecordingProcessingCoordinator::abandonProgressiveInput(Job job) {
  co_await hopTo(MainActor::executor());
  if (job.progressiveHandoff) {
    // Releases a processor that may be waiting for the end of the recording. For a file job both
    // pointers are null and the method does nothing.
    co_await job.progressiveHandoff->markFailed();
    co_await hopTo(MainActor::executor());
  }
  if (!job.progressiveFeed) co_return;
  bool hasReadySnapshot = readySnapshotsByJobIdentity_.contains(job.identity);
  std::exception_ptr failure;
  try {
    // With a ready snapshot the audio is stored and the spool can go. Without one, the spool may
    // hold the sole copy of the sound, so its retention is left as it was.
    if (hasReadySnapshot) co_await job.progressiveFeed->setRetainsSpoolForRecovery(false);
    co_await job.progressiveFeed->detach();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) co_return;
  job.failureAttempt->report(Step::feedCleanup, failure);
  const Record& record = *job.record;
  // The warning is shown only while the record still belongs to this job; a record being deleted
  // or taken over by another job gets none.
  if (record.postRecordingJobIdentity() == job.identity && record.modelContext() != nullptr &&
      !deletionTombstones_.contains(record.id())) {
    setWarning(record.id(), Reason::Case::temporaryAudioCleanupWarning);
  }
}

void PostRecordingProcessingCoordinator::recordFailure(const std::optional<PostRecordingJobSnapshot>& snapshot,
                                                       const PostRecordingFailureReason& reason,
                                                       const Uuid& recordID) {
  // Without a snapshot an earlier one stays in place, so a failed status write does not take away
  // what a retry needs.
  if (snapshot) failedSnapshots_.insert_or_assign(recordID, *snapshot);
  setFailureReason(recordID, reason);
}

void PostRecordingProcessingCoordinator::saveFailedStatus(const Job& job, bool dropsJobIdentity) {
  try {
    // Normally the identity stays with the failed record, so that the checkpoint of its cycle can
    // still be matched to it.
    saveStatus(PostRecordingStatus::failed, dropsJobIdentity ? std::nullopt : std::optional<Uuid>(job.identity),
               *job.record);
  } catch (const std::exception& error) {
    // Replaces the reason set before: that the status could not be stored now matters more to the
    // user. The exception goes no further, so the caller can finish its bookkeeping.
    recordFailure(std::nullopt, Reason(Reason::Case::statusSave), job.record->id());
    job.failureAttempt->report(Step::saveStatus, error);
  }
}

// --- Running a job ------------------------------------------------------------

std::optional<PostRecordingJobSnapshot> PostRecordingProcessingCoordinator::snapshotOf(const Job& job) const {
  // The handed-over snapshot comes first. A converted job has both, and a progressive one has none
  // until its recording is handed over, in which case the result is empty.
  if (auto ready = readySnapshotsByJobIdentity_.find(job.identity); ready != readySnapshotsByJobIdentity_.end()) {
    return ready->second;
  }
  return job.fileSnapshot;
}

void PostRecordingProcessingCoordinator::ensureJobIsCurrent(const Job& job) const {
  const Record& record = *job.record;
  // Any loss of ownership ends the run as a cancellation. `finishJob` later works out from the
  // same facts whether it was termination, deletion or a user's request.
  if (isTaskCancelled() || !activeJob_ || activeJob_->identity != job.identity ||
      activeJob_->record->id() != record.id() || record.modelContext() == nullptr ||
      record.postRecordingStatus() != PostRecordingStatus::pending ||
      record.postRecordingJobIdentity() != job.identity || deletionTombstones_.contains(record.id()) ||
      isTerminating_) {
    throw CancellationError();
  }
}

void PostRecordingProcessingCoordinator::startProcessingTask(const Job& job) {
  auto self = shared_from_this();
  // The task holds the coordinator strongly while it runs and has its own copy of the job, so
  // changes to the queue do not reach into it.
  processingTask_ = spawn(TaskPriority::utility, MainActor::executor(),
                          [self, job]() -> Task<void> { co_await self->runJob(job); });
}

Task<void> PostRecordingProcessingCoordinator::runJob(Job job) {
  // The run has three parts: the shortcut for a proven incomplete job, the model wait and the
  // processor call. Each way out goes through `finishJob` or `requeueDeferredJob`; without one of
  // them the job would stay active and block the queue.
  co_await hopTo(MainActor::executor());
  Uuid recordID = job.record->id();
  std::optional<PostRecordingCommitResult> shortcut;
  std::optional<std::shared_ptr<const ProgressiveTranscriptionCheckpoint>> deferral;
  std::exception_ptr failure;
  try {
    shortcut = co_await confirmedIncompleteResult(job);
    if (!shortcut) {
      // Deferral is tested before the wait and again after it, because power saving can be
      // switched on while the models load.
      if (job.control->isDeferred()) throw PostRecordingProcessingDeferred();
      co_await waitForRequiredModels(job);
      ensureJobIsCurrent(job);
      if (job.control->isDeferred()) throw PostRecordingProcessingDeferred();
    }
  } catch (const PostRecordingProcessingDeferred& deferred) {
    // The outer optional says that a deferral happened; the pointer inside may be null when there
    // is no checkpoint to carry over.
    deferral = deferred.checkpoint();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (shortcut) {
    Outcome early{shortcut, nullptr};
    co_await finishJob(job, std::move(early));
    co_return;
  }
  if (deferral) {
    co_await requeueDeferredJob(job, *deferral);
    co_return;
  }
  if (failure) {
    job.failureAttempt->report(Step::requiredModels, failure);
    // The processor was not reached, so nobody else will consume the feed or answer the hand-off.
    co_await abandonProgressiveInput(job);
    Outcome failed{std::nullopt, failure};
    co_await finishJob(job, std::move(failed));
    co_return;
  }

  // Set just before the call. Cancellation compares it to decide whether the processor has to be
  // told too.
  processorJobIdentity_ = job.identity;
  auto carried = progressiveActivity(recordID);
  setActivity(recordID, processingActivity(job.isProgressive(), std::move(carried)));
  Outcome outcome;
  try {
    auto self = shared_from_this();
    // Binds the attempt for the length of the call, so operations deep inside the processor can
    // report their failing step without being passed the job.
    Task<PostRecordingCommitResult> call = PostRecordingFailureDiagnostic::Attempt::current().withValue(
        job.failureAttempt, [self, job]() { return self->runProcessor(job); });
    outcome.result = co_await std::move(call);
  } catch (const PostRecordingProcessingDeferred& deferred) {
    deferral = deferred.checkpoint();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (deferral) {
    co_await requeueDeferredJob(job, *deferral);
    co_return;
  }
  if (outcome.error) job.failureAttempt->report(Step::process, outcome.error);
  co_await finishJob(job, std::move(outcome));
}

Task<std::optional<PostRecordingCommitResult>> PostRecordingProcessingCoordinator::confirmedIncompleteResult(Job job) {
  // Covers a run that stored its proof of incompleteness but ended before the record's status was
  // saved. Models are not needed to settle that.
  if (!job.fileSnapshot) co_return std::nullopt;
  co_await beginRecordOperation(job.record);
  std::optional<PostRecordingCommitResult> result;
  std::exception_ptr failure;
  try {
    result = co_await confirmedIncompleteInsideOperation(job);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await endRecordOperation(job.record->id());
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

Task<std::optional<PostRecordingCommitResult>> PostRecordingProcessingCoordinator::confirmedIncompleteInsideOperation(
    Job job) {
  // The operation may have been waited for, so ownership is checked again before files are read.
  ensureJobIsCurrent(job);
  auto snapshot = PostRecordingJobSnapshot::rebuilt(*job.record, *job.fileSnapshot, deps_.allowedRecordsRoot);
  auto checkpoint = ProgressiveTranscriptionCheckpoint::load(snapshot);
  // A proof from another cycle says nothing about this job. No result then means an ordinary run,
  // not a failure.
  if (!checkpoint || !checkpoint->isConfirmedIncomplete() || checkpoint->cycleID != job.identity) {
    co_return std::nullopt;
  }
  co_return PostRecordingCommitResult::incomplete(checkpoint->unresolvedRanges(), checkpoint->revision, job.identity,
                                                  false);
}

Task<void> PostRecordingProcessingCoordinator::finishJob(Job job, Outcome outcome) {
  co_await hopTo(MainActor::executor());
  Uuid recordID = job.record->id();
  // A late call for a job that is no longer active must not settle the record a second time.
  if (!activeJob_ || activeJob_->identity != job.identity || activeJob_->record->id() != recordID) co_return;
  auto stage = currentStage(recordID);
  const Record& record = *job.record;
  std::optional<CancellationDisposition> disposition;
  // The order sets precedence. Termination outranks a lost record, and both outrank a stored
  // request, so a user's cancel that coincides with termination is handled as termination.
  if (isTerminating_) {
    disposition = CancellationDisposition::termination;
  } else if (record.modelContext() == nullptr || record.postRecordingStatus() != PostRecordingStatus::pending ||
             record.postRecordingJobIdentity() != job.identity || deletionTombstones_.contains(recordID)) {
    disposition = CancellationDisposition::deletion;
  } else if (cancellationRequest_ && cancellationRequest_->jobIdentity == job.identity) {
    disposition = cancellationRequest_->disposition;
  }
  std::optional<Reason> forced;
  // Removed even if the branch below does not use it, so it cannot colour a later run under the
  // same identity.
  if (auto it = forcedFailureReasons_.find(job.identity); it != forcedFailureReasons_.end()) {
    forced = it->second;
    forcedFailureReasons_.erase(it);
  }
  // Taken before the ready snapshot is erased in the common end.
  auto snapshot = snapshotOf(job);
  bool committed = false;
  bool incomplete = false;
  bool countsAsCancelled = false;
  std::exception_ptr commitFailure;

  // Neither case writes a status, even if the run brought a result. On termination the record
  // therefore stays pending on disk; on deletion it has nothing left to keep.
  if (disposition == CancellationDisposition::termination || disposition == CancellationDisposition::deletion) {
    failedSnapshots_.erase(recordID);
    removeFailureReason(recordID);
  } else if (outcome.error) {
    // A forced reason wins over the user's cancel, and that wins over the error itself, which
    // after a cancellation would merely say that the task was cancelled.
    Reason reason = forced ? *forced
                    : disposition == CancellationDisposition::user ? Reason(Reason::Case::cancelledByUser)
                                                                   : Reason::fromError(outcome.error, stage);
    if (job.isProgressive()) progressiveFailuresAwaitingStop_.insert(recordID);
    recordFailure(snapshot, reason, recordID);
    saveFailedStatus(job, isTerminalProofWriteError(outcome.error));
  } else if (auto* result = std::get_if<PostRecordingCommitResult::Incomplete>(&outcome.result->value)) {
    try {
      co_await commitConfirmedIncomplete(job, result->ranges, result->revision, result->cycleID);
    } catch (...) {
      commitFailure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (!commitFailure) {
      // The snapshot stays available for a retry. The failure reason is removed although the
      // status is saved as failed, because the open ranges are shown through
      // `confirmedIncompleteRanges`.
      if (snapshot) {
        failedSnapshots_.insert_or_assign(recordID, *snapshot);
      } else {
        failedSnapshots_.erase(recordID);
      }
      removeFailureReason(recordID);
      progressiveFailuresAwaitingStop_.erase(recordID);
      if (result->temporaryAudioCleanupWarning) setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
      // The request is read once more: a user's cancel may have arrived during the commit, after
      // `disposition` was set.
      countsAsCancelled = disposition == CancellationDisposition::user ||
                          (cancellationRequest_ && cancellationRequest_->jobIdentity == job.identity);
      incomplete = true;
    }
  } else {
    const auto& done = std::get<PostRecordingCommitResult::Committed>(outcome.result->value);
    // A committed result without a snapshot gives no paths to complete, so it is treated like a
    // failed commit.
    if (!snapshot) {
      commitFailure = std::make_exception_ptr(FullAudioProgressiveRecognitionError::invalidState());
    } else {
      try {
        co_await completeCommittedJob(job, *snapshot, done.audioDeletionEligible, disposition);
      } catch (...) {
        commitFailure = std::current_exception();
      }
      co_await hopTo(MainActor::executor());
    }
    if (!commitFailure) {
      failedSnapshots_.erase(recordID);
      removeFailureReason(recordID);
      progressiveFailuresAwaitingStop_.erase(recordID);
      if (done.temporaryAudioCleanupWarning) setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
      committed = true;
    }
  }
  if (commitFailure) {
    // The transcription itself went through, but the record could not be settled. The snapshot is
    // kept, so a retry can start from it.
    recordFailure(snapshot, Reason(Reason::Case::statusSave), recordID);
    job.failureAttempt->report(Step::saveStatus, commitFailure);
  }

  // The common end of every run.
  setActiveJob(std::nullopt);
  processorJobIdentity_.reset();
  processingTask_.reset();
  eraseOverride(recordID);
  removeActivity(recordID);
  // Cleared for this job only, so a request never carries over to the next one.
  if (cancellationRequest_ && cancellationRequest_->jobIdentity == job.identity) cancellationRequest_.reset();
  readySnapshotsByJobIdentity_.erase(job.identity);
  // Made after the activity and the active job are gone, so an observer of the events sees a
  // finished record. A retry started during summary generation, a termination and a deletion give
  // no event.
  if ((committed || incomplete) && !job.suppressesAutomaticSummary && !isTerminating_ &&
      !deletionTombstones_.contains(recordID) && deps_.completionEventFactory) {
    if (committed) {
      if (auto event = deps_.completionEventFactory(record, std::nullopt)) appendCompletionEvent(*event);
    } else if (!countsAsCancelled) {
      auto event = deps_.completionEventFactory(record, job.identity);
      // An incomplete run gives an event if it is eligible or says why it is not. One that the
      // user cancelled gives none.
      if (event && (event->isEligibleAtCompletion || event->invalidReason)) appendCompletionEvent(*event);
    }
  }
  if (committed) {
    if (deps_.onTranscriptionCompleted) deps_.onTranscriptionCompleted(job.record);
    if (deps_.successfulTranscriptSaved) co_await deps_.successfulTranscriptSaved(job.record);
    co_await hopTo(MainActor::executor());
  }
  if (deps_.releasePublicationContext) deps_.releasePublicationContext(recordID);
  // While `cancelActiveJob` waits for this run, it starts the next job itself once the task has
  // ended.
  if (!isTerminating_ && !advanceSuspensions_.contains(job.identity)) startNextJobIfPossible();
  releaseTerminationCleanupIfIdle();
}

void PostRecordingProcessingCoordinator::appendCompletionEvent(RecordSummaryAutoTriggerSnapshot event) {
  registrar_.withMutation(kPendingCompletionEvents, [&] { pendingCompletionEvents_.push_back(std::move(event)); });
}

// --- Finishing a job -----------------------------------------------------------

Task<void> PostRecordingProcessingCoordinator::completeCommittedJob(Job job, PostRecordingJobSnapshot snapshot,
                                                                    bool audioDeletionEligible,
                                                                    std::optional<CancellationDisposition> disposition) {
  // The disposition can only be empty or a user's cancel here, since `finishJob` has dealt with
  // termination and deletion before. A user's cancel that came too late does not undo the result,
  // but it does keep the audio.
  co_await beginRecordOperation(job.record);
  Record& record = *job.record;
  Uuid recordID = record.id();
  std::exception_ptr failure;
  try {
    // Stored before any file is removed. If this fails, checkpoint, audio and staging copies are
    // all still there for a retry.
    saveStatus(PostRecordingStatus::completed, std::nullopt, record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await endRecordOperation(recordID);
    std::rethrow_exception(failure);
  }
  if (auto transcript = record.transcriptFilePath()) {
    try {
      // The result is committed, so a checkpoint that cannot be removed is a warning and not a
      // failure.
      ProgressiveTranscriptionCheckpoint::removeFile(*transcript);
    } catch (...) {
      setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
    }
  }
  bool deletionFailed = false;
  // Audio is deleted when the run was not cancelled, the result allows it and the setting asks for
  // it. An unset setting callback means keep.
  if (!disposition && audioDeletionEligible && deps_.shouldDeleteAudio && deps_.shouldDeleteAudio()) {
    try {
      auto rebuilt = PostRecordingJobSnapshot::rebuilt(record, snapshot, deps_.allowedRecordsRoot);
      if (deps_.audioDeleter) deps_.audioDeleter(recordID, record.audioFilePath(), rebuilt, deps_.allowedRecordsRoot);
    } catch (...) {
      setWarning(recordID, Reason::Case::audioDeletionWarning);
      deletionFailed = true;
    }
  }
  // Staging copies exist for recordings made by this engine. They stay when the audio deletion
  // failed, as that leaves the state of the published audio uncertain.
  if (snapshot.audioOrigin == RecordAudioOrigin::captured &&
      snapshot.audioRecordingEngineID == AudioRecordingEngineID::directCaptureStreamingAAC && !deletionFailed) {
    try {
      deps_.stagingCleaner(recordID, joinPath(deps_.allowedRecordsRoot, reserved_names::recordingStaging));
    } catch (...) {
      setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
    }
  }
  co_await endRecordOperation(recordID);
}

Task<void> PostRecordingProcessingCoordinator::commitConfirmedIncomplete(Job job,
                                                                         std::vector<RecognitionAudioRange> ranges,
                                                                         std::int64_t revision, Uuid cycleID) {
  co_await beginRecordOperation(job.record);
  std::exception_ptr failure;
  try {
    // Holds no suspension, so the whole check and the status write happen in one piece inside the
    // operation.
    checkConfirmedIncomplete(job, ranges, revision, cycleID);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await endRecordOperation(job.record->id());
  if (failure) std::rethrow_exception(failure);
}

void PostRecordingProcessingCoordinator::checkConfirmedIncomplete(const Job& job,
                                                                  const std::vector<RecognitionAudioRange>& ranges,
                                                                  std::int64_t revision, const Uuid& cycleID) {
  Record& record = *job.record;
  auto snapshot = snapshotOf(job);
  if (record.modelContext() == nullptr || record.postRecordingStatus() != PostRecordingStatus::pending ||
      record.postRecordingJobIdentity() != job.identity || cycleID != job.identity ||
      deletionTombstones_.contains(record.id()) || !snapshot) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  auto rebuilt = PostRecordingJobSnapshot::rebuilt(record, *snapshot, deps_.allowedRecordsRoot);
  auto checkpoint = ProgressiveTranscriptionCheckpoint::load(rebuilt);
  // The journal must prove exactly what the run reported.
  if (!checkpoint || !checkpoint->isConfirmedIncomplete() || checkpoint->cycleID != cycleID ||
      checkpoint->revision != revision || checkpoint->unresolvedRanges() != ranges) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // The identity is kept, because `confirmedIncompleteRanges` later shows the open ranges only if
  // the checkpoint's cycle matches it.
  saveStatus(PostRecordingStatus::failed, job.identity, record);
}

Task<void> PostRecordingProcessingCoordinator::requeueDeferredJob(
    Job job, std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint) {
  co_await hopTo(MainActor::executor());
  if (!activeJob_ || activeJob_->identity != job.identity) co_return;
  Uuid recordID = job.record->id();
  // A deferral that meets a termination, a cancel or a deletion must not bring the job back. It is
  // finished as cancelled, and `finishJob` picks the disposition.
  if (isTerminating_ || (cancellationRequest_ && cancellationRequest_->jobIdentity == job.identity) ||
      deletionTombstones_.contains(recordID)) {
    co_await abandonProgressiveInput(job);
    Outcome cancelled{std::nullopt, std::make_exception_ptr(CancellationError())};
    co_await finishJob(job, std::move(cancelled));
    co_return;
  }
  Job copy = job;
  // Hands the progress of this run to the next one, which passes it to the processor or, after
  // conversion, writes it to disk.
  if (checkpoint) copy.progressiveCheckpoint = *checkpoint;
  setActiveJob(std::nullopt);
  processorJobIdentity_.reset();
  processingTask_.reset();
  auto carried = progressiveActivity(recordID);
  // A queued job recognises nothing, so the current range goes while the figures already published
  // stay.
  if (carried) carried->currentRange.reset();
  setActivity(recordID, Activity{Activity::Queued{carried}});
  auto jobs = queuedJobs_;
  // Put at the front, so a deferred job keeps its turn over those queued after it.
  jobs.insert(jobs.begin(), copy);
  setQueuedJobs(std::move(jobs));
  // If the recording has ended meanwhile, the job goes on as a file job. The conversion checks the
  // queue, so it comes after the insertion.
  if (readySnapshotsByJobIdentity_.contains(copy.identity)) co_await convertHandoffToFileJob(copy);
  startNextJobIfPossible();
}

// --- The model wait ---------------------------------------------------------------

Task<void> PostRecordingProcessingCoordinator::waitForRequiredModels(Job job) {
  co_await hopTo(MainActor::executor());
  // The configuration comes from the snapshot, not from current settings, so a change of settings
  // during the wait does not change what this job needs.
  FullAudioTranscriptionEngineID engine;
  std::optional<WhisperModel> whisperModel;
  std::optional<LomarindModel> lomarindModel;
  if (job.fileSnapshot) {
    engine = job.fileSnapshot->fullAudioTranscriptionEngineID;
    whisperModel = job.fileSnapshot->fullAudioWhisperCppModel;
    lomarindModel = job.fileSnapshot->fullAudioLomarindModel;
  } else if (job.progressiveSnapshot) {
    engine = job.progressiveSnapshot->fullAudioTranscriptionEngineID;
    whisperModel = job.progressiveSnapshot->fullAudioWhisperCppModel;
    lomarindModel = job.progressiveSnapshot->fullAudioLomarindModel;
  } else {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // The configuration takes both models whichever engine is used; a model the snapshot does not
  // name is filled with a default.
  ModelResourceConfiguration configuration(engine, whisperModel.value_or(WhisperModel::largeV3TurboF16),
                                           lomarindModel.value_or(LomarindModel::legacyTurbo626MB));

  // The subscription comes before the first readiness check. The other way round, a change between
  // check and subscription would be missed and the job could wait for ever.
  Task<AsyncStream<std::uint64_t>> changesCall = deps_.readinessChanges();
  auto changes = std::make_shared<AsyncStream<std::uint64_t>>(co_await std::move(changesCall));
  co_await hopTo(MainActor::executor());
  // One buffered wake is enough: the loop ignores the value and checks readiness anew, so several
  // changes in a row may fall together.
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  auto wakes = std::make_shared<AsyncStream<std::uint64_t>>(std::move(made.stream));
  auto state = std::make_shared<ModelWaitState>();
  state->wake = made.continuation;
  AsyncStream<std::uint64_t>::Continuation relayWake = made.continuation;
  // Forwards readiness changes into the stream that the job's control wakes too, so the loop has a
  // single place to wait. When the source ends, the wake stream ends with it and the loop stops
  // with a cancellation.
  state->relay = spawn(TaskPriority::medium, MainActor::executor(), [changes, relayWake]() -> Task<void> {
    for (;;) {
      auto value = co_await changes->next();
      if (!value) break;
      relayWake.yield(*value);
    }
    relayWake.finish();
  });

  AsyncStream<std::uint64_t>::Continuation wakeAction = made.continuation;
  // The 0 carries no meaning; any value simply makes the loop test deferral, ownership and
  // readiness again.
  if (job.control->installWake([wakeAction] { wakeAction.yield(0); })) made.continuation.yield(0);

  std::exception_ptr failure;
  try {
    auto self = shared_from_this();
    // Cancelling the task finishes the wake stream through the handler, so a loop that is waiting
    // for a wake comes back at once.
    Task<void> loop = withCancellationHandler([state] { state->stop(); },
                                              [self, job, configuration, wakes]() -> Task<void> {
                                                return self->waitForModelsLoop(job, configuration, *wakes);
                                              });
    co_await std::move(loop);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // The relay never outlives the wait, whichever way it ended.
  state->stop();
  // Awaited after the cancel, so that no forwarding task is left when the next job sets up its
  // own.
  co_await state->relay->value();
  co_await hopTo(MainActor::executor());
  job.control->removeWake();
  if (failure) std::rethrow_exception(failure);
}

Task<void> PostRecordingProcessingCoordinator::waitForModelsLoop(const Job& job,
                                                                 const ModelResourceConfiguration& configuration,
                                                                 AsyncStream<std::uint64_t>& wakes) {
  Uuid recordID = job.record->id();
  for (;;) {
    // Tested before ownership, so a deferral leads to the requeue path, which itself checks for
    // cancellation and deletion.
    if (job.control->isDeferred()) throw PostRecordingProcessingDeferred();
    ensureJobIsCurrent(job);
    Task<ModelResourceAvailability::RequiredReadiness> check = deps_.requiredReadiness(configuration);
    auto readiness = co_await std::move(check);
    co_await hopTo(MainActor::executor());
    // The readiness check may have taken a while; without this a cancelled job could go on to the
    // processor.
    ensureJobIsCurrent(job);
    if (std::holds_alternative<ModelResourceAvailability::RequiredReadiness::Ready>(readiness.value)) {
      co_return;
    }
    // Waiting would not mend an invalid resource, so the job fails with the problem, which the
    // failure reason can then show.
    if (auto* invalid = std::get_if<ModelResourceAvailability::RequiredReadiness::Invalid>(&readiness.value)) {
      throw PostRecordingModelResourceError(invalid->problem);
    }
    setActivity(recordID, Activity{Activity::WaitingForModels{configuration, progressiveActivity(recordID)}});
    auto next = co_await wakes.next();
    co_await hopTo(MainActor::executor());
    // The wake stream ended, by cancellation or because the readiness source closed, so no further
    // wake can come.
    if (!next) throw CancellationError();
  }
}

// --- The processor call -------------------------------------------------------------

Task<PostRecordingCommitResult> PostRecordingProcessingCoordinator::runProcessor(Job job) {
  co_await hopTo(MainActor::executor());
  std::weak_ptr<PostRecordingProcessingCoordinator> weak = weak_from_this();
  // The processor may keep the handler beyond the run, so it holds the coordinator weakly.
  PostRecordingProgressHandler handler = [weak, job](PostRecordingProcessingProgress progress) {
    return deliverProgress(weak, job, std::move(progress));
  };
  std::optional<PostRecordingCommitResult> result;
  if (job.progressiveSnapshot && job.progressiveFeed && job.progressiveHandoff) {
    const auto& progressive = *job.progressiveSnapshot;
    // The attempt ID makes the record operations compare the registered context. The file job
    // below passes none, which skips that comparison and leaves status and identity as the test of
    // ownership.
    PostRecordingJobContext context{progressive.recordID, progressive.jobIdentity, progressive.recordingAttemptID};
    Task<PostRecordingCommitResult> call =
        deps_.processor->processProgressive(progressive, context, job.progressiveFeed, job.progressiveHandoff,
                                            job.progressiveCheckpoint, job.control, handler);
    result = co_await std::move(call);
  } else if (job.fileSnapshot) {
    PostRecordingJobContext context{job.record->id(), job.identity, std::nullopt};
    Task<PostRecordingCommitResult> call = deps_.processor->process(*job.fileSnapshot, context, job.control, handler);
    result = co_await std::move(call);
  } else {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  co_await hopTo(MainActor::executor());
  co_return std::move(*result);
}

void PostRecordingProcessingCoordinator::applyProcessingProgress(const PostRecordingProcessingProgress& progress,
                                                                 const Job& job) {
  // Reports travel by a task of their own and can arrive after the run has ended; they must not
  // revive an activity.
  if (!activeJob_ || activeJob_->identity != job.identity || activeJob_->record->id() != job.record->id()) return;
  Uuid recordID = job.record->id();
  auto previous = progressiveActivity(recordID);
  std::optional<ProgressiveRecordingActivity> progressive;
  if (progress.progressive) {
    // The mirror of `refreshProgressiveActivity`: here the feed's queue and frame count are kept
    // and the processor's figures are taken. A report without a progressive part removes that part
    // from the activity.
    progressive = ProgressiveRecordingActivity{
        previous ? previous->queuedRanges : std::vector<RecognitionAudioRange>{}, progress.progressive->currentRange,
        progress.progressive->publishedThroughOrdinal, progress.progressive->publishedTranscriptRevision,
        previous ? previous->capturedFrameCount : 0};
  }
  // The report's fraction is shown as the processor gave it.
  Activity activity{Activity::Processing{progress.stage, progress.fractionCompleted, std::move(progressive)}};
  setActivity(recordID, std::move(activity));
}

// --- For tests ------------------------------------------------------------------------

void PostRecordingProcessingCoordinator::appendProgressiveJobForTesting(Job job) {
  // Fills in what `invariantViolationsForTesting` expects of a queued job. It does not run the
  // pump, so the job stays queued until something else does.
  if (!job.failureAttempt) job.failureAttempt = makeAttempt();
  if (!job.control) job.control = std::make_shared<PostRecordingProcessingControl>();
  registerTerminationCleanupIfNeeded();
  Uuid recordID = job.record->id();
  auto jobs = queuedJobs_;
  jobs.push_back(std::move(job));
  setQueuedJobs(std::move(jobs));
  setActivity(recordID, Activity{Activity::Queued{}});
}

std::vector<std::string> PostRecordingProcessingCoordinator::invariantViolationsForTesting() const {
  std::vector<std::string> violations;
  auto fail = [&](std::string text) { violations.push_back(std::move(text)); };
  std::set<Uuid> identities;
  for (const Job& job : queuedJobs_) {
    if (!identities.insert(job.identity).second) fail("a job identity is queued twice");
    // Equal answers mean that the job has both snapshots or none; a valid one has exactly one.
    if (job.fileSnapshot.has_value() == job.progressiveSnapshot.has_value()) {
      fail("a queued job is neither a file job nor a progressive job");
    }
    if (!job.control || !job.failureAttempt) fail("a queued job lacks its control or attempt");
  }
  if (activeJob_ && identities.contains(activeJob_->identity)) fail("the active job is also queued");
  if (processingTask_ && !activeJob_) fail("a processing task runs without an active job");
  if (processorJobIdentity_ && (!activeJob_ || activeJob_->identity != *processorJobIdentity_)) {
    fail("the processor's job is not the active job");
  }
  if (cancellationRequest_ && (!activeJob_ || activeJob_->identity != cancellationRequest_->jobIdentity)) {
    fail("a cancellation request names no active job");
  }
  if (terminationCleanupToken_.has_value() && !terminationCleanupRegistered_) {
    fail("a termination token is held while unregistered");
  }
  // Termination is excepted, because the running job is still being wound down then.
  if ((activeJob_ || !queuedJobs_.empty()) && !terminationCleanupRegistered_ && !isTerminating_) {
    fail("jobs exist without the termination cleanup");
  }
  if (!activeJob_ && queuedJobs_.empty() && terminationCleanupRegistered_) {
    fail("the termination cleanup is held by an idle queue");
  }
  std::set<Uuid> recordsWithJobs;
  for (const Job& job : queuedJobs_) recordsWithJobs.insert(job.record->id());
  if (activeJob_) recordsWithJobs.insert(activeJob_->record->id());
  // Checked in both directions: an activity without a job would block its record from being
  // queued, and a job without one would be invisible to the views.
  for (const auto& [recordID, activity] : activities_) {
    if (!recordsWithJobs.contains(recordID)) fail("an activity has no queued or active job");
  }
  for (const Uuid& recordID : recordsWithJobs) {
    if (!activities_.contains(recordID)) fail("a queued or active job has no activity");
  }
  // A cancellation or conversion under way runs the pump itself when it ends.
  if (!isStartupSuspended_ && !isTerminating_ && !activeJob_ && advanceSuspensions_.empty() &&
      handoffConversions_.empty()) {
    for (const Job& job : queuedJobs_) {
      if (!shouldDefer(job) && !handoffConversions_.contains(job.identity)) fail("an eligible job waits idle");
    }
  }
  return violations;
}

// --- Retry and the record view's queries ----------------------------------

Task<void> PostRecordingProcessingCoordinator::retry(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  // A job that is queued or running already is what a retry asks for, so this is no error.
  if (hasActivity(recordID)) co_return;
  bool bracketBegun = false;
  std::exception_ptr failure;
  try {
    if (record->audioPreparationStatus() != AudioPreparationStatus::ready) {
      throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
    }
    co_await beginRecordOperation(record);
    bracketBegun = true;
    retryWithinOperation(record);
  } catch (...) {
    failure = std::current_exception();
  }
  // Ended only if it was begun; an unbalanced end could give back a lease that another operation
  // of the same record holds.
  if (bracketBegun) co_await endRecordOperation(recordID);
  if (!failure) co_return;
  // The reason is stored for the views and the error is thrown to the caller as well.
  setFailureReason(recordID, Reason::fromError(failure, std::nullopt));
  bool cancelled = false;
  try {
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (...) {
  }
  if (!cancelled && deps_.reportDiagnostic) {
    deps_.reportDiagnostic(
        PostRecordingFailureDiagnostic{Step::recoverJob, PostRecordingFailureDiagnostic::causeCode(failure)});
  }
  std::rethrow_exception(failure);
}

void PostRecordingProcessingCoordinator::retryWithinOperation(const std::shared_ptr<Record>& record) {
  const Uuid recordID = record->id();
  // Runs without suspension inside the operation, so the state tested here still holds when the
  // job is queued.
  if (isTerminating_) refuse(CoordinatorError::Case::applicationTerminating);
  // A record being deleted counts as detached.
  if (record->modelContext() == nullptr || deletionTombstones_.contains(recordID)) {
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  // Queued while the bracket was awaited.
  if (hasActivity(recordID)) return;

  // The snapshot of the failed run keeps the settings it was made with. After a restart there is
  // none in memory and the record itself is the base. The rebuild then brings the chosen base in
  // line with the record.
  auto failed = failedSnapshots_.find(recordID);
  PostRecordingJobSnapshot base = failed != failedSnapshots_.end()
                                      ? failed->second
                                      : PostRecordingJobSnapshot::fromRecord(*record, deps_.allowedRecordsRoot);
  PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::rebuilt(*record, base, deps_.allowedRecordsRoot);

  // An interrupted job resumes under its own identity and journal.
  if (hasDurableIntent(*record)) {
    requeueForRetry(record, snapshot);
    return;
  }
  auto checkpoint = ProgressiveTranscriptionCheckpoint::load(snapshot);
  // A version 2 checkpoint can begin a new cycle, so open ranges are taken up again. Without a
  // checkpoint, or with another version, the retry gets a new identity alone.
  const bool cycles = checkpoint && checkpoint->version == 2;
  if (cycles && record->postRecordingStatus() != PostRecordingStatus::failed) {
    refuse(CoordinatorError::Case::recordNotFailed);
  }
  const Uuid identity = Uuid::random();
  // The new cycle is on disk before the status names it, so a crash in
  // between leaves a record a second retry brings back in step.
  if (cycles) {
    checkpoint->beginCycle(identity);
    deps_.retryCheckpointSaver(*checkpoint, snapshot.transcriptURL);
  }
  saveStatus(PostRecordingStatus::pending, identity, *record);
  progressiveFailuresAwaitingStop_.erase(recordID);
  requeueForRetry(record, snapshot);
}

void PostRecordingProcessingCoordinator::requeueForRetry(const std::shared_ptr<Record>& record,
                                                         const PostRecordingJobSnapshot& snapshot) {
  const Uuid recordID = record->id();
  // Events of the earlier run are withdrawn, since the transcript they speak of is about to be
  // replaced.
  auto events = pendingCompletionEvents_;
  if (std::erase_if(events, [&](const auto& event) { return event.recordID == recordID; }) > 0) {
    registrar_.withMutation(kPendingCompletionEvents, [&] { pendingCompletionEvents_ = std::move(events); });
  }
  // A summary already being generated for the record keeps this run from raising another automatic
  // one.
  const bool summaryActive = deps_.isSummaryGenerationActive && deps_.isSummaryGenerationActive(recordID);
  enqueue(record, snapshot, summaryActive);
}

std::optional<PostRecordingProcessingActivity> PostRecordingProcessingCoordinator::activity(
    const Uuid& recordID) const {
  access(kActivities);
  auto it = activities_.find(recordID);
  if (it == activities_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PostRecordingProcessingCoordinator::failureMessage(const Uuid& recordID,
                                                                              const AppStrings& strings) const {
  access(kFailureReasons);
  auto it = failureReasons_.find(recordID);
  if (it == failureReasons_.end()) return std::nullopt;
  return it->second.localizedMessage(strings);
}

std::optional<ModelResourceAvailability::Problem> PostRecordingProcessingCoordinator::modelResourceFailure(
    const Uuid& recordID) const {
  access(kFailureReasons);
  auto it = failureReasons_.find(recordID);
  if (it == failureReasons_.end() || it->second.reasonCase() != Reason::Case::invalidModelResource) {
    return std::nullopt;
  }
  // The payload is a variant; if it holds no problem although the case says so, the answer is
  // empty rather than an exception.
  if (auto problem = std::get_if<ModelResourceAvailability::Problem>(&it->second.payload())) return *problem;
  return std::nullopt;
}

std::optional<std::string> PostRecordingProcessingCoordinator::audioDeletionWarningMessage(
    const Uuid& recordID, const AppStrings& strings) const {
  access(kAudioDeletionWarningReasons);
  auto it = audioDeletionWarningReasons_.find(recordID);
  if (it == audioDeletionWarningReasons_.end()) return std::nullopt;
  return it->second.localizedMessage(strings);
}

bool PostRecordingProcessingCoordinator::isFinalizing(const Uuid& recordID) const {
  access(kActiveJob);
  access(kActivities);
  access(kQueuedJobs);
  if (activeJob_ && activeJob_->record->id() == recordID) {
    // For a progressive job finalizing begins with the hand-over of the recording. A file job
    // counts while it waits for models, recognises or diarizes, but neither while preparing nor
    // while it is merely queued.
    if (activeJob_->isProgressive()) return readySnapshotsByJobIdentity_.contains(activeJob_->identity);
    auto it = activities_.find(recordID);
    if (it == activities_.end()) return false;
    if (std::holds_alternative<Activity::WaitingForModels>(it->second.value)) return true;
    if (auto processing = std::get_if<Activity::Processing>(&it->second.value)) {
      return processing->stage == PostRecordingProcessingStage::recognizing ||
             processing->stage == PostRecordingProcessingStage::diarizing;
    }
    return false;
  }
  return std::ranges::any_of(queuedJobs_, [&](const Job& job) {
    return job.record->id() == recordID && job.isProgressive() && readySnapshotsByJobIdentity_.contains(job.identity);
  });
}

std::vector<RecognitionAudioRange> PostRecordingProcessingCoordinator::confirmedIncompleteRanges(
    const Record& record) const {
  return confirmedIncompleteRanges(record, deps_.allowedRecordsRoot);
}

std::vector<RecognitionAudioRange> PostRecordingProcessingCoordinator::confirmedIncompleteRanges(
    const Record& record, const std::string& recordsRoot) {
  auto identity = record.postRecordingJobIdentity();
  // Read from the record alone, so this also works after a restart when the queue has no memory of
  // the run.
  if (record.postRecordingStatus() != PostRecordingStatus::failed || !identity) return {};
  try {
    auto snapshot = PostRecordingJobSnapshot::fromRecord(record, recordsRoot);
    auto checkpoint = ProgressiveTranscriptionCheckpoint::load(snapshot);
    if (!checkpoint || !checkpoint->isConfirmedIncomplete()) return {};
    // A checkpoint of another cycle may be lying beside the transcript; its ranges do not belong
    // to the failure this record shows.
    if (checkpoint->cycleID != identity) return {};
    return checkpoint->unresolvedRanges();
  } catch (...) {
    // The view shows nothing rather than a failure.
    return {};
  }
}

void PostRecordingProcessingCoordinator::setFailureReason(const Uuid& recordID, const std::exception_ptr& error) {
  setFailureReason(recordID, Reason::fromError(error, std::nullopt));
}

Task<void> PostRecordingProcessingCoordinator::removeRecoveryFilesAfterAudioPreparation(
    std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  if (hasActivity(recordID) || record->audioPreparationStatus() != AudioPreparationStatus::ready) co_return;
  try {
    // If the audio source cannot be determined, the recovery copies are left alone.
    auto source = record->audioSourceSnapshot();
    if (source.origin() != RecordAudioOrigin::captured ||
        source.audioRecordingEngineID() != AudioRecordingEngineID::directCaptureStreamingAAC) {
      co_return;
    }
  } catch (...) {
    co_return;
  }
  const std::string stagingRoot = joinPath(deps_.allowedRecordsRoot, reserved_names::recordingStaging);
  bool bracketBegun = false;
  bool failed = false;
  try {
    // Looks for files before taking the operation, so the usual case with nothing to remove does
    // not wait for other work on the record.
    if (RecordingAudioRecovery::ownedFileURLs(recordID, stagingRoot, true).empty()) co_return;
    co_await beginRecordOperation(record);
    bracketBegun = true;
    removeRecoveryFilesWithinOperation(*record, stagingRoot);
  } catch (...) {
    failed = true;
  }
  if (bracketBegun) co_await endRecordOperation(recordID);
  if (failed) setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
}

void PostRecordingProcessingCoordinator::removeRecoveryFilesWithinOperation(const Record& record,
                                                                             const std::string& stagingRoot) {
  if (hasDurableIntent(record)) {
    // The job has not run to its end: the published audio must be a real,
    // decodable AAC file before the recovery copies may go.
    auto snapshot = PostRecordingJobSnapshot::fromRecord(record, deps_.allowedRecordsRoot);
    auto unreadable = [] {
      return PostRecordingJobSnapshotError::unreadableInput(PostRecordingJobSnapshotError::PathField::audioFilePath);
    };
    auto stored = record.audioFilePath();
    // Each check rules out one way in which the published audio could be useless: no file, another
    // format, no frames, or frames that do not decode. The exception keeps the recovery copies and
    // ends as a warning.
    if (!stored || !RecordingAudioRecovery::fileIdentity(*stored)) throw unreadable();
    auto reader = AudioFileReader::open(snapshot.audioURL);
    if (reader->fileFormatID() != kAudioFormatMPEG4AAC || reader->length() < 1) throw unreadable();
    auto buffer = AudioPCMBuffer::create(reader->processingFormat(), 1);
    if (!buffer) throw unreadable();
    reader->read(*buffer, 1);
    if (buffer->frameLength() < 1) throw unreadable();
    RecordingAudioRecovery::deleteOwnedFiles(record.id(), stagingRoot);
    return;
  }
  // A failed record, or a completed one whose files are not intact, keeps its recovery copies
  // without a warning.
  if (record.postRecordingStatus() == PostRecordingStatus::completed && hasIntactPublishedArtifacts(record)) {
    RecordingAudioRecovery::deleteOwnedFiles(record.id(), stagingRoot);
  }
}

bool PostRecordingProcessingCoordinator::hasIntactPublishedArtifacts(const Record& record) const {
  auto recordFile = record.recordFilePath();
  auto transcriptFile = record.transcriptFilePath();
  auto speakerFile = record.speakerDataFilePath();
  if (!recordFile || !transcriptFile || !speakerFile) return false;
  const std::string directory = parentPath(standardizedPath(*recordFile));
  const std::string root = standardizedPath(deps_.allowedRecordsRoot);
  // The added slash matters: with the root `/data/records`, the directory `/data/records-old/x`
  // does not pass, and neither does the root itself.
  if (!directory.starts_with(root + "/")) return false;
  // No symbolic link between the root and the record directory.
  if (resolvingSymlinksInPath(directory) != resolvingSymlinksInPath(root) + directory.substr(root.size())) {
    return false;
  }
  RecordFileSet files(directory);
  // The stored paths must be the standard files of this very directory; a record pointing
  // elsewhere proves nothing about them.
  if (standardizedPath(*recordFile) != files.recordURL || standardizedPath(*transcriptFile) != files.transcriptURL ||
      standardizedPath(*speakerFile) != files.speakerDataURL) {
    return false;
  }
  if (!RecordingAudioRecovery::fileIdentity(files.transcriptURL) ||
      !RecordingAudioRecovery::fileIdentity(files.speakerDataURL)) {
    return false;
  }
  const std::string transcript = readFileContents(files.transcriptURL);
  // A transcript of white space alone counts as none, so the recovery audio is kept.
  if (transcript.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return false;
  (void)RecordSpeakerDocument::decode(readFileContents(files.speakerDataURL));
  // The speaker file was decoded just for the check; an exception from it passes to the caller and
  // becomes the clean-up warning.
  return true;
}

Task<void> PostRecordingProcessingCoordinator::cancel(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  if (isTerminating_ || deletionTombstones_.contains(recordID)) co_return;
  // A waiting file job is taken as a stopped progressive one is, so the
  // user's cancel never passes silently; a recording still running stays.
  auto taken = std::ranges::find_if(queuedJobs_, [&](const Job& job) {
    if (job.record->id() != recordID) return false;
    return job.isProgressive() ? readySnapshotsByJobIdentity_.contains(job.identity) : job.fileSnapshot.has_value();
  });
  // Nothing suitable was waiting, so the running job is cancelled if it belongs to this record. A
  // progressive job that is queued while its recording runs is not taken.
  if (taken == queuedJobs_.end()) {
    co_await cancelActiveJob(recordID, CancellationDisposition::user);
    co_return;
  }
  Job job = *taken;
  auto jobs = queuedJobs_;
  jobs.erase(jobs.begin() + (taken - queuedJobs_.begin()));
  setQueuedJobs(std::move(jobs));
  std::optional<PostRecordingJobSnapshot> snapshot;
  if (job.isProgressive()) {
    // The entry exists, since the search above picked a progressive job for having one and nothing
    // has suspended since.
    snapshot = readySnapshotsByJobIdentity_.at(job.identity);
    co_await abandonProgressiveInput(job);
    readySnapshotsByJobIdentity_.erase(job.identity);
  } else {
    snapshot = job.fileSnapshot;
  }
  // The activity stayed while the input was given up, so `enqueue` refused another job for the
  // record during that time.
  removeActivity(recordID);
  progressiveFailuresAwaitingStop_.erase(recordID);
  // Settled here because no run will do it: the reason and snapshot first, then the status, whose
  // failure would replace the reason.
  recordFailure(snapshot, Reason(Reason::Case::cancelledByUser), recordID);
  saveFailedStatus(job, false);
  if (job.isProgressive() && deps_.releasePublicationContext) deps_.releasePublicationContext(recordID);
  startNextJobIfPossible();
  releaseTerminationCleanupIfIdle();
}

Task<void> PostRecordingProcessingCoordinator::beginRecordDeletion(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  // Set before the first suspension. From here no new intent or job is accepted for the record,
  // and a running job fails its next ownership check.
  deletionTombstones_.insert(recordID);
  std::vector<Job> taken;
  std::vector<Job> kept;
  // Splits the queue in one pass and keeps the order of the other records' jobs.
  for (const Job& job : queuedJobs_) (job.record->id() == recordID ? taken : kept).push_back(job);
  if (!taken.empty()) {
    setQueuedJobs(std::move(kept));
    for (const Job& job : taken) {
      co_await abandonProgressiveInput(job);
      readySnapshotsByJobIdentity_.erase(job.identity);
    }
    removeActivity(recordID);
  }
  if (activeJob_ && activeJob_->record->id() == recordID) {
    // Returns after the run has ended, so the caller can remove files that no job of this record
    // is still using.
    co_await cancelActiveJob(recordID, CancellationDisposition::deletion);
  }
  // Cleared after the run, which may have left events, reasons or warnings behind on its way out.
  auto events = pendingCompletionEvents_;
  if (std::erase_if(events, [&](const auto& event) { return event.recordID == recordID; }) > 0) {
    registrar_.withMutation(kPendingCompletionEvents, [&] { pendingCompletionEvents_ = std::move(events); });
  }
  failedSnapshots_.erase(recordID);
  removeFailureReason(recordID);
  removeWarning(recordID);
  progressiveFailuresAwaitingStop_.erase(recordID);
  if (deps_.releasePublicationContext) deps_.releasePublicationContext(recordID);
  releaseTerminationCleanupIfIdle();
}

void PostRecordingProcessingCoordinator::endRecordDeletion(const Uuid& recordID) {
  // The caller must call this once the deletion is over, also when it was given up; until then the
  // record cannot be queued or retried.
  deletionTombstones_.erase(recordID);
}

}  // namespace korvello
