// Record directory steps: where a record's directory lies, whether its files
// are all where the store says before anything moves, the renames of its files
// inside the directory (also when only letter case changes), the completion of
// a committed record journal and the commit in a fresh model context.
#include <array>
#include <cerrno>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/optional_text.h"
#include "core/text/text.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

// An empty name, "." or ".." appended to the directory would lead to the directory itself or its
// parent instead of to an entry in it.
bool isValidFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !containsForbiddenPathCharacter(name);
}

}  // namespace

// Works the directory out from the record file's path: "/r/Team/Weekly/w.md" gives
// "/r/Team/Weekly", and its parent "/r/Team" must be the folder's directory. Without a given
// folder directory, the one of the record's own folder is looked up.
FileURL Steps::placedDirectory(const Record& record, const std::optional<FileURL>& folderDirectory) const {
  std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
  if (!isPresent(recordFile)) fail(Case::recordNotAttached, "record " + record.id().uuidString() + " has no record file");
  const FileURL directory = FileURL::directory(standardized(parentPath(standardized(*recordFile))));
  const FileURL expected = folderDirectory ? *folderDirectory : directoryURL(record.folder().get());
  // Links are resolved on both sides for the comparison alone, so a folder directory reached
  // through an alias matches. The directory returned keeps the spelling derived from the record
  // file.
  if (fileSystem_.resolvingSymlinks(directory.deletingLastPathComponent()) != fileSystem_.resolvingSymlinks(expected)) {
    fail(Case::invalidPlacement, directory.fileSystemPath() + " does not lie in " + expected.fileSystemPath());
  }
  return directory;
}

// A record without a folder lies directly in the records directory, so null is a valid argument.
// The tree comes from the folder's own model context.
FileURL Steps::directoryURL(const RecordFolder* folder) const {
  if (folder == nullptr) return recordsDirectory_;
  return placement_.folderDirectory(folder->id(), folderTreeOf(folder->modelContext()));
}

