// The migration of a flat record (its files directly in "records", the
// layout of the oldest libraries) into a directory of its own. The files are
// copied, never moved: their identities go into the migration journal first,
// each copy is made create-only from the very file identified and made
// durable, and only then does the store point at the copies. The originals
// stay where they were; nothing removes a user's file that a copy merely
// duplicates.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/files/record_file_set.h"
#include "records/journals/record_directory_orderings.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

MigrationSteps::MigrationSteps(Steps& steps)
    : StepsFamily(steps) {}

namespace {

// The comparison holds two buffers of this size, 128 KiB together, however long the files are.
constexpr std::size_t kComparisonChunk = 65536;

// An empty text counts as no path, just like an unset one.
bool isMigratedPathPresent(const std::optional<std::string>& path) { return path && !path->empty(); }

// No value stands for a record outside a folder.
std::optional<Uuid> migratingRecordFolderID(const Record& record) {
  if (auto folder = record.folder()) return folder->id();
  return std::nullopt;
}

// Fills `buffer` from the file unless it ends first; the bytes read.
std::size_t readChunk(const RecordDirectoryFileSteps& fileSystem, ReadableFile& file, std::vector<char>& buffer,
                      const std::string& path) {
  // A single read may return fewer bytes than asked for, so reading goes on until the buffer is
  // full. The comparison depends on this: a count below the buffer size then means the end of the
  // file, and the chunks of two files stay aligned.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto count = fileSystem.read(file, buffer.data() + filled, buffer.size() - filled);
    if (!count) throwPOSIXError("read", path, count.error());
    if (*count == 0) break;
    filled += *count;
  }
  return filled;
}

// mkdir 0700 of a directory that may exist already, which must then be one.
void makeDirectoryIfMissing(const RecordDirectoryFileSteps& fileSystem, const FileURL& directory) {
  // An existing entry is accepted at first and judged by lstat, which does not follow links. A
  // link to a directory is therefore refused like a regular file.
  int error = fileSystem.makeDirectory(directory, 0700);
  if (error != 0 && error != EEXIST) throwPOSIXError("mkdir", directory.fileSystemPath(), error);
  auto status = fileSystem.lstat(directory);
  if (!status) throwPOSIXError("lstat", directory.fileSystemPath(), status.error());
  if (!status->isDirectory()) fail(Case::copyMismatch, directory.fileSystemPath() + " is not a directory");
}

// A path is longer than that of the directory around it, so "/t/s/x" comes before "/t/s" and
// children are handled before their parents. Paths of equal length keep the order of the set.
std::vector<std::string> longestFirst(std::set<std::string> paths) {
  std::vector<std::string> ordered(paths.begin(), paths.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return ordered;
}

}  // namespace

// ---- Checks before the journal -------------------------------------------------

std::set<std::string> MigrationSteps::resolvedFileLocations(const RecordDirectoryPaths& paths) const {
  // Turns the paths into locations that can be compared between records, even when two records
  // spell the same place differently.
  std::set<std::string> locations;
  for (const std::string& file : paths.presentFilePaths()) {
    // Only the parent is resolved and the last component stays as it is, so a file that is itself
    // a link counts at its own place, not at its target's.
    const FileURL url = FileURL::file(standardizedPath(file));
    locations.insert(FileURL::asStored(fileSystem_.resolvingSymlinks(url.deletingLastPathComponent()), true)
                         .appending(url.lastPathComponent(), false)
                         .fileSystemPath());
  }
  if (isMigratedPathPresent(paths.audioPreparationArtifactPath)) {
    // The artifact directory is resolved whole, its last component included.
    locations.insert(fileSystem_.resolvingSymlinks(FileURL::asStored(*paths.audioPreparationArtifactPath, true)));
  }
  return locations;
}

// Throws invalidPlacement when another stored record names one of this record's files, since one
// file must not be migrated as the property of two records.
void MigrationSteps::requireExclusiveFileLocations(const Uuid& recordID, const RecordDirectoryPaths& paths) const {
  const std::set<std::string> own = resolvedFileLocations(paths);
  // A record without files can collide with nobody, which spares the walk over the store.
  if (own.empty()) return;
  // A context of its own looks at the stored records apart from the caller's context, and with
  // autosave off it writes nothing back.
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  for (const auto& other : context.fetch<Record>()) {
    if (other->id() == recordID) continue;
    for (const std::string& location : resolvedFileLocations(RecordDirectoryPaths(*other))) {
      if (own.contains(location)) {
        fail(Case::invalidPlacement, "record " + other->id().uuidString() + " names a file of " +
                                         recordID.uuidString() + " as well");
      }
    }
  }
}

