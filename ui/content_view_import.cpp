// The main window's recording import: the sheet over the workflow that the
// window's state holds.
#include <QDialog>
#include <QVBoxLayout>

#include "ui/content_view.h"
#include "presentation/content_view_state.h"

#include "presentation/library_queries.h"
#include "presentation/main_window_recording_services.h"
#include "presentation/recording_import_workflow.h"
#include "ui/recording_import_open_panel.h"
#include "ui/recording_import_sheet.h"

namespace korvello {

// Without a workflow it returns before a builder is set, so the import sheet's slot stays without
// content. The open panel, where there is one, becomes a child of this view, and Qt then deletes
// it along with the view.
void ContentView::installRecordingImport() {
  RecordingImportWorkflow* workflow = recordingImportWorkflow(state_);
  if (workflow == nullptr) return;
  if (RecordingImportOpenPanel* panel = recordingImportOpenPanel(state_)) panel->setParent(this);
  // Runs when a sheet is built, not at installation, and looks the workflow up again then. The
  // three actions keep that raw pointer, so the workflow must outlive the dialog.
  slot(MainWindowSheet::recordingImport).content.build = [this](QDialog& dialog) {
    RecordingImportWorkflow* import = recordingImportWorkflow(state_);
    RecordingImportSheet::makeUndismissable(dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to its content's size hint, so it follows the sheet when a later render
    // changes its size.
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

// Redraws a sheet that already exists and never creates one; the first drawing is the builder's.
void ContentView::syncRecordingImportSheet() {
  RecordingImportWorkflow* workflow = recordingImportWorkflow(state_);
  QDialog* dialog = sheet(MainWindowSheet::recordingImport);
  if (workflow == nullptr || dialog == nullptr) return;
  // No meta-object of its own: found by name.
  if (auto* content = dynamic_cast<RecordingImportSheet*>(dialog->findChild<QWidget*>("recording-import-sheet"))) {
    content->render(workflow->sheetValues());
  }
}

}  // namespace korvello
