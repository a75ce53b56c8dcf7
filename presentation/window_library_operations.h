// `WindowLibraryOperations`: the main window's library operations. The
// folder commands behind the sidebar (the name sheet's requests and
// confirmation, expanding, the move tasks), the deletion of confirmed records
// one after the other and the deletion of a folder branch, with the alerts
// their failures bring up.
//
// Before the directory coordinator deletes a record, the window makes every
// service that may still work on it let go of it (the recording, the job
// queue, the summaries and the document writes), and afterwards lifts every
// mark it set, whatever the outcome. Record and
// folder deletions share the window's claim set `deletingRecordIDs`.
//
// Main actor only. Ownership rule: tasks hold the window's state and this
// object (both shared), never a widget, so a deletion started before the
// window closed runs to its end; the model context must outlive them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "feedback/feedback_issue.h"
#include "feedback/feedback_issue_recording.h"
#include "platform/store/model_saving.h"
#include "presentation/content_view_state.h"
#include "presentation/library_sidebar_ports.h"
#include "presentation/new_work_gate.h"
#include "records/directory/record_folder_deletion_result.h"
#include "records/folders/record_folder_placement.h"
#include "services/meeting_titles/record_title_deletion_marks.h"
#include "services/summaries/record_summary_deletion.h"

namespace korvello {

class Record;
class RecordDocumentSync;
class RecordJobDeletion;
class RecordLibraryCoordinating;
class RecordFolder;
class RecordingCommands;

namespace store {
class ModelContext;
}

// Every member is required: the constructor throws `std::invalid_argument`
// for a missing one. What the build lacks is a port that offers nothing.
struct WindowLibraryServices {
  store::ModelContext* modelContext = nullptr;
  std::shared_ptr<RecordLibraryCoordinating> coordinator;
  // What a deletion makes let go of a record first, in this order: its
  // recording, its jobs, its summary generation and its pending document
  // writes. None of them fails from the window's point of view.
  std::shared_ptr<RecordingCommands> recording;
  std::shared_ptr<RecordJobDeletion> jobs;
  std::shared_ptr<RecordDocumentSync> documents;
  std::shared_ptr<const NewWorkGate> newWork;
  // Saves the model context; throws what the save throws.
  std::shared_ptr<store::ModelSaving> saving;
  // Keeps diagnostics for feedback reports.
  std::shared_ptr<FeedbackIssueRecording> diagnostics;
  std::shared_ptr<RecordTitleDeletionMarks> titles;
  std::shared_ptr<RecordSummaryDeletion> summaries;
};

class WindowLibraryOperations final : public RecordDeletion,
                                      public SidebarFolderCommands,
                                      public SidebarFolderExpansion,
                                      public std::enable_shared_from_this<WindowLibraryOperations> {
public:
  explicit WindowLibraryOperations(WindowLibraryServices services);
  // Offers nothing: no folder commands, moves or deletions. Never attached,
  // so no command would do anything either.
  static std::shared_ptr<WindowLibraryOperations> none();
  bool isOffered() const override { return isOffered_; }

  // The window whose state the operations change. Until it is attached
  // (and after it is gone) the commands do nothing.
  void attach(const std::shared_ptr<ContentViewState>& state) { state_ = state; }

  // ---- Folder commands ----------------------------------------------------------
  bool offersFolderCommands() const override { return isOffered_; }
  void requestRootFolder() override;
  void requestFolderForRecord(const Uuid& recordID) override;
  void requestDestinationFolder(const Uuid& folderID) override;
  void requestSubfolder(const Uuid& parentID) override;
  void requestFolderDeletion(std::shared_ptr<RecordFolder> folder) override;
  void setFolderExpanded(const Uuid& folderID, bool isExpanded) override;
  // Starts the move task; true at once.
  bool moveRecord(const Uuid& recordID, std::optional<Uuid> folderID) override;
  void moveFolder(const Uuid& folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement) override;
  // The name sheet's confirmation: its own failures are thrown to the
  // sheet; a failed move of the requesting folder afterwards is not (it
  // waits for the sheet to close as an alert).
  Task<void> createFolder(std::string name, RecordFolderNameRequest request);
  void folderNameSheetDismissed();
  void presentFolderError(const std::exception_ptr& error);
  void presentFolderMoveError(const std::exception_ptr& error, bool didCreateDestination);
  // "A / B / parent" for a subfolder request; none for a top-level folder,
  // an invalid tree or a parent no longer listed.
  std::optional<std::string> parentPath(const RecordFolderNameRequest& request) const;

  // ---- Record deletion ----------------------------------------------------------
  // Starts `deleteRecords` with the records the window lists now.
  void deletePendingRecords(std::vector<PendingRecordDeletion> deletions) override;
  // One after the other; an entry whose record is not in `recordsByID` is
  // skipped.
  // Each of these takes the window's state when called and holds it until
  // the task ends.
  Task<void> deleteRecords(std::vector<PendingRecordDeletion> deletions,
                           std::map<Uuid, std::shared_ptr<Record>> recordsByID);
  // True when the record was deleted (also when a clean-up after the
  // commit failed).
  Task<bool> deleteRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID);

  // ---- Folder deletion ----------------------------------------------------------
  // The branch's records in the query's order; empty for an invalid tree or
  // a folder not listed.
  std::vector<std::shared_ptr<Record>> recordsInFolderBranch(const Uuid& folderID) const;
  bool branchHoldsActiveRecording(const Uuid& folderID) const;
  Task<RecordFolderDeletionResult> deleteFolderBranch(std::shared_ptr<RecordFolder> folder);

private:
  WindowLibraryOperations() = default;
  using StateHold = std::shared_ptr<ContentViewState>;
  Task<void> runRecordDeletions(StateHold state, std::vector<PendingRecordDeletion> deletions,
                                std::map<Uuid, std::shared_ptr<Record>> recordsByID);
  Task<bool> runRecordDeletion(StateHold state, std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID);
  // Makes every service that may still work on the record let go of it, in order.
  Task<void> letGoOf(Uuid id);
  Task<RecordFolderDeletionResult> runFolderDeletion(StateHold state, std::shared_ptr<RecordFolder> folder);
  static Task<void> runRecordMove(std::shared_ptr<WindowLibraryOperations> self, Uuid recordID,
                                  std::optional<Uuid> folderID, std::optional<Uuid> selectedRecordID);
  static Task<void> runFolderMove(std::shared_ptr<WindowLibraryOperations> self, Uuid folderID,
                                  std::optional<Uuid> parentID, RecordFolderPlacement placement);
  void openNameSheet(RecordFolderNameRequest request);
  void settleDeletedRecord(const Uuid& recordID, bool wasSelected);
  void endRecordDeletion(const Uuid& recordID);
  void discardFailedDrafts(const Uuid& recordID);
  // Selects the first listed record not in `gone` that is still stored.
  void selectNewestRemaining(const std::set<Uuid>& gone);

  WindowLibraryServices services_;
  bool isOffered_ = true;
  std::weak_ptr<ContentViewState> state_;
};

}  // namespace korvello
