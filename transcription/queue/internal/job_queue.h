// `JobQueue`: the one queue of post-recording jobs.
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
// keeps the queue alive, progress reports and the termination cleanup
// hold it weakly. Its state and the parts every section shares are private
// (job_queue_parts.h). Above this area the queue is its faces, made by
// `makeJobQueue` (job_queue_factory.h).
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
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "domain/transcription/post_recording_job_values.h"
#include "feedback/feedback_issue.h"
#include "model_resources/model_resource_availability.h"
#include "platform/store/observation.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/post_recording_status.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/core/post_recording_processing_control.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "transcription/postrecording/post_recording_processing.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/queue/audio_preparation_outcomes.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_factory.h"
#include "transcription/queue/post_recording_intake.h"
#include "transcription/queue/post_recording_model_readiness.h"
#include "transcription/queue/post_recording_problem_reporting.h"
#include "transcription/processor/post_recording_progressive_contexts.h"
#include "transcription/queue/post_recording_record_files.h"
#include "transcription/queue/post_recording_summary_trigger.h"
#include "transcription/queue/post_recording_transcript_follow_up.h"
#include "transcription/queue/progressive_recording_jobs.h"
#include "transcription/queue/record_job_activity.h"
#include "transcription/queue/record_job_commands.h"
#include "transcription/queue/record_job_deletion.h"
#include "transcription/queue/record_job_outcomes.h"
#include "transcription/queue/record_job_readout.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"
#include "transcription/queue/recording_record_snapshot.h"

namespace korvello {

class AppStrings;
class ProgressiveAudioFeed;
class ProgressiveAudioFeedError;
class ProgressiveRecordingHandoff;
class Record;

namespace post_recording_queue {
struct QueueState;
class RecordOperations;
class ProgressiveJobs;
}  // namespace post_recording_queue

class JobQueue final
    : public ProgressiveRecordingJobs,
      public PostRecordingIntake,
      public AudioPreparationOutcomes,
      public RecordJobCommands,
      public RecordJobDeletion,
      public RecordJobReadout,
      public RecordJobActivity,
      public RecordJobOutcomes,
      public JobQueueControl,
      public std::enable_shared_from_this<JobQueue> {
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

  using Dependencies = JobQueueDependencies;

  static std::shared_ptr<JobQueue> make(Dependencies dependencies, bool isStartupSuspended = true,
                                        bool transcriptionDeferredForPowerSaving = false);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  store::ObservationRegistrar& observationRegistrar() const;

  // Observable state.
  const std::vector<Job>& queuedJobs() const;
  const std::optional<Job>& activeJob() const;
  const std::map<Uuid, PostRecordingProcessingActivity>& activities() const;
  const std::map<Uuid, PostRecordingFailureReason>& failureReasons() const;
  const std::map<Uuid, PostRecordingFailureReason>& audioDeletionWarningReasons() const;
  const std::vector<RecordSummaryAutoTriggerSnapshot>& pendingCompletionEvents() const override;
  store::ObservationToken observePendingCompletionEvents(std::function<void()> onChange) override;
  // The root's control (job_queue_control.h).
  bool isStartupSuspended() const override;
  void setIsStartupSuspended(bool suspended) override;
  bool transcriptionDeferredForPowerSaving() const override;
  const std::set<Uuid>& manualPowerSavingOverrides() const;

  void saveStatus(PostRecordingStatus status, const std::optional<Uuid>& jobIdentity, Record& record) override;
  void clearFailureState(const Uuid& recordID) override;
  void consumeCompletionEvent(const Uuid& eventID) override;
  bool registerTerminationCleanupIfNeeded();

  // Pump and power saving.
  void startNextJobIfPossible() override;
  void setTranscriptionDeferredForPowerSaving(bool deferred) override;
  Task<void> processNowOverridingPowerSaving(std::shared_ptr<Record> record);
  std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid& recordID) const override;
  bool hasActivity(const Uuid& recordID) const override;
  bool isWaitingForModels(const Uuid& recordID) const override;
  std::optional<Job> progressiveJob(const Uuid& recordID) const;
  bool hasActiveOrQueuedJobs() const override;
  std::optional<FeedbackIssue> feedbackIssue(const Uuid& recordID) const;
  bool hasFeedbackIssue(const Uuid& recordID) const override;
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
  Task<void> syncProgressiveFeedState(Uuid recordID) override;
  // A stop whose recording audio was not finalized.
  Task<void> failProgressiveRecording(Uuid recordID, std::exception_ptr error);
  // Records whose progressive work failed while recording: their stop
  // neither hands over nor queues a job.
  const std::set<Uuid>& progressiveFailuresAwaitingStop() const;
  // A recording session's hand-over: the three members above, each held
  // alive for its call.
  bool takesOverFeeds() const override;
  Task<void> recordingStarted(std::shared_ptr<Record> record, RecordingRecordSnapshot snapshot,
                              Uuid recordingAttemptID, std::shared_ptr<ProgressiveAudioFeed> feed) override;
  Task<void> feedStartFailed(std::shared_ptr<Record> record, Uuid recordingAttemptID,
                             ProgressiveAudioFeedError error) override;
  Task<void> feedFailed(Uuid recordID, Uuid recordingAttemptID, ProgressiveAudioFeedError error) override;

