// `RecordDirectoryCoordinator::FolderSteps`: the journaled creation, rename
// and move of a folder, with the records that travel inside its directory.
//
// One family of the coordinator's steps. It uses the shared steps
// (`RecordDirectoryCoordinator::Steps`) and the families it builds on
// (`PlacementSteps`, `RelocationSteps`), all owned by the coordinator, which
// makes each before the families built on it, so that each outlives its
// users. Thread rule: main actor only, as the coordinator.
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

class RecordDirectoryCoordinator::FolderSteps : public StepsFamily {
public:
  FolderSteps(Steps& steps, PlacementSteps& placementSteps, RelocationSteps& relocationSteps);

  // The folder of an earlier creation with the same name, parent and moving
  // record that an interruption left journaled, once its journal is settled:
  // completed, the folder of `context` (the moving record mirrored into it);
  // rolled back or no such journal, none. The caller holds `folderCommands`.
  Task<std::shared_ptr<RecordFolder>> resumeInterruptedCreate(std::string name, std::optional<Uuid> parentID,
                                                              std::shared_ptr<Record> moving,
                                                              store::ModelContext* context);
  // The creation after the pending journals are settled: the moving record's
  // folder is bound and a legacy placement migrated, then the journaled
  // creation runs under the moving record's key. The caller holds
  // `folderCommands`.
  Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID,
                                                   std::shared_ptr<Record> moving, store::ModelContext* context);
  // Inserts the created folder and applies `newPlacements` (its own entry
  // apart) and the moving record's new paths and folder in a fresh context;
  // a missing parent, folder or record: `recordNotFound`, nothing saved.
  void commitCreatedFolder(const Uuid& folderID, const std::string& name, const std::string& directoryName,
                           const std::optional<Uuid>& parentID, const std::optional<Uuid>& movingRecordID,
                           const std::optional<RecordDirectoryPaths>& newPaths,
                           const std::vector<FolderJournal::Placement>& newPlacements) const;

  // The journal entries of records that travel with a folder's directory
  // from `oldDirectory` to `newDirectory`, each checked where it lies now
  // (folder directories read from `tree`); suspends for the checks.
  Task<std::vector<FolderJournal::Participant>> travellingParticipants(
      const std::vector<std::shared_ptr<Record>>& records, const RecordFolderTree& tree,
      const FileURL& oldDirectoryURL, const FileURL& newDirectoryURL) const;
  // The rename after the pending journals are settled: binds the folder,
  // then runs the journaled rename under the keys of every record below it.
  Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name);
  // The journaled rename of the folder's directory and of the stored paths
  // of `records` (every record below the folder); `tree` resolves the
  // parent's directory.
  Task<void> performFolderRename(std::shared_ptr<RecordFolder> folder, std::string name,
                                 std::vector<std::shared_ptr<Record>> records, RecordFolderTree tree);
  // The folder's name and binding and the participants' paths, in a fresh
  // context; a missing folder or record: `recordNotFound`, nothing saved.
  void commitFolderRename(const Uuid& folderID, const std::string& name, const std::string& binding,
                          const std::vector<FolderJournal::Participant>& participants) const;

  // `RecordDirectoryCoordinator::moveFolder`.
  Task<void> moveFolder(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                        store::ModelContext* context);
  struct FolderMovePlan {
    std::vector<FolderJournal::Placement> oldPlacements;
    std::vector<FolderJournal::Placement> newPlacements;
  };
  // The placements of every folder the move touches, before and after, each
  // list in identifier order. A `before` or `after` sibling that is not
  // among the destination's children: `invalidPlacement`.
  static FolderMovePlan planFolderMove(const RecordFolder& folder, const std::optional<Uuid>& parentID,
                                       const RecordFolderPlacement& placement, const RecordFolderTree& tree);
  // A change of order alone, in a fresh context; a folder missing there:
  // `recordNotFound`, nothing saved.
  void saveFolderPlacements(const std::vector<FolderJournal::Placement>& placements) const;
  // The journaled change of parent of the folder's directory, with the
  // records below it (`participants`) travelling inside it.
  Task<void> performFolderMove(std::vector<std::shared_ptr<Record>> participants, std::shared_ptr<RecordFolder> folder,
                               std::optional<Uuid> parentID, std::vector<FolderJournal::Placement> oldPlacements,
                               std::vector<FolderJournal::Placement> newPlacements, store::ModelContext* context);
  // The folder's parent and binding, the placements and the participants'
  // paths, in a fresh context; a missing folder, parent, placed folder or
  // record: `recordNotFound`, nothing saved.
  void commitFolderMove(const Uuid& folderID, const std::optional<Uuid>& parentID, const std::string& binding,
                        const std::vector<FolderJournal::Placement>& placements,
                        const std::vector<FolderJournal::Participant>& participants) const;

private:
  PlacementSteps& placementSteps_;
  RelocationSteps& relocationSteps_;
};

namespace record_directory_internal {
using FolderSteps = RecordDirectoryCoordinator::FolderSteps;
}  // namespace record_directory_internal

}  // namespace korvello
