// `RecordingImportWorkflow`: the main window's side of a recording import.
// It reserves an attempt with the recording import, shows the file chooser
// (`RecordingImportFileChooser`, which ui/ gives over its open panel),
// opens the import sheet while the file is inspected, imports a single-track
// file at once or waits for the user's track choice, and selects the new
// record; a failure cancels the attempt and shows its reason in the window's
// import alert. Closing the window (or the sheet's Cancel) closes the chooser
// and cancels the attempt. An import that an earlier run left unfinished is
// the window's notice until the user imports its file again or dismisses it.
//
// Every asynchronous step carries the reservation and the workflow
// identifier it was started with and acts only while both are still the
// window's, so a late result never changes a newer attempt.
//
// Main actor only. Ownership rule: held in a `shared_ptr` by the window's
// state, whose host functions it calls until `detach()`; its tasks keep it
// and the import alive until they end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"
#include "presentation/window_recording_import.h"
#include "services/recording_import/recording_importing.h"

namespace korvello {

class ContentViewState;

// The chooser of the one media file to import.
class RecordingImportFileChooser {
public:
  virtual ~RecordingImportFileChooser() = default;
  // The chosen file's path; none when cancelled or when a chooser shows
  // already. Its texts come from `strings`.
  virtual Task<std::optional<std::string>> chooseFile(AppStrings strings) = 0;
  // Closes a showing chooser as cancelled; returns once it has closed.
  virtual Task<void> cancelAndWait() = 0;
};

// What the import sheet shows.
struct RecordingImportSheetValues {
  RecordingImporting::Phase phase = RecordingImporting::Phase::idle;
  std::optional<MediaFileInspection> inspection;
  AppStrings strings{AppLanguage::en};
  std::unordered_set<MediaAudioTrackID> selectedTrackIDs;
};

class RecordingImportWorkflow final : public WindowRecordingImport,
                                      public std::enable_shared_from_this<RecordingImportWorkflow> {
public:
  // `host`: what the workflow reads and changes of the window, reached until
  // `detach()`.
  RecordingImportWorkflow(std::shared_ptr<RecordingImporting> imports,
                          std::shared_ptr<RecordingImportFileChooser> chooser, RecordingImportHost& host);
  ~RecordingImportWorkflow();
  RecordingImportWorkflow(const RecordingImportWorkflow&) = delete;
  RecordingImportWorkflow& operator=(const RecordingImportWorkflow&) = delete;

  // The window goes: nothing reaches it any more.
  void detach() override;

  const std::shared_ptr<RecordingImporting>& imports() const { return imports_; }
  RecordingImportFileChooser& fileChooser() const { return *chooser_; }

  // The sidebar's import entry; nothing while the new-work gate is closed.
  // With a file, that file is imported and no chooser shows.
  void startRecordingImport(std::optional<std::string> file = std::nullopt);
  // The oldest import an earlier run left unfinished, until it is answered.
  std::optional<InterruptedRecordingImport> interruptedImport() const;
  // The notice's answers: import its file again (when an import may start
  // now; otherwise the notice stays), or leave it.
  void importInterruptedAgain();
  void dismissInterruptedImport();
  // The sheet's confirm.
  void importSelectedTracks();
  // The sheet's cancel and the window's disappearance.
  void cancelOwnedRecordingImport() override;
  void setTrackSelected(MediaAudioTrackID id, bool selected);

  const std::optional<RecordingImportReservation>& ownedReservation() const { return ownedReservation_; }
  const std::optional<MediaFileInspection>& inspection() const { return inspection_; }
  const std::unordered_set<MediaAudioTrackID>& selectedTrackIDs() const { return selectedTrackIDs_; }
  bool hasWorkflowTask() const { return workflowTask_.has_value(); }
  RecordingImportSheetValues sheetValues() const;

private:
  bool isCurrentImportWorkflow(const RecordingImportReservation& reservation, const Uuid& workflowID) const;
  void endImportWorkflow(const RecordingImportReservation& reservation, const std::optional<Uuid>& workflowID);
  void changed() const;
  static Task<void> runRecordingImportWorkflow(std::shared_ptr<RecordingImportWorkflow> self,
                                               RecordingImportReservation reservation, Uuid workflowID,
                                               std::optional<std::string> givenFile);
  static Task<void> commitRecordingImport(std::shared_ptr<RecordingImportWorkflow> self,
                                          RecordingImportReservation reservation, Uuid workflowID,
                                          RecordLanguage language);
  static Task<void> presentImportFailure(std::shared_ptr<RecordingImportWorkflow> self, std::exception_ptr error,
                                         RecordingImportReservation reservation, Uuid workflowID);
  static Task<void> finishImportCancellation(std::shared_ptr<RecordingImportWorkflow> self,
                                             RecordingImportReservation reservation, std::optional<Uuid> workflowID);

  std::shared_ptr<RecordingImporting> imports_;
  RecordingImportHost* host_;
  ObserverRegistration phaseObserver_;
  const std::shared_ptr<RecordingImportFileChooser> chooser_;
  std::optional<RecordingImportReservation> ownedReservation_;
  std::optional<MediaFileInspection> inspection_;
  std::unordered_set<MediaAudioTrackID> selectedTrackIDs_;
  std::optional<TaskHandle<void>> workflowTask_;
  std::optional<Uuid> workflowID_;
};

// Makes the window's workflow over the state's recording import and the
// chooser and attaches it to the state; nothing when the state has no
// import. Called once, right after the state is made.
void attachRecordingImportWorkflow(ContentViewState& state, std::shared_ptr<RecordingImportFileChooser> chooser);
// The workflow attached to the state, else null.
RecordingImportWorkflow* recordingImportWorkflow(const ContentViewState& state);

}  // namespace korvello