  // The intake of a finished record (post_recording_intake.h).
  Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admit(
      PostRecordingIntakeRequest request) override;
  bool holdsDurableIntent(const Record& record) const override;
  Task<void> failRecording(Uuid recordID, std::exception_ptr error) override;

  // The user's job commands (record_job_commands.h): `retry`, `cancel` and
  // `processNowOverridingPowerSaving` with their refusals as reasons.
  Task<Outcome> retryJob(std::shared_ptr<Record> record) override;
  Task<Outcome> cancelJob(Uuid recordID) override;
  Task<Outcome> processJobNow(std::shared_ptr<Record> record) override;

  // Retry and the record view's queries (record_job_readout.h).
  Task<void> retry(std::shared_ptr<Record> record);
  // After a job the full disk stopped: retries it by itself once the disk
  // has room again, unless the record was retried, queued, changed or
  // deleted meanwhile. One wait per record.
  void retryOnceThereIsRoom(std::shared_ptr<Record> record);
  std::optional<PostRecordingProcessingActivity> activity(const Uuid& recordID) const override;
  std::optional<std::string> failureMessage(const Uuid& recordID, const AppStrings& strings) const override;
  std::optional<ModelResourceAvailability::Problem> modelResourceFailure(const Uuid& recordID) const;
  bool hasModelResourceFailure(const Uuid& recordID) const override;
  std::optional<std::string> audioDeletionWarningMessage(const Uuid& recordID,
                                                         const AppStrings& strings) const override;
  bool isFinalizing(const Uuid& recordID) const override;
  ObserverRegistration observeTranscriptWritten(const Uuid& recordID,
                                                std::function<void()> callback) const override;
  // Those of `confirmedIncompleteRanges` (confirmed_incomplete_ranges.h)
  // under the queue's records root.
  std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record) const override;
  // The audio preparation's outcomes (audio_preparation_outcomes.h).
  void setFailureReason(const Uuid& recordID, const std::exception_ptr& error) override;
  Task<void> removeRecoveryFilesAfterAudioPreparation(std::shared_ptr<Record> record) override;
  std::optional<std::set<Uuid>> recordsWithRecoveryFiles() const override;

  // The user's cancel of a record's work: a waiting job leaves the queue as
  // failed (kept for retry), the running one is cancelled. Never throws.
  Task<void> cancel(Uuid recordID);
  Task<void> beginRecordDeletion(Uuid recordID) override;
  void endRecordDeletion(const Uuid& recordID) override;
  // Cancelling the running job; returns once its run has ended.
  Task<void> cancelActiveJob(Uuid recordID, CancellationDisposition disposition);
  // The termination cleanup: drops waiting jobs, cancels the running one.
  Task<void> prepareForTermination();

private:
  // The queue's own tests drive the steps below one by one
  // (testing/post_recording_queue_steps.h); everything else enters through `admit`.
  friend class PostRecordingQueueSteps;

  // For the queue's tests alone (testing/job_queue_test_access.h): the
  // broken queue invariants, one line each (none when sound), and the state
  // a test drives the way later operations will.
  friend class JobQueueTestAccess;
  std::vector<std::string> invariantViolationsForTesting() const;
  bool terminationCleanupRegisteredForTesting() const;
  const std::map<Uuid, PostRecordingJobSnapshot>& failedSnapshotsForTesting() const;
  void insertDeletionTombstoneForTesting(const Uuid& recordID);
  void insertReadySnapshotForTesting(const Uuid& jobIdentity, PostRecordingJobSnapshot snapshot);
  // Queues a progressive job without a feed or a hand-off.
  void appendProgressiveJobForTesting(Job job);
  std::optional<Uuid> processorJobIdentityForTesting() const;
  bool hasProcessingTaskForTesting() const;
  // The processor call of a run of `job`, and a progress report of it.
  Task<PostRecordingCommitResult> runProcessorForTesting(Job job);
  void applyProcessingProgressForTesting(const PostRecordingProcessingProgress& progress, const Job& job);

  JobQueue(Dependencies dependencies, bool isStartupSuspended, bool deferred);

  // The steps of an admission: the durable intent, and the queueing of a job.
  Uuid persistDurableIntent(const std::shared_ptr<Record>& record);
  void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
               bool suppressesAutomaticSummary);
  // True when the record's progressive job took the finished recording's
  // snapshot; otherwise the admission queues an ordinary job.
  Task<bool> markProgressiveRecordingReady(std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot);

  // Constant after construction; the parts refer to each other.
  const std::unique_ptr<post_recording_queue::QueueState> state_;
  const std::unique_ptr<post_recording_queue::RecordOperations> operations_;
  const std::unique_ptr<post_recording_queue::ProgressiveJobs> progressive_;
};

}  // namespace korvello
