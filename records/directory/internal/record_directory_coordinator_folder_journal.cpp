// Folder journal steps and recovery: the directories a folder operation makes
// or removes, the rollback and the completion of a published folder journal,
// the check of each side of a journal against the stored folders, and the
// decision, from the store alone, whether an interrupted folder operation is
// completed or undone.

#include <cerrno>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/text/text.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {


// Two absent values match, and an absent one does not match a present one. Two present values are
// compared by canonical equivalence, so a name stored with a precomposed accent equals the same
// name in decomposed form.
bool equivalent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return text::canonicallyEquivalent(*a, *b);
}

// The seven paths must agree one by one, absent ones included: a journal that lists an audio path
// does not match a record that has none.
bool pathsEquivalent(const RecordDirectoryPaths& a, const RecordDirectoryPaths& b) {
  return equivalent(a.notesFilePath, b.notesFilePath) && equivalent(a.transcriptFilePath, b.transcriptFilePath) &&
         equivalent(a.summaryFilePath, b.summaryFilePath) && equivalent(a.recordFilePath, b.recordFilePath) &&
         equivalent(a.audioFilePath, b.audioFilePath) && equivalent(a.speakerDataFilePath, b.speakerDataFilePath) &&
         equivalent(a.audioPreparationArtifactPath, b.audioPreparationArtifactPath);
}

// Tells a rename that changes only letter case, such as "Team" to "team", from others; the
// rollback needs a different procedure for it.
bool caseInsensitivelyEqual(const std::string& a, const std::string& b) {
  return text::canonicalCaselessMatch(a, b);
}

}  // namespace

// Makes one directory directly below an existing parent. The parent must be the immediate one once
// both paths are standardized, and its validation must give back the same path; otherwise nothing
// is created.
void Steps::createDirectory(const std::string& directory, const std::string& parent) const {
  const FileURL parentURL = FileURL::directory(standardizedPath(parent));
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  const std::string& standardized = folder.fileSystemPath();
  if (folder.deletingLastPathComponent() != parentURL) fail(Case::invalidPlacement, standardized);
  if (placement_.validatedExistingDirectory(parentURL).fileSystemPath() != parentURL.fileSystemPath()) {
    fail(Case::invalidPlacement, parent);
  }
  // Mode 0700 gives access to the owner alone. The call itself reports an occupied name, so there
  // is no separate existence check that another process could slip past.
  int error = fileSystem_.makeDirectory(folder, 0700);
  if (error == 0) return;
  // Whatever stands there, a directory, a file or a link, is never adopted.
  if (error == EEXIST) fail(Case::destinationOccupied, standardized);
  // Any other failure, such as a full disk, is reported with its errno and the standardized path.
  throwPOSIXError("mkdir", standardized, error);
}

// Creates the directory and makes its entry in the parent durable before returning. The returned
// device and file numbers go into a journal, so that later steps can tell this directory from
// another one at the same path. On failure the new directory is taken away again where possible
// and the first error goes to the caller.
Steps::Identity Steps::createDirectoryDurably(const std::string& directory, const std::string& parent) const {
  createDirectory(directory, parent);
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  Identity identity;
  // The identity is read before synchronizing, because the cleanup below needs it to recognize its
  // own directory.
  try {
    identity = operations_.requireDirectory(folder.fileSystemPath());
  } catch (...) {
    (void)fileSystem_.removeDirectory(folder);
    throw;
  }
  try {
    operations_.synchronizeDirectory(standardizedPath(parent), Synchronized::directory);
  } catch (...) {
    // A directory whose creation may not survive a crash is not left for an
    // operation to rely on, unless it was replaced in between.
    auto status = fileSystem_.lstat(folder);
    // Only a directory with the identity read above is removed; one that took its place in between
    // is left alone.
    if (status && status->isDirectory() && Identity{status->deviceID, status->fileID} == identity) {
      (void)fileSystem_.removeDirectory(folder);
    }
    // Tries to make the removal durable as well. A second failure is swallowed, since the first
    // one is what the caller has to see.
    try {
      operations_.synchronizeDirectory(standardizedPath(parent), Synchronized::directory);
    } catch (...) {
    }
    // The inner handler has ended by now, so this rethrows the error of the first synchronization.
    throw;
  }
  return identity;
}

