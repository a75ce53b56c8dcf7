// `KokoroAneModelCacheMigrationCoordinator`: replaces Kokoro stage bundles of
// the older layout, whose compiled program ("model.mil") lacks the
// flexible-shape marker, by a fresh download of the variant's model set,
// keeping the old bundles as backups until the new ones are checked, and
// repairs a folder where an earlier run was interrupted.
//
//   co_await KokoroAneModelCacheMigrationCoordinator::shared().migrateIfNeeded(
//       Repo::kokoroAne, modelsDirectory, modelsDirectory / folderName(Repo::kokoroAne), progress);
//
// Bundles here hold "model.onnx"; one lacks the marker only when it holds a
// "model.mil" that cannot be read or has no marker. Recovery treats an
// earlier run as complete only when "model.mil" is readable with the marker,
// so an interrupted run costs at most one more download, never a bundle.
//
// Thread rule: an actor, and whole migrations run one after another: a
// second caller waits until the first has finished, download included.
// `shared()` is made once.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// The file operations a migration makes; each failure throws.
class KokoroAneMigrationFiles {
public:
  virtual ~KokoroAneMigrationFiles() = default;
  // Anything (file, folder, dangling link) at the path.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Refuses an existing destination.
  virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void removeAll(const std::filesystem::path& path) = 0;
  virtual std::string read(const std::filesystem::path& path) = 0;
};

// Create-only renames (renameat2 RENAME_NOREPLACE), recursive removal, memory-mapped reads.
std::shared_ptr<KokoroAneMigrationFiles> posixKokoroAneMigrationFiles();

class KokoroAneModelCacheMigrationCoordinator : public korvello::Actor {
public:
  // "[FlexibleShapeInformation =", 27 bytes.
  static constexpr std::string_view flexibleShapeMarker = "[FlexibleShapeInformation =";
  static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

  static KokoroAneModelCacheMigrationCoordinator& shared();

  explicit KokoroAneModelCacheMigrationCoordinator(
      std::shared_ptr<KokoroAneMigrationFiles> files = posixKokoroAneMigrationFiles());

  // Category "KokoroAneModelCacheMigration", the default subsystem.
  const AppLogger& logger() const { return logger_; }

  // On success every stage bundle of `repoDirectory` that exists carries the
  // marker (or holds no compiled program). Throws recovery and move
  // failures, the download's error, or `downloadFailed` for bundles still
  // lacking the marker; in the last three cases the old bundles are back.
  korvello::Task<void> migrateIfNeeded(Repo repo, std::filesystem::path modelsDirectory,
                                       std::filesystem::path repoDirectory, ProgressHandler progressHandler);

  // Something at F / B holding a "model.mil" that is unreadable or has no marker.
  bool lacksFlexibleShapeMetadata(std::string_view bundle, const std::filesystem::path& repoDirectory) const;

private:
  korvello::Task<void> acquire();
  void release();
  korvello::Task<void> migrateAlone(Repo repo, std::filesystem::path modelsDirectory,
                                    std::filesystem::path repoDirectory, ProgressHandler progressHandler);
  bool programCarriesMarker(const std::filesystem::path& bundle) const;
  void recoverInterruptedMigration(const std::filesystem::path& repoDirectory, const std::vector<std::string>& bundles);
  void rollBack(const std::vector<std::string>& moved, const std::filesystem::path& repoDirectory);

  std::shared_ptr<KokoroAneMigrationFiles> files_;
  AppLogger logger_;
  // Actor state.
  bool busy_ = false;
  std::deque<korvello::CheckedContinuation<void>> waiting_;
};

}  // namespace sondrel