// Gathers path, device and inode of what is to be copied and refuses sources outside the flat
// layout. The parameters are taken by value because a coroutine has to keep them across its
// suspensions.
Task<std::vector<Steps::Journal::Identity>> MigrationSteps::legacySourceIdentities(Uuid recordID,
                                                                                   RecordDirectoryPaths paths) const {
  co_await hopTo(MainActor::executor());
  // Resolved once, so the parents of the files below are compared with the real place of
  // "records".
  const std::string root = fileSystem_.resolvingSymlinks(recordsDirectory_);
  std::vector<Journal::Identity> identities;
  std::set<std::string> distinct;
  for (const std::string& file : paths.presentFilePaths()) {
    // Two fields of a record may name the same file, which must give one identity and one copy.
    if (!distinct.insert(file).second) continue;
    const FileURL url = FileURL::asStored(file, false);
    // A file at "records/a/b.md" fails here: its parent resolves to "records/a", not to "records".
    // The path must also be canonical as written, since that text goes into the journal.
    if (!isCanonicalAbsolutePath(file) || fileSystem_.resolvingSymlinks(url.deletingLastPathComponent()) != root) {
      fail(Case::invalidPlacement, file + " does not lie directly in " + recordsDirectory_.fileSystemPath());
    }
    auto status = fileSystem_.lstat(url);
    if (!status) {
      if (status.error() == ENOENT) continue;  // nothing to copy of it
      throwPOSIXError("lstat", file, status.error());
    }
    steps_.collectIdentities(file, *status, identities);
  }

  if (isMigratedPathPresent(paths.audioPreparationArtifactPath)) {
    const std::string& artifact = *paths.audioPreparationArtifactPath;
    const FileURL artifactURL = FileURL::asStored(artifact, true);
    const FileURL segmentsRoot =
        recordsDirectory_.appending(RecordDirectoryPlacementRules::segmentsDirectoryName, true);
    // The artifact has to be the directory named after the record's lowercase identifier inside
    // the segments directory; another record's segments are refused.
    if (!isCanonicalAbsolutePath(artifact) || artifactURL.lastPathComponent() != recordID.lowercaseString() ||
        fileSystem_.resolvingSymlinks(artifactURL.deletingLastPathComponent()) !=
            fileSystem_.resolvingSymlinks(segmentsRoot)) {
      fail(Case::invalidPlacement, artifact);
    }
    try {
      co_await inspectSegmentDirectory_.inspectSegmentDirectory(recordID, segmentsRoot,
                                                                 FileURL::directory(standardizedPath(artifact)));
    } catch (const CancellationError&) {
      // A cancellation must stay recognizable as one and not turn into a report of a wrong
      // placement.
      throw;
    } catch (...) {
      fail(Case::invalidPlacement, "segment directory " + artifact);
    }
    // The inspection may resume this coroutine on another executor, so it returns to the main
    // actor before going on.
    co_await hopTo(MainActor::executor());
    auto status = fileSystem_.lstat(artifactURL);
    if (!status) {
      // Unlike a missing file, which is skipped, a missing segment directory stops the migration.
      if (status.error() == ENOENT) fail(Case::invalidPlacement, artifact + " is missing");
      throwPOSIXError("lstat", artifact, status.error());
    }
    steps_.collectIdentities(artifact, *status, identities);
  }
  co_return record_directory::sortedInIdentityOrder(std::move(identities));
}

// ---- The migration ----------------------------------------------------------------

