// The queue's observable state, durable intent, the pump with power saving
// and the record view's queries.
#include "transcription/queue/internal/job_queue.h"

#include <algorithm>
#include <variant>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "transcription/postrecording/post_recording_failure_feedback.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello {

using post_recording_queue::Activity;
using post_recording_queue::CoordinatorError;
using post_recording_queue::JobRun;
using post_recording_queue::processingActivity;
using post_recording_queue::ProgressiveJobs;
using post_recording_queue::QueueState;
using post_recording_queue::Reason;
using post_recording_queue::RecordOperations;
using post_recording_queue::refuse;

// --- Construction and observable state ------------------------------------

std::shared_ptr<JobQueue> JobQueue::make(
    Dependencies dependencies, bool isStartupSuspended, bool transcriptionDeferredForPowerSaving) {
  // The constructor is private, so `std::make_shared` cannot reach it. The queue has to live in a
  // `shared_ptr` from the start, because the pump and the termination registration call
  // `shared_from_this` and `weak_from_this`.
  return std::shared_ptr<JobQueue>(new JobQueue(
      std::move(dependencies), isStartupSuspended, transcriptionDeferredForPowerSaving));
}

// Members are built in their declaration order, and each later part takes references into the
// earlier ones. Reordering them in the class would hand out references to parts that do not exist
// yet. `ProgressiveJobs` gets `*this` before any `shared_ptr` owns it, so its constructor must not
// ask for one.
JobQueue::JobQueue(Dependencies dependencies,
                   bool isStartupSuspended, bool deferred)
    : state_(std::make_unique<QueueState>(std::move(dependencies), isStartupSuspended, deferred)),
      operations_(std::make_unique<RecordOperations>(state_->deps)),
      progressive_(std::make_unique<ProgressiveJobs>(*this, *state_, *operations_)) {}

// Releases the state only: the root keeps the queue for the life of the
// process, so the running task and the termination token are settled by the
// operations, never here.
JobQueue::~JobQueue() = default;

store::ObservationRegistrar& JobQueue::observationRegistrar() const {
  return state_->registrar;
}

// The getters below register the read with the registrar before they return, which ties an
// observer to that one property. They return references to the live state, so a caller that
// changes the queue while it loops needs its own copy.
const std::vector<JobQueue::Job>& JobQueue::queuedJobs() const {
  state_->registrar.access(kQueuedJobs);
  return state_->queuedJobs;
}
const std::optional<JobQueue::Job>& JobQueue::activeJob() const {
  state_->registrar.access(kActiveJob);
  return state_->activeJob;
}
const std::map<Uuid, PostRecordingProcessingActivity>& JobQueue::activities() const {
  state_->registrar.access(kActivities);
  return state_->activities;
}
const std::map<Uuid, PostRecordingFailureReason>& JobQueue::failureReasons() const {
  state_->registrar.access(kFailureReasons);
  return state_->failureReasons;
}
const std::map<Uuid, PostRecordingFailureReason>& JobQueue::audioDeletionWarningReasons() const {
  state_->registrar.access(kAudioDeletionWarningReasons);
  return state_->audioDeletionWarningReasons;
}
const std::vector<RecordSummaryAutoTriggerSnapshot>& JobQueue::pendingCompletionEvents() const {
  state_->registrar.access(kPendingCompletionEvents);
  return state_->pendingCompletionEvents;
}
bool JobQueue::isStartupSuspended() const {
  state_->registrar.access(kIsStartupSuspended);
  return state_->isStartupSuspended;
}
bool JobQueue::transcriptionDeferredForPowerSaving() const {
  state_->registrar.access(kTranscriptionDeferredForPowerSaving);
  return state_->transcriptionDeferredForPowerSaving;
}
const std::set<Uuid>& JobQueue::manualPowerSavingOverrides() const {
  state_->registrar.access(kManualPowerSavingOverrides);
  return state_->manualPowerSavingOverrides;
}
// No registrar access here: this set has no number among the observed properties, so reading it
// ties no observer to it.
const std::set<Uuid>& JobQueue::progressiveFailuresAwaitingStop() const {
  return state_->progressiveFailuresAwaitingStop;
}

