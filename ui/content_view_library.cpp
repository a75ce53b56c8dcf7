// The main window's library operations as its widgets reach them: the
// sidebar's folder commands, moves and deletions, and the contents of the
// folder name and folder deletion sheets.
#include <QDialog>

#include <algorithm>

#include "presentation/library_queries.h"
#include "presentation/library_sidebar_model.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/recording_import_workflow.h"
#include "presentation/window_library_operations.h"
#include "records/record_folder.h"
#include "ui/content_view.h"
#include "ui/content_view_sidebar_ports.h"
#include "ui/record_folder_delete_sheet.h"
#include "ui/record_folder_name_sheet.h"

namespace korvello {

namespace {

// The window's sidebar without library operations.
class NoSidebarFolderCommands final : public SidebarFolderCommands {
public:
  // The window's sidebar can call this object without a null check: the requests and folder moves
  // do nothing, and a record move reports false.
  bool offersFolderCommands() const override { return false; }
  void requestRootFolder() override {}
  void requestFolderForRecord(const Uuid&) override {}
  void requestDestinationFolder(const Uuid&) override {}
  void requestSubfolder(const Uuid&) override {}
  void requestFolderDeletion(std::shared_ptr<RecordFolder>) override {}
  bool moveRecord(const Uuid&, std::optional<Uuid>) override { return false; }
  void moveFolder(const Uuid&, std::optional<Uuid>, RecordFolderPlacement) override {}
};

// Describes the record by its id, title and folder id instead of holding the record itself. A
// record outside any folder gets an empty folder id.
PendingRecordDeletion pendingDeletion(const std::shared_ptr<Record>& record) {
  auto folder = record->folder();
  return PendingRecordDeletion{record->id(), record->title(), folder ? std::optional<Uuid>(folder->id()) : std::nullopt};
}

}  // namespace

// The three offers are worked out once, here, and keep their values for the life of the ports.
// `operations_` must not be null even where library operations are not offered, since
// `isOffered()` is called through it.
ContentView::SidebarPorts::SidebarPorts(ContentView& view)
    : view_(view),
      operations_(view.state_.environment().libraryOperations),
      offersNewRecording_(view.recordsInWindow() ||
                          view.state_.environment().firstScreenRecording.offersNewRecording()),
      offersImport_(recordingImportWorkflow(view.state_) != nullptr),
      // Deleting asks for confirmation first; without a deletion service
      // nothing is offered.
      offersDeletion_(view.state_.environment().recordDeletion.isOffered()) {}

// Asks on each call whether operations are offered, and otherwise hands out one shared stateless
// object, so the returned reference stays valid.
SidebarFolderCommands& ContentView::SidebarPorts::folderCommands() {
  static NoSidebarFolderCommands none;
  if (operations_->isOffered()) return *operations_;
  return none;
}

// Unlike the folder commands, expansion still works without library operations: these ports
// implement it themselves and write to the library through `setFolderExpanded`.
SidebarFolderExpansion& ContentView::SidebarPorts::folderExpansion() {
  if (operations_->isOffered()) return *operations_;
  return *this;
}

// The window's own recording session takes precedence; the first screen's recording is used only
// without one, and if neither is there the call does nothing.
void ContentView::SidebarPorts::startNewRecording() {
  if (view_.recordsInWindow()) {
    view_.state_.recording().startNewRecording();
  } else if (offersNewRecording_) {
    view_.state_.environment().firstScreenRecording.startNewRecording();
  }
}

void ContentView::SidebarPorts::startRecordingImport() {
  if (RecordingImportWorkflow* workflow = recordingImportWorkflow(view_.state_)) workflow->startRecordingImport();
}

void ContentView::SidebarPorts::openSettings() {
  ContentViewState& state = view_.state_;
  state.settings().openSettings(state.settings().settingsSectionBinding());
}

void ContentView::SidebarPorts::select(std::optional<SidebarDestination> selection) {
  ContentViewState& state = view_.state_;
  // Ignored while the settings cover the workspace or the sidebar is
  // hidden; an unsaved transcript is saved before the selection moves.
  if (view_.recordsInWindow()) {
    // With a session controller the selection state receives the request directly, and the
    // visibility checks below are not made here.
    state.selection().writeSidebarSelection(selection);
    return;
  }
  if (!state.settings().isWorkspaceVisible() || !state.selection().isHistoryVisible()) return;
  state.selection().setCurrent(selection);
}

// The order of the checks matters. The active recording is ruled out first, so it yields false
// even if it is being finalized or has a queued job; finalizing then counts whatever the queue
// says.
bool ContentView::SidebarPorts::isProcessing(const Record& record) const {
  // The running recording is never "processing"; a record is while it is
  // finalized or the post-recording queue shows an activity for it.
  const ContentViewState& state = view_.state_;
  if (view_.recordsInWindow()) return state.recording().isProcessing(record);
  const RecordDetailServices& facts = state.environment().recordDetail;
  const auto& active = state.recording().activeRecording();
  if (active && active->id == record.id()) return false;
  if (facts.live.recording.isFinalizing(record.id())) return true;
  // A job waiting for models does nothing until they are installed.
  const std::optional<PostRecordingProcessingActivity> activity = facts.live.jobs.activity(record.id());
  // No activity gives false, and so does a job in `WaitingForModels`, which `waitsForModels`
  // reports instead.
  return activity && !std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activity->value);
}