// Works in a context of its own with autosave off, so the new name reaches the store only through
// the explicit save, and objects held in other contexts are not touched here.
void Steps::saveFolderBinding(const Uuid& folderID, const std::string& directoryName) const {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  std::shared_ptr<RecordFolder> found = context.fetchByID<RecordFolder>(folderID);
  if (!found) fail(Case::recordNotFound, "folder " + folderID.uuidString());
  found->setArtifactDirectoryName(directoryName);
  metadataSaver_.saveMetadata(context);
}

// Returns true once the directory is gone and the parent synchronized, and false, with nothing
// changed, if it still has entries. The identity guards against removing a directory that was put
// at the same path later.
bool Steps::removeDirectoryIfEmpty(const std::string& directory, const Identity& identity) const {
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  const std::string& standardized = folder.fileSystemPath();
  const std::string parent =
      placement_.validatedExistingDirectory(folder.deletingLastPathComponent()).fileSystemPath();
  // Checked before the listing, so that a replacement is reported as a changed source even when it
  // is empty.
  if (operations_.requireDirectory(standardized) != identity) fail(Case::sourceChanged, standardized);
  auto entries = fileSystem_.contentsOfDirectory(folder);
  if (!entries) throwPOSIXError("list", standardized, entries.error());
  if (!entries->empty()) return false;
  int error = fileSystem_.removeDirectory(folder);
  // ENOENT means the directory vanished after it was listed. That is the wanted result, and the
  // parent is still synchronized.
  if (error != 0 && error != ENOENT) throwPOSIXError("rmdir", standardized, error);
  operations_.synchronizeDirectory(parent, Synchronized::directory);
  return true;
}

// Writes the journal for a directory that was just made. If the write fails, the directory is
// removed only when no journal can be found: an error may come after the file is already in place,
// and recovery would then need the directory that the journal describes.
void Steps::publishJournalOfMadeDirectory(const FolderJournal& journal, const std::string& directory,
                                          const Identity& identity) const {
  std::exception_ptr publication;
  try {
    journals_.writeFolderJournal(journal);
  } catch (...) {
    // The error is kept rather than handled inside the catch block, so that the cleanup cannot
    // replace it.
    publication = std::current_exception();
  }
  if (!publication) return;
  if (!journals_.folderJournalExists(journal.folderID)) {
    try {
      (void)removeDirectoryIfEmpty(directory, identity);
    } catch (...) {
    }
  }
  std::rethrow_exception(publication);
}

// The variant for callers without a recorded identity. It checks only the parent and the kind of
// item, and returns quietly if the directory is missing or still has entries.
void Steps::removeDirectoryIfEmpty(const std::string& directory, const std::string& parent) const {
  const FileURL folder = FileURL::directory(standardizedPath(directory));
  const std::string& standardized = folder.fileSystemPath();
  auto status = fileSystem_.lstat(folder);
  if (!status) {
    // ENOTDIR means that something above the directory is not a directory, so the directory itself
    // cannot exist either.
    if (status.error() == ENOENT || status.error() == ENOTDIR) return;
    throwPOSIXError("lstat", standardized, status.error());
  }
  // lstat does not follow links, so a symbolic link to a directory is refused here as well.
  if (folder.deletingLastPathComponent().fileSystemPath() != standardizedPath(parent) || !status->isDirectory()) {
    fail(Case::sourceChanged, standardized);
  }
  auto entries = fileSystem_.contentsOfDirectory(folder);
  if (!entries) throwPOSIXError("list", standardized, entries.error());
  if (!entries->empty()) return;
  int error = fileSystem_.removeDirectory(folder);
  if (error != 0 && error != ENOENT) throwPOSIXError("rmdir", standardized, error);
  operations_.synchronizeDirectory(standardizedPath(parent), Synchronized::directory);
}

