// What the window's library operations need of the record directory
// coordinator: the folder commands of the record writers, a folder move in a
// folder-command section of its own, and the deletion of a record and of a
// folder branch. Main-actor async operations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "platform/store/model_context.h"
#include "records/directory/record_deletion_failure.h"
#include "records/directory/record_directory_coordinating.h"
#include "records/directory/record_folder_deletion_result.h"
#include "records/folders/record_folder_placement.h"
#include "records/record.h"

namespace korvello {

class RecordLibraryCoordinating : public RecordDirectoryCoordinating {
public:
  // The error of trashing one record.
  using DeletionFailure = RecordDeletionFailure;
  // The last-moment confirmations of a deletion (for example that no record
  // is the one being recorded); main actor.
  using RecordStillDeletable = std::function<bool(const Record&)>;
  using RecordsStillDeletable = std::function<bool(const std::vector<std::shared_ptr<Record>>&)>;

  // Gives the folder another place (among its siblings or under another
  // parent) inside a folder-command section of its own, without settling
  // pending folder journals first.
  virtual Task<void> moveFolderInSection(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                                         store::ModelContext& context) = 0;
  // Trashes the record and deletes its row from `context` as a folder
  // command; refused with `branchChanged` when the record is no longer in
  // `expectedFolderID` or `isStillDeletable` says no, `DeletionFailure` once
  // trashing began.
  virtual Task<void> deleteRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID,
                                  store::ModelContext& context, RecordStillDeletable isStillDeletable) = 0;
  // Deletes the folder and everything below it when its records are exactly
  // `expectedRecordIDs` and `isStillDeletable` agrees (else `branchChanged`);
  // once deleting began, the result says how far it came.
  virtual Task<RecordFolderDeletionResult> deleteFolder(Uuid folderID, std::set<Uuid> expectedRecordIDs,
                                                        store::ModelContext& context,
                                                        RecordsStillDeletable isStillDeletable) = 0;
};

}  // namespace korvello
