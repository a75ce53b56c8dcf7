// Summary generation in the composition root: the streaming client, the
// generator with its own publisher, the job queue's completion events and
// the entries the window calls.
#include "app/root/production_application_root.h"
#include "app/root/production_application_root_summary_access.h"

#include "app/startup/app_termination_cleanup_registrations.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"
#include "feedback/feedback_diagnostics.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/record.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/summaries/record_summary_auto_trigger_bridge.h"
#include "services/summaries/record_summary_auto_trigger_capture.h"
#include "services/summaries/record_summary_generator.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_server_client.h"
#include "transcription/queue/record_job_outcomes.h"
#include "transcription/queue/post_recording_summary_trigger.h"

namespace korvello {

namespace {

// On the main actor; without a recorder (tests that count nothing) nothing is counted.
class MetricsSummarySavedReporting final : public SummarySavedReporting {
public:
  explicit MetricsSummarySavedReporting(std::shared_ptr<ProductMetricsRecorder> metrics)
      : metrics_(std::move(metrics)) {}
  Task<void> summarySaved() override {
    std::shared_ptr<ProductMetricsRecorder> metrics = metrics_;
    co_await hopTo(MainActor::executor());
    if (!metrics) co_return;
    Task<void> recording = metrics->recordSummarySaved();
    co_await std::move(recording);
  }

private:
  std::shared_ptr<ProductMetricsRecorder> metrics_;
};

}  // namespace

void ProductionApplicationRoot::buildSummaryGeneration(std::optional<std::string> caFile) {
  summaryClock_ = std::make_shared<SystemContinuousClock>();
  // 24. The client, on the service's origin and session; a summary may run
  //     as long as it makes progress. Its requests keep the session (the
  //     controller and what it stands on) alive. The idle watchdog sleeps on
  //     the client's own continuous clock, which lives as long as the client
  //     does: a generation may still stream after this root has gone.
  std::shared_ptr<SummaryAccessProviding> access(summaryAccess_, summaryAccess_->controller.get());
  summaryServerClient_ =
      SummaryServerClient::make(summaryAccess_->configuration, std::move(access), {.caFile = std::move(caFile)});
  // 27. The generator's own publisher, sharing the record of recoverable backups.
  auto publisher = std::make_shared<SummaryArtifactPublisher>(DurableFileSystem::production(),
                                                              *artifactHiddenSiblings_);
  // 28. The generator.
  RecordSummaryGenerator::Dependencies generator;
  generator.feedbackIssues = feedbackDiagnostics_ ? std::shared_ptr<FeedbackIssueRecording>(feedbackDiagnostics_)
                                                 : FeedbackIssueRecording::none();
  generator.streamingService = summaryServerClient_;
  generator.artifactPublisher = std::move(publisher);
  generator.transactionCoordinator = transactionCoordinator_;
  generator.recordDirectoryCoordinator = recordDirectory_.operations;
  generator.flushDelay = RecordSummaryGenerator::flushDelayOn(summaryClock_);
  generator.terminationCleanupRegistration =
      appTerminationCleanupRegistration(terminationStorage_, AppTerminationStorage::CleanupToken::Kind::summary);
  generator.savedSummaries = std::make_shared<MetricsSummarySavedReporting>(metrics_);
  recordSummaryGenerator_ = RecordSummaryGenerator::make(std::move(generator));
}

// A record being summarized gets no event: its summary is on its way.
// Without a summary service nothing is attempted: no event, so no failure
// either.
class ProductionApplicationRoot::QueueSummaryTrigger final : public PostRecordingSummaryTrigger {
public:
  QueueSummaryTrigger(std::shared_ptr<RecordSummaryGenerator> generator, std::shared_ptr<AppSettings> settings,
                      std::shared_ptr<SummaryAccess> access)
      : generator_(std::move(generator)), settings_(std::move(settings)), access_(std::move(access)) {}

  std::optional<RecordSummaryAutoTriggerSnapshot> completionEvent(
      const Record& record, const std::optional<Uuid>& confirmedIncompleteJobID) override {
    if (!access_->isSetUp()) {
      if (settings_->isSummaryAutogenerationEnabled()) access_->noteNotSetUp("automatic summary");
      return std::nullopt;
    }
    if (generator_->isGenerating(record.id())) return std::nullopt;
    return RecordSummaryAutoTriggerCapture::capture(record, *settings_, true, confirmedIncompleteJobID,
                                                    *DurableFileSystem::production());
  }

  bool isSummaryGenerationActive(const Uuid& recordID) override { return generator_->isGenerating(recordID); }

private:
  const std::shared_ptr<RecordSummaryGenerator> generator_;
  const std::shared_ptr<AppSettings> settings_;
  const std::shared_ptr<SummaryAccess> access_;
};

std::shared_ptr<PostRecordingSummaryTrigger> ProductionApplicationRoot::makeQueueSummaryTrigger() const {
  return std::make_shared<QueueSummaryTrigger>(recordSummaryGenerator_, appSettings_, summaryAccess_);
}

RecordSummaryStartResult ProductionApplicationRoot::startManualSummary(const std::shared_ptr<Record>& record,
                                                                       std::string shownSummary,
                                                                       std::string transcript, std::string notes) {
  MainActor::assertIsolated();
  const std::string prompt = AppStrings(appSettings_->interfaceLanguage()).text(StringKey::defaultMeetingSummaryPrompt);
  return recordSummaryGenerator_->startGeneration(
      record, {
                  .trigger = RecordSummaryTrigger::manual(),
                  .existingSummary = std::move(shownSummary),
                  .isConfigured = summaryAccess_->isSetUp(),
                  .providerRequest = {std::move(transcript), std::move(notes), prompt},
                  .isBlockedByPostProcessing = jobQueue_.outcomes->hasActivity(record->id()),
              });
}

RecordSummaryStartResult ProductionApplicationRoot::handlePendingSummaryCompletions(
    const std::vector<std::shared_ptr<Record>>& records) {
  MainActor::assertIsolated();
  return recordSummaryAutoTriggerBridge_->handlePendingCompletions(records, *jobQueue_.outcomes,
                                                                   *recordSummaryGenerator_);
}

}  // namespace korvello