// Lifting the suspension does not itself run the pump. Jobs queued meanwhile wait for the next
// `startNextJobIfPossible`.
void JobQueue::setIsStartupSuspended(bool suspended) {
  // The suspension is only ever lifted.
  if (suspended && !state_->isStartupSuspended) return;
  state_->setFlag(kIsStartupSuspended, state_->isStartupSuspended, suspended);
}

// Both halves are needed: a pending record without a job identity, or an identity left beside
// another status, is no intent to run.
bool hasDurableIntent(const Record& record) {
  return record.postRecordingStatus() == PostRecordingStatus::pending && record.postRecordingJobIdentity().has_value();
}

// --- Durable intent and enqueue -------------------------------------------

Uuid JobQueue::persistDurableIntent(const std::shared_ptr<Record>& record) {
  MainActor::assertIsolated();
  QueueState& s = *state_;
  Uuid recordID = record->id();
  // A record under deletion gets no new intent and no failure reason, only the refusal.
  if (s.deletionTombstones.contains(recordID)) refuse(CoordinatorError::Case::recordDeletionInProgress);
  if (record->modelContext() == nullptr) {
    s.setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  // A repeated call returns the identity already saved instead of a new one. `enqueue` depends on
  // that to recognise a job it already holds.
  if (auto identity = record->postRecordingJobIdentity();
      identity && record->postRecordingStatus() == PostRecordingStatus::pending) {
    return *identity;
  }
  // A record in any status but pending gets a fresh identity, even when an old one is still stored
  // on it. The save comes before the return, so the caller can queue only what the record already
  // states.
  Uuid identity = Uuid::random();
  try {
    s.saveStatus(PostRecordingStatus::pending, identity, *record);
  } catch (const CoordinatorError& error) {
    s.setFailureReason(recordID, Reason::fromError(error, std::nullopt));
    throw;
  }
  return identity;
}

void JobQueue::saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record) {
  state_->saveStatus(status, jobIdentity, record);
}

void JobQueue::enqueue(const std::shared_ptr<Record>& record,
                       const PostRecordingJobSnapshot& snapshot,
                       bool suppressesAutomaticSummary) {
  MainActor::assertIsolated();
  QueueState& s = *state_;
  Uuid recordID = record->id();
  // The refusals run before anything is queued or cleared. The code after each one relies on
  // `refuse` leaving by an exception; `identity` is dereferenced below on that ground.
  if (s.deletionTombstones.contains(recordID)) refuse(CoordinatorError::Case::recordDeletionInProgress);
  if (snapshot.recordID != recordID) {
    s.setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordMismatch);
  }
  if (record->modelContext() == nullptr) {
    s.setFailureReason(recordID, Reason(Reason::Case::preparing));
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  auto identity = record->postRecordingJobIdentity();
  // The intent must already be saved by `persistDurableIntent`; this method never writes it
  // itself.
  if (!identity || record->postRecordingStatus() != PostRecordingStatus::pending) {
    refuse(CoordinatorError::Case::durableIntentMissing);
  }
  // Queueing the same job twice is silently accepted. This test has to precede the next one, since
  // the job's own activity would otherwise turn the repeat into a `jobAlreadyPending` refusal.
  if (s.isActive(*identity) || s.isQueued(*identity)) return;
  // One job per record: an activity under a different identity means that another job of this
  // record is queued or running.
  if (s.activities.contains(recordID)) refuse(CoordinatorError::Case::jobAlreadyPending);
  // Remembers whether this call is the one that took the registration, for the release at the end.
  bool wasRegistered = s.terminationCleanupRegistered;
  // Registered before the job joins the queue, so that no job exists without the termination
  // cleanup.
  if (!registerTerminationCleanupIfNeeded()) refuse(CoordinatorError::Case::applicationTerminating);

  // Old failure state goes only after the last refusal, so a refused call keeps the snapshot
  // stored for a retry. The old warning is removed before the spool clean-up below, which may set
  // a new one.
  s.failedSnapshots.erase(recordID);
  s.removeFailureReason(recordID);
  s.removeWarning(recordID);
  // A file job reads the record's published audio, and a spool is read only
  // by its live feed, which no longer exists once the record has no other
  // job: a spool left by a killed or quit recording would otherwise stay,
  // 64 KB per recorded second, for as long as the job waits.
  try {
    RecordingAudioRecovery::deleteProgressiveSpools(
        recordID, s.deps.allowedRecordsRoot.appending(reserved_names::recordingStaging, true));
  } catch (...) {
    // A failed clean-up costs only a warning; the job is queued all the same.
    s.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
  }
  // The list is changed as a copy and put back whole through the setter, which is where observers
  // learn of it. New jobs go to the end, so eligible jobs start in the order they came.
  auto jobs = s.queuedJobs;
  jobs.push_back(s.makeFileJob(*identity, record, snapshot, suppressesAutomaticSummary));
  s.setQueuedJobs(std::move(jobs));
  // Set before the pump runs. The pump may start this very job and replace the activity with a
  // processing one, which a later write of `Queued` would overwrite.
  s.setActivity(recordID, Activity{Activity::Queued{}});
  startNextJobIfPossible();
  // The pump can drop the job at once, for example when its record is no longer attached. If this
  // call took the registration and the activity is gone, the registration is offered back.
  if (!wasRegistered && !s.activities.contains(recordID)) s.releaseTerminationCleanupIfIdle();
}

