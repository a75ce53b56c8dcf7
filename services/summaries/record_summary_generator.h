// `RecordSummaryGenerator`: produces the summary of one record at a time.
// A start (from the record's summary tab, or from the automatic trigger
// after post-processing) is checked, then the summary is streamed from the
// summary service, the growing text shown through the record's observable
// state at most once per flush delay, and the finished text published as the
// record's summary file with its record file re-rendered, in the record's
// transaction. Every failure ends as the record's `failureReason`; nothing
// is thrown to callers.
//
//   RecordSummaryStartResult result = generator->startGeneration(record, {
//       .trigger = RecordSummaryTrigger::manual(), .existingSummary = shown, .isConfigured = true,
//       .providerRequest = {transcript, notes, prompt}});
//   generator->state(record->id());            // text, progress, failure
//   co_await generator->cancelGeneration(id);  // the partial text is settled first
//
// A partial text (after a cancellation, a termination or a service error)
// is published only when the record had no summary when the generation
// started; over an existing summary it stays in the state, unsaved, so a
// complete summary is never replaced by a broken one.
//
// While a generation runs it holds a termination cleanup of kind summary:
// termination cancels it and waits until its text has been settled.
//
// Main actor only: every member, the generation, flush and publication
// tasks. Observers (`observationRegistrar()`, properties below) run on the
// main actor too. Ownership rule: made shared; the generation and flush
// tasks hold it weakly (the generation strongly while it runs, so that it
// always ends through its finish step). Lives in memory only: after a
// restart no record has a state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "feedback/feedback_issue.h"
#include "feedback/feedback_issue_recording.h"
#include "platform/store/observation.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"
#include "services/summaries/record_summary_deletion.h"
#include "services/summaries/record_summary_generation_state.h"
#include "services/summaries/record_summary_generations.h"
#include "services/summaries/record_summary_request.h"
#include "services/summaries/record_summary_stream_accumulator.h"
#include "services/summaries/summary_saved_reporting.h"
#include "services/summaries/summary_server_client.h"
#include "services/summary_publication/record_summary_publication.h"

namespace korvello {

class RecordSummaryGenerator final : public RecordSummaryDeletion,
                                     public RecordSummaryGenerations,
                                     public std::enable_shared_from_this<RecordSummaryGenerator> {
public:
  // The observable properties, as the registrar numbers them.
  enum ObservedProperty : std::size_t { kActiveRecordID, kStates, kGenerationTask };

  // The feedback issues and the saved summaries' reporting are required.
  struct Dependencies {
    std::shared_ptr<FeedbackIssueRecording> feedbackIssues;
    std::shared_ptr<SummaryStreaming> streamingService;
    std::shared_ptr<SummaryArtifactPublishing> artifactPublisher;
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator;
    // Used instead of the transaction coordinator to begin the transaction; may be null.
    std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator;
    // Waits before a scheduled flush; may throw (the flush is then dropped).
    // A function, as a clock would be: `flushDelayOn` makes it from one.
    std::function<Task<void>()> flushDelay;
    std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration =
        AppTerminationCleanupRegistration::neutral();
    std::shared_ptr<SummarySavedReporting> savedSummaries;
  };

  // The inputs of a start besides the record.
  struct StartInputs {
    RecordSummaryTrigger trigger = RecordSummaryTrigger::manual();
    // The summary the caller shows now.
    std::string existingSummary{};
    // Read only for automatic triggers.
    bool isAutogenerationEnabled = false;
    bool isConfigured = false;
    // False stops an automatic start.
    std::optional<bool> isEligibleAtCompletion{};
    std::optional<Uuid> confirmedIncompleteJobID{};
    SummaryStreamingRequest providerRequest{};
    // The record's post-recording job still has an activity.
    bool isBlockedByPostProcessing = false;
  };

  static constexpr std::chrono::milliseconds kFlushDelay{80};
  // The flush delay of `kFlushDelay` on `clock`, which must outlive the generator.
  static std::function<Task<void>()> flushDelayOn(MonotonicClock& clock);
  // The same, sharing the clock: for an owner the generator may outlive (the
  // application root, while a generation still runs).
  static std::function<Task<void>()> flushDelayOn(std::shared_ptr<MonotonicClock> clock);

  static std::shared_ptr<RecordSummaryGenerator> make(Dependencies dependencies);
  explicit RecordSummaryGenerator(Dependencies dependencies);
  RecordSummaryGenerator(const RecordSummaryGenerator&) = delete;
  RecordSummaryGenerator& operator=(const RecordSummaryGenerator&) = delete;

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  std::optional<RecordSummaryGenerationState> state(const Uuid& recordID) const override;
  const std::map<Uuid, RecordSummaryGenerationState>& states() const;
  const std::optional<Uuid>& activeRecordID() const;
  bool hasGenerationTask() const;
  bool isGenerating(const Uuid& recordID) const override;

  RecordSummaryStartResult startGeneration(const std::shared_ptr<Record>& record, StartInputs inputs);
  // Writes a finished state with `reason` and `text`, keeping the progress.
  void recordFailure(SummaryFailureReason reason, const Uuid& recordID, std::string text);
  Task<void> cancelGeneration(Uuid recordID) override;
  // Returns once the running generation has ended, its text settled.
  Task<void> cancelActiveGeneration() override;
  void discardState(const Uuid& recordID) override;
  // A deletion always waits for the generator's cancel.
  bool isOffered() const override { return true; }

private:
  static Task<void> generate(std::shared_ptr<RecordSummaryGenerator> self, RecordSummaryRequest request,
                             std::shared_ptr<Record> record);
  static Task<void> scheduledFlush(std::weak_ptr<RecordSummaryGenerator> weakSelf,
                                   std::weak_ptr<RecordSummaryStreamAccumulator> weakAccumulator, Uuid flushID);
  // Publishes and finishes: the text with `reason`, or what a failed
  // publication leaves.
  Task<void> publishAndFinish(const RecordSummaryRequest& request, std::shared_ptr<Record> record, std::string text,
                              std::optional<SummaryFailureReason> reason, bool completed);
  void scheduleFlush(const std::shared_ptr<RecordSummaryStreamAccumulator>& accumulator);
  void clearScheduledFlush();
  void clearScheduledFlush(const Uuid& flushID);
  void flush(RecordSummaryStreamAccumulator& accumulator);
  void finish(const Uuid& recordID, std::string text, std::optional<SummaryFailureReason> reason);
  // Every write of a state goes here: it raises the revision and reports a
  // newly appearing failure reason.
  void writeState(const Uuid& recordID, RecordSummaryGenerationState state);
  void markHandled(const RecordSummaryTrigger& trigger);
  void setActiveRecordID(std::optional<Uuid> value);
  void setGenerationTask(std::optional<TaskHandle<void>> value);

  Dependencies dependencies_;
  RecordSummaryPublication publication_;

  mutable store::ObservationRegistrar registrar_;
  std::optional<Uuid> activeRecordID_;
  std::map<Uuid, RecordSummaryGenerationState> states_;
  std::optional<TaskHandle<void>> generationTask_;
  std::optional<AppTerminationCleanupRegistration::CleanupToken> terminationCleanupToken_;
  std::optional<TaskHandle<void>> scheduledFlushTask_;
  std::optional<Uuid> scheduledFlushID_;
  std::shared_ptr<RecordSummaryStreamAccumulator> activeAccumulator_;
  std::optional<Uuid> activeRequestID_;
  std::set<Uuid> handledAutomaticEventIDs_;
};

}  // namespace korvello
