// `RecordDirectoryCoordinator::DeletionSteps`: the settlement of committed
// trash journals, the journaled trash of a record, the deletion of a folder
// tree and the removal of a deleted folder's row.
//
// One family of the coordinator's steps. It uses the shared steps
// (`RecordDirectoryCoordinator::Steps`) and the families it builds on
// (`PlacementSteps`), all owned by the coordinator, which makes each before
// the families built on it, so that each outlives its users. Thread rule:
// main actor only, as the coordinator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"

namespace korvello {

class RecordDirectoryCoordinator::DeletionSteps : public StepsFamily {
public:
  DeletionSteps(Steps& steps, PlacementSteps& placementSteps);

  // ---- Committed deletions ------------------------------------------------------

  // The recording staging area, and its folder of recordings kept for
  // recovery.
  FileURL stagingDirectory() const;
  FileURL recoveryDirectory() const;
  // True when nothing is at the path any more (a recovery item also when the
  // recovery folder is gone); false when the recorded item is still there
  // (a recovery item or a staged link of the recording staging area must
  // belong to the effective user); anything else at the path:
  // `sourceChanged`.
  bool itemIsGone(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID, bool isDirectory) const;
  // After a committed trash: the emptied segment folder, the emptied record
  // directory and the emptied recovery folder go.
  void removeTrashLeftovers(const Journal& journal) const;
  // Finishes the trash journals of records the store no longer has. A
  // journal whose items are not all gone is logged and kept; the others are
  // still settled. The caller holds `folderCommands`.
  Task<void> settleCommittedTrashJournals();

  // ---- Record trash ---------------------------------------------------------------

  // The items of a new deletion of the record whose directory is
  // `directory`, sorted by path: its stored files (each the file of its slot
  // in the directory's file set), its segment directory, its progress
  // journal when it is the record's, its recording-recovery files and the
  // staged links of its audio. A misplaced or doubled item:
  // `invalidPlacement`; a staged link of another user: `sourceChanged`.
  std::vector<Journal::TrashedItem> trashItems(const RecordDirectoryPaths& paths, const Uuid& recordID,
                                               const std::string& directory) const;
  // One item: pending with its identity, or sourceMissing (identity 0) when
  // nothing is there; the other kind of entry: `invalidPlacement`.
  Journal::TrashedItem trashedItem(const std::string& path, bool isDirectory) const;
  // The progress journal at `path` as an item, when there is one; it must be
  // a regular file that stays the same while it is read and whose checkpoint
  // is the record's, else `invalidPlacement`.
  std::optional<Journal::TrashedItem> progressJournalItem(const std::string& path, const Uuid& recordID) const;
  // A pending trash journal brought up to date with the record before it is
  // continued: the record must still lie where the journal says
  // (`invalidPlacement`) in the directory it recorded (`sourceChanged`);
  // items that appeared since are added and the journal rewritten.
  Task<Journal> refreshedTrashJournal(Journal journal, std::shared_ptr<Record> record);
  // Moves each pending item still in place to the Trash, rewriting the
  // journal after every change of state; returns the journal as last
  // written. A finished item present again: `sourceChanged`.
  Task<Journal> moveItemsToTrash(Journal journal);
  // Deletes the stored record in a fresh context; none: `recordNotFound`.
  void deleteStoredRecord(const Uuid& id) const;
  // The trash of one record (its journal resumed when there is one), its row
  // deleted and the leftovers removed; whether every item reached the Trash.
  // Throws `DeletionFailure` only. The caller holds `folderCommands` and a
  // folder transaction over the record.
  Task<bool> trashRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID,
                         store::ModelContext* context);
  // The deletion of a folder tree after the frame's settlements, under a
  // folder transaction over `expectedRecordIDs`; `resumed` tells that an
  // interrupted deletion of the folder was just finished.
  Task<RecordFolderDeletionResult> deleteFolderTree(Uuid folderID, std::set<Uuid> expectedRecordIDs,
                                                    store::ModelContext* context,
                                                    RecordsStillDeletable isStillDeletable, bool resumed);
  // Removes one folder that holds no record (`inconsistentJournal`
  // otherwise) under a delete journal.
  void deleteEmptyFolder(std::shared_ptr<RecordFolder> folder, store::ModelContext& context);

  // ---- Folder metadata ---------------------------------------------------------------

  // Deletes the stored folder, which must hold no record and no folder
  // (`inconsistentJournal`; missing: `recordNotFound`), and numbers its
  // former siblings 0, 1, 2, ... in display order.
  void removeFolderMetadata(const Uuid& folderID) const;

  // The record's directory is gone (deleted or moved by hand) and nothing
  // of it waits elsewhere: its deletion only removes its row.
  bool goneByHand(const Record& record) const;

private:
  PlacementSteps& placementSteps_;
};

namespace record_directory_internal {
using DeletionSteps = RecordDirectoryCoordinator::DeletionSteps;
}  // namespace record_directory_internal

}  // namespace korvello