store::ObservationToken JobQueue::observePendingCompletionEvents(std::function<void()> onChange) {
  return observationRegistrar().observe(kPendingCompletionEvents, std::move(onChange));
}

void JobQueue::clearFailureState(const Uuid& recordID) {
  QueueState& s = *state_;
  // While the record has a queued or running job, its failure state belongs to that job and stays
  // untouched.
  if (s.activities.contains(recordID)) return;
  s.failedSnapshots.erase(recordID);
  s.removeFailureReason(recordID);
  s.removeCompletionEventsOf(recordID);
}

void JobQueue::consumeCompletionEvent(const Uuid& eventID) {
  QueueState& s = *state_;
  auto events = s.pendingCompletionEvents;
  // The erase works on a copy, so an unknown or already consumed event notifies nobody.
  if (std::erase_if(events, [&](const auto& event) { return event.id == eventID; }) > 0) {
    s.registrar.withMutation(kPendingCompletionEvents, [&] { s.pendingCompletionEvents = std::move(events); });
  }
}

bool JobQueue::registerTerminationCleanupIfNeeded() {
  return state_->registerTerminationCleanupIfNeeded(weak_from_this());
}

// --- The pump and power saving ----------------------------------------------

void JobQueue::startNextJobIfPossible() {
  MainActor::assertIsolated();
  QueueState& s = *state_;
  // Safe to call at any time: an active job, the start-up suspension or termination ends the loop
  // before it begins. It repeats only to pass over jobs that cannot start, and returns once one
  // has started.
  while (!s.isStartupSuspended && !s.isTerminating && !s.activeJob) {
    // Takes the first eligible job, not simply the first. With A deferred and B overridden by the
    // user, the queue A, B starts B and leaves A in front. A job being converted to a file job
    // must not start halfway through.
    auto chosen = std::ranges::find_if(s.queuedJobs, [&](const Job& job) {
      return !s.shouldDefer(job) && !s.handoffConversions.contains(job.identity);
    });
    if (chosen == s.queuedJobs.end()) break;
    // Copied out first, because `chosen` points into the list that is replaced three lines on.
    Job job = *chosen;
    auto jobs = s.queuedJobs;
    // `chosen` belongs to the old vector, so its position is carried over as an offset: the second
    // job gives 1 and erases `jobs.begin() + 1` in the copy.
    jobs.erase(jobs.begin() + (chosen - s.queuedJobs.begin()));
    s.setQueuedJobs(std::move(jobs));
    // The job may carry a deferral from the time it waited; without this reset it would start
    // already told to hold back.
    job.control->setDeferred(false);
    Uuid recordID = job.record->id();
    // A record under deletion loses its job without a failure reason, and the loop goes on to the
    // next job.
    if (s.deletionTombstones.contains(recordID)) {
      s.removeActivity(recordID);
      continue;
    }
    if (job.record->modelContext() == nullptr) {
      s.removeActivity(recordID);
      // Keeps a file job's snapshot with the failure. A progressive job still without a file
      // snapshot has nothing to keep here.
      if (job.fileSnapshot) s.failedSnapshots.insert_or_assign(recordID, *job.fileSnapshot);
      s.setFailureReason(recordID, Reason(Reason::Case::preparing));
      continue;
    }
    // Read before `setActivity` replaces the entry that holds it; otherwise the progress shown
    // during the recording would be lost when the job starts.
    auto carried = s.progressiveActivity(recordID);
    s.setActiveJob(job);
    s.setActivity(recordID, processingActivity(job.isProgressive(), std::move(carried)));
    // The run holds the queue by `shared_ptr`, which keeps the state and parts it takes by
    // reference alive with it. `job` is moved here, so nothing after this line may use it.
    auto run = std::make_shared<JobRun>(shared_from_this(), s, *operations_, *progressive_, std::move(job));
    s.processingTask =
        spawn(TaskPriority::utility, MainActor::executor(), [run]() -> Task<void> { co_await run->run(); });
    // Leaves without the release below: the termination cleanup must stay registered while a job
    // runs.
    return;
  }
  // Reached when no job was started. Deferred jobs still in the queue, or a job already running,
  // mean it is not idle and the cleanup stays.
  s.releaseTerminationCleanupIfIdle();
}