// Without a session controller, a record is never both processing and waiting: one being finalized
// while its job waits for models counts as processing only.
bool ContentView::SidebarPorts::waitsForModels(const Record& record) const {
  const ContentViewState& state = view_.state_;
  if (view_.recordsInWindow()) return state.recording().waitsForModels(record);
  if (isProcessing(record)) return false;
  const auto& active = state.recording().activeRecording();
  // Not covered by the check above, because `isProcessing` also returns false for the active
  // recording. Without this line an active recording with a waiting job would be shown as waiting.
  if (active && active->id == record.id()) return false;
  const std::optional<PostRecordingProcessingActivity> activity =
      state.environment().recordDetail.live.jobs.activity(record.id());
  return activity && std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activity->value);
}

void ContentView::SidebarPorts::setFolderExpanded(const Uuid& folderID, bool isExpanded) {
  ContentViewState& state = view_.state_;
  // A failed write is not dropped silently: it becomes a persistence error in the library state.
  if (!state.environment().library.setFolderExpanded(folderID, isExpanded)) {
    state.library().setRecordFolderError(RecordFolderErrorPresentation{RecordFolderErrorPresentation::Case::persistence});
  }
}

// Deletes nothing itself; it only records the request in the library state, as a list of one.
void ContentView::SidebarPorts::deleteRecord(const std::shared_ptr<Record>& record) {
  view_.state_.library().setPendingRecordDeletion({pendingDeletion(record)});
}

// Walks the library's records rather than the ids, so the request follows library order, ids
// without a record drop out and a repeated id adds nothing. With records A, B, C and ids C, A, A,
// X the request holds A and C. If no id matches, an empty list is set.
void ContentView::SidebarPorts::deleteRecords(std::vector<Uuid> recordIDs) {
  ContentViewState& state = view_.state_;
  std::vector<PendingRecordDeletion> deletions;
  for (const auto& record : state.environment().library.records()) {
    if (std::find(recordIDs.begin(), recordIDs.end(), record->id()) != recordIDs.end()) {
      deletions.push_back(pendingDeletion(record));
    }
  }
  state.library().setPendingRecordDeletion(std::move(deletions));
}

// Both builders read the library state when their sheet is built, not now. The closures share
// ownership of `operations`, so it lives at least as long as they do.
void ContentView::installLibraryOperations(const std::shared_ptr<WindowLibraryOperations>& operations) {
  MainWindowSheetContent name;
  name.build = [this, operations](QDialog& dialog) {
    const std::optional<RecordFolderNameRequest>& request = state_.library().recordFolderNameRequest();
    if (!request) return;
    AppStrings strings = state_.settings().strings();
    // A copy, because `request` refers into the state, which may change while the sheet is open.
    // The folder is then created for the request the sheet was opened with.
    RecordFolderNameRequest captured = *request;
    new RecordFolderNameSheet(dialog, strings.text(StringKey::createRecordFolderTitle),
                              strings.text(StringKey::createRecordFolder), operations->parentPath(captured), strings,
                              palette_, [operations, captured](std::string folderName) {
                                return operations->createFolder(std::move(folderName), captured);
                              });
  };
  // Only the name sheet reports its dismissal to the operations; the deletion sheet sets no such
  // handler.
  name.onDismiss = [operations] { operations->folderNameSheetDismissed(); };
  folderNameSheet_.content = std::move(name);

  MainWindowSheetContent deletion;
  deletion.build = [this, operations](QDialog& dialog) {
    // The delete action captures this pointer too, so the folder object stays alive and the action
    // applies to the folder named in the sheet, even if the state's `deletingFolder` has changed
    // by then.
    std::shared_ptr<RecordFolder> folder = state_.library().deletingFolder();
    if (!folder) return;
    new RecordFolderDeleteSheet(dialog, folder->name(), state_.settings().strings(),
                                operations->branchHoldsActiveRecording(folder->id()), palette_,
                                [operations, folder] { return operations->deleteFolderBranch(folder); });
  };
  folderDeleteSheet_.content = std::move(deletion);
}

}  // namespace korvello
