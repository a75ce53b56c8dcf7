/*
 * Swaps stale Kokoro bundles for downloaded ones without giving up the old ones early.
 * `migrateIfNeeded` takes the actor's turn, runs `migrateAlone` and passes the turn on, whether
 * that succeeded or threw. A run first settles backups left by an earlier one, then renames stale
 * bundles to backups, downloads, checks the replacements and deletes the backups. Until that
 * deletion, a failure goes through `rollBack`. The disk itself is the record of progress: a backup
 * beside a bundle tells the next run that an earlier one did not finish.
 */
#include "libs/sondrel/tts/kokoro/kokoro_model_cache_migration.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/durable_write.h"
#include "core/error.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/mapped_file.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {

namespace {

constexpr std::string_view kKokoroMigrationProgram = "model.mil";

class PosixKokoroAneMigrationFiles final : public KokoroAneMigrationFiles {
public:
  bool exists(const std::filesystem::path& path) override { return korvello::pathExists(path.string()); }

  void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Refuses an existing destination, as a migration never overwrites a bundle.
    if (const int failure = korvello::renameWithoutReplacing(from.string(), to.string()); failure != 0) {
      korvello::throwFileError("rename to " + to.string(), from.string(), failure);
    }
  }

  // `remove_all` treats a missing path as nothing to remove and throws `filesystem_error` on a
  // real failure.
  void removeAll(const std::filesystem::path& path) override { std::filesystem::remove_all(path); }

  // The returned string is a copy of the bytes, made before the mapping is closed at the end of
  // the function.
  std::string read(const std::filesystem::path& path) override {
    const korvello::MappedFile mapped = korvello::MappedFile::open(path.string());
    return {reinterpret_cast<const char*>(mapped.data()), mapped.size()};
  }
};

// Sorting fixes the order of the moves, the rollback and the names in log lines and errors,
// whatever order the source container has.
std::vector<std::string> kokoroMigrationBundles() {
  const auto& names = ModelNames::KokoroAne::requiredMLModels();
  std::vector<std::string> bundles(names.begin(), names.end());
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

// The separator goes in front of each name but the first: {"A", "B"} gives "A, B", and an empty
// list gives "".
std::string kokoroMigrationJoined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// The backup is a sibling of the bundle, so both moves are renames within one directory:
// "KokoroTail.mlmodelc" becomes "KokoroTail.mlmodelc.pre-flexible-shape-migration".
std::filesystem::path kokoroMigrationBackup(const std::filesystem::path& repoDirectory, const std::string& bundle) {
  return repoDirectory / (bundle + std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix));
}

}  // namespace