// Brings the directories back to the journal's old side and leaves the store alone. Each branch
// looks at where a directory is now, by identity, so a rollback that was itself interrupted can be
// run again. The journal is not removed here; it must stay until this has succeeded.
void Steps::rollBackFolderFiles(const FolderJournal& journal) const {
  using Operation = FolderJournal::Operation;
  // All paths are validated before the first rename, so a placement that is refused stops the
  // rollback with nothing moved.
  for (const auto* path : {&journal.oldParentPath, &journal.newParentPath, &journal.intermediateParentPath}) {
    if (*path) placement_.validatePlacement(**path, true);
  }
  for (const auto& participant : journal.participants) {
    placement_.validatePlacement(participant.oldDirectoryPath.fileSystemPath(), true);
    placement_.validatePlacement(participant.newDirectoryPath.fileSystemPath(), true);
  }

  auto removeMadeDirectory = [&] {
    if (!journal.newParentPath) return;
    // Without the recorded identity there is no telling whether the directory at this path is the
    // one the operation made, so the rollback fails instead of removing it.
    if (!journal.parentDeviceID || !journal.parentFileID) {
      fail(Case::rollbackFailed, "the journal of folder " + journal.folderID.uuidString() + " has no identity");
    }
    // A directory that received something since stays; the journal's removal
    // afterwards is the caller's.
    (void)removeDirectoryIfEmpty(*journal.newParentPath, Identity{*journal.parentDeviceID, *journal.parentFileID});
  };

  switch (journal.operation) {
    // Nothing to undo on disk: completeFolderJournal takes the directory away, and it runs only
    // after the store has been found in the new state.
    case Operation::delete_:
      return;
    case Operation::create:
      // Participants go back in the reverse of their journal order, the last one first.
      for (auto it = journal.participants.rbegin(); it != journal.participants.rend(); ++it) {
        const std::string oldDirectory = standardizedPath(it->oldDirectoryPath.fileSystemPath());
        const std::string newDirectory = standardizedPath(it->newDirectoryPath.fileSystemPath());
        // At the new path the record directory still has to go back. At the old path it was not
        // moved yet, or is back already. At neither, its place is unknown and the rollback stops.
        if (operations_.participantIdentityMatches(newDirectory, *it)) {
          operations_.renameExclusive(newDirectory, oldDirectory);
          operations_.synchronizeDirectory(parentPath(oldDirectory), Synchronized::directory);
          // A rename between two directories changes both, so both are synchronized; within a
          // single directory one call is enough.
          if (parentPath(oldDirectory) != parentPath(newDirectory)) {
            operations_.synchronizeDirectory(parentPath(newDirectory), Synchronized::directory);
          }
        } else if (!operations_.participantIdentityMatches(oldDirectory, *it)) {
          fail(Case::rollbackFailed, "record directory of " + it->recordID.uuidString() + " not found");
        }
        // Runs after the directory is back, because the renamed files are looked up below the old
        // path. It also covers a participant that was found there already.
        rollBackArtifactRenames(it->artifactRenames.value_or(std::vector<ArtifactRename>{}), oldDirectory);
      }
      // Comes last: while a record directory is still inside, the made directory is not empty and
      // would be kept.
      removeMadeDirectory();
      return;
    case Operation::bind:
      removeMadeDirectory();
      return;
    // Both give one directory another path, so they share the code below.
    case Operation::rename:
    case Operation::move:
      break;
  }

  if (!journal.oldParentPath || !journal.newParentPath) {
    fail(Case::rollbackFailed, "the journal of folder " + journal.folderID.uuidString() + " lacks a directory path");
  }
  const std::string oldPath = standardizedPath(*journal.oldParentPath);
  const std::string newPath = standardizedPath(*journal.newParentPath);
  std::optional<std::string> intermediate;
  if (journal.intermediateParentPath) intermediate = standardizedPath(*journal.intermediateParentPath);
  const std::string oldParent = parentPath(oldPath);
  const std::string newParent = parentPath(newPath);

  // Applies when, for example, "Team" becomes "team" by way of an intermediate name.
  if (intermediate && oldPath != newPath && caseInsensitivelyEqual(oldPath, newPath)) {
    // On a file system that ignores case both paths reach one directory, so
    // only exact listings tell which name it carries now.
    auto listedWithIdentity = [&](const std::string& path) {
      return operations_.nameIsListedExactly(path) && operations_.parentIdentityMatches(path, journal);
    };
    // Already back. The parent is synchronized all the same, as the rename that restored the name
    // may not have reached the disk.
    if (listedWithIdentity(oldPath)) {
      operations_.synchronizeDirectory(oldParent, Synchronized::directory);
      return;
    }
    if (listedWithIdentity(*intermediate)) {
      operations_.renameExclusive(*intermediate, oldPath);
      operations_.synchronizeDirectory(oldParent, Synchronized::directory);
      return;
    }
    if (listedWithIdentity(newPath)) {
      // Goes through the intermediate name, because on a volume that ignores case the old name
      // already reaches this directory and an exclusive rename would find it occupied. If this
      // stops between the two renames, the next run finds the directory at the intermediate name
      // and continues in the branch above.
      operations_.renameExclusive(newPath, *intermediate);
      operations_.synchronizeDirectory(newParent, Synchronized::directory);
      operations_.renameExclusive(*intermediate, oldPath);
      operations_.synchronizeDirectory(oldParent, Synchronized::directory);
      return;
    }
    fail(Case::rollbackFailed, "folder directory " + oldPath + " not found");
  }

  // The two names are distinct here, so the identity at a path is enough to locate the directory
  // and no exact listing is needed.
  if (operations_.parentIdentityMatches(oldPath, journal)) return;
  if (intermediate && operations_.parentIdentityMatches(*intermediate, journal)) {
    operations_.renameExclusive(*intermediate, oldPath);
    operations_.synchronizeDirectory(oldParent, Synchronized::directory);
    return;
  }
  if (!operations_.parentIdentityMatches(newPath, journal))
    fail(Case::rollbackFailed, "folder directory " + oldPath + " not found");
  operations_.renameExclusive(newPath, oldPath);
  operations_.synchronizeDirectory(oldParent, Synchronized::directory);
  // After a move to another parent, that parent has lost an entry and must be synchronized too.
  if (oldParent != newParent) operations_.synchronizeDirectory(newParent, Synchronized::directory);
}