// Takes its arguments by value because the coroutine suspends at the hop below, and references to
// a caller's temporaries could dangle by the time it resumes. It returns normally when the
// placement holds and reports a refusal by throwing.
Task<void> Steps::checkParticipantPlacement(RecordDirectoryPaths paths, FileURL directoryURL, Uuid recordID,
                                            FileURL folderDirectoryURL) const {
  co_await hopTo(MainActor::executor());
  const std::string& directory = directoryURL.fileSystemPath();
  const std::string& folderDirectory = folderDirectoryURL.fileSystemPath();
  // Whatever stands in the way here is a placement the steps cannot trust;
  // only a failing lstat of a file itself is the system's own error.
  Identity identity;
  try {
    // This identity is kept as the yardstick: the parent directory of each file below must have
    // the same device and file ID.
    identity = operations_.requireDirectory(directory);
  } catch (const Error&) {
    fail(Case::invalidPlacement, directory);
  }
  std::string sourceParent;
  try {
    sourceParent = placement_.validatedExistingDirectory(folderDirectoryURL).fileSystemPath();
  } catch (const Error&) {
    fail(Case::invalidPlacement, folderDirectory);
  }
  const std::string standardizedDirectory = standardized(directory);
  // Only a direct child passes. With the folder at "/r/Team", "/r/Team/Weekly" is accepted and
  // "/r/Team/Inner/Weekly" is refused.
  if (standardized(parentPath(standardizedDirectory)) != sourceParent) {
    fail(Case::invalidPlacement, directory + " does not lie in " + sourceParent);
  }
  const FileURL standardizedDirectoryURL = FileURL::directory(standardizedDirectory);
  const std::string resolvedDirectory = fileSystem_.resolvingSymlinks(standardizedDirectoryURL);

  for (const std::string& file : paths.presentFilePaths()) {
    // A path that is not canonical is refused, not tidied up: "/d/sub/../notes.md" would
    // standardize to a file in "/d" and slip through the parent check below.
    if (!isCanonicalAbsolutePath(file)) fail(Case::invalidPlacement, file);
    const FileURL fileDirectory = FileURL::directory(standardized(parentPath(standardized(file))));
    auto status = fileSystem_.lstat(fileDirectory);
    if (!status || !status->isDirectory() || Identity{status->deviceID, status->fileID} != identity) {
      fail(Case::invalidPlacement, file + " lies outside " + directory);
    }
    if (fileSystem_.resolvingSymlinks(fileDirectory) != resolvedDirectory) {
      fail(Case::invalidPlacement, file + " lies outside " + directory);
    }
    // The path is examined in its stored spelling, and lstat does not follow a final link, so a
    // link to a regular file fails the test for a regular file below.
    auto fileStatus = fileSystem_.lstat(FileURL::asStored(file, false));
    if (!fileStatus) {
      if (fileStatus.error() == ENOENT) continue;  // not written yet
      throwPOSIXError("lstat", file, fileStatus.error());
    }
    if (!fileStatus->isRegularFile()) fail(Case::invalidPlacement, file);
  }

  if (!isPresent(paths.audioPreparationArtifactPath)) co_return;
  const std::string artifact = *paths.audioPreparationArtifactPath;
  if (!isCanonicalAbsolutePath(artifact)) fail(Case::invalidPlacement, artifact);
  // The segment directory bears the record's own ID in lower case, so a path that leads to another
  // record's segments is refused before the disk is consulted about it.
  if (lastPathComponent(artifact) != recordID.lowercaseString()) fail(Case::invalidPlacement, artifact);
  const FileURL segments =
      standardizedDirectoryURL.appending(RecordDirectoryPlacementRules::segmentsDirectoryName, true);
  if (fileSystem_.resolvingSymlinks(FileURL::directory(standardized(artifact)).deletingLastPathComponent()) !=
      fileSystem_.resolvingSymlinks(segments)) {
    fail(Case::invalidPlacement, artifact);
  }
  // Goes from the outer directory to the inner one. If either is absent the check ends in success,
  // so the inspection below runs only when both exist and are real directories.
  for (const FileURL& path : {segments, FileURL::asStored(artifact, true)}) {
    auto status = fileSystem_.lstat(path);
    if (!status) {
      if (status.error() == ENOENT) co_return;  // no segment was recorded
      throwPOSIXError("lstat", path.fileSystemPath(), status.error());
    }
    if (!status->isDirectory()) fail(Case::invalidPlacement, path.fileSystemPath());
  }
  try {
    co_await inspectSegmentDirectory_.inspectSegmentDirectory(recordID, segments, FileURL::directory(artifact));
  } catch (const CancellationError&) {
    // Cancellation passes through unchanged; the handler below would otherwise report a stopped
    // task as an invalid placement.
    throw;
  } catch (...) {
    fail(Case::invalidPlacement, "segment directory " + artifact);
  }
}

