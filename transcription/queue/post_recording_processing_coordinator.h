// `PostRecordingProcessingCoordinator`: the one queue of post-recording jobs.
// It writes a record's durable intent (status "pending" plus a job identity)
// before a job is queued, starts one job at a time once the start-up
// suspension is lifted, holds jobs back while the power-saving policy holds,
// waits for a job's models, hands the job to the processor and saves the
// outcome on the record inside a record operation. A progressive job is
// registered when its recording starts and receives the finished recording
// through its hand-off when the recording stops.
//
// Main actor only: every member runs on the main actor; the run of the
// active job is one main-actor task. The observable properties notify their
// observers per property through `observationRegistrar()`; setting one to an
// equal value notifies nobody, except `queuedJobs` and `activeJob`.
// Ownership rule: made with `make` and held in a `shared_ptr`; a running job
// keeps the coordinator alive, progress reports and the termination cleanup
// hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/post_recording_status.h"
#include "services/feedback/feedback_issue.h"
#include "services/model_resources/model_resource_availability.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "domain/transcription/post_recording_job_values.h"
#include "transcription/core/post_recording_processing_control.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/postrecording/post_recording_processing.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"
#include "transcription/queue/recording_record_snapshot.h"

namespace korvello {

class AppStrings;
class PostRecordingProcessingDeferred;
class ProgressiveAudioFeed;
class ProgressiveAudioFeedError;
struct ProgressiveAudioFeedActivitySnapshot;
class ProgressiveRecordingHandoff;
class Record;
class RecordArtifactTransactionCoordinator;
class RecordOperationCoordinating;

// Writes a record's post-recording status and job identity, and nothing
// else, in a store transaction of their own; the record shows the saved
// values without counting them as unsaved changes. Throws the store's error,
// leaving the record and the store as they were. Main actor only.
void savePostRecordingFields(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity);

class PostRecordingProcessingCoordinator final
    : public std::enable_shared_from_this<PostRecordingProcessingCoordinator> {
public:
  struct Job {
    Uuid identity;
    std::shared_ptr<Record> record;
    std::optional<PostRecordingJobSnapshot> fileSnapshot;
    std::optional<ProgressivePostRecordingJobSnapshot> progressiveSnapshot;
    std::shared_ptr<ProgressiveAudioFeed> progressiveFeed;
    std::shared_ptr<ProgressiveRecordingHandoff> progressiveHandoff;
    std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> failureAttempt;
    std::shared_ptr<PostRecordingProcessingControl> control;
    std::optional<ProgressiveTranscriptionCheckpoint> progressiveCheckpoint;
    bool suppressesAutomaticSummary = false;

    bool isProgressive() const { return progressiveSnapshot.has_value(); }
  };

  enum class CancellationDisposition { user, termination, deletion };

  struct CancellationRequest {
    Uuid jobIdentity;
    CancellationDisposition disposition = CancellationDisposition::user;
    friend bool operator==(const CancellationRequest&, const CancellationRequest&) = default;
  };

  // The observable properties, as the registrar numbers them.
  enum ObservedProperty : std::size_t {
    kQueuedJobs, kActiveJob, kActivities, kFailureReasons, kAudioDeletionWarningReasons, kPendingCompletionEvents,
    kIsStartupSuspended, kTranscriptionDeferredForPowerSaving, kManualPowerSavingOverrides
  };

  // What the composition root injects. Main-actor closures unless noted.
  struct Dependencies {
    std::function<void(const FeedbackIssue&)> feedbackIssueRecorder;
    // The model-resource availability's readiness of one configuration.
    std::function<Task<ModelResourceAvailability::RequiredReadiness>(ModelResourceConfiguration)> requiredReadiness;
    // A stream of readiness revisions keeping only the newest; any executor.
    std::function<Task<AsyncStream<std::uint64_t>>()> readinessChanges;
    std::shared_ptr<PostRecordingProcessing> processor;
    // Any executor.
    std::function<void(const PostRecordingFailureDiagnostic&)> reportDiagnostic;
    std::string allowedRecordsRoot;
    // Saves the record's status and job identity (see `savePostRecordingFields`).
    std::function<void(Record&, PostRecordingStatus, const std::optional<Uuid>&)> statusSaver;
    std::function<void(const ProgressiveTranscriptionCheckpoint&, const std::string& transcriptURL)>
        retryCheckpointSaver;
    std::function<bool()> shouldDeleteAudio;
    std::function<void(const Uuid& recordID, const std::optional<std::string>& audioFilePath,
                       const PostRecordingJobSnapshot& snapshot, const std::string& recordsRoot)>
        audioDeleter;
    std::function<std::optional<RecordSummaryAutoTriggerSnapshot>(const Record&, const std::optional<Uuid>&)>
        completionEventFactory;
    std::function<bool(const Uuid& recordID)> isSummaryGenerationActive;
    std::function<void(const std::shared_ptr<Record>&)> onTranscriptionCompleted;
    std::function<Task<void>(std::shared_ptr<Record>)> successfulTranscriptSaved;
    AppTerminationCleanupRegistration terminationCleanupRegistration = AppTerminationCleanupRegistration::neutral();
    std::function<void(const PostRecordingJobContext&)> registerProgressiveContext;
    std::function<void(const Uuid& recordID)> releasePublicationContext;
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator;
    std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator;
    // Removes the record's recording staging files; defaults to the
    // recording audio recovery's clean-up.
    std::function<void(const Uuid& recordID, const std::string& stagingDirectory)> stagingCleaner;
  };

  static std::shared_ptr<PostRecordingProcessingCoordinator> make(Dependencies dependencies,
                                                                   bool isStartupSuspended = true,
                                                                   bool transcriptionDeferredForPowerSaving = false);
  ~PostRecordingProcessingCoordinator();
  PostRecordingProcessingCoordinator(const PostRecordingProcessingCoordinator&) = delete;
  PostRecordingProcessingCoordinator& operator=(const PostRecordingProcessingCoordinator&) = delete;

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // Observable state.
  const std::vector<Job>& queuedJobs() const;
  const std::optional<Job>& activeJob() const;
  const std::map<Uuid, PostRecordingProcessingActivity>& activities() const;
  const std::map<Uuid, PostRecordingFailureReason>& failureReasons() const;
  const std::map<Uuid, PostRecordingFailureReason>& audioDeletionWarningReasons() const;
  const std::vector<RecordSummaryAutoTriggerSnapshot>& pendingCompletionEvents() const;
  bool isStartupSuspended() const;
  // Lifted once, by the root's ready handler, which then runs the pump.
  void setIsStartupSuspended(bool suspended);
  bool transcriptionDeferredForPowerSaving() const;
  const std::set<Uuid>& manualPowerSavingOverrides() const;

  static bool hasDurableIntent(const Record& record);

  // Durable intent and enqueue.
  Uuid persistDurableIntent(const std::shared_ptr<Record>& record);
  void saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record);
  void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
               bool suppressesAutomaticSummary);
  void clearFailureState(const Uuid& recordID);
  void consumeCompletionEvent(const Uuid& eventID);
  bool registerTerminationCleanupIfNeeded();
  void releaseTerminationCleanupIfIdle();

  // Pump and power saving.
  void startNextJobIfPossible();
  void setTranscriptionDeferredForPowerSaving(bool deferred);
  bool shouldDefer(const Job& job) const;
  Task<void> convertHandoffToFileJob(Job job);
  Task<void> processNowOverridingPowerSaving(std::shared_ptr<Record> record);
  std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid& recordID) const;
  bool hasActivity(const Uuid& recordID) const;
  std::optional<Job> progressiveJob(const Uuid& recordID) const;
  bool hasActiveOrQueuedJobs() const;
  std::optional<FeedbackIssue> feedbackIssue(const Uuid& recordID) const;
  std::optional<ProgressiveRecordingActivity> progressiveActivity(const Uuid& recordID) const;
  std::optional<PostRecordingProcessingStage> currentStage(const Uuid& recordID) const;

  // Progressive jobs while a recording runs. None of these throws: every
  // failure ends as the record's failure reason, a diagnostic and, unless
  // the job is running, a saved "failed" status.
  // At recording start, once the recording's feed exists.
  Task<void> startProgressiveJob(std::shared_ptr<Record> record, RecordingRecordSnapshot snapshot,
                                 Uuid recordingAttemptID, std::shared_ptr<ProgressiveAudioFeed> feed);
  void recordProgressiveStartFailure(const std::shared_ptr<Record>& record, const ProgressiveAudioFeedError& error);
  Task<void> handleProgressiveFeedFailure(Uuid recordID, Uuid recordingAttemptID, ProgressiveAudioFeedError error);
  // Mirrors the feed into the record's activity; the main window calls it
  // about once a second while recording.
  Task<void> syncProgressiveFeedState(Uuid recordID);
  // At stop: true when the record's progressive job took the finished
  // recording's snapshot; otherwise the caller queues an ordinary job.
  Task<bool> markProgressiveRecordingReady(std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot);
  // A stop whose recording audio was not finalized.
  Task<void> failProgressiveRecording(Uuid recordID, std::exception_ptr error);
  Task<void> failProgressiveJob(Job job, std::exception_ptr error, PostRecordingFailureDiagnostic::Step step);
  void refreshProgressiveActivity(const ProgressiveAudioFeedActivitySnapshot& feedSnapshot, const Job& job);
  // Records whose progressive work failed while recording: their stop
  // neither hands over nor queues a job.
  const std::set<Uuid>& progressiveFailuresAwaitingStop() const { return progressiveFailuresAwaitingStop_; }

  // Retry and the record view's queries.
  Task<void> retry(std::shared_ptr<Record> record);
  std::optional<PostRecordingProcessingActivity> activity(const Uuid& recordID) const;
  std::optional<std::string> failureMessage(const Uuid& recordID, const AppStrings& strings) const;
  std::optional<ModelResourceAvailability::Problem> modelResourceFailure(const Uuid& recordID) const;
  std::optional<std::string> audioDeletionWarningMessage(const Uuid& recordID, const AppStrings& strings) const;
  bool isFinalizing(const Uuid& recordID) const;
  std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record) const;
  // The same for a record under `recordsRoot`, without a queue: the ranges a
  // failed record's progress journal proves unresolved for the record's own
  // job identity; empty when it proves nothing or cannot be read.
  static std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record,
                                                                      const std::string& recordsRoot);
  // A failure of the record's shared audio preparation.
  void setFailureReason(const Uuid& recordID, const std::exception_ptr& error);
  // Once the record's audio is safely published, the recording's recovery
  // files go; a failure keeps them and shows a clean-up warning. Never throws.
  Task<void> removeRecoveryFilesAfterAudioPreparation(std::shared_ptr<Record> record);

  // The user's cancel of a record's work: a waiting job leaves the queue as
  // failed (kept for retry), the running one is cancelled. Never throws.
  Task<void> cancel(Uuid recordID);
  // Forgets every job of a record about to be deleted and leaves only its
  // tombstone, which refuses the record until the deletion attempt ends.
  Task<void> beginRecordDeletion(Uuid recordID);
  void endRecordDeletion(const Uuid& recordID);
  // Cancelling the running job; returns once its run has ended.
  Task<void> cancelActiveJob(Uuid recordID, CancellationDisposition disposition);
  // The termination cleanup: drops waiting jobs, cancels the running one.
  Task<void> prepareForTermination();

  // Record-operation bracket and failure bookkeeping.
  Task<void> beginRecordOperation(std::shared_ptr<Record> record);
  Task<void> endRecordOperation(Uuid recordID);
  Task<void> abandonProgressiveInput(Job job);
  void recordFailure(const std::optional<PostRecordingJobSnapshot>& snapshot, const PostRecordingFailureReason& reason,
                     const Uuid& recordID);
  void saveFailedStatus(const Job& job, bool dropsJobIdentity);

  // Running and finishing.
  void ensureJobIsCurrent(const Job& job) const;
  Task<void> waitForRequiredModels(Job job);
  Task<PostRecordingCommitResult> runProcessor(Job job);
  void applyProcessingProgress(const PostRecordingProcessingProgress& progress, const Job& job);

  // For tests: the broken queue invariants, one line each (none when sound),
  // and the state a test drives the way later operations will.
  std::vector<std::string> invariantViolationsForTesting() const;
  bool terminationCleanupRegisteredForTesting() const { return terminationCleanupRegistered_; }
  const std::map<Uuid, PostRecordingJobSnapshot>& failedSnapshotsForTesting() const { return failedSnapshots_; }
  void insertDeletionTombstoneForTesting(const Uuid& recordID) { deletionTombstones_.insert(recordID); }
  void insertReadySnapshotForTesting(const Uuid& jobIdentity, PostRecordingJobSnapshot snapshot) {
    readySnapshotsByJobIdentity_.insert_or_assign(jobIdentity, std::move(snapshot));
  }
  // Queues a progressive job without a feed or a hand-off.
  void appendProgressiveJobForTesting(Job job);
  std::optional<Uuid> processorJobIdentityForTesting() const { return processorJobIdentity_; }
  bool hasProcessingTaskForTesting() const { return processingTask_.has_value(); }