// Finishes an operation whose new state is in the store. The directories must already be at their
// new paths, since nothing is moved here; what remains is the Markdown, a deleted folder's
// directory and the journal. An error on the way leaves the journal in place, so completion can be
// tried again.
void Steps::completeFolderJournal(const FolderJournal& journal) const {
  const bool isDelete = journal.operation == FolderJournal::Operation::delete_;
  // A deletion has its directory on the old side; the other operations have it on the new side.
  const std::optional<std::string>& folderPath = isDelete ? journal.oldParentPath : journal.newParentPath;
  if (folderPath) {
    placement_.validatePlacement(*folderPath, isDelete);
    // Not asked of a deletion, whose directory may have been removed by an earlier attempt; its
    // identity is checked just before the removal below.
    if (!isDelete && !operations_.parentIdentityMatches(standardizedPath(*folderPath), journal)) {
      fail(Case::sourceChanged, standardizedPath(*folderPath));
    }
  }
  std::vector<RecordMarkdownRelocation> relocations;
  for (const auto& participant : journal.participants) {
    placement_.validatePlacement(participant.newDirectoryPath.fileSystemPath(), false);
    const std::string directory = standardizedPath(participant.newDirectoryPath.fileSystemPath());
    if (!operations_.participantIdentityMatches(directory, participant)) fail(Case::sourceChanged, directory);
    verifyArtifactRenames(participant.artifactRenames.value_or(std::vector<ArtifactRename>{}), directory,
                          participant.newPaths.recordFilePath);
    // Only records with both a record file and an audio file are listed. The rewriting waits until
    // every participant has passed its checks, so a mismatch in the last one leaves no Markdown
    // changed.
    if (participant.newPaths.recordFilePath && participant.newPaths.audioFilePath) {
      relocations.push_back(
          {*participant.newPaths.recordFilePath, std::nullopt, FileURL::file(*participant.newPaths.audioFilePath)});
    }
  }
  if (!relocations.empty()) markdownUpdater_.relocateMarkdowns(fileSystem_.durableFileSystem(), relocations);
  if (isDelete && journal.oldParentPath) {
    const std::string directory = standardizedPath(*journal.oldParentPath);
    if (operations_.parentIdentityMatches(directory, journal)) {
      if (!removeDirectoryIfEmpty(directory, Identity{*journal.parentDeviceID, *journal.parentFileID})) {
        // The folder is gone from the library; what its directory still holds
        // would otherwise stay there unseen.
        log().error("The directory of the deleted folder {} still holds files; it was kept",
                    journal.folderID.uuidString());
      }
    } else if (operations_.itemExists(directory)) {
      // Another item stands at the path. It is not removed, and the error keeps the journal. If
      // nothing is there, the directory is already gone and completion carries on.
      fail(Case::sourceChanged, directory);
    }
  }
  // The last step: once the journal is gone, nothing tells recovery that work was left.
  journals_.removeJournal(journals_.folderJournalURL(journal.folderID));
}