Task<void> MigrationSteps::migrateFlatRecord(std::shared_ptr<Record> record) {
  // The order below matters: checks and backup come first, then the new directory, then the
  // journal, and only after that the copies.
  co_await hopTo(MainActor::executor());
  const Uuid id = record->id();
  const RecordDirectoryPaths paths(*record);
  // Runs before anything is created, so a refused record leaves no trace on disk.
  requireExclusiveFileLocations(id, paths);
  if (transitionBackup_) {
    transitionBackup_->backUpRecordMaterials(*record, Steps::legacyPlacementBackupReason, journalDirectory_, std::nullopt);
  }
  std::vector<Journal::Identity> identities = co_await legacySourceIdentities(id, paths);
  co_await hopTo(MainActor::executor());

  const FileURL parentURL =
      FileURL::directory(standardizedPath(steps_.directoryURL(record->folder().get()).fileSystemPath()));
  const std::string& parent = parentURL.fileSystemPath();
  // Another party may create the parent after this check, hence EEXIST is no error.
  if (!operations_.itemExists(parent)) {
    int error = fileSystem_.makeDirectory(parentURL, 0700);
    if (error != 0 && error != EEXIST) throwPOSIXError("mkdir", parent, error);
  }
  const std::string dayText = RecordFileSet::datePrefix(record->date(), TimeZone::current());
  const std::string title = text::normalizedNFC(record->title());
  FileURL newDirectoryURL;
  // The first try has no suffix, the second ends in "-2", the third in "-3", until mkdir succeeds.
  // An error other than EEXIST ends the search.
  for (long n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    const std::string name = RecordFileSet::recordDirectoryName(dayText, title, suffix, fileSystem_.nameLimit(FileURL::directory(parent)));
    const FileURL candidate = FileURL::directory(standardizedPath(parentURL.appending(name, true).fileSystemPath()));
    // Only mkdir tells a free name: a directory another party made between
    // two attempts is never taken over.
    int error = fileSystem_.makeDirectory(candidate, 0700);
    if (error == 0) {
      newDirectoryURL = candidate;
      break;
    }
    if (error != EEXIST) throwPOSIXError("mkdir", candidate.fileSystemPath(), error);
  }
  const std::string& newDirectory = newDirectoryURL.fileSystemPath();
  Identity identity;
  // The RecordFileSet is thrown away; it is built so that a directory name it cannot work with
  // fails now, while the directory is still empty and can simply be removed.
  try {
    (void)RecordFileSet(newDirectory, fileSystem_.nameLimit(FileURL::directory(newDirectory)));
    identity = operations_.requireDirectory(newDirectory);
  } catch (...) {
    // Nothing names the directory yet: it would stay behind unowned.
    (void)fileSystem_.removeDirectory(newDirectoryURL);
    throw;
  }
  // Exchanges "records" for the new directory at the front of the paths: "records/a.md" becomes
  // "records/New/a.md" for a directory called "New" there.
  const RecordDirectoryPaths newPaths = paths.rebased(recordsDirectory_.fileSystemPath(), newDirectory, fileSystem_.durableFileSystem());

  Journal journal;
  journal.version = Journal::migrationVersion;
  journal.operation = Journal::Operation::migration;
  journal.recordID = id;
  journal.oldTitle = journal.newTitle = record->title();
  // The old directory is "records" itself, shared with other records, so it is no directory of
  // this record's own.
  journal.oldDirectoryPath = recordsDirectory_;
  journal.newDirectoryPath = newDirectoryURL;
  journal.oldPaths = paths;
  journal.newPaths = newPaths;
  // A migration leaves the record in its folder, so both sides carry the same identifier.
  journal.oldFolderID = journal.newFolderID = migratingRecordFolderID(*record);
  journal.sourceIdentities = std::move(identities);
  // The identity of the directory just made lets later steps notice when another one stands at its
  // path.
  journal.destinationDeviceID = identity.deviceID;
  journal.destinationFileID = identity.fileID;

  std::exception_ptr publication;
  try {
    // The new directory's entry is durable before a journal names it.
    operations_.synchronizeDirectory(parent, Synchronized::directory);
    journals_.writeJournal(journal);
  } catch (...) {
    // The exception is kept and handled after the block, because writing may fail after the
    // journal has already reached the disk; whether it exists decides what happens next.
    publication = std::current_exception();
  }
  if (publication) {
    // A journal that reached the disk is the settlement's to finish; without
    // one nothing would ever remove the directory.
    if (!journals_.journalExists(id)) removeEmptyMigrationDestination(newDirectory, identity);
    // The caller gets the original error, unless removing the directory failed too: that call then
    // threw rollbackFailed instead.
    std::rethrow_exception(publication);
  }
  hooks_.afterJournal(id);
  co_await performMigrationCopy(std::move(journal), record);
}