// Reads the disk but changes nothing. Each result holds bare names and the file's device and file
// ID, which lets applyArtifactRenames recognize the file under whichever name an interrupted run
// left it. The order of the path pairs is kept.
std::vector<Steps::ArtifactRename> Steps::planArtifactRenames(const RecordDirectoryPaths& oldPaths,
                                                              const RecordDirectoryPaths& newPaths,
                                                              const std::string& directory,
                                                              const Uuid& recordID) const {
  const std::vector<PathPair> pairs = RecordDirectoryJournalStore::filePathPairs(oldPaths, newPaths);
  // Two slots naming one file would rename it twice.
  std::set<std::string> oldSeen;
  std::set<std::string> newSeen;
  for (const auto& [oldPath, newPath] : pairs) {
    if (isPresent(oldPath) && !oldSeen.insert(*oldPath).second) fail(Case::invalidPlacement, *oldPath);
    if (isPresent(newPath) && !newSeen.insert(*newPath).second) fail(Case::invalidPlacement, *newPath);
  }

  const std::string standardizedDirectory = standardized(directory);
  const FileURL standardizedDirectoryURL = FileURL::asStored(standardizedDirectory, true);
  std::vector<ArtifactRename> renames;
  for (const auto& [oldPath, newPath] : pairs) {
    // A slot filled on one side only has no counterpart to rename from or to.
    if (!isPresent(oldPath) || !isPresent(newPath)) continue;
    const std::string oldFile = standardized(*oldPath);
    if (standardized(parentPath(oldFile)) != standardizedDirectory) {
      fail(Case::invalidPlacement, oldFile + " lies outside " + standardizedDirectory);
    }
    const std::string oldName = lastPathComponent(oldFile);
    // Only the last component of the new path counts. The file is renamed inside the given
    // directory, whatever directory the new path itself names.
    const std::string newName = lastPathComponent(*newPath);
    if (!isValidFileName(oldName) || !isValidFileName(newName)) fail(Case::invalidPlacement, *newPath);
    // The comparison is exact, so "Weekly.md" to "weekly.md" goes on as a rename while an
    // unchanged name drops out.
    if (oldName == newName) continue;

    const std::string newFile = standardizedDirectoryURL.appending(newName, false).fileSystemPath();
    std::optional<Identity> oldIdentity = operations_.regularFileIdentity(oldFile);
    std::optional<Identity> newIdentity = operations_.regularFileIdentity(newFile);
    if (!oldIdentity) {
      // With the old file gone, a file at the new name is not taken for a finished rename: nothing
      // here proves that it is the same file.
      if (newIdentity) fail(Case::destinationOccupied, newFile);
      continue;  // nothing to rename
    }
    const bool caseOnly = text::canonicalCaselessMatch(oldName, newName);
    // On a case-insensitive volume the new name finds the old file itself;
    // any other file there is somebody else's.
    if (newIdentity && !(caseOnly && *newIdentity == *oldIdentity)) fail(Case::destinationOccupied, newFile);

    ArtifactRename rename{oldName, newName, std::nullopt, oldIdentity->deviceID, oldIdentity->fileID};
    if (caseOnly) {
      // The random part gives each plan its own temporary name. The name is stored in the plan
      // because a later run has to find the file under it.
      std::string intermediate =
          std::string(artifactCasePrefix) + recordID.lowercaseString() + "-" + Uuid::random().lowercaseString();
      if (operations_.regularFileIdentity(standardizedDirectoryURL.appending(intermediate, false).fileSystemPath())) {
        fail(Case::destinationOccupied, intermediate);
      }
      rename.intermediateName = std::move(intermediate);
    }
    renames.push_back(std::move(rename));
  }
  return renames;
}

// Can be run again with the same plan after a stop at any rename. Each file is looked for at its
// new name, then at its intermediate name, then at its old one, and picked up from there. The
// directory is synchronized after each rename and before the hook, so a hook sees a step already
// flushed.
void Steps::applyArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory,
                                 const Uuid& recordID) const {
  const FileURL directoryURL = FileURL::asStored(directory, true);
  for (const ArtifactRename& rename : renames) {
    const Identity planned{rename.deviceID, rename.fileID};
    const std::string oldFile = directoryURL.appending(rename.oldName, false).fileSystemPath();
    const std::string newFile = directoryURL.appending(rename.newName, false).fileSystemPath();
    // Listed under exactly that name: on a case-insensitive volume lstat of
    // one spelling finds the entry of the other.
    auto isAt = [&](const std::string& file) {
      return operations_.nameIsListedExactly(file) && operations_.regularFileIdentity(file) == planned;
    };
    if (isAt(newFile)) continue;  // done by an earlier run
    if (rename.intermediateName) {
      const std::string intermediateFile = directoryURL.appending(*rename.intermediateName, false).fileSystemPath();
      // An earlier run stopped between the two renames of a case-only change, so just the second
      // one is left.
      if (isAt(intermediateFile)) {
        operations_.renameExclusive(intermediateFile, newFile);
        operations_.synchronizeDirectory(directory, Synchronized::directory);
        hooks_.afterArtifactRename(recordID);
        continue;
      }
    }
    // Reached when the planned file has none of the expected names. Another file at the old name
    // has a different identity and is refused too, so it is not renamed by mistake.
    if (!isAt(oldFile)) fail(Case::sourceChanged, oldFile);
    if (!rename.intermediateName) {
      operations_.renameExclusive(oldFile, newFile);
      operations_.synchronizeDirectory(directory, Synchronized::directory);
      hooks_.afterArtifactRename(recordID);
      continue;
    }
    // A case-only change in two steps: straight to the new spelling would be
    // refused as occupied where the volume ignores case.
    const std::string intermediateFile = directoryURL.appending(*rename.intermediateName, false).fileSystemPath();
    operations_.renameExclusive(oldFile, intermediateFile);
    // The intermediate name is flushed before the second rename starts, which keeps the two steps
    // in order on disk.
    operations_.synchronizeDirectory(directory, Synchronized::directory);
    hooks_.afterArtifactIntermediateMove(recordID);
    operations_.renameExclusive(intermediateFile, newFile);
    operations_.synchronizeDirectory(directory, Synchronized::directory);
    hooks_.afterArtifactRename(recordID);
  }
}