// Follows the parents up to a top-level folder and fails on an unknown folder or a cycle. With A
// below B and B below A, the walk visits A and B and fails on meeting A again. An absent folder
// passes at once.
void Steps::validateParentChain(const std::optional<Uuid>& folderID, const std::set<Uuid>& folders,
                                const std::map<Uuid, std::optional<Uuid>>& parents) {
  std::set<Uuid> visited;
  std::optional<Uuid> current = folderID;
  while (current) {
    if (!folders.contains(*current)) fail(Case::inconsistentJournal, "unknown folder " + current->uuidString());
    if (!visited.insert(*current).second) fail(Case::inconsistentJournal, "folder cycle at " + current->uuidString());
    auto parent = parents.find(*current);
    // A folder without an entry in the map is at the top level, which ends the walk.
    current = parent == parents.end() ? std::nullopt : parent->second;
  }
}

// Checks that one side of the journal describes a possible folder tree. It takes the stored
// folders, lays that side's values over them and derives the directory paths anew. Thanks to the
// overlay, both sides can be checked whichever of the two states the store is in.
void Steps::verifyFolderJournalSide(const FolderJournal& journal,
                                    const std::vector<std::shared_ptr<RecordFolder>>& folders, bool newSide) const {
  const auto& sidePlacements = newSide ? journal.newPlacements : journal.oldPlacements;
  const bool exists = newSide ? journal.newFolderExists : journal.oldFolderExists;
  const auto& sideParent = newSide ? journal.newParentID : journal.oldParentID;
  const auto& sideBinding = newSide ? journal.newBinding : journal.oldBinding;
  const auto& sidePath = newSide ? journal.newParentPath : journal.oldParentPath;
  const std::string side = newSide ? "new" : "old";
  // The code after a call relies on this throwing, for example when the placements are
  // dereferenced below.
  auto inconsistent = [&](const std::string& why) {
    fail(Case::inconsistentJournal, "folder journal " + journal.folderID.uuidString() + ", " + side + " side: " + why);
  };
  if (!sidePlacements) inconsistent("no placements");

  std::set<Uuid> known;
  std::map<Uuid, std::optional<Uuid>> parents;
  std::map<Uuid, std::string> names;
  for (const auto& folder : folders) {
    if (!known.insert(folder->id()).second) inconsistent("folder " + folder->id().uuidString() + " stored twice");
    if (auto parent = folder->parentID()) parents[folder->id()] = *parent;
    if (auto name = folder->artifactDirectoryName()) names[folder->id()] = *name;
  }
  const Uuid& folderID = journal.folderID;
  // The journal's values replace the stored row. For an interrupted creation the new side adds a
  // folder the store does not have; for a deletion the new side takes one away.
  if (exists) {
    known.insert(folderID);
    if (sideParent) parents[folderID] = *sideParent; else parents.erase(folderID);
    if (sideBinding) names[folderID] = *sideBinding; else names.erase(folderID);
  } else {
    known.erase(folderID);
    parents.erase(folderID);
    names.erase(folderID);
  }

  std::set<Uuid> placed;
  int ownPlacements = 0;
  const FolderJournal::Placement* own = nullptr;
  for (const auto& placement : *sidePlacements) {
    if (!placed.insert(placement.folderID).second) inconsistent("a folder placed twice");
    if (placement.folderID == folderID) {
      ++ownPlacements;
      own = &placement;
    }
  }
  // A folder that exists on this side needs exactly one placement, and one that does not must have
  // none. This also ensures that `own` is set where it is dereferenced below.
  if (ownPlacements != (exists ? 1 : 0)) inconsistent("the folder's placements do not match its existence");
  for (const auto& placement : *sidePlacements) {
    if (placement.sortIndex < 0 || !known.contains(placement.folderID)) inconsistent("a placement of no folder");
    // A placement overrides the stored parent, also for folders other than the journal's own.
    if (placement.parentID) parents[placement.folderID] = *placement.parentID; else parents.erase(placement.folderID);
  }
  if (exists && own->parentID != sideParent) inconsistent("the folder's placement names another parent");
  // A second loop, because a chain may run through a folder whose parent is set by a later
  // placement.
  for (const auto& placement : *sidePlacements) validateParentChain(placement.folderID, known, parents);

  if (sidePath) {
    if (!exists || !sideBinding) inconsistent("a directory path without a bound folder");
    // The path is derived from the parents and names of this side and must equal the journaled one
    // exactly, not just canonically.
    const std::string directory = placement_.journaledFolderDirectory(folderID, known, parents, names).fileSystemPath();
    if (directory != *sidePath) inconsistent("the directory path differs from " + directory);
    placement_.validatePlacement(directory, true);
  } else if (sideBinding) {
    inconsistent("a binding without a directory path");
  }

  for (const auto& participant : journal.participants) {
    const auto& participantFolder = newSide ? participant.newFolderID : participant.oldFolderID;
    // A participant in no folder belongs directly in the records directory. Only the parent of the
    // record directory is compared, not its own name.
    const std::string folderDirectory =
        participantFolder ? placement_.journaledFolderDirectory(*participantFolder, known, parents,
                                                                names).fileSystemPath()
                          : recordsDirectory_.fileSystemPath();
    const std::string directory =
        standardizedPath(newSide ? participant.newDirectoryPath.fileSystemPath() : participant.oldDirectoryPath.fileSystemPath());
    if (parentPath(directory) != standardizedPath(folderDirectory)) {
      inconsistent("record directory " + directory + " lies outside its folder's directory");
    }
    placement_.validatePlacement(directory, true);
  }
}