// Runs the copy, points the store at the result and hands the journal over to be settled. It
// relies on the journal being on disk and on the destination existing.
Task<void> MigrationSteps::performMigrationCopy(Journal journal, std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  const Uuid id = journal.recordID;
  const std::string newDirectory = standardizedPath(journal.newDirectoryPath.fileSystemPath());
  const Identity identity = operations_.requireDirectory(newDirectory);
  // A journal without an identity, or one that names another directory at this path, is refused
  // before a byte is copied.
  if (!journal.destinationDeviceID || !journal.destinationFileID ||
      Identity{*journal.destinationDeviceID, *journal.destinationFileID} != identity) {
    fail(Case::inconsistentJournal, newDirectory + " is not the migration's directory");
  }
  // Copying a recording may take long: it runs off the main actor and
  // touches only the file system and its own copy of the journal.
  const MigrationSteps* self = this;
  // The hook is read here on the main actor and captured by value, like the journal, so the task
  // does not reach into shared state for either after leaving the actor.
  TaskHandle<void> copy = spawn([self, journal, newDirectory, beforeCopy = hooks_.beforeMigrationCopy]() -> Task<void> {
    co_await hopTo(globalExecutor());
    co_await beforeCopy(journal.recordID);
    self->copyMigrationSources(journal, FileURL::directory(newDirectory));
  });
  // Nothing below runs before the copies are complete and durable.
  co_await copy.value();
  co_await hopTo(MainActor::executor());
  hooks_.afterMove(id);

  // The stored record is changed and saved before the caller's object. If saving throws, the
  // caller's record still names the originals, in agreement with the store.
  Steps::FetchedRecord fetched = steps_.fetchRecord(id);
  Steps::applyTitleAndPaths(journal.newTitle, journal.newPaths, *fetched.record);
  metadataSaver_.saveMetadata(*fetched.context);
  Steps::applyTitleAndPaths(journal.newTitle, journal.newPaths, *record);
  hooks_.afterMetadataSave(id);
  // The journal is settled last: from here on the store names the copies, which is what
  // recoverRecordJournal will find.
  steps_.recoverRecordJournal(journal, *record);
}

// Can be repeated after an interruption: directories that exist are accepted and finished copies
// are kept, so a second run does just the missing part.
void MigrationSteps::copyMigrationSources(const Journal& journal, const FileURL& newDirectory) const {
  const std::string source =
      fileSystem_.resolvingSymlinks(FileURL::directory(standardizedPath(journal.oldDirectoryPath.fileSystemPath())));
  const FileURL target = FileURL::directory(standardizedPath(newDirectory.fileSystemPath()));
  const FileURL segmentsTarget = target.appending(RecordDirectoryPlacementRules::segmentsDirectoryName, true);
  std::set<std::string> madeDirectories;
  // Directories come first, so that a segment directory exists before the files inside it are
  // copied.
  for (const Journal::Identity& identity : record_directory::sortedDirectoriesFirst(journal.sourceIdentities)) {
    const FileURL path = FileURL::file(standardizedPath(identity.path));
    // The item itself is never followed: a link put in its place is refused
    // by its identity below.
    const std::string resolvedPath =
        FileURL::asStored(fileSystem_.resolvingSymlinks(path.deletingLastPathComponent()), true)
            .appending(path.lastPathComponent(), false)
            .fileSystemPath();
    // The added slash keeps "/lib/records2/a.md" from passing as a path inside "/lib/records".
    if (!resolvedPath.starts_with(source + "/")) {
      fail(Case::invalidPlacement, path.fileSystemPath() + " lies outside " + source);
    }
    const FileURL resolved = FileURL::file(resolvedPath);
    // The item must still be the one whose device and inode the journal holds, whatever its path
    // leads to now.
    requireIdentity(identity.path, identity.deviceID, identity.fileID);
    // Keeps the place relative to the source: with the source "/lib/records", 12 characters long,
    // "/lib/records/a.md" is cut at 13 and gives "a.md".
    const FileURL destination =
        target.appending(resolvedPath.substr(source.size() + 1), identity.isDirectory);

    if (identity.isDirectory) {
      const FileURL parent = destination.deletingLastPathComponent();
      // A directory may lie directly in the target or one level down in the segments directory.
      // That one is made here when needed, as it may have no identity of its own in the journal.
      if (parent != target) {
        if (parent != segmentsTarget) fail(Case::invalidPlacement, destination.fileSystemPath());
        makeDirectoryIfMissing(fileSystem_, segmentsTarget);
      }
      makeDirectoryIfMissing(fileSystem_, destination);
      // Noted even when it existed before, since an interrupted run may have made it without
      // bringing its entries to disk.
      madeDirectories.insert(destination.fileSystemPath());
      continue;
    }

    auto status = fileSystem_.lstat(destination);
    if (status) {
      // A copy of an earlier run: kept when it is complete, else the
      // settlement cannot trust it.
      if (!status->isRegularFile() || !filesHaveEqualContents(resolvedPath, destination.fileSystemPath())) {
        fail(Case::copyMismatch, destination.fileSystemPath());
      }
      // Equal contents mean the file is done; the originals are still in place to compare with.
      continue;
    }
    if (status.error() != ENOENT) throwPOSIXError("lstat", destination.fileSystemPath(), status.error());
    // The bytes go to a hidden sibling first, so that a crash in the middle
    // of a long copy never leaves a part of the file under its name.
    auto temporary = fileSystem_.copyFileToTemporarySibling(resolved, identity.deviceID, identity.fileID, destination);
    if (!temporary) {
      if (temporary.error() == ESTALE) fail(Case::sourceChanged, path.fileSystemPath());
      throwPOSIXError("copy", resolvedPath, temporary.error());
    }
    try {
      // The bytes must be durable before the file gets its final name, or a crash could leave that
      // name on incomplete contents.
      operations_.synchronizeDirectory(temporary->fileSystemPath(), Synchronized::file);
      // Create-only: a copy never replaces what stands at its name.
      operations_.renameExclusive(temporary->fileSystemPath(), destination.fileSystemPath());
    } catch (...) {
      (void)fileSystem_.unlink(*temporary);
      // Reached after an attempt to remove the temporary; the outcome of that attempt is ignored
      // so that the first error is the one reported.
      throw;
    }
  }

  // Every new entry reaches the disk before the store points at the copies:
  // the directories made, their parents, then the new directory itself.
  std::set<std::string> parents;
  for (const std::string& directory : longestFirst(madeDirectories)) {
    operations_.synchronizeDirectory(directory, Synchronized::directory);
    const FileURL parent = FileURL::directory(directory).deletingLastPathComponent();
    // The target is left out here because it is synchronized last, after everything below it.
    if (parent != target) parents.insert(parent.fileSystemPath());
  }
  for (const std::string& directory : longestFirst(parents)) operations_.synchronizeDirectory(directory, Synchronized::directory);
  operations_.synchronizeDirectory(target.fileSystemPath(), Synchronized::directory);
}

