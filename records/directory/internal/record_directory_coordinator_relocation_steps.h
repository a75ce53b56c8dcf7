// `RecordDirectoryCoordinator::RelocationSteps`: the folder binding (a
// directory of its own for a folder) and the journaled relocation of a
// record's directory into another folder's.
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

class RecordDirectoryCoordinator::RelocationSteps : public StepsFamily {
public:
  RelocationSteps(Steps& steps, PlacementSteps& placementSteps);

  // `RecordDirectoryCoordinator::ensureFolderBound`.
  Task<void> ensureFolderBound(std::shared_ptr<RecordFolder> folder);
  // The one directory directly in "records" that holds every record of the
  // folder not lying in "records" itself, when no other folder or record
  // claims it; none when there is none. Spread over several:
  // `invalidPlacement`.
  Task<std::optional<std::string>> findAdoptableFolderDirectory(std::shared_ptr<RecordFolder> folder,
                                                                std::vector<std::shared_ptr<Record>> records);
  // Binds the record's folder and brings a record in the legacy placement
  // into the folder's directory.
  Task<void> placeRecordInFolderDirectory(std::shared_ptr<Record> record);
  // Moves the record's directory into the destination folder's directory
  // (none: "records") under a free dated name, journaled. The caller holds a
  // transaction covering the record.
  Task<void> relocateRecord(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                            bool fromLegacyPlacement, bool revealingDestination);
  // `relocateRecord` inside a folder transaction of the record alone, which
  // ends whatever the relocation does.
  Task<void> relocateRecordInTransaction(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> destination,
                                         bool fromLegacyPlacement, bool revealingDestination);
  void saveRelocation(const Uuid& recordID, const std::optional<Uuid>& folderID, const RecordDirectoryPaths& paths,
                      bool revealingDestination) const;

private:
  // The binding of a folder whose records no directory holds yet.
  void bindFolderToNewDirectory(RecordFolder& folder);

  PlacementSteps& placementSteps_;
};

namespace record_directory_internal {
using RelocationSteps = RecordDirectoryCoordinator::RelocationSteps;
}  // namespace record_directory_internal

}  // namespace korvello