// Compares paths by canonical equivalence and the folder by identifier. A record that is no longer
// stored gives false for either side, so a journal with a deleted participant matches neither.
bool Steps::participantMatchesStore(const FolderJournal::Participant& participant,
                                    const std::vector<std::shared_ptr<Record>>& records, bool newSide) {
  for (const auto& record : records) {
    if (record->id() != participant.recordID) continue;
    if (!pathsEquivalent(RecordDirectoryPaths(*record), newSide ? participant.newPaths : participant.oldPaths)) {
      return false;
    }
    std::optional<Uuid> folderID;
    if (auto folder = record->folder()) folderID = folder->id();
    return folderID == (newSide ? participant.newFolderID : participant.oldFolderID);
  }
  return false;
}

// Returns true if the operation was completed and false if it was undone; in both cases the
// journal is gone. Any error leaves it for a later attempt.
bool Steps::recoverFolderOperation(const FolderJournal& journal) {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  std::shared_ptr<RecordFolder> folder = context.fetchByID<RecordFolder>(journal.folderID);
  const auto records = context.fetch<Record>();
  const auto folders = context.fetch<RecordFolder>();

  // Both sides are checked before the decision, so an incoherent journal is refused before any
  // file is touched.
  if (journal.version == 4) {
    verifyFolderJournalSide(journal, folders, false);
    verifyFolderJournalSide(journal, folders, true);
    if (journal.intermediateParentPath) placement_.validatePlacement(*journal.intermediateParentPath, true);
  }

  auto sideMatches = [&](bool newSide) {
    const bool exists = newSide ? journal.newFolderExists : journal.oldFolderExists;
    if (!exists && folder) return false;
    const std::optional<std::string> binding = folder ? folder->artifactDirectoryName() : std::nullopt;
    if (!equivalent(binding, newSide ? journal.newBinding : journal.oldBinding)) return false;
    // Journals below version 4 are matched by the folder's name, later ones by its parent; the
    // binding and the participants count for both.
    if (journal.version < 4) {
      const std::optional<std::string> name = folder ? std::optional(folder->name()) : std::nullopt;
      if (!equivalent(name, newSide ? journal.newName : journal.oldName)) return false;
    } else {
      const std::optional<Uuid> parent = folder ? folder->parentID() : std::nullopt;
      if (parent != (newSide ? journal.newParentID : journal.oldParentID)) return false;
    }
    for (const auto& participant : journal.participants) {
      if (!participantMatchesStore(participant, records, newSide)) return false;
    }
    return true;
  };

  // The new side is tried first, so a journal whose two sides both fit the store is completed
  // rather than undone.
  if (sideMatches(true)) {
    completeFolderJournal(journal);
    return true;
  }
  if (sideMatches(false)) {
    rollBackFolderFiles(journal);
    // Only after the rollback has returned; had it failed, the journal would still be needed.
    journals_.removeJournal(journals_.folderJournalURL(journal.folderID));
    return false;
  }
  throw UnmatchedFolderJournalError("the store shows neither state of " + journals_.folderJournalURL(journal.folderID).fileSystemPath());
}

}  // namespace korvello
