// The main window's library operations as its widgets reach them: the
// sidebar's folder commands, moves and deletions, and the contents of the
// folder name and folder deletion sheets.
#include <QDialog>

#include "records/record_folder.h"
#include "ui/content_view.h"
#include "presentation/library_sidebar_model.h"
#include "ui/record_folder_delete_sheet.h"
#include "ui/record_folder_name_sheet.h"
#include "presentation/window_library_operations.h"

namespace korvello {

void ContentView::installLibraryOperations(LibrarySidebarActions& actions,
                                           const std::shared_ptr<WindowLibraryOperations>& operations) {
  // The widgets hold the operations; the operations hold no widget.
  actions.onCreateRootFolder = [operations] { operations->requestRootFolder(); };
  actions.onCreateFolderForRecord = [operations](const Uuid& id) { operations->requestFolderForRecord(id); };
  actions.onCreateFolderDestination = [operations](const Uuid& id) { operations->requestDestinationFolder(id); };
  actions.onCreateSubfolder = [operations](const Uuid& id) { operations->requestSubfolder(id); };
  actions.onDeleteFolder = [operations](const std::shared_ptr<RecordFolder>& folder) {
    operations->requestFolderDeletion(folder);
  };
  actions.onSetFolderExpanded = [operations](const Uuid& id, bool expanded) {
    operations->setFolderExpanded(id, expanded);
  };
  actions.onMoveRecord = [operations](const Uuid& id, std::optional<Uuid> folderID) {
    return operations->moveRecord(id, folderID);
  };
  actions.onMoveFolder = [operations](const Uuid& id, std::optional<Uuid> parentID, RecordFolderPlacement placement) {
    operations->moveFolder(id, parentID, placement);
  };

  MainWindowSheetContent name;
  name.build = [this, operations](QDialog& dialog) {
    const std::optional<RecordFolderNameRequest>& request = state_.library().recordFolderNameRequest();
    if (!request) return;
    AppStrings strings = state_.settings().strings();
    RecordFolderNameRequest captured = *request;
    new RecordFolderNameSheet(dialog, strings.text(StringKey::createRecordFolderTitle),
                              strings.text(StringKey::createRecordFolder), operations->parentPath(captured), strings,
                              palette_, [operations, captured](std::string folderName) {
                                return operations->createFolder(std::move(folderName), captured);
                              });
  };
  name.onDismiss = [operations] { operations->folderNameSheetDismissed(); };
  folderNameSheet_.content = std::move(name);

  MainWindowSheetContent deletion;
  deletion.build = [this, operations](QDialog& dialog) {
    std::shared_ptr<RecordFolder> folder = state_.library().deletingFolder();
    if (!folder) return;
    new RecordFolderDeleteSheet(dialog, folder->name(), state_.settings().strings(),
                                operations->branchHoldsActiveRecording(folder->id()), palette_,
                                [operations, folder] { return operations->deleteFolderBranch(folder); });
  };
  folderDeleteSheet_.content = std::move(deletion);
}

}  // namespace korvello
