// The job queue's follow-up that reaches the meeting-title coordinator and
// the product-metrics recorder.
#include "app/root/production_application_root.h"
#include "app/root/production_application_root_summary_access.h"

#include "core/concurrency/main_actor.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "domain/settings/app_settings.h"
#include "records/record.h"
#include "services/meeting_titles/meeting_title_client.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/meeting_titles/record_directory_title_operations.h"
#include "services/product_metrics/product_metrics_recorder.h"
#include "services/summaries/summary_access_controller.h"
#include "transcription/queue/post_recording_transcript_follow_up.h"

namespace korvello {

namespace {

// Reads the transcript back as saved; an unreadable one is not counted.
Task<void> reportSavedTranscript(std::shared_ptr<ProductMetricsRecorder> metrics, std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  if (!metrics || !record) co_return;
  std::optional<std::string> path = fileSystemPathOf(record->transcriptFilePath());
  if (!path) co_return;
  std::string transcript;
  try {
    transcript = readFileContents(*DurableFileSystem::production(), FileURL::file(*path));
  } catch (const std::exception&) {
    co_return;
  }
  Task<void> recording = metrics->recordTranscriptSaved(record->id(), std::move(transcript), record->duration());
  co_await std::move(recording);
}

}  // namespace

// Without a title service a record is not even claimed for a title: it
// keeps its eligibility, and nothing reports a failure.
class ProductionApplicationRoot::QueueTranscriptFollowUp final : public PostRecordingTranscriptFollowUp {
public:
  QueueTranscriptFollowUp(std::weak_ptr<MeetingTitleCoordinator> titles, std::shared_ptr<SummaryAccess> access,
                          std::shared_ptr<AppSettings> settings, std::shared_ptr<ProductMetricsRecorder> metrics)
      : titles_(std::move(titles)),
        access_(std::move(access)),
        settings_(std::move(settings)),
        metrics_(std::move(metrics)) {}

  void transcriptionCompleted(const std::shared_ptr<Record>& record) override {
    if (!access_->isSetUp()) {
      if (settings_->generatesMeetingTitles()) access_->noteNotSetUp("meeting title");
      return;
    }
    if (auto coordinator = titles_.lock()) coordinator->handleCompletedRecord(record);
  }

  Task<void> transcriptSaved(std::shared_ptr<Record> record) override {
    return reportSavedTranscript(metrics_, std::move(record));
  }

private:
  const std::weak_ptr<MeetingTitleCoordinator> titles_;
  const std::shared_ptr<SummaryAccess> access_;
  const std::shared_ptr<AppSettings> settings_;
  const std::shared_ptr<ProductMetricsRecorder> metrics_;
};

std::shared_ptr<PostRecordingTranscriptFollowUp> ProductionApplicationRoot::makeQueueTranscriptFollowUp() const {
  return std::make_shared<QueueTranscriptFollowUp>(meetingTitleCoordinator_, summaryAccess_, appSettings_, metrics_);
}

}  // namespace korvello