private:
  struct Outcome {
    std::optional<PostRecordingCommitResult> result;
    std::exception_ptr error;
  };

  PostRecordingProcessingCoordinator(Dependencies dependencies, bool isStartupSuspended, bool deferred);

  void access(ObservedProperty property) const { registrar_.access(property); }
  template <class T>
  void setObserved(ObservedProperty property, T& field, T value);
  void setActivity(const Uuid& recordID, PostRecordingProcessingActivity activity);
  void removeActivity(const Uuid& recordID);
  void setFailureReason(const Uuid& recordID, const PostRecordingFailureReason& reason);
  void removeFailureReason(const Uuid& recordID);
  void setWarning(const Uuid& recordID, PostRecordingFailureReason::Case warning);
  void removeWarning(const Uuid& recordID);
  void setQueuedJobs(std::vector<Job> jobs);
  void setActiveJob(std::optional<Job> job);
  void eraseOverride(const Uuid& recordID);
  void observeFailureReasons(const std::map<Uuid, PostRecordingFailureReason>& previous);

  Job makeFileJob(const Uuid& identity, std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot,
                  bool suppressesAutomaticSummary) const;
  std::optional<PostRecordingJobSnapshot> snapshotOf(const Job& job) const;
  std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> makeAttempt() const;
  Task<void> deferWaiters(Job job);
  void startProcessingTask(const Job& job);
  Task<void> runJob(Job job);
  Task<std::optional<PostRecordingCommitResult>> confirmedIncompleteResult(Job job);
  Task<std::optional<PostRecordingCommitResult>> confirmedIncompleteInsideOperation(Job job);
  Task<void> finishJob(Job job, Outcome outcome);
  void appendCompletionEvent(RecordSummaryAutoTriggerSnapshot event);
  Task<void> completeCommittedJob(Job job, PostRecordingJobSnapshot snapshot, bool audioDeletionEligible,
                                  std::optional<CancellationDisposition> disposition);
  Task<void> commitConfirmedIncomplete(Job job, std::vector<RecognitionAudioRange> ranges, std::int64_t revision,
                                       Uuid cycleID);
  void checkConfirmedIncomplete(const Job& job, const std::vector<RecognitionAudioRange>& ranges,
                                std::int64_t revision, const Uuid& cycleID);
  void requeueForRetry(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot);
  bool hasIntactPublishedArtifacts(const Record& record) const;
  void removeRecoveryFilesWithinOperation(const Record& record, const std::string& stagingRoot);
  void retryWithinOperation(const std::shared_ptr<Record>& record);
  Task<void> requeueDeferredJob(Job job, std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint);
  Task<void> failProgressiveRegistration(std::shared_ptr<Record> record, std::shared_ptr<ProgressiveAudioFeed> feed,
                                         std::exception_ptr error, PostRecordingFailureDiagnostic::Step step);
  Task<void> waitForModelsLoop(const Job& job, const ModelResourceConfiguration& configuration,
                               AsyncStream<std::uint64_t>& wakes);

  const Dependencies deps_;
  mutable store::ObservationRegistrar registrar_;

  // Observable state.
  std::vector<Job> queuedJobs_;
  std::optional<Job> activeJob_;
  std::map<Uuid, PostRecordingProcessingActivity> activities_;
  std::map<Uuid, PostRecordingFailureReason> failureReasons_;
  std::map<Uuid, PostRecordingFailureReason> audioDeletionWarningReasons_;
  std::vector<RecordSummaryAutoTriggerSnapshot> pendingCompletionEvents_;
  bool isStartupSuspended_;
  bool transcriptionDeferredForPowerSaving_;
  std::set<Uuid> manualPowerSavingOverrides_;

  // Internal state.
  std::map<Uuid, PostRecordingJobSnapshot> failedSnapshots_;
  std::map<Uuid, PostRecordingJobSnapshot> readySnapshotsByJobIdentity_;
  std::set<Uuid> progressiveFailuresAwaitingStop_;
  std::map<Uuid, PostRecordingFailureReason> forcedFailureReasons_;
  std::set<Uuid> deletionTombstones_;
  std::optional<CancellationRequest> cancellationRequest_;
  std::set<Uuid> advanceSuspensions_;
  std::optional<TaskHandle<void>> processingTask_;
  bool terminationCleanupRegistered_ = false;
  std::optional<AppTerminationCleanupRegistration::CleanupToken> terminationCleanupToken_;
  bool isTerminating_ = false;
  std::optional<Uuid> processorJobIdentity_;
  std::set<Uuid> handoffConversions_;
  // The record operations held, by record: the lease to give back.
  struct HeldOperation;
  std::map<Uuid, std::vector<std::shared_ptr<HeldOperation>>> heldOperations_;
};

}  // namespace korvello
