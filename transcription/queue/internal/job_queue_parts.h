// The private parts of the post-recording job queue, shared by the queue's
// own source files and by nobody else:
//   QueueState        the queue's state, its notifying writes and the
//                     record's durable post-recording status;
//   RecordOperations  the record operations the queue holds while it works
//                     on a record's files;
//   ProgressiveJobs   what every section does to a recording's progressive
//                     job: fail it, give up its input, turn it into a file job;
//   JobRun            one run of the active job, from the pump's start to the
//                     end that settles the record.
//
// Main actor only, like the queue. Ownership rule: the queue owns one
// QueueState, RecordOperations and ProgressiveJobs for its life; a JobRun
// holds the queue (and so the parts it refers to) for the length of its run.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "transcription/queue/internal/job_queue.h"
#include "transcription/queue/post_recording_processing_coordinator_error.h"

namespace korvello {

class ProgressiveAudioFeedError;
struct ProgressiveAudioFeedActivitySnapshot;

namespace post_recording_queue {

using Job = JobQueue::Job;
using Dependencies = JobQueue::Dependencies;
using CancellationDisposition = JobQueue::CancellationDisposition;
using Step = PostRecordingFailureDiagnostic::Step;
using Reason = PostRecordingFailureReason;
using CoordinatorError = PostRecordingProcessingCoordinatorError;
using Activity = PostRecordingProcessingActivity;

[[noreturn]] void refuse(CoordinatorError::Case c);

// Detaches the feed; a spool that could not be cleaned up stays for
// recovery, and none of the progressive operations fails over it.
Task<void> detachFeed(std::shared_ptr<ProgressiveAudioFeed> feed);

// The terminal error that ended the feed, else its spool clean-up's error.
std::optional<ProgressiveAudioFeedError> feedError(const ProgressiveAudioFeedActivitySnapshot& snapshot);

// What a job shows when it starts to run, keeping the progressive side.
Activity processingActivity(bool progressive, std::optional<ProgressiveRecordingActivity> carried);

// The queue's state. The observable fields change only through the writes
// below, which notify the registrar's observers; reads here record no
// observation (the queue's public getters do).
struct QueueState {
  QueueState(Dependencies dependencies, bool isStartupSuspended, bool transcriptionDeferredForPowerSaving);

  const Dependencies deps;
  mutable store::ObservationRegistrar registrar;

  // Observable.
  std::vector<Job> queuedJobs;
  std::optional<Job> activeJob;
  std::map<Uuid, PostRecordingProcessingActivity> activities;
  std::map<Uuid, PostRecordingFailureReason> failureReasons;
  std::map<Uuid, PostRecordingFailureReason> audioDeletionWarningReasons;
  std::vector<RecordSummaryAutoTriggerSnapshot> pendingCompletionEvents;
  bool isStartupSuspended;
  bool transcriptionDeferredForPowerSaving;
  std::set<Uuid> manualPowerSavingOverrides;
  // Told the record whose transcript file a job published.
  ObserverList<const Uuid&> transcriptWrittenObservers;

  // Internal.
  std::map<Uuid, PostRecordingJobSnapshot> failedSnapshots;
  // The finished recording's snapshot a progressive job was handed, by job.
  std::map<Uuid, PostRecordingJobSnapshot> readySnapshotsByJobIdentity;
  std::set<Uuid> progressiveFailuresAwaitingStop;
  // The reason a progressive failure gives the active job's run, by job.
  std::map<Uuid, PostRecordingFailureReason> forcedFailureReasons;
  std::set<Uuid> deletionTombstones;
  std::optional<JobQueue::CancellationRequest> cancellationRequest;
  // Runs whose end leaves the pump to the cancellation that stopped them.
  std::set<Uuid> advanceSuspensions;
  std::optional<TaskHandle<void>> processingTask;
  bool terminationCleanupRegistered = false;
  std::optional<AppTerminationCleanupRegistration::CleanupToken> terminationCleanupToken;
  bool isTerminating = false;
  // The job whose run is in the processor now.
  std::optional<Uuid> processorJobIdentity;
  // Progressive jobs being turned into file jobs; the pump leaves them be.
  std::set<Uuid> handoffConversions;
  // Records whose job the full disk stopped, waiting for room to retry.
  std::set<Uuid> roomRetries;

