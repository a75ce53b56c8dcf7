// The composition root's recording import: the media importer over ffprobe
// and ffmpeg, the import controller with its file committer, the job queue
// and the Russian material texts of new records.
#include "app/root/production_application_root.h"

#include "app/startup/app_termination_cleanup_registrations.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/durable_file_system.h"
#include "records/edit/record_file_publisher.h"
#include "domain/settings/app_settings.h"
#include "feedback/feedback_diagnostics.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "services/local_process/local_process_runner.h"
#include "services/recording_import/ffmpeg_media_file_importer.h"
#include "services/recording_import/media_runtime_paths.h"
#include "services/recording_import/recording_import_controller.h"

namespace korvello {
namespace {

// The runner of ffprobe and ffmpeg and its clock outlive every run, which may
// end after a root is gone.
LocalProcessRunner& recordingImportProcessRunner() {
  static auto* clock = new SystemContinuousClock;
  static auto* runner = new LocalProcessRunner(*clock);
  return *runner;
}

}  // namespace

void ProductionApplicationRoot::buildRecordingImport(const FileURL& recordsDirectory) {
  // 38. The media importer and the import controller.
  mediaImporter_ = std::make_shared<FFmpegMediaFileImporter>(MediaRuntimePaths::inMainBundle(),
                                                             recordingImportProcessRunner());
  RecordingImportController::Dependencies d;
  d.feedbackIssues = feedbackDiagnostics_ ? std::shared_ptr<FeedbackIssueRecording>(feedbackDiagnostics_)
                                         : FeedbackIssueRecording::none();
  d.modelContext = &modelContainer_->mainContext();
  d.mediaImporter = mediaImporter_;
  d.fileCommitter = std::make_shared<RecordingImportFileCommitter>(
      RecordFilePublisher{DurableFileSystem::production(), recordsDirectory});
  d.recordTransactions = transactionCoordinator_;
  d.postRecordingQueue = std::make_shared<ProductionRecordingImportQueue>(jobQueue_.outcomes, meetingAccess_);
  d.intake = jobQueue_.intake;
  d.settings = std::make_shared<AppSettingsImportSource>(appSettings_);
  // Imported records carry Russian material texts whatever the interface shows.
  d.materialStrings = AppStrings(AppLanguage::ru);
  d.recordsDirectory = recordsDirectory;
  d.terminationCleanupRegistration = appTerminationCleanupRegistration(
      terminationStorage_, AppTerminationStorage::CleanupToken::Kind::recordingImport);
  recordingImportController_ = RecordingImportController::make(std::move(d));
}

}  // namespace korvello
