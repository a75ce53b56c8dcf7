/*
 * Holds what the window shows about library changes: deletions awaiting an answer, records with
 * missing folders, the folder sheets and the failure alerts. A deletion request is parked here
 * until it is cancelled or confirmed; confirming hands the list to the environment's record
 * deletion. Claimed ids sit in a separate set until they are finished, and while that set is not
 * empty `ContentViewRecording` refuses new recordings. Views learn of changes through the window's
 * `notify()`, so state is written first and announced afterwards.
 */
#include "presentation/content_view_library.h"

#include "presentation/content_view_state.h"
#include "presentation/main_window_alerts.h"

namespace korvello {

void ContentViewLibrary::setPendingRecordDeletion(std::vector<PendingRecordDeletion> deletions) {
  pendingRecordDeletion_ = std::move(deletions);
  window_.notify();
}

std::string ContentViewLibrary::deleteConfirmationMessage() const {
  std::vector<std::string> titles;
  for (const PendingRecordDeletion& deletion : pendingRecordDeletion_) titles.push_back(deletion.title);
  return window_.settings().strings().deleteRecordExplanation(titles);
}

void ContentViewLibrary::cancelRecordDeletion() {
  if (pendingRecordDeletion_.empty()) return;
  pendingRecordDeletion_.clear();
  window_.notify();
}

void ContentViewLibrary::confirmRecordDeletion() {
  // The list as it stood at the click; the alert is gone before deleting starts.
  std::vector<PendingRecordDeletion> taken = std::move(pendingRecordDeletion_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before observers
  // read it.
  pendingRecordDeletion_.clear();
  window_.notify();
  if (!taken.empty()) window_.environment().recordDeletion.deletePendingRecords(std::move(taken));
}

void ContentViewLibrary::setMissingRecordFolders(std::vector<PendingRecordDeletion> records) {
  missingRecordFolders_ = std::move(records);
  window_.notify();
}

void ContentViewLibrary::removeMissingRecords() {
  // Takes the same path as a confirmed deletion: emptied and announced first, then handed over.
  std::vector<PendingRecordDeletion> taken = std::move(missingRecordFolders_);
  missingRecordFolders_.clear();
  window_.notify();
  if (!taken.empty()) window_.environment().recordDeletion.deletePendingRecords(std::move(taken));
}

void ContentViewLibrary::keepMissingRecords() {
  if (missingRecordFolders_.empty()) return;
  missingRecordFolders_.clear();
  window_.notify();
}

bool ContentViewLibrary::claimRecordDeletions(const std::set<Uuid>& ids) {
  // All ids are checked before one is inserted, so a refusal changes nothing: with A and B
  // claimed, a claim for B and C returns false and C stays free. An empty set succeeds without a
  // notification.
  for (const Uuid& id : ids) {
    if (deletingRecordIDs_.contains(id)) return false;
  }
  if (ids.empty()) return true;
  deletingRecordIDs_.insert(ids.begin(), ids.end());
  window_.notify();
  return true;
}

void ContentViewLibrary::finishRecordDeletions(const std::set<Uuid>& ids) {
  std::size_t removed = 0;
  // `erase` returns 0 for an id that was not claimed, so finishing twice is harmless and notifies
  // once.
  for (const Uuid& id : ids) removed += deletingRecordIDs_.erase(id);
  if (removed > 0) window_.notify();
}

void ContentViewLibrary::setRecordFolderError(std::optional<RecordFolderErrorPresentation> error) {
  std::optional<FeedbackIssue> before = recordFolderErrorIssue(recordFolderError_);
  recordFolderError_ = error;
  std::optional<FeedbackIssue> after = recordFolderErrorIssue(recordFolderError_);
  // A changed issue is reported; another move failure of the same kind is not.
  if (after != before) window_.environment().feedbackRecording.record(after);
  window_.notify();
}

void ContentViewLibrary::setRecordDeletionError(std::optional<RecordDeletionErrorPresentation> error) {
  // Only the step from no error to an error is recorded; replacing an error still present updates
  // the alert without a second report.
  bool wasPresent = recordDeletionError_.has_value();
  recordDeletionError_ = error;
  if (!wasPresent && recordDeletionError_) {
    window_.environment().feedbackRecording.record(FeedbackIssue{FeedbackStage::deletion, FeedbackCause::storageFailed});
  }
  window_.notify();
}

void ContentViewLibrary::setPendingRecordFolderError(std::optional<RecordFolderErrorPresentation> error) {
  pendingRecordFolderError_ = error;
  window_.notify();
}

void ContentViewLibrary::setDeletingFolder(std::shared_ptr<RecordFolder> folder) {
  deletingFolder_ = std::move(folder);
  window_.notify();
}

void ContentViewLibrary::setRecordFolderNameRequest(std::optional<RecordFolderNameRequest> request) {
  recordFolderNameRequest_ = request;
  window_.notify();
}

void ContentViewLibrary::setRecordFolderNameSheetPresented(bool presented) {
  isRecordFolderNameSheetPresented_ = presented;
  window_.notify();
}

}  // namespace korvello
