// The main window's recording import: the workflow over the environment's
// import controller, wired to the window's gate, language, alert, sheet and
// selection.
#include <QDialog>
#include <QVBoxLayout>

#include "ui/content_view.h"
#include "ui/content_view_state.h"

#include "ui/library_queries.h"
#include "ui/main_window_recording_services.h"
#include "ui/recording_import_workflow.h"

namespace korvello {

void ContentViewState::makeRecordingImport() {
  std::shared_ptr<RecordingImportController> controller = environment_.recordingImportController;
  if (!controller) return;
  // The new-work gate sees the controller's phase.
  if (!environment_.recording.isImportIdle) {
    environment_.recording.isImportIdle = [raw = controller.get()] {
      return raw->phase() == RecordingImportController::Phase::idle;
    };
  }
  // The host's functions reach this state only until `detach()` in its
  // destructor; every call comes on the main actor.
  RecordingImportWorkflow::Host host;
  host.isNewRecordingDisabled = [this] { return isNewRecordingDisabled(); };
  host.allowsNewWork = [this] {
    const auto& termination = environment_.recording.termination;
    return !termination || termination->allowsNewWork();
  };
  host.importLanguage = [this] { return newRecordLanguage(); };
  host.strings = [this] { return strings(); };
  host.setError = [this](std::optional<RecordingImportFailureReason> error) { setRecordingImportError(error); };
  host.setSheetPresented = [this](bool presented) { setRecordingImportSheetPresented(presented); };
  host.selectImportedRecord = [this](const Uuid& recordID) {
    if (environment_.library != nullptr) environment_.library->reload();
    setSelection(SidebarDestination{recordID});
  };
  host.changed = [this] { notify(); };
  recordingImport_ = std::make_shared<RecordingImportWorkflow>(std::move(controller), std::move(host));
}

void ContentView::installRecordingImport() {
  RecordingImportWorkflow* workflow = state_.recordingImport();
  if (workflow == nullptr) return;
  workflow->openPanel().setParent(this);
  slot(MainWindowSheet::recordingImport).content.build = [this](QDialog& dialog) {
    RecordingImportWorkflow* import = state_.recordingImport();
    RecordingImportSheet::makeUndismissable(dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* sheet = new RecordingImportSheet(palette_, &dialog);
    layout->addWidget(sheet);
    sheet->setActions({
        .toggleTrack = [import](MediaAudioTrackID id, bool selected) { import->setTrackSelected(id, selected); },
        .onImport = [import] { import->importSelectedTracks(); },
        .onCancel = [import] { import->cancelOwnedRecordingImport(); },
    });
    sheet->render(import->sheetValues());
  };
}

void ContentView::syncRecordingImportSheet() {
  RecordingImportWorkflow* workflow = state_.recordingImport();
  QDialog* dialog = sheet(MainWindowSheet::recordingImport);
  if (workflow == nullptr || dialog == nullptr) return;
  // No meta-object of its own: found by name.
  if (auto* content = dynamic_cast<RecordingImportSheet*>(dialog->findChild<QWidget*>("recording-import-sheet"))) {
    content->render(workflow->sheetValues());
  }
}

}  // namespace korvello