// Undoes the mkdir of a migration whose journal did not reach the disk. It removes the directory
// only when it is still the same one and empty.
void MigrationSteps::removeEmptyMigrationDestination(const std::string& directory, const Identity& identity) const {
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  const std::string& standardized = folder.fileSystemPath();
  try {
    // Compares the identity first, so a directory put there by someone else is left alone.
    if (operations_.requireDirectory(standardized) != identity) fail(Case::sourceChanged, standardized);
    auto entries = fileSystem_.contentsOfDirectory(folder);
    if (!entries) throwPOSIXError("list", standardized, entries.error());
    if (!entries->empty()) fail(Case::invalidPlacement, standardized + " is not empty");
    if (int error = fileSystem_.removeDirectory(folder); error != 0) {
      throwPOSIXError("rmdir", standardized, error);
    }
    // Makes the removal itself durable, as it is an entry of the parent that has gone.
    operations_.synchronizeDirectory(folder.deletingLastPathComponent().fileSystemPath(), Synchronized::directory);
  } catch (...) {
    // Whatever went wrong above, including the failures raised here on purpose, is reported as
    // rollbackFailed with the directory's path.
    fail(Case::rollbackFailed, "the new directory of the migration " + standardized);
  }
}

void MigrationSteps::requireIdentity(const std::string& path, std::uint64_t deviceID, std::uint64_t fileID) const {
  // The journal's path as written: its checks saw that text.
  auto status = fileSystem_.lstat(FileURL::asStored(path, false));
  // A missing item counts as changed too. Since lstat does not follow links, a link put in the
  // file's place shows its own inode and does not match.
  if (!status || status->deviceID != deviceID || status->fileID != fileID) fail(Case::sourceChanged, path);
}

// Reads both files from the start in step. Two equal files of 70000 bytes give chunks of 65536 and
// 4464 bytes and then an empty one, which ends the loop with true.
bool MigrationSteps::filesHaveEqualContents(const std::string& a, const std::string& b) const {
  auto first = fileSystem_.openForReading(FileURL::asStored(a, false));
  if (!first) throwPOSIXError("open", a, first.error());
  auto second = fileSystem_.openForReading(FileURL::asStored(b, false));
  if (!second) throwPOSIXError("open", b, second.error());
  // Chunk by chunk: a recording is never read whole to compare it.
  std::vector<char> left(kComparisonChunk);
  std::vector<char> right(kComparisonChunk);
  for (;;) {
    const std::size_t leftCount = readChunk(fileSystem_, **first, left, a);
    const std::size_t rightCount = readChunk(fileSystem_, **second, right, b);
    // The counts are compared first: when they differ, one file is shorter and the buffers need no
    // comparison.
    if (leftCount != rightCount || std::memcmp(left.data(), right.data(), leftCount) != 0) return false;
    // Both counts are equal at this point, so a zero means that both files ended together. Two
    // empty files are equal on the first pass.
    if (leftCount == 0) return true;
  }
}

}  // namespace korvello