void JobQueue::setTranscriptionDeferredForPowerSaving(bool deferred) {
  QueueState& s = *state_;
  // The flag changes first, because the `shouldDefer` answers below have to reflect the new
  // policy.
  s.setFlag(kTranscriptionDeferredForPowerSaving, s.transcriptionDeferredForPowerSaving, deferred);
  auto self = shared_from_this();
  // Loops over a copy, so that a conversion changing the queue cannot invalidate the loop.
  for (const Job& job : std::vector<Job>(s.queuedJobs)) {
    bool deferJob = s.shouldDefer(job);
    job.control->setDeferred(deferJob);
    // A waiting progressive job with a ready snapshot has its finished recording, so it can wait
    // as an ordinary file job. Without that snapshot it is only flagged and keeps its live form.
    if (deferJob && job.isProgressive() && s.readySnapshotsByJobIdentity.contains(job.identity)) {
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, job]() -> Task<void> { co_await self->progressive_->convertToFileJob(job); });
    }
  }
  // The running job is not put back in the queue; it is told of the deferral through its control,
  // and its waiters are dealt with in a task of their own.
  if (s.activeJob) {
    Job job = *s.activeJob;
    bool deferJob = s.shouldDefer(job);
    job.control->setDeferred(deferJob);
    if (deferJob) {
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, job]() -> Task<void> { co_await self->progressive_->deferWaiters(job); });
    }
  }
  // Needed in both directions: lifting the policy frees the held jobs, and under the policy an
  // overridden job may still start.
  startNextJobIfPossible();
}

