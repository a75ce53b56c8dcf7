// `ContentViewLibrary`: the window's share of library changes, the record
// deletion awaiting confirmation and the deletions under way, the folder
// sheets, and the alerts of failed folder and deletion commands.
//
// Owned by `ContentViewState`; main actor only.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "presentation/presentation_requests.h"

namespace korvello {

class ContentViewState;
class RecordFolder;

class ContentViewLibrary {
public:
  explicit ContentViewLibrary(ContentViewState& window) : window_(window) {}
  ContentViewLibrary(const ContentViewLibrary&) = delete;
  ContentViewLibrary& operator=(const ContentViewLibrary&) = delete;

  // ---- Record deletion
  const std::vector<PendingRecordDeletion>& pendingRecordDeletion() const { return pendingRecordDeletion_; }
  void setPendingRecordDeletion(std::vector<PendingRecordDeletion> deletions);
  // The deletion confirmation.
  std::string deleteConfirmationMessage() const;
  void cancelRecordDeletion();
  void confirmRecordDeletion();
  const std::set<Uuid>& deletingRecordIDs() const { return deletingRecordIDs_; }
  // Claims the records for one deletion: false, claiming none, when any of
  // them is claimed already.
  bool claimRecordDeletions(const std::set<Uuid>& ids);
  void finishRecordDeletions(const std::set<Uuid>& ids);

  // ---- Records whose folder is gone (deleted or moved by hand), found at
  // launch; the notice offers to remove them from the library.
  const std::vector<PendingRecordDeletion>& missingRecordFolders() const { return missingRecordFolders_; }
  void setMissingRecordFolders(std::vector<PendingRecordDeletion> records);
  // Their rows leave the store; the files are gone already.
  void removeMissingRecords();
  void keepMissingRecords();

  // ---- Presentations (present = shown; the alert's dismissal clears)
  const std::optional<RecordFolderErrorPresentation>& recordFolderError() const { return recordFolderError_; }
  void setRecordFolderError(std::optional<RecordFolderErrorPresentation> error);
  const std::optional<RecordDeletionErrorPresentation>& recordDeletionError() const { return recordDeletionError_; }
  void setRecordDeletionError(std::optional<RecordDeletionErrorPresentation> error);
  // Held back while the folder name sheet is open.
  const std::optional<RecordFolderErrorPresentation>& pendingRecordFolderError() const {
    return pendingRecordFolderError_;
  }
  void setPendingRecordFolderError(std::optional<RecordFolderErrorPresentation> error);
  // The folder awaiting delete confirmation.
  const std::shared_ptr<RecordFolder>& deletingFolder() const { return deletingFolder_; }
  void setDeletingFolder(std::shared_ptr<RecordFolder> folder);
  const std::optional<RecordFolderNameRequest>& recordFolderNameRequest() const { return recordFolderNameRequest_; }
  void setRecordFolderNameRequest(std::optional<RecordFolderNameRequest> request);
  bool isRecordFolderNameSheetPresented() const { return isRecordFolderNameSheetPresented_; }
  void setRecordFolderNameSheetPresented(bool presented);

private:
  ContentViewState& window_;
  std::vector<PendingRecordDeletion> pendingRecordDeletion_;
  std::set<Uuid> deletingRecordIDs_;
  std::vector<PendingRecordDeletion> missingRecordFolders_;
  std::optional<RecordFolderErrorPresentation> recordFolderError_;
  std::optional<RecordDeletionErrorPresentation> recordDeletionError_;
  std::optional<RecordFolderErrorPresentation> pendingRecordFolderError_;
  std::shared_ptr<RecordFolder> deletingFolder_;
  std::optional<RecordFolderNameRequest> recordFolderNameRequest_;
  bool isRecordFolderNameSheetPresented_ = false;
};

}  // namespace korvello