  // Notifying writes. A queued job that needs the models the active job
  // waits for shows that wait rather than a queue that does not move, so
  // every write of an activity keeps the queued jobs' activities in step
  // with the active job's.
  void setFlag(JobQueue::ObservedProperty property, bool& field, bool value);
  void setActivity(const Uuid& recordID, PostRecordingProcessingActivity activity);
  void removeActivity(const Uuid& recordID);
  void setFailureReason(const Uuid& recordID, const PostRecordingFailureReason& reason);
  void removeFailureReason(const Uuid& recordID);
  void setWarning(const Uuid& recordID, PostRecordingFailureReason::Case warning);
  void removeWarning(const Uuid& recordID);
  void setQueuedJobs(std::vector<Job> jobs);
  void removeQueuedJob(const Uuid& jobIdentity);
  void setActiveJob(std::optional<Job> job);
  void eraseOverride(const Uuid& recordID);
  void appendCompletionEvent(RecordSummaryAutoTriggerSnapshot event);
  void removeCompletionEventsOf(const Uuid& recordID);
  void announceTranscriptWritten(const Uuid& recordID);
  // A processor's report, when it concerns the active job.
  void applyProcessingProgress(const PostRecordingProcessingProgress& progress, const Job& job);

  // Reads.
  bool isQueued(const Uuid& jobIdentity) const;
  bool isActive(const Uuid& jobIdentity) const;
  std::optional<Job> progressiveJob(const Uuid& recordID) const;
  std::optional<ProgressiveRecordingActivity> progressiveActivity(const Uuid& recordID) const;
  std::optional<PostRecordingProcessingStage> currentStage(const Uuid& recordID) const;
  bool shouldDefer(const Job& job) const;
  // The finished recording's snapshot of a handed-over job, else its file snapshot.
  std::optional<PostRecordingJobSnapshot> snapshotOf(const Job& job) const;
  // The engine and models the job needs; none for a job without snapshots.
  std::optional<ModelResourceConfiguration> requiredConfiguration(const Job& job) const;

  std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> makeAttempt() const;
  Job makeFileJob(const Uuid& identity, std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot,
                  bool suppressesAutomaticSummary) const;

  // The record's durable status (see `savePostRecordingFields`); throws
  // `statusPersistenceFailed` or `recordNotAttached`.
  void saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record);
  void recordFailure(const std::optional<PostRecordingJobSnapshot>& snapshot, const PostRecordingFailureReason& reason,
                     const Uuid& recordID);
  // Saves "failed" for the job; a failing save becomes the record's reason.
  void saveFailedStatus(const Job& job, bool dropsJobIdentity);

  // The termination cleanup is held while the queue has work; `owner` is
  // what the cleanup prepares for termination.
  bool registerTerminationCleanupIfNeeded(const std::weak_ptr<JobQueue>& owner);
  void releaseTerminationCleanupIfIdle();

private:
  void observeFailureReasons(const std::map<Uuid, PostRecordingFailureReason>& previous);
  void writeActivity(const Uuid& recordID, PostRecordingProcessingActivity activity);
  // What a queued job's record shows for `activity`: the active job's model
  // wait when the job needs the same models, else a plain queued entry.
  PostRecordingProcessingActivity queuedActivity(const Job& job, PostRecordingProcessingActivity activity) const;
  void refreshQueuedModelWaits();
  const Job* queuedJobOf(const Uuid& recordID) const;
};

// The record edits the queue holds, taken through the job records; ended
// last begun, first ended. Must outlive the tasks that use it (the queue
// owns it).
class RecordOperations {
public:
  explicit RecordOperations(const Dependencies& deps) : deps_(deps) {}

