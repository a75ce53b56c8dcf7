// `RecordingImportWorkflow`: the main window's side of a recording import.
// It reserves an attempt with the import controller, shows the file chooser,
// opens the import sheet while the file is inspected, imports a single-track
// file at once or waits for the user's track choice, and selects the new
// record; a failure cancels the attempt and shows its reason in the window's
// import alert. Closing the window (or the sheet's Cancel) closes the chooser
// and cancels the attempt.
//
// Every asynchronous step carries the reservation and the workflow
// identifier it was started with and acts only while both are still the
// window's, so a late result never changes a newer attempt.
//
// Main actor only. Ownership rule: held in a `shared_ptr` by the window's
// state, whose host functions it calls until `detach()`; its tasks keep it
// and the controller alive until they end.
#pragma once

#include <QWidget>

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
#include "services/recording_import/recording_import_controller.h"
#include "ui/recording_import_open_panel.h"
#include "ui/recording_import_sheet.h"

namespace korvello {

class ContentViewState;

class RecordingImportWorkflow final : public WindowRecordingImport,
                                      public std::enable_shared_from_this<RecordingImportWorkflow> {
public:
  // `host`: what the workflow reads and changes of the window, reached until
  // `detach()`.
  RecordingImportWorkflow(std::shared_ptr<RecordingImportController> controller, RecordingImportHost& host);
  ~RecordingImportWorkflow();
  RecordingImportWorkflow(const RecordingImportWorkflow&) = delete;
  RecordingImportWorkflow& operator=(const RecordingImportWorkflow&) = delete;

  // The window goes: nothing reaches it any more.
  void detach() override;

  const std::shared_ptr<RecordingImportController>& controller() const { return controller_; }
  RecordingImportOpenPanel& openPanel() { return openPanel_; }

  // The sidebar's import entry; nothing while the new-work gate is closed.
  void startRecordingImport();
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
                                               RecordingImportReservation reservation, Uuid workflowID);
  static Task<void> commitRecordingImport(std::shared_ptr<RecordingImportWorkflow> self,
                                          RecordingImportReservation reservation, Uuid workflowID,
                                          RecordLanguage language);
  static Task<void> presentImportFailure(std::shared_ptr<RecordingImportWorkflow> self, std::exception_ptr error,
                                         RecordingImportReservation reservation, Uuid workflowID);
  static Task<void> finishImportCancellation(std::shared_ptr<RecordingImportWorkflow> self,
                                             RecordingImportReservation reservation, std::optional<Uuid> workflowID);

  std::shared_ptr<RecordingImportController> controller_;
  RecordingImportHost* host_;
  RecordingImportController::ObserverID phaseObserver_ = 0;
  RecordingImportOpenPanel openPanel_;
  std::optional<RecordingImportReservation> ownedReservation_;
  std::optional<MediaFileInspection> inspection_;
  std::unordered_set<MediaAudioTrackID> selectedTrackIDs_;
  std::optional<TaskHandle<void>> workflowTask_;
  std::optional<Uuid> workflowID_;
};

// Makes the window's workflow over the state's import controller and
// attaches it to the state; nothing when the state has no controller. Called
// once, right after the state is made.
void attachRecordingImportWorkflow(ContentViewState& state);
// The workflow attached to the state, else null.
RecordingImportWorkflow* recordingImportWorkflow(const ContentViewState& state);

}  // namespace korvello
