// `RecordDirectoryCoordinator::MigrationSteps`: the migration of a flat record
// (its files directly in "records") into a directory of its own in its
// folder's directory, through a journaled, verified copy.
//
// One family of the coordinator's steps. It uses the shared steps
// (`RecordDirectoryCoordinator::Steps`), all owned by the coordinator, which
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

class RecordDirectoryCoordinator::MigrationSteps : public StepsFamily {
public:
  explicit MigrationSteps(Steps& steps);

  // Gives a record whose files lie directly in "records" a directory of its
  // own in its folder's directory, through a journaled, verified copy; the
  // files keep their names. The caller holds the record's transaction.
  Task<void> migrateFlatRecord(std::shared_ptr<Record> record);
  // Where the record's files are, links of their directories resolved.
  std::set<std::string> resolvedFileLocations(const RecordDirectoryPaths& paths) const;
  // Another stored record naming one of these files: `invalidPlacement`.
  void requireExclusiveFileLocations(const Uuid& recordID, const RecordDirectoryPaths& paths) const;
  // The identities of the record's files lying directly in "records" and of
  // its segment directory (inspected first) with everything in it, sorted
  // by path. Anything elsewhere or of another kind: `invalidPlacement`.
  Task<std::vector<Journal::Identity>> legacySourceIdentities(Uuid recordID, RecordDirectoryPaths paths) const;
  // Carries a published migration journal through: the copy (off the main
  // actor), the store's new paths, the live record's, and the completion of
  // the journal. Every error leaves the journal for the next settlement.
  Task<void> performMigrationCopy(Journal journal, std::shared_ptr<Record> record);
  // The copy of the journal's sources into `newDirectory`, create-only and
  // verified; a copy found complete is kept, one that differs is
  // `copyMismatch`. Touches nothing but the file system; any thread.
  void copyMigrationSources(const Journal& journal, const FileURL& newDirectory) const;
  // Removes the still empty new directory of a migration that is given up;
  // any failure: `rollbackFailed`.
  void removeEmptyMigrationDestination(const std::string& directory, const Identity& identity) const;
  // lstat of the path shows the identity, else `sourceChanged`.
  void requireIdentity(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID) const;
  // Compared chunk by chunk; read errors are thrown.
  bool filesHaveEqualContents(const std::string& a, const std::string& b) const;
};

namespace record_directory_internal {
using MigrationSteps = RecordDirectoryCoordinator::MigrationSteps;
}  // namespace record_directory_internal

}  // namespace korvello
