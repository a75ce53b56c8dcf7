// The rollbacks of the record directory steps: a record move is undone by
// identity (device and inode), never by name alone, and a rename that only
// changes letter case goes back through its intermediate name.
#include <optional>
#include <set>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log_redaction.h"
#include "core/log.h"
#include "core/text/text.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"

namespace korvello {

using namespace record_directory_internal;

void Steps::verifyArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory,
                                  const std::optional<std::string>& recordFilePath) const {
  std::optional<std::string> recordFileName;
  if (recordFilePath) {
    if (standardizedPath(parentPath(*recordFilePath)) != standardizedPath(directory)) {
      fail(Case::inconsistentJournal, *recordFilePath + " lies outside " + directory);
    }
    recordFileName = lastPathComponent(*recordFilePath);
  }
  const FileURL directoryURL = FileURL::asStored(directory, true);
  for (const ArtifactRename& rename : renames) {
    const std::string newFile = directoryURL.appending(rename.newName, false).fileSystemPath();
    if (operations_.regularFileExistsWithExactName(newFile) &&
        operations_.regularFileIdentity(newFile) == Identity{rename.deviceID, rename.fileID}) {
      continue;
    }
    // The record file may have been rewritten since its rename (a new inode):
    // only its presence under the exact name counts.
    if (recordFileName && rename.newName == *recordFileName && operations_.regularFileExistsWithExactName(newFile))
      continue;
    fail(Case::sourceChanged, newFile);
  }
}

void Steps::rollBackArtifactRenames(const std::vector<ArtifactRename>& renames, const std::string& directory) const {
  const FileURL directoryURL = FileURL::asStored(directory, true);
  for (auto it = renames.rbegin(); it != renames.rend(); ++it) {
    const ArtifactRename& rename = *it;
    const Identity expected{rename.deviceID, rename.fileID};
    const std::string oldFile = directoryURL.appending(rename.oldName, false).fileSystemPath();
    const std::string newFile = directoryURL.appending(rename.newName, false).fileSystemPath();
    auto isThere = [&](const std::string& file) {
      return operations_.regularFileExistsWithExactName(file) && operations_.regularFileIdentity(file) == expected;
    };
    if (isThere(oldFile)) continue;
    if (rename.intermediateName) {
      const std::string intermediateFile = directoryURL.appending(*rename.intermediateName, false).fileSystemPath();
      if (isThere(intermediateFile)) {
        operations_.renameExclusive(intermediateFile, oldFile);
        operations_.synchronizeDirectory(directory, Synchronized::directory);
        continue;
      }
    }
    if (!isThere(newFile)) fail(Case::rollbackFailed, newFile);
    if (!rename.intermediateName) {
      operations_.renameExclusive(newFile, oldFile);
      operations_.synchronizeDirectory(directory, Synchronized::directory);
      continue;
    }
    // Case-only: straight to the old name would be refused as occupied on a
    // case-insensitive volume.
    const std::string intermediateFile = directoryURL.appending(*rename.intermediateName, false).fileSystemPath();
    operations_.renameExclusive(newFile, intermediateFile);
    operations_.synchronizeDirectory(directory, Synchronized::directory);
    operations_.renameExclusive(intermediateFile, oldFile);
    operations_.synchronizeDirectory(directory, Synchronized::directory);
  }
}

void Steps::rollBackRecordDirectory(const Journal& journal) const {
  const std::string oldDirectory = standardizedPath(journal.oldDirectoryPath.fileSystemPath());
  const std::string newDirectory = standardizedPath(journal.newDirectoryPath.fileSystemPath());
  std::optional<std::string> intermediate;
  if (journal.intermediateDirectoryPath) intermediate = standardizedPath(*journal.intermediateDirectoryPath);
  const std::string oldParent = parentPath(oldDirectory);
  auto matches = [&](const std::string& path) { return operations_.destinationIdentityMatches(path, journal); };

  [&] {
    if (oldDirectory == newDirectory) {
      if (!matches(oldDirectory)) fail(Case::rollbackFailed, oldDirectory);
      return;
    }
    if (intermediate && text::canonicalCaselessMatch(oldDirectory, newDirectory)) {
      // On a case-insensitive volume lstat finds the directory under either
      // spelling; the listing says which name it really has.
      if (operations_.nameIsListedExactly(*intermediate) && matches(*intermediate)) {
        operations_.renameExclusive(*intermediate, oldDirectory);
        operations_.synchronizeDirectory(oldParent, Synchronized::directory);
        return;
      }
      if (operations_.nameIsListedExactly(oldDirectory) && matches(oldDirectory)) return;
      if (operations_.nameIsListedExactly(newDirectory) && matches(newDirectory)) {
        operations_.renameExclusive(newDirectory, *intermediate);
        operations_.synchronizeDirectory(oldParent, Synchronized::directory);
        operations_.renameExclusive(*intermediate, oldDirectory);
        operations_.synchronizeDirectory(oldParent, Synchronized::directory);
        return;
      }
      fail(Case::rollbackFailed, oldDirectory);
    }
    if (intermediate && matches(*intermediate)) {
      operations_.renameExclusive(*intermediate, oldDirectory);
      return;
    }
    if (matches(oldDirectory)) return;
    if (matches(newDirectory)) {
      operations_.renameExclusive(newDirectory, oldDirectory);
      return;
    }
    // Neither place holds the journal's directory: moving anything now could
    // only move somebody else's.
    fail(Case::rollbackFailed, oldDirectory);
  }();

  rollBackArtifactRenames(journal.artifactRenames.value_or(std::vector<ArtifactRename>{}), oldDirectory);
  operations_.synchronizeDirectory(oldParent, Synchronized::directory);
  // A move back also took the entry out of the new parent.
  const std::string newParent = parentPath(newDirectory);
  if (newParent != oldParent && operations_.itemExists(newParent))
    operations_.synchronizeDirectory(newParent, Synchronized::directory);
}

void Steps::rollBackFailedOperation(const Journal& journal, std::exception_ptr cause) const {
  rollBackFailedOperation("record", journal.recordID, journals_.recordJournalURL(journal.recordID),
                          [&] { rollBackRecordDirectory(journal); }, std::move(cause));
}

void Steps::rollBackFailedOperation(const FolderJournal& journal, std::exception_ptr cause) const {
  rollBackFailedOperation("folder", journal.folderID, journals_.folderJournalURL(journal.folderID),
                          [&] { rollBackFolderFiles(journal); }, std::move(cause));
}

void Steps::rollBackFailedOperation(std::string_view subject, const Uuid& id, const FileURL& journalURL,
                                    const std::function<void()>& restoreFiles, std::exception_ptr cause) const {
  try {
    hooks_.beforeRollback(id);
    restoreFiles();
    journals_.removeJournal(journalURL);
  } catch (...) {
    // The journal stays, so the next launch settles what is left; the
    // operation's own error would hide that the files are not back.
    log().error("The rollback of {} {} failed, its journal is kept: {} (the operation failed with {})", subject,
                id.uuidString(), describeWithoutNames(std::current_exception()), describeWithoutNames(cause));
    fail(Case::rollbackFailed, std::string(subject) + " " + id.uuidString());
  }
  std::rethrow_exception(cause);
}

}  // namespace korvello
