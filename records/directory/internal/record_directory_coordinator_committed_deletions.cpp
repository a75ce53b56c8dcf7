// Finishing record deletions that were interrupted after the record's row was
// deleted: every trashed item must have left its place, then the emptied
// leftovers go and the journal is removed.
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/reserved_names.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/record.h"

namespace korvello {

using namespace record_directory_internal;

// Control enters at `settleCommittedDeletions`, a folder command that hands over to
// `settleCommittedTrashJournals`. That method takes the trash journals one at a time, each under a
// folder transaction for its record, and acts only when the store has no row for it. `itemIsGone`
// compares what lies at a journaled path with the recorded identity. Once no item is present,
// `removeTrashLeftovers` clears the emptied directories. The journal goes last, so a failure
// before that leaves it for a later run to repeat the same steps.
DeletionSteps::DeletionSteps(Steps& steps, PlacementSteps& placementSteps)
    : StepsFamily(steps), placementSteps_(placementSteps) {}

namespace {


constexpr std::string_view kRecordingStaging = reserved_names::recordingStaging;
constexpr std::string_view kRecovery = ".recovery";

}  // namespace

FileURL DeletionSteps::stagingDirectory() const {
  return recordsDirectory_.appending(std::string(kRecordingStaging), true);
}

FileURL DeletionSteps::recoveryDirectory() const {
  return stagingDirectory().appending(std::string(kRecovery), true);
}

// Has three outcomes: true when nothing lies at the path, false when the journaled entry itself is
// still there, and a thrown `sourceChanged` when something else has taken its place. The caller
// counts the last two alike as present.
bool DeletionSteps::itemIsGone(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID, bool isDirectory) const {
  const FileURL item = FileURL::file(standardizedPath(path));
  const FileURL recovery = recoveryDirectory();
  const FileURL staging = stagingDirectory();
  // The parent is compared with both the plain and the link-resolved spelling of each directory,
  // so a path journaled in either form is recognised.
  const std::string parent = item.deletingLastPathComponent().fileSystemPath();
  const bool isRecoveryItem =
      parent == recovery.fileSystemPath() || parent == fileSystem_.resolvingSymlinks(recovery);
  // The staging area is shared with the recording writers: whatever lies
  // there must be ours before it goes to the Trash as the record's.
  const bool isStagedItem = parent == staging.fileSystemPath() || parent == fileSystem_.resolvingSymlinks(staging);
  if (isRecoveryItem) {
    auto folder = fileSystem_.lstat(recovery);
    if (!folder) {
      if (folder.error() == ENOENT) return true;
      throwPOSIXError("lstat", recovery.fileSystemPath(), folder.error());
    }
  }
  const std::string& standardized = item.fileSystemPath();
  auto status = fileSystem_.lstat(item);
  if (!status) {
    // ENOTDIR means that something above the item is no longer a directory, so nothing can lie at
    // this path.
    if (status.error() == ENOENT || status.error() == ENOTDIR) return true;
    throwPOSIXError("lstat", standardized, status.error());
  }
  const bool kindMatches = isDirectory ? status->isDirectory() : status->isRegularFile();
  // An item journaled as a file with inode 812 but found as inode 900, or as a directory, is not
  // the same entry and falls through to `sourceChanged`. The owner counts only for items directly
  // in the staging or recovery directory.
  if (status->deviceID == deviceID && status->fileID == fileID && kindMatches &&
      (!(isRecoveryItem || isStagedItem) || status->ownerID == ::geteuid())) {
    return false;
  }
  fail(Case::sourceChanged, standardized);
}

// Repeating this after an interruption is harmless: a directory that is already missing ends it
// without an error.
void Steps::removeEmptiedRecordDirectory(const std::string& directory, const Identity& identity,
                                         const Uuid& recordID) const {
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  const std::string& standardized = folder.fileSystemPath();
  const std::string parent =
      placement_.validatedExistingDirectory(folder.deletingLastPathComponent()).fileSystemPath();
  auto status = fileSystem_.lstat(folder);
  if (!status) {
    if (status.error() == ENOENT) return;
    throwPOSIXError("lstat", standardized, status.error());
  }
  // The identity must be checked before the leftovers are removed, or files could be deleted from
  // another directory that now has the same path.
  if (!status->isDirectory() || Identity{status->deviceID, status->fileID} != identity) {
    fail(Case::sourceChanged, standardized);
  }
  operations_.removeInterruptedWriteLeftovers(standardized, "record " + recordID.uuidString());
  auto entries = fileSystem_.contentsOfDirectory(folder);
  if (!entries) throwPOSIXError("list", standardized, entries.error());
  // Anything left keeps the directory but is no failure, so the caller still goes on to remove the
  // journal.
  if (!entries->empty()) return;
  int error = fileSystem_.removeDirectory(folder);
  if (error != 0 && error != ENOENT) throwPOSIXError("rmdir", standardized, error);
  // Synchronizing the parent makes the removal durable before the journal that would repeat it is
  // deleted.
  operations_.synchronizeDirectory(parent, Synchronized::directory);
}

void DeletionSteps::removeTrashLeftovers(const Journal& journal) const {
  const FileURL folder = FileURL::directory(standardizedPath(journal.oldDirectoryPath.fileSystemPath()));
  const std::string& directory = folder.fileSystemPath();
  // The segments directory lies inside the record's directory, which could not become empty while
  // it stays.
  steps_.removeDirectoryIfEmpty(
      folder.appending(RecordDirectoryPlacementRules::segmentsDirectoryName, true).fileSystemPath(), directory);
  // The destination identity is what the directory at the old path is checked against. Without it
  // the journal is refused and kept, even if that directory is already gone.
  if (!journal.destinationDeviceID || !journal.destinationFileID) {
    fail(Case::inconsistentJournal, "the trash journal of " + journal.recordID.uuidString() + " has no identity");
  }
  // Only a directory that is certainly gone is skipped: one that could not
  // be looked at would be left behind for good once the journal is removed.
  auto status = fileSystem_.lstat(folder);
  if (status) {
    steps_.removeEmptiedRecordDirectory(directory, Identity{*journal.destinationDeviceID, *journal.destinationFileID},
                                 journal.recordID);
  } else if (status.error() != ENOENT && status.error() != ENOTDIR) {
    throwPOSIXError("lstat", directory, status.error());
  }
  // A missing or non-empty recovery folder is left as it is.
  const FileURL recovery = recoveryDirectory();
  // The recovery folder is not one record's own, so this part is best effort: an error in looking
  // at, listing or removing it does not keep the journal.
  auto recoveryStatus = fileSystem_.lstat(recovery);
  if (!recoveryStatus || !recoveryStatus->isDirectory()) return;
  auto entries = fileSystem_.contentsOfDirectory(recovery);
  if (!entries || !entries->empty()) return;
  if (fileSystem_.removeDirectory(recovery) == 0)
    operations_.synchronizeDirectory(recovery.deletingLastPathComponent().fileSystemPath(), Synchronized::directory);
}

Task<void> DeletionSteps::settleCommittedTrashJournals() {
  co_await hopTo(MainActor::executor());
  const auto transactions = transactionCoordinator_;
  RecordJournalListing listing = journals_.loadRecordJournals();
  for (const Journal& journal : listing.journals) {
    if (journal.operation != Journal::Operation::trash) continue;
    const std::vector<Uuid> ids(1, journal.recordID);
    auto transaction = co_await transactions->beginFolderTransaction(ids);
    co_await hopTo(MainActor::executor());
    // The error is carried out of the handler because `co_await` is not allowed inside a catch
    // block, and the transaction must be finished on failure too.
    std::exception_ptr error;
    try {
      store::ModelContext context(modelContainer_);
      context.setAutosaveEnabled(false);
      // A row that still exists means the deletion was not committed, so its journal is left
      // untouched.
      const bool recordExists = context.fetchByID<Record>(journal.recordID) != nullptr;
      if (!recordExists) {
        std::optional<std::string> present;
        for (const auto& item : journal.trashedItems.value_or(std::vector<Journal::TrashedItem>{})) {
          try {
            if (!itemIsGone(item.path, item.deviceID, item.fileID, item.isDirectory)) present = item.path;
          } catch (const RecordDirectoryCoordinatorError& changed) {
            // Only a replaced item is confined to its own journal. Other errors, such as a failed
            // `lstat`, end the whole run.
            if (changed.errorCase() != Case::sourceChanged) throw;
            present = item.path;
          }
          if (present) break;
        }
        if (present) {
          // Its deletion is not finished while the item stays, but that must
          // not hold up every other deletion in the library.
          log().error("The trash journal {} is kept: a {} of the record has not left its place",
                      journals_.recordJournalURL(journal.recordID).fileSystemPath(), describePathWithoutNames(*present));
        } else {
          removeTrashLeftovers(journal);
          journals_.removeJournal(journals_.recordJournalURL(journal.recordID));
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
    co_await transactions->finishFolderTransaction(std::move(transaction));
    co_await hopTo(MainActor::executor());
    // Rethrown only after the transaction is given back; the remaining journals then wait for a
    // later run.
    if (error) std::rethrow_exception(error);
  }
}

Task<void> RecordDirectoryCoordinator::settleCommittedDeletions() {
  co_await hopTo(MainActor::executor());
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandBody body = [this]() -> Task<void> {
    std::exception_ptr error;
    try {
      co_await deletionSteps_->settleCommittedTrashJournals();
    } catch (...) {
      // Held back so that the library's interrupted writes are still cleaned up, then rethrown.
      error = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    // Whatever became of the deletions: leftovers never depend on them.
    co_await steps_->removeInterruptedWriteLeftoversOfLibrary();
    co_await hopTo(MainActor::executor());
    if (error) std::rethrow_exception(error);
  };
  // Empty targets name no folder or record, so a folder journal that matches neither state does
  // not block this command.
  co_await runFolderCommand(FolderCommandTargets(), std::move(body));
}

}  // namespace korvello