std::shared_ptr<KokoroAneMigrationFiles> posixKokoroAneMigrationFiles() {
  return std::make_shared<PosixKokoroAneMigrationFiles>();
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
  // Allocated once and never deleted, so the coordinator stays usable while other statics are
  // destroyed at exit. The language makes the first initialization thread-safe.
  static KokoroAneModelCacheMigrationCoordinator* const instance = new KokoroAneModelCacheMigrationCoordinator();
  return *instance;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(
    std::shared_ptr<KokoroAneMigrationFiles> files)
    : files_(std::move(files)), logger_("KokoroAneModelCacheMigration") {}

// A program that is missing or cannot be read gives the same answer as one without the marker.
// Recovery relies on this: a bundle that is absent or half written is not taken for a finished
// replacement.
bool KokoroAneModelCacheMigrationCoordinator::programCarriesMarker(const std::filesystem::path& bundle) const {
  try {
    return files_->read(bundle / kKokoroMigrationProgram).find(flexibleShapeMarker) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

// A missing bundle, or one without a "model.mil", is not stale and gives false. The marker must
// match byte for byte: "[FlexibleShapeInformation= x]", without the space before the equals sign,
// still counts as lacking it.
bool KokoroAneModelCacheMigrationCoordinator::lacksFlexibleShapeMetadata(
    std::string_view bundle, const std::filesystem::path& repoDirectory) const {
  const std::filesystem::path folder = repoDirectory / bundle;
  try {
    if (!files_->exists(folder) || !files_->exists(folder / kKokoroMigrationProgram)) return false;
  } catch (const std::exception&) {
    // When existence cannot be determined the bundle counts as lacking, so a failing disk never
    // passes for a good bundle.
    return true;
  }
  return !programCarriesMarker(folder);
}

// Waits for the turn. The hop comes first because `busy_` and `waiting_` have no lock and are
// touched only on the actor. Waiters are served in the order in which they queued.
korvello::Task<void> KokoroAneModelCacheMigrationCoordinator::acquire() {
  co_await korvello::hopTo(executor());
  if (!busy_) {
    busy_ = true;
    co_return;
  }
  // Resumed on this actor by `release`, which hands the turn on.
  co_await korvello::withCheckedContinuation<void>(
      [this](korvello::CheckedContinuation<void> continuation) { waiting_.push_back(std::move(continuation)); });
}

// With a waiter present, `busy_` stays true and the turn passes directly to it. Clearing the flag
// would let a new caller take the turn before the resumed waiter runs, and two migrations would
// overlap.
void KokoroAneModelCacheMigrationCoordinator::release() {
  assertIsolated();
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // Copied out before `pop_front`, which destroys the queue's own element.
  korvello::CheckedContinuation<void> next = waiting_.front();
  waiting_.pop_front();
  next.resume();
}

korvello::Task<void> KokoroAneModelCacheMigrationCoordinator::migrateIfNeeded(Repo repo,
                                                                             std::filesystem::path modelsDirectory,
                                                                             std::filesystem::path repoDirectory,
                                                                             ProgressHandler progressHandler) {
  co_await acquire();
  // The error is kept and rethrown later because `co_await` is not allowed inside a handler, and
  // the hop and the release must happen on failure too. Without the release, later callers would
  // wait forever.
  std::exception_ptr failure;
  try {
    co_await migrateAlone(repo, std::move(modelsDirectory), std::move(repoDirectory), std::move(progressHandler));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await korvello::hopTo(executor());
  release();
  if (failure) std::rethrow_exception(failure);
}

korvello::Task<void> KokoroAneModelCacheMigrationCoordinator::migrateAlone(Repo repo,
                                                                          std::filesystem::path modelsDirectory,
                                                                          std::filesystem::path repoDirectory,
                                                                          ProgressHandler progressHandler) {
  const std::vector<std::string> bundles = kokoroMigrationBundles();
  // Must come before the staleness check: a restored bundle may itself be stale, and a leftover
  // backup would make the move below fail, since moves refuse an existing destination.
  recoverInterruptedMigration(repoDirectory, bundles);

  std::vector<std::string> stale;
  for (const std::string& bundle : bundles) {
    if (lacksFlexibleShapeMetadata(bundle, repoDirectory)) stale.push_back(bundle);
  }
  if (stale.empty()) co_return;
  logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                  kokoroMigrationJoined(stale));

  std::vector<std::string> moved;
  for (const std::string& bundle : stale) {
    try {
      files_->move(repoDirectory / bundle, kokoroMigrationBackup(repoDirectory, bundle));
    } catch (...) {
      rollBack(moved, repoDirectory);
      throw;
    }
    // Recorded only after the move has succeeded. `rollBack` deletes the bundle's folder before
    // restoring the backup, so listing a bundle whose move failed would delete its sole copy.
    moved.push_back(bundle);
  }

  std::exception_ptr downloadFailure;
  try {
    // Through the hub's network seam, which tests replace.
    const std::shared_ptr<ModelHubNetwork> hub = ModelHub::network();
    korvello::Task<void> downloading = hub->download(repo, modelsDirectory, std::nullopt, {},
                                                     DownloadConfig::defaultConfig(), std::move(progressHandler));
    co_await std::move(downloading);
  } catch (...) {
    downloadFailure = std::current_exception();
  }
  // The download may resume this coroutine elsewhere, so it returns to the actor before either
  // outcome is handled.
  co_await korvello::hopTo(executor());
  if (downloadFailure) {
    rollBack(moved, repoDirectory);
    std::rethrow_exception(downloadFailure);
  }

  std::vector<std::string> lacking;
  for (const std::string& bundle : moved) {
    if (lacksFlexibleShapeMetadata(bundle, repoDirectory)) lacking.push_back(bundle);
  }
  if (!lacking.empty()) {
    rollBack(moved, repoDirectory);
    throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                         kokoroMigrationJoined(lacking));
  }

  for (const std::string& bundle : moved) {
    const std::filesystem::path backup = kokoroMigrationBackup(repoDirectory, bundle);
    try {
      // A failure here is only logged, as the replacements have passed the check. A backup that
      // stays behind is removed by the next run's recovery once it finds the marker in the bundle.
      files_->removeAll(backup);
    } catch (...) {
      logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                      korvello::describe(std::current_exception()));
    }
  }
  logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const std::filesystem::path& repoDirectory,
                                                                          const std::vector<std::string>& bundles) {
  for (const std::string& bundle : bundles) {
    const std::filesystem::path backup = kokoroMigrationBackup(repoDirectory, bundle);
    if (!files_->exists(backup)) continue;
    const std::filesystem::path folder = repoDirectory / bundle;
    // The marker in the bundle means that the replacement arrived, so the backup is surplus.
    // Otherwise the run stopped earlier and the backup is the copy to keep.
    if (programCarriesMarker(folder)) {
      try {
        files_->removeAll(backup);
      } catch (...) {
        logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                        korvello::describe(std::current_exception()));
      }
      continue;
    }
    // The partial folder has to go first because the move refuses an existing destination. If the
    // process stops between the two lines, the backup is still there and the next run completes
    // the move. Errors here are not caught and end the migration.
    if (files_->exists(folder)) files_->removeAll(folder);
    files_->move(backup, folder);
    logger_.info("Recovered interrupted Kokoro ANE cache migration for " + bundle);
  }
}

void KokoroAneModelCacheMigrationCoordinator::rollBack(const std::vector<std::string>& moved,
                                                       const std::filesystem::path& repoDirectory) {
  // Undoes the moves in reverse. Each bundle has its own try block, so one failure does not keep
  // the others from being restored, and nothing is thrown that would replace the caller's original
  // error. A backup that could not be moved back stays on disk for the next recovery.
  for (auto bundle = moved.rbegin(); bundle != moved.rend(); ++bundle) {
    const std::filesystem::path folder = repoDirectory / *bundle;
    const std::filesystem::path backup = kokoroMigrationBackup(repoDirectory, *bundle);
    try {
      if (files_->exists(folder)) files_->removeAll(folder);
      if (files_->exists(backup)) files_->move(backup, folder);
    } catch (...) {
      logger_.error("Failed to roll back Kokoro ANE cache migration for " + *bundle + ": " +
                    korvello::describe(std::current_exception()));
    }
  }
}

}  // namespace sondrel
