// `StartupDataTransition`: at every launch, before the store is opened,
// recognises the data format of the data root and whether this build may
// open it.
//
// It never converts data. It identifies "records.store" by the model version
// hashes in the store's own metadata (read from a private scratch copy, never
// from the store in place), refuses a store that is unknown, newer than the
// build or gone missing, takes a closed-store backup before the first launch
// of a build with another format, and keeps "data-state-v1.json" (the applied
// format and the backup of a change in progress). After the composition root
// has opened the store, start-up commits the build's format.
//
// Thread rule: `run` and `commitAppliedFormat` run in background tasks that
// never overlap; the data root is guarded by the store ownership lock.
// Ownership rule: a plain value; the backup service is shared with the
// composition root. Failures pass on unchanged: `TransitionError`,
// `DataTransitionBackup::BackupError`, `FileError`, `JsonError`,
// `store::StoreError`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/posix_file.h"
#include "records/data_transition_state.h"

namespace korvello {

class Bundle;
class DataTransitionBackup;

struct StartupDataTransition {
  class TransitionError : public Error {
  public:
    enum class Kind { catalogMissing = 0, unknownStore = 1, unsupportedFormat = 2, storeMissing = 3 };
    explicit TransitionError(Kind kind);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
  };

  // One known store format of the catalog "SupportedLegacyStores.json".
  struct LegacyStore {
    std::int64_t format = 0;
    std::optional<std::string> sourceRevision;  // descriptive only
    std::map<std::string, std::string> modelHashes;  // entity name to Base64 hash
    friend bool operator==(const LegacyStore&, const LegacyStore&) = default;
  };

  using State = DataTransitionState;

  static constexpr std::string_view kStateFileName = DataTransitionState::kFileName;
  static constexpr std::string_view kStoreFileName = "records.store";

  FileURL root;
  std::int64_t targetFormat = 1;
  std::vector<LegacyStore> supportedStores;
  std::shared_ptr<DataTransitionBackup> backup;
  // The state file and the store's presence are read and written through it;
  // the store's copies that SQLite reads stay on the system's disk.
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();

  // The bundle's catalog, read through `fileSystem`; absent: `catalogMissing`.
  static std::vector<LegacyStore> loadSupportedStores(const Bundle& bundle, DurableFileSystem& fileSystem);
  static std::vector<LegacyStore> decodeSupportedStores(std::string_view bytes);

  // `settingsSnapshot` is stored in a backup when one is taken.
  void run(std::string_view settingsSnapshot) const;
  void commitAppliedFormat() const;
  void writeState(const State& state) const;

  // Entity name to the Base64 text of its model version hash, read from
  // copies of the store and its companions in a private scratch directory
  // (a new one under the temporary directory when none is given). The
  // scratch directory is removed on every path. The copies are made through
  // `fileSystem`; SQLite reads them from the system's disk.
  static std::map<std::string, std::string> storeModelHashes(
      DurableFileSystem& fileSystem, const std::string& store,
      const std::optional<std::string>& scratchDirectory = std::nullopt);

  // The copies that identification reads: the store and its present
  // companions in a new private directory (0700, files 0600) of the
  // temporary directory, removed with the returned object.
  static PrivateScratchDirectory copyStoreToPrivateScratch(DurableFileSystem& fileSystem, const std::string& store);

  FileURL statePath() const;
  FileURL storePath() const;
};

}  // namespace korvello
