// `RecordingImportController`: turns an audio or video file made elsewhere
// into a new record. One attempt at a time walks through the phases idle →
// choosingFile → inspecting → choosingTracks → preparing → committing → idle:
// the window reserves an attempt and shows its file chooser, the controller
// inspects the chosen file, the window shows the tracks, and the controller
// prepares the chosen tracks into one mono recording, creates and publishes
// the record and hands it to the post-recording queue.
//
//   RecordingImportReservation r = controller->reserve(true, closeChooser);
//   MediaFileInspection inspection = co_await controller->inspectFile(file, r);
//   RecordingImportResult result = co_await controller->importFile(trackIDs, language, r);
//   // or: co_await controller->cancel(r);
//
// Every request names its attempt; one for an attempt that is no longer
// current, or in the wrong phase, fails with `staleReservation` and changes
// nothing, so a late answer never touches a newer attempt. Every other
// failure of inspecting or importing ends the attempt before it reaches the
// caller. While an attempt is held the controller holds a termination
// cleanup, which closes the chooser and cancels the attempt when the
// application quits. A failed import leaves no record, no record directory
// and no file of the attempt behind (the import's commit in
// recording_import_commit.cpp). An import that is killed leaves its marker
// (recording_import_file_committer.h): the controller made at the next
// launch lists it among `interruptedImports` until the user answers.
//
// Main actor only: every member, and the phase observers, run there.
// Ownership rule: made with `make`, held in a `shared_ptr`; its tasks keep it
// alive, the termination cleanup holds it weakly. The model context must
// outlive it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/time_zone.h"
#include "core/uuid.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"
#include "feedback/feedback_issue.h"
#include "feedback/feedback_issue_recording.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "services/recording_import/media_file_importer.h"
#include "services/recording_import/recording_import_activity.h"
#include "services/recording_import/recording_import_file_committer.h"
#include "services/recording_import/recording_import_queue.h"
#include "services/recording_import/recording_import_settings.h"
#include "services/recording_import/recording_import_test_hooks.h"
#include "services/recording_import/recording_importing.h"

namespace korvello {

class AppSettings;
class Logger;
class PostRecordingIntake;

namespace store {
class ModelContext;
}

class RecordingImportControllerError : public Error {
public:
  enum class Case { reservationUnavailable = 0, staleReservation = 1, unexpectedPreparedAudioLocation = 2, persistenceFailed = 3 };
  explicit RecordingImportControllerError(Case errorCase);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

class RecordingImportController final : public RecordingImporting,
                                        public RecordingImportActivity,
                                        public std::enable_shared_from_this<RecordingImportController> {
public:
  using Phase = RecordingImporting::Phase;

  using CommitStep = RecordingImportCommitStep;

  // Every port is required; the test hooks default to none.
  struct Dependencies {
    std::shared_ptr<FeedbackIssueRecording> feedbackIssues;
    store::ModelContext* modelContext = nullptr;
    std::shared_ptr<MediaFileImporter> mediaImporter;
    std::shared_ptr<RecordingImportFileCommitter> fileCommitter;
    // Whose key of the new record the import holds while its first files
    // land, so that they show its lease; none: they land showing none.
    std::shared_ptr<RecordArtifactTransactionCoordinator> recordTransactions;
    std::shared_ptr<RecordingImportQueue> postRecordingQueue;
    // Where the committed record's job enters the queue.
    std::shared_ptr<PostRecordingIntake> intake;
    std::shared_ptr<RecordingImportSettingsSource> settings;
    // The texts written into record material (Russian in the application).
    AppStrings materialStrings{AppLanguage::ru};
    FileURL recordsDirectory;
    // The clock and the id source stay functions: each is one call, and the
    // controller falls back to the system's when given none.
    std::function<Date()> clock;
    std::function<Uuid()> idProvider;
    std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration =
        AppTerminationCleanupRegistration::neutral();
    std::shared_ptr<RecordingImportTestHooks> testHooks = RecordingImportTestHooks::none();
  };

  using CloseChooser = RecordingImporting::CloseChooser;

  static std::shared_ptr<RecordingImportController> make(Dependencies dependencies);
  RecordingImportController(const RecordingImportController&) = delete;
  RecordingImportController& operator=(const RecordingImportController&) = delete;

  Phase phase() const override { return phase_; }
  bool isImportIdle() const override { return phase_ == Phase::idle; }
  ObserverRegistration observePhase(std::function<void()> observer) override {
    return phaseObservers_.add(std::move(observer));
  }

  RecordingImportReservation reserve(bool canStart, CloseChooser closeChooser) override;
  bool isCurrent(const RecordingImportReservation& reservation) const override;
  Task<MediaFileInspection> inspectFile(FileURL url, RecordingImportReservation reservation) override;
  Task<RecordingImportResult> importFile(std::unordered_set<MediaAudioTrackID> trackIDs, RecordLanguage language,
                                         RecordingImportReservation reservation) override;
  Task<void> cancel(std::optional<RecordingImportReservation> reservation) override;
  // Read from the records directory when the controller is made, before it
  // can start an import of its own.
  std::vector<InterruptedRecordingImport> interruptedImports() const override { return interruptedImports_; }
  void forgetInterruptedImport(const Uuid& attemptID) override;

  static const Logger& logger();

private:
  explicit RecordingImportController(Dependencies dependencies);

  void setPhase(Phase phase);
  void requireCurrent(const RecordingImportReservation& reservation, Phase phase) const;
  void endAttempt(const RecordingImportReservation& reservation);
  void report(const std::exception_ptr& error) const;
  static Task<MediaFileInspection> runInspection(std::shared_ptr<RecordingImportController> self, FileURL url);
  static Task<RecordingImportResult> performImport(std::shared_ptr<RecordingImportController> self,
                                                   RecordingImportReservation reservation,
                                                   MediaFileInspection inspection,
                                                   std::unordered_set<MediaAudioTrackID> trackIDs,
                                                   RecordLanguage language);

  Phase phase_ = Phase::idle;
  std::optional<RecordingImportReservation> currentReservation_;
  std::optional<MediaFileInspection> currentInspection_;
  std::optional<TaskHandle<MediaFileInspection>> inspectionTask_;
  std::optional<TaskHandle<RecordingImportResult>> importTask_;
  std::optional<AppTerminationCleanupRegistration::CleanupToken> terminationCleanupToken_;
  Dependencies d_;
  std::vector<InterruptedRecordingImport> interruptedImports_;
  ObserverList<> phaseObservers_;
};

std::string_view recordingImportPhaseName(RecordingImportController::Phase phase);

}  // namespace korvello