  Task<void> begin(std::shared_ptr<Record> record);
  // The job's end continues the edit its publication handed over, so the
  // output and the status reach the catalog at once; without one it begins
  // its own. Ended by `end` like any other.
  Task<void> continueJobEnd(const Job& job);
  Task<void> end(Uuid recordID);
  // Leaves the edit last begun on the job's record to the job's end.
  Task<void> handToJobEnd(const Job& job);
  // Finishes an edit handed to the job's end that no end continued.
  Task<void> finishJobEnd(Uuid jobIdentity);
  // What a write into the record's folder shows for the edit last begun on
  // it; throws `FullAudioProgressiveRecognitionError::invalidState` when the
  // queue holds none.
  RecordFolderLease folderLease(const Record& record) const;

private:
  using Lease = PostRecordingJobRecords::Lease;
  const Dependencies& deps_;
  // The leases to give back, by record.
  std::map<Uuid, std::vector<Lease>> held_;
};

// What the queue's sections do to a progressive job. The queue owns it and
// outlives its tasks.
class ProgressiveJobs {
public:
  ProgressiveJobs(JobQueue& queue, QueueState& state, RecordOperations& operations)
      : queue_(queue), state_(state), operations_(operations) {}

  // Fails a queued or running progressive job: a running job settles its
  // record when its run ends; a waiting one leaves the queue here with its
  // record saved as failed.
  Task<void> fail(Job job, std::exception_ptr error, Step step);
  // A registration that could not finish: the record fails, the feed goes.
  Task<void> failRegistration(std::shared_ptr<Record> record, std::shared_ptr<ProgressiveAudioFeed> feed,
                              std::exception_ptr error, Step step);
  // Mirrors the feed's snapshot into the job's activity.
  void refreshActivity(const ProgressiveAudioFeedActivitySnapshot& feedSnapshot, const Job& job);
  // A stopped job waiting in the queue becomes a file job once the
  // checkpoint that carries its work over is written.
  Task<void> convertToFileJob(Job job);
  // Fails the hand-off and detaches the feed of a job that will not run.
  Task<void> abandonInput(Job job);
  // Wakes the feed's and the hand-off's waiters, so that a deferral is seen.
  Task<void> deferWaiters(Job job);

private:
  JobQueue& queue_;
  QueueState& state_;
  RecordOperations& operations_;
};

// One run of the active job: the confirmed-incomplete shortcut, the model
// wait, the processor call and the end that settles the record. The pump
// makes one per run; it holds the queue until the run ends.
class JobRun {
public:
  JobRun(std::shared_ptr<JobQueue> queue, QueueState& state, RecordOperations& operations,
         ProgressiveJobs& progressive, Job job)
      : queue_(std::move(queue)), state_(state), operations_(operations), progressive_(progressive),
        job_(std::move(job)) {}

  Task<void> run();
  Task<PostRecordingCommitResult> callProcessor();

private:
  struct Outcome {
    std::optional<PostRecordingCommitResult> result;
    std::exception_ptr error;
  };

  // Throws `CancellationError` once the job is no longer the record's
  // current, active one.
  void ensureCurrent() const;
  bool mayProveOwnCycleIncomplete() const;
  Task<std::optional<PostRecordingCommitResult>> confirmedIncompleteResult();
  Task<void> waitForRequiredModels();
  Task<void> waitForModelsLoop(ModelResourceConfiguration configuration, AsyncStream<std::uint64_t>& wakes);
  Task<void> finish(Outcome outcome);
  Task<void> completeCommitted(PostRecordingJobSnapshot snapshot, bool audioDeletionEligible,
                               std::optional<CancellationDisposition> disposition);
  Task<void> commitConfirmedIncomplete(std::optional<PostRecordingJobSnapshot> snapshot,
                                       std::vector<RecognitionAudioRange> ranges, std::int64_t revision, Uuid cycleID);
  void checkConfirmedIncomplete(const std::optional<PostRecordingJobSnapshot>& snapshot,
                                const std::vector<RecognitionAudioRange>& ranges, std::int64_t revision,
                                const Uuid& cycleID);
  Task<void> requeueDeferred(std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint);

  const std::shared_ptr<JobQueue> queue_;
  QueueState& state_;
  RecordOperations& operations_;
  ProgressiveJobs& progressive_;
  const Job job_;
};

}  // namespace post_recording_queue
}  // namespace korvello
