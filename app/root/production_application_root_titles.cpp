// The job queue's closures that reach the meeting-title coordinator and the
// product-metrics recorder.
#include "app/root/production_application_root.h"
#include "app/root/production_application_root_summary_access.h"

#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "domain/settings/app_settings.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/record.h"
#include "services/meeting_titles/meeting_title_client.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/meeting_titles/record_directory_title_operations.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/summaries/summary_access_controller.h"

namespace korvello {

namespace {

// Reads the transcript back as saved; an unreadable one is not counted.
Task<void> reportSavedTranscript(std::shared_ptr<ProductMetricsRecorder> metrics, std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  if (!metrics || !record) co_return;
  std::optional<std::string> path = record->transcriptFilePath();
  if (!path) co_return;
  std::string transcript;
  try {
    transcript = readFileContents(*path);
  } catch (const std::exception&) {
    co_return;
  }
  Task<void> recording = metrics->recordTranscriptSaved(record->id(), std::move(transcript), record->duration());
  co_await std::move(recording);
}

}  // namespace

void ProductionApplicationRoot::installTitleAndMetricsHooks(
    std::function<void(const std::shared_ptr<Record>&)>& onTranscriptionCompleted,
    std::function<Task<void>(std::shared_ptr<Record>)>& successfulTranscriptSaved) {
  // Without a title service a record is not even claimed for a title: it
  // keeps its eligibility, and nothing reports a failure.
  onTranscriptionCompleted = [titles = std::weak_ptr<MeetingTitleCoordinator>(meetingTitleCoordinator_),
                              access = summaryAccess_, settings = appSettings_](const std::shared_ptr<Record>& record) {
    if (!access->isSetUp()) {
      if (settings->generatesMeetingTitles()) access->noteNotSetUp("meeting title");
      return;
    }
    if (auto coordinator = titles.lock()) coordinator->handleCompletedRecord(record);
  };
  successfulTranscriptSaved = [metrics = metrics_](std::shared_ptr<Record> record) {
    return reportSavedTranscript(metrics, std::move(record));
  };
}

}  // namespace korvello