Task<void> JobQueue::processNowOverridingPowerSaving(std::shared_ptr<Record> record) {
  // The caller may be on another executor, so the hop comes before the first look at the record or
  // the state.
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  if (!hasDurableIntent(*record)) refuse(CoordinatorError::Case::durableIntentMissing);
  if (record->audioPreparationStatus() != AudioPreparationStatus::ready) {
    throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  Uuid recordID = record->id();
  // A progressive job without a ready snapshot has not received its finished recording yet, so
  // there is nothing complete to process now.
  if (auto progressive = s.progressiveJob(recordID);
      progressive && !s.readySnapshotsByJobIdentity.contains(progressive->identity)) {
    throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  // Entered before `enqueue`, whose pump run would otherwise still see the job as deferred. The
  // test avoids notifying observers of an unchanged set.
  if (!s.manualPowerSavingOverrides.contains(recordID)) {
    s.registrar.withMutation(kManualPowerSavingOverrides, [&] { s.manualPowerSavingOverrides.insert(recordID); });
  }
  // No activity means no job in this queue, though the record is pending, so one is built from the
  // record. If that fails, the override is withdrawn and the error passed on.
  if (!s.activities.contains(recordID)) {
    try {
      auto snapshot = PostRecordingJobSnapshot::fromRecord(*record, s.deps.allowedRecordsRoot);
      enqueue(record, snapshot, false);
    } catch (...) {
      s.eraseOverride(recordID);
      throw;
    }
  }
  // Covers a job that was queued before this call and still carries its deferral.
  for (const Job& job : s.queuedJobs) {
    if (job.record->id() == recordID) job.control->setDeferred(false);
  }
  if (s.activeJob && s.activeJob->record->id() == recordID) s.activeJob->control->setDeferred(false);
  // After a fresh `enqueue` this usually finds nothing to do; it matters for a job that was
  // already waiting.
  startNextJobIfPossible();
}

// --- Queries ------------------------------------------------------------------

std::optional<PostRecordingPowerSavingState> JobQueue::powerSavingState(const Uuid& recordID) const {
  const QueueState& s = *state_;
  // All four properties are registered before the first return, so an observer that got no state
  // now still hears of the change that gives it one.
  s.registrar.access(kTranscriptionDeferredForPowerSaving);
  s.registrar.access(kManualPowerSavingOverrides);
  s.registrar.access(kActivities);
  s.registrar.access(kActiveJob);
  if (!s.transcriptionDeferredForPowerSaving || s.manualPowerSavingOverrides.contains(recordID) ||
      !s.activities.contains(recordID)) {
    return std::nullopt;
  }
  // Under the policy, a record whose job is not the active one is simply waiting.
  if (!s.activeJob || s.activeJob->record->id() != recordID) return PostRecordingPowerSavingState::paused;
  if (auto progressive = s.progressiveActivity(recordID); progressive && progressive->currentRange) {
    return PostRecordingPowerSavingState::drainingCurrentFragment;
  }
  // An active job without a file snapshot is a progressive one, and with no current range it is
  // between fragments.
  if (!s.activeJob->fileSnapshot) return PostRecordingPowerSavingState::paused;
  auto stage = s.currentStage(recordID);
  // Only these two stages count as work being finished. A file job at `recognizing` reports
  // draining; at any other stage it reports paused.
  if (stage == PostRecordingProcessingStage::recognizing || stage == PostRecordingProcessingStage::diarizing) {
    return PostRecordingPowerSavingState::drainingCurrentFragment;
  }
  return PostRecordingPowerSavingState::paused;
}

bool JobQueue::hasActivity(const Uuid& recordID) const {
  state_->registrar.access(kActivities);
  return state_->activities.contains(recordID);
}

bool JobQueue::isWaitingForModels(const Uuid& recordID) const {
  const std::optional<PostRecordingProcessingActivity> current = activity(recordID);
  return current && std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(current->value);
}

std::optional<JobQueue::Job> JobQueue::progressiveJob(const Uuid& recordID) const {
  state_->registrar.access(kActiveJob);
  state_->registrar.access(kQueuedJobs);
  return state_->progressiveJob(recordID);
}

bool JobQueue::hasActiveOrQueuedJobs() const {
  state_->registrar.access(kActiveJob);
  state_->registrar.access(kQueuedJobs);
  return state_->activeJob.has_value() || !state_->queuedJobs.empty();
}

std::optional<FeedbackIssue> JobQueue::feedbackIssue(const Uuid& recordID) const {
  state_->registrar.access(kFailureReasons);
  // The access above is registered even when no reason is found, so an observer also learns of the
  // first failure.
  auto it = state_->failureReasons.find(recordID);
  if (it == state_->failureReasons.end()) return std::nullopt;
  return postRecordingFeedbackIssue(it->second);
}

bool JobQueue::hasFeedbackIssue(const Uuid& recordID) const {
  return feedbackIssue(recordID).has_value();
}

std::optional<ProgressiveRecordingActivity> JobQueue::progressiveActivity(const Uuid& recordID) const {
  state_->registrar.access(kActivities);
  return state_->progressiveActivity(recordID);
}

std::optional<PostRecordingProcessingStage> JobQueue::currentStage(const Uuid& recordID) const {
  state_->registrar.access(kActivities);
  return state_->currentStage(recordID);
}

std::optional<PostRecordingProcessingActivity> JobQueue::activity(const Uuid& recordID) const {
  state_->registrar.access(kActivities);
  auto it = state_->activities.find(recordID);
  if (it == state_->activities.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> JobQueue::failureMessage(const Uuid& recordID, const AppStrings& strings) const {
  state_->registrar.access(kFailureReasons);
  auto it = state_->failureReasons.find(recordID);
  if (it == state_->failureReasons.end()) return std::nullopt;
  return it->second.localizedMessage(strings);
}

std::optional<ModelResourceAvailability::Problem> JobQueue::modelResourceFailure(const Uuid& recordID) const {
  state_->registrar.access(kFailureReasons);
  auto it = state_->failureReasons.find(recordID);
  if (it == state_->failureReasons.end() || it->second.reasonCase() != Reason::Case::invalidModelResource) {
    return std::nullopt;
  }
  // The reason case alone does not prove that the payload holds a problem; another payload gives
  // no value here.
  if (auto problem = std::get_if<ModelResourceAvailability::Problem>(&it->second.payload())) return *problem;
  return std::nullopt;
}

bool JobQueue::hasModelResourceFailure(const Uuid& recordID) const {
  return modelResourceFailure(recordID).has_value();
}

std::optional<std::string> JobQueue::audioDeletionWarningMessage(
    const Uuid& recordID, const AppStrings& strings) const {
  state_->registrar.access(kAudioDeletionWarningReasons);
  auto it = state_->audioDeletionWarningReasons.find(recordID);
  if (it == state_->audioDeletionWarningReasons.end()) return std::nullopt;
  return it->second.localizedMessage(strings);
}

ObserverRegistration JobQueue::observeTranscriptWritten(const Uuid& recordID, std::function<void()> callback) const {
  // Observers are told of every written transcript, so the wrapper filters by record. It captures
  // the identifier by value, because the callback outlives the reference passed in.
  return state_->transcriptWrittenObservers.add(
      [recordID, callback = std::move(callback)](const Uuid& written) {
        if (written == recordID) callback();
      });
}

bool JobQueue::isFinalizing(const Uuid& recordID) const {
  const QueueState& s = *state_;
  s.registrar.access(kActiveJob);
  s.registrar.access(kActivities);
  s.registrar.access(kQueuedJobs);
  if (s.activeJob && s.activeJob->record->id() == recordID) {
    // A progressive job counts as finalizing only once its recording has been handed over; during
    // the recording this is false.
    if (s.activeJob->isProgressive()) return s.readySnapshotsByJobIdentity.contains(s.activeJob->identity);
    auto it = s.activities.find(recordID);
    if (it == s.activities.end()) return false;
    if (std::holds_alternative<Activity::WaitingForModels>(it->second.value)) return true;
    if (auto processing = std::get_if<Activity::Processing>(&it->second.value)) {
      return processing->stage == PostRecordingProcessingStage::recognizing ||
             processing->stage == PostRecordingProcessingStage::diarizing;
    }
    return false;
  }
  // A queued file job that shows the active job's model wait is cancelled
  // as that one is: beside the same words, the same control.
  auto waiting = s.activities.find(recordID);
  const bool waitsForModels =
      waiting != s.activities.end() && std::holds_alternative<Activity::WaitingForModels>(waiting->second.value);
  // The same rule for waiting jobs: a progressive one needs its ready snapshot, a file one needs
  // the record's model wait. A file job that is merely `Queued` gives false.
  return std::ranges::any_of(s.queuedJobs, [&](const Job& job) {
    if (job.record->id() != recordID) return false;
    return job.isProgressive() ? s.readySnapshotsByJobIdentity.contains(job.identity)
                               : waitsForModels && job.fileSnapshot.has_value();
  });
}

void JobQueue::setFailureReason(const Uuid& recordID, const std::exception_ptr& error) {
  state_->setFailureReason(recordID, Reason::fromError(error, std::nullopt));
}

// --- For tests ------------------------------------------------------------------------

bool JobQueue::terminationCleanupRegisteredForTesting() const {
  return state_->terminationCleanupRegistered;
}

const std::map<Uuid, PostRecordingJobSnapshot>& JobQueue::failedSnapshotsForTesting() const {
  return state_->failedSnapshots;
}

void JobQueue::insertDeletionTombstoneForTesting(const Uuid& recordID) {
  state_->deletionTombstones.insert(recordID);
}

void JobQueue::insertReadySnapshotForTesting(const Uuid& jobIdentity, PostRecordingJobSnapshot snapshot) {
  state_->readySnapshotsByJobIdentity.insert_or_assign(jobIdentity, std::move(snapshot));
}

std::optional<Uuid> JobQueue::processorJobIdentityForTesting() const {
  return state_->processorJobIdentity;
}

bool JobQueue::hasProcessingTaskForTesting() const {
  return state_->processingTask.has_value();
}

Task<PostRecordingCommitResult> JobQueue::runProcessorForTesting(Job job) {
  // The run stays in this coroutine's frame across the wait, so it outlives the processor call it
  // started. The job is not made active here.
  auto run = std::make_shared<JobRun>(shared_from_this(), *state_, *operations_, *progressive_, std::move(job));
  Task<PostRecordingCommitResult> call = run->callProcessor();
  co_return co_await std::move(call);
}

void JobQueue::applyProcessingProgressForTesting(const PostRecordingProcessingProgress& progress, const Job& job) {
  state_->applyProcessingProgress(progress, job);
}

void JobQueue::appendProgressiveJobForTesting(Job job) {
  QueueState& s = *state_;
  // Fills in what a test left out: the pump uses `control` without a null check, and the
  // invariants ask for both.
  if (!job.failureAttempt) job.failureAttempt = s.makeAttempt();
  if (!job.control) job.control = std::make_shared<PostRecordingProcessingControl>();
  registerTerminationCleanupIfNeeded();
  // Read before `job` is moved into the list. The pump is not run here, so the job stays queued
  // until a test starts it.
  Uuid recordID = job.record->id();
  auto jobs = s.queuedJobs;
  jobs.push_back(std::move(job));
  s.setQueuedJobs(std::move(jobs));
  s.setActivity(recordID, Activity{Activity::Queued{}});
}

std::vector<std::string> JobQueue::invariantViolationsForTesting() const {
  const QueueState& s = *state_;
  std::vector<std::string> violations;
  auto fail = [&](std::string text) { violations.push_back(std::move(text)); };
  std::set<Uuid> identities;
  for (const Job& job : s.queuedJobs) {
    if (!identities.insert(job.identity).second) fail("a job identity is queued twice");
    // Equal answers mean that the job has both snapshots or neither; exactly one is required.
    if (job.fileSnapshot.has_value() == job.progressiveSnapshot.has_value()) {
      fail("a queued job is neither a file job nor a progressive job");
    }
    if (!job.control || !job.failureAttempt) fail("a queued job lacks its control or attempt");
  }
  if (s.activeJob && identities.contains(s.activeJob->identity)) fail("the active job is also queued");
  // Checked in one direction only: an active job without a task is not reported.
  if (s.processingTask && !s.activeJob) fail("a processing task runs without an active job");
  if (s.processorJobIdentity && (!s.activeJob || s.activeJob->identity != *s.processorJobIdentity)) {
    fail("the processor's job is not the active job");
  }
  if (s.cancellationRequest && (!s.activeJob || s.activeJob->identity != s.cancellationRequest->jobIdentity)) {
    fail("a cancellation request names no active job");
  }
  if (s.terminationCleanupToken.has_value() && !s.terminationCleanupRegistered) {
    fail("a termination token is held while unregistered");
  }
  if ((s.activeJob || !s.queuedJobs.empty()) && !s.terminationCleanupRegistered && !s.isTerminating) {
    fail("jobs exist without the termination cleanup");
  }
  // The counterpart of the check above: together they tie the registration to the presence of
  // jobs, with termination exempt from the first.
  if (!s.activeJob && s.queuedJobs.empty() && s.terminationCleanupRegistered) {
    fail("the termination cleanup is held by an idle queue");
  }
  std::set<Uuid> recordsWithJobs;
  for (const Job& job : s.queuedJobs) recordsWithJobs.insert(job.record->id());
  if (s.activeJob) recordsWithJobs.insert(s.activeJob->record->id());
  // This loop and the next compare both ways, so the records with an activity must be exactly
  // those with a queued or active job.
  for (const auto& [recordID, activity] : s.activities) {
    if (!recordsWithJobs.contains(recordID)) fail("an activity has no queued or active job");
  }
  for (const Uuid& recordID : recordsWithJobs) {
    if (!s.activities.contains(recordID)) fail("a queued or active job has no activity");
  }
  // A cancellation or conversion under way runs the pump itself when it ends.
  if (!s.isStartupSuspended && !s.isTerminating && !s.activeJob && s.advanceSuspensions.empty() &&
      s.handoffConversions.empty()) {
    for (const Job& job : s.queuedJobs) {
      // Uses the pump's own test of eligibility, so a hit means that the queue changed without the
      // pump being run afterwards.
      if (!s.shouldDefer(job) && !s.handoffConversions.contains(job.identity)) fail("an eligible job waits idle");
    }
  }
  return violations;
}

}  // namespace korvello
