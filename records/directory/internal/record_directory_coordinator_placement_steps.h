// `RecordDirectoryCoordinator::PlacementSteps`: the journaled record rename,
// the recognition of the legacy layouts, the legacy-name migration and the
// settlement of a record's pending journal.
//
// One family of the coordinator's steps. It uses the shared steps
// (`RecordDirectoryCoordinator::Steps`) and the families it builds on
// (`MigrationSteps`), all owned by the coordinator, which makes each before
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

class RecordDirectoryCoordinator::PlacementSteps : public StepsFamily {
public:
  PlacementSteps(Steps& steps, MigrationSteps& migrationSteps);

  // `RecordDirectoryCoordinator::renameRecordDirectory`.
  Task<void> renameRecordDirectory(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply);
  // A record of a folder whose directory still lies directly in "records".
  // Files spread over several directories: `invalidPlacement`.
  bool isLegacyFolderPlacement(const Record& record) const;
  // A record whose files lie directly in "records" (all of them, else
  // `invalidPlacement`); a record directory outside its folder's directory
  // is `invalidPlacement` as well.
  bool isFlatPlacement(const Record& record) const;
  // Gives the files of a record that carry other names than its directory's
  // file set those names (backed up as "legacy-names" first), through the
  // record rename with the record's own title. The caller holds the record's
  // transaction.
  Task<void> migrateLegacyNames(std::shared_ptr<Record> record);
  // `RecordDirectoryCoordinator::settleRecord`; says which layout the
  // settled record's files have.
  using SettledLayout = RecordDirectoryCoordinator::SettledLayout;
  Task<SettledLayout> settleRecord(std::shared_ptr<Record> record);
  // Whether settling the record would change none of its files but clear
  // leftovers of interrupted writes: no journal of its own, today's layout
  // and its file set's names. False when a check fails, which settling then
  // reports. The caller holds the record's key.
  bool isSettled(const Record& record) const noexcept;
  // The leftovers of interrupted writes in the record's directory go, as in
  // `settleRecord`.
  void removeInterruptedWriteLeftovers(const Record& record) const noexcept;

private:
  // The rename steps after the decision to go on.
  void performRename(Record& record, const std::string& title, bool marksManual, const Identity& identity,
                     const FileURL& currentDirectoryURL, const FileURL& targetParentURL,
                     const RecordDirectoryPaths& oldPaths);

  MigrationSteps& migrationSteps_;
};

namespace record_directory_internal {
using PlacementSteps = RecordDirectoryCoordinator::PlacementSteps;
}  // namespace record_directory_internal

}  // namespace korvello