// The order matters: both checks come before the first write, and the journal goes only after the
// Markdown files are rewritten. A failure up to that point leaves the journal in place for another
// attempt.
void Steps::recoverRecordJournal(const Journal& journal, Record& record) const {
  if (!operations_.destinationIdentityMatches(journal.newDirectoryPath.fileSystemPath(), journal)) {
    fail(Case::inconsistentJournal, journal.newDirectoryPath.fileSystemPath() + " is not the journal's directory");
  }
  // A journal without a list of renames is checked as one with an empty list.
  verifyArtifactRenames(journal.artifactRenames.value_or(std::vector<ArtifactRename>{}),
                        journal.newDirectoryPath.fileSystemPath(),
                        journal.newPaths.recordFilePath);
  if (isPresent(journal.newPaths.recordFilePath) && isPresent(journal.newPaths.audioFilePath)) {
    // Only a rename hands over a title. For a move it stays empty, and the Markdown keeps the
    // title it has while its audio path is updated.
    std::optional<std::string> title;
    if (journal.operation == Journal::Operation::rename) title = journal.newTitle;
    const RecordMarkdownRelocation relocation{*journal.newPaths.recordFilePath, title,
                                              FileURL::file(*journal.newPaths.audioFilePath)};
    markdownUpdater_.relocateMarkdowns(fileSystem_.durableFileSystem(), std::span(&relocation, 1));
  }
  journals_.removeJournal(journals_.recordJournalURL(journal.recordID));
  applyTitleAndPaths(journal.newTitle, journal.newPaths, record);
  assignFolder(journal.newFolderID, record);
}

// The record is returned together with the context it was fetched from, so the caller keeps that
// context alive while using the record.
Steps::FetchedRecord Steps::fetchRecord(const Uuid& id) const {
  FetchedRecord fetched;
  fetched.context = std::make_unique<store::ModelContext>(modelContainer_);
  // With autosave off, changes to the fetched record wait for an explicit save.
  fetched.context->setAutosaveEnabled(false);
  fetched.record = fetched.context->fetchByID<Record>(id);
  if (!fetched.record) fail(Case::recordNotFound, "record " + id.uuidString());
  return fetched;
}

// Lists a tree with each directory ahead of its contents: for "d" holding "notes.md", first "d",
// then "d/notes.md". The status of the starting path comes from the caller; children are examined
// here. Identities gathered before a failure stay in the vector.
void Steps::collectIdentities(const std::string& path, const RecordDirectoryFileStatus& status,
                              std::vector<Journal::Identity>& identities) const {
  // Anything else ends the walk. Children are read with lstat, so a link among them is refused and
  // not followed out of the tree.
  if (!status.isRegularFile() && !status.isDirectory()) fail(Case::invalidPlacement, path);
  identities.push_back(Journal::Identity{path, status.deviceID, status.fileID, status.isDirectory()});
  if (!status.isDirectory()) return;
  const FileURL directory = FileURL::asStored(path, true);
  auto names = fileSystem_.contentsOfDirectory(directory);
  if (!names) throwPOSIXError("list", path, names.error());
  for (const std::string& name : *names) {
    const FileURL child = directory.appending(name, false);
    auto childStatus = fileSystem_.lstat(child);
    if (!childStatus) throwPOSIXError("lstat", child.fileSystemPath(), childStatus.error());
    collectIdentities(child.fileSystemPath(), *childStatus, identities);
  }
}

}  // namespace korvello
