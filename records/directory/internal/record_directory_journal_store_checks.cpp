// The structural checks of the journal store: a journal read back from disk,
// or kept by a failing operation, is acted on only when its fields could have
// been written by a correct operation.
#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/optional_text.h"
#include "core/reserved_names.h"
#include "core/text/text.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/directory/internal/record_directory_journal_store.h"
#include "records/directory/internal/record_directory_placement_rules.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

using Operation = record_directory::Journal::Operation;
using FolderOperation = record_directory::FolderJournal::Operation;

// Each kind of intermediate name has its own prefix, so a name made for one kind of rename is
// refused in a journal of another: ".record-folder-case-x" does not pass as the intermediate of a
// record's directory.
constexpr std::string_view kDirectoryCasePrefix = ".record-directory-case-";
constexpr std::string_view kArtifactCasePrefix = ".record-artifact-case-";
constexpr std::string_view kFolderCasePrefix = ".record-folder-case-";
// Joined to the records directory in the trash checks, which judge files outside the record's own
// directory against it.
constexpr std::string_view kRecordingStagingName = reserved_names::recordingStaging;

// The name must be one component inside a directory. An empty name, "." or ".." joined to a
// directory would address that directory or its parent instead of a file in it.
bool isValidJournalFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !containsForbiddenPathCharacter(name);
}

// Looks at the last component alone: a path such as "/r/.record-folder-case-1/Work" does not have
// the prefix, because its last component is "Work".
bool hasPrefix(const std::string& path, std::string_view prefix) { return lastPathComponent(path).starts_with(prefix); }

// Both halves are needed, since a file number is unique only within its device.
bool hasDestinationIdentity(const record_directory::Journal& journal) {
  return journal.destinationDeviceID.has_value() && journal.destinationFileID.has_value();
}

// An absent list and an empty one mean the same here, so a journal that renames no files may be
// stored either way.
bool isEmpty(const std::optional<std::vector<record_directory::ArtifactRename>>& renames) {
  return !renames || renames->empty();
}

// A staged link of the record's audio: directly in the recording staging
// area, named after the record and a staging identifier.
bool isStagedLinkOf(const std::string& path, const Uuid& recordID, const std::string& staging) {
  // Both sides are standardized, so two spellings of the staging path still compare equal. A link
  // one level deeper has another parent and is refused.
  if (standardizedPath(parentPath(path)) != standardizedPath(staging)) return false;
  const std::string name = lastPathComponent(path);
  const std::string prefix = recordID.lowercaseString() + "-preparation-";
  constexpr std::string_view suffix = ".m4a";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // The subtraction cannot wrap around: the prefix ends in "-", which the suffix does not contain,
  // so the two cannot overlap in the name. The shortest name that gets here is prefix plus suffix,
  // which leaves an empty identifier for the parser to judge.
  const std::string stagingID = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto id = Uuid::parse(stagingID);
  // The name is built again from the parsed identifier and compared whole. An identifier that
  // parses but is spelled differently, for example in upper case, therefore does not match.
  return id && AppPaths::preparationStagedLinkName(recordID.lowercaseString(), id->lowercaseString()) == name;
}

}  // namespace

// ---- Stored paths ------------------------------------------------------------

bool RecordDirectoryJournalStore::pathsLie(const RecordDirectoryPaths& paths, const std::string& directory) const {
  // Links are resolved on both sides of the comparisons below, so a directory reached through a
  // linked parent still equals the same directory reached directly.
  const std::string resolvedDirectory = fileSystem_.resolvingSymlinks(FileURL::asStored(directory, true));
  const std::array<const std::optional<std::string>*, 6> files{&paths.notesFilePath,   &paths.transcriptFilePath,
                                                               &paths.summaryFilePath, &paths.recordFilePath,
                                                               &paths.audioFilePath,   &paths.speakerDataFilePath};
  for (const auto* path : files) {
    // A path the record does not have puts no condition on the journal.
    if (!isPresent(*path)) continue;
    if (!isCanonicalAbsolutePath(**path)) return false;
    // The parent is compared for equality, not as a prefix: for the directory "/r/A",
    // "/r/A/notes.md" passes and "/r/A/sub/notes.md" fails. The file's own last component is left
    // unresolved, so a file that is itself a link is judged by where its entry lies.
    if (fileSystem_.resolvingSymlinks(FileURL::asStored(**path, false).deletingLastPathComponent()) !=
        resolvedDirectory) {
      return false;
    }
  }
  const auto& artifact = paths.audioPreparationArtifactPath;
  if (!isPresent(artifact)) return true;
  if (!isCanonicalAbsolutePath(*artifact)) return false;
  // Unlike the files, the artifact may lie at any depth, and its last component is resolved too,
  // so a link that leads out of the directory fails. The added slash keeps "/r/AB/x" from passing
  // as a path inside "/r/A".
  return fileSystem_.resolvingSymlinks(FileURL::asStored(*artifact, true)).starts_with(resolvedDirectory + "/");
}

// Each pair holds the old and new path of the same kind of file. The audio preparation artifact
// has no pair, so it adds nothing to the renames that artifactRenamesAreValid expects.
std::vector<RecordDirectoryJournalStore::PathPair> RecordDirectoryJournalStore::filePathPairs(
    const RecordDirectoryPaths& oldPaths, const RecordDirectoryPaths& newPaths) {
  return {{oldPaths.notesFilePath, newPaths.notesFilePath},
          {oldPaths.transcriptFilePath, newPaths.transcriptFilePath},
          {oldPaths.summaryFilePath, newPaths.summaryFilePath},
          {oldPaths.recordFilePath, newPaths.recordFilePath},
          {oldPaths.audioFilePath, newPaths.audioFilePath},
          {oldPaths.speakerDataFilePath, newPaths.speakerDataFilePath}};
}

// The path pairs say which renames the operation could have made, and each listed rename must be
// one of them. The reverse is not demanded: a pair whose name changes but has no entry in the list
// is accepted.
bool RecordDirectoryJournalStore::artifactRenamesAreValid(const std::vector<ArtifactRename>& renames,
                                                          const RecordDirectoryPaths& oldPaths,
                                                          const RecordDirectoryPaths& newPaths) {
  std::set<std::string> expected;
  for (const auto& [oldPath, newPath] : filePathPairs(oldPaths, newPaths)) {
    if (!isPresent(oldPath) || !isPresent(newPath)) continue;
    // A file name cannot contain NUL, so the separator keeps the pairs apart. Without it "a" with
    // "bc" and "ab" with "c" would give the same key.
    expected.insert(lastPathComponent(*oldPath) + std::string(1, '\0') + lastPathComponent(*newPath));
  }
  std::set<std::string> oldNames;
  std::set<std::string> newNames;
  std::set<std::string> intermediateNames;
  for (const ArtifactRename& rename : renames) {
    // No two renames may start from one file or end at one name, or the second would find its
    // source gone or its target taken. The sets compare exact bytes, so "a.md" and "A.md" count as
    // two names here.
    if (!oldNames.insert(rename.oldName).second || !newNames.insert(rename.newName).second) return false;
    if (rename.intermediateName && !intermediateNames.insert(*rename.intermediateName).second) return false;
  }
  for (const ArtifactRename& rename : renames) {
    if (rename.oldName == rename.newName) return false;
    // Decides whether an intermediate name is required or forbidden: "weekly.md" to "Weekly.md"
    // must have one, "weekly.md" to "Renamed.md" must not.
    const bool caseOnly = text::canonicalCaselessMatch(rename.oldName, rename.newName);
    if (!isValidJournalFileName(rename.oldName) || !isValidJournalFileName(rename.newName)) return false;
    if (!expected.contains(rename.oldName + std::string(1, '\0') + rename.newName)) return false;
    if (rename.intermediateName) {
      const std::string& intermediate = *rename.intermediateName;
      if (!caseOnly || !intermediate.starts_with(kArtifactCasePrefix) || !isValidJournalFileName(intermediate)) return false;
    } else if (caseOnly) {
      // A case-only rename straight to the new name is refused as occupied
      // on a case-insensitive volume.
      return false;
    }
  }
  return true;
}

// Gives the part of the child path below the base, such as "A/B" for "/r/Work/A/B" below
// "/r/Work". A child that equals the base or lies outside it has no such part and fails with
// invalidPlacement, which participantIsConsistent turns into a refusal.
std::string RecordDirectoryJournalStore::relativePath(const std::string& child, const std::string& base) {
  const std::string childPath = standardizedPath(child);
  const std::optional<std::string> relative =
      FileURL::file(childPath).relativeTo(FileURL::directory(standardizedPath(base)));
  if (!relative || relative->empty()) fail(Case::invalidPlacement, childPath);
  const std::string& rest = *relative;
  std::size_t start = 0;
  // Walks the pieces between slashes. For "A/../B" the first piece is "A" and the second, starting
  // at 2, is "..", which fails. When no slash is left the end of the string stands in for one, and
  // start then moves past the size and ends the loop.
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    std::string_view piece = std::string_view(rest).substr(start, slash - start);
    if (piece == "." || piece == "..") fail(Case::invalidPlacement, childPath);
    start = slash + 1;
  }
  return rest;
}

// ---- Record journals -----------------------------------------------------------

bool RecordDirectoryJournalStore::recordJournalIsConsistent(const Journal& journal) const {
  // The cases below narrow this range by operation: a rename takes all four versions, a migration
  // all but 3, a move 2 or 3, and trashing only 4.
  if (journal.version < 1 || journal.version > 4) return false;
  if (!isCanonicalAbsolutePath(journal.oldDirectoryPath.fileSystemPath()) ||
      !isCanonicalAbsolutePath(journal.newDirectoryPath.fileSystemPath())) {
    return false;
  }
  const std::string& oldDirectory = journal.oldDirectoryPath.fileSystemPath();
  const std::string& newDirectory = journal.newDirectoryPath.fileSystemPath();
  // The new side must fit its folder whatever the operation. The old side is left to the cases,
  // because a migration starts from the records directory itself, where the files lay loose.
  if (!placement_.placementMatchesFolder(journal.newDirectoryPath, journal.newFolderID)) return false;

  switch (journal.operation) {
    case Operation::rename: {
      // A rename stays within its folder; a change of folder has to be journaled as another
      // operation.
      if (journal.oldFolderID != journal.newFolderID) return false;
      if (!placement_.placementMatchesFolder(journal.oldDirectoryPath, journal.oldFolderID)) return false;
      if (!journal.sourceIdentities.empty() || !hasDestinationIdentity(journal)) return false;
      if (const auto& intermediate = journal.intermediateDirectoryPath) {
        if (!isCanonicalAbsolutePath(*intermediate)) return false;
        // The intermediate directory must be a sibling of the old one. Parents are compared after
        // resolving links, so their spelling may differ.
        if (fileSystem_.resolvingSymlinks(FileURL::asStored(*intermediate, true).deletingLastPathComponent()) !=
            fileSystem_.resolvingSymlinks(journal.oldDirectoryPath.deletingLastPathComponent())) {
          return false;
        }
        if (!hasPrefix(*intermediate, kDirectoryCasePrefix)) return false;
      }
      break;
    }
    case Operation::migration: {
      if (journal.version == 3) return false;
      if (!isEmpty(journal.artifactRenames) || oldDirectory == newDirectory) return false;
      // A migrated record kept its files directly in "records".
      const std::string root = fileSystem_.resolvingSymlinks(placement_.recordsDirectory());
      if (fileSystem_.resolvingSymlinks(journal.oldDirectoryPath) != root) return false;
      if (journal.intermediateDirectoryPath || !hasDestinationIdentity(journal)) return false;
      // The sources may lie at any depth below the records directory, but the slash in the prefix
      // excludes that directory itself. An empty list passes.
      for (const auto& identity : journal.sourceIdentities) {
        if (!isCanonicalAbsolutePath(identity.path)) return false;
        if (!fileSystem_.resolvingSymlinks(FileURL::asStored(identity.path, identity.isDirectory))
                 .starts_with(root + "/")) {
          return false;
        }
      }
      break;
    }
    case Operation::move: {
      if (journal.version != 2 && journal.version != 3) return false;
      // The two directories have to differ, while the folder identifiers are not compared with
      // each other: each side only has to match its own directory.
      if (oldDirectory == newDirectory || !placement_.placementMatchesFolder(journal.oldDirectoryPath, journal.oldFolderID))
        return false;
      if (!journal.sourceIdentities.empty() || journal.intermediateDirectoryPath || !hasDestinationIdentity(journal)) {
        return false;
      }
      break;
    }
    case Operation::trash: {
      if (journal.version != 4) return false;
      // Trashing changes neither title nor place, so both sides of the journal must agree in full.
      // What is to go is told by the trashed items alone.
      if (journal.oldTitle != journal.newTitle || oldDirectory != newDirectory ||
          journal.oldPaths != journal.newPaths || journal.oldFolderID != journal.newFolderID) {
        return false;
      }
      // The list of items must be present, even if it is empty: an absent list is refused, while
      // an empty one passes the loop below.
      if (journal.intermediateDirectoryPath || !journal.sourceIdentities.empty() || !hasDestinationIdentity(journal) ||
          !isEmpty(journal.artifactRenames) || !journal.trashedItems) {
        return false;
      }
      const std::string staging = placement_.recordsDirectory().appending(kRecordingStagingName,
                                                                          false).fileSystemPath();
      std::set<std::string> paths;
      for (const auto& item : *journal.trashedItems) {
        // A path listed twice is refused, since the item could be trashed only once.
        if (!paths.insert(item.path).second || !isCanonicalAbsolutePath(item.path)) return false;
        // The slash excludes the record's directory itself, so only what lies below it counts as
        // inside. With "/r/A" as the directory, "/r/A/notes.md" passes and "/r/AB/notes.md" does
        // not.
        const bool insideRecord = item.path.starts_with(oldDirectory + "/");
        // Outside the record's directory an item must be a file tied to this record's identifier,
        // either a recovery file or a staged link. A directory is refused there in both checks.
        const bool ownRecoveryFile =
            !item.isDirectory && RecordingAudioRecovery::isOwnedFile(FileURL::file(item.path), journal.recordID,
                                                                     FileURL::directory(staging), true);
        const bool ownStagedLink = !item.isDirectory && isStagedLinkOf(item.path, journal.recordID, staging);
        if (!insideRecord && !ownRecoveryFile && !ownStagedLink) return false;
      }
      break;
    }
  }

  // Runs for all operations once their own rules hold. For a migration the old directory is the
  // records directory, so its old files must lie directly in that.
  if (!pathsLie(journal.oldPaths, oldDirectory) || !pathsLie(journal.newPaths, newDirectory)) return false;
  // From version 3 on a journal may list artifact renames, and a missing list is checked as an
  // empty one. An older journal that lists any is refused.
  if (journal.version >= 3) {
    return artifactRenamesAreValid(journal.artifactRenames.value_or(std::vector<ArtifactRename>{}), journal.oldPaths,
                                   journal.newPaths);
  }
  return isEmpty(journal.artifactRenames);
}

// ---- Folder journals -----------------------------------------------------------

bool RecordDirectoryJournalStore::folderJournalIsConsistent(const FolderJournal& journal) const {
  if (journal.version < 1 || journal.version > 4) return false;
  // The identity of the parent directory is required in every version, whichever operation the
  // journal describes.
  if (!journal.parentDeviceID || !journal.parentFileID) return false;
  std::set<Uuid> recordIDs;
  for (const auto& participant : journal.participants) {
    // A record may take part once; two entries could give it two different destinations.
    if (!recordIDs.insert(participant.recordID).second) return false;
  }
  // Placements became mandatory with version 4, so older journals still pass without them.
  if (journal.version == 4 && (!journal.oldPlacements || !journal.newPlacements)) return false;

  std::optional<std::string> oldFolderDirectory;
  std::optional<std::string> newFolderDirectory;
  // A path that the placement rules do not accept leaves the directory unset, just like an absent
  // path. The match below then fails for the operations that need that side.
  if (journal.oldParentPath) oldFolderDirectory = placement_.lexicalRecordsSubdirectory(*journal.oldParentPath);
  if (journal.newParentPath) newFolderDirectory = placement_.lexicalRecordsSubdirectory(*journal.newParentPath);
  // A binding is the bare directory name, so "Projects" matches a directory whose last component
  // is "Projects". If either is missing there is no match.
  auto bindingMatches = [](const std::optional<std::string>& binding, const std::optional<std::string>& directory) {
    return binding && directory && *binding == lastPathComponent(*directory);
  };
  const bool oldMatches = bindingMatches(journal.oldBinding, oldFolderDirectory);
  const bool newMatches = bindingMatches(journal.newBinding, newFolderDirectory);
  const auto& participants = journal.participants;

  switch (journal.operation) {
    // A new folder has nothing on its old side, and at most one record may enter with it. That
    // record must end up in this very folder.
    case FolderOperation::create:
      if (journal.oldFolderExists || !journal.newFolderExists) return false;
      if (journal.oldName || !journal.newName) return false;
      if (journal.oldBinding || journal.oldParentPath || !newMatches) return false;
      if (journal.intermediateParentPath || participants.size() > 1) return false;
      if (participants.size() == 1 && participants.front().newFolderID != journal.folderID) return false;
      break;
    // Binding gives an existing folder its directory: the name stays, the old side has no
    // directory, and no record moves.
    case FolderOperation::bind:
      if (!journal.oldFolderExists || !journal.newFolderExists) return false;
      if (!journal.oldName || !journal.newName || *journal.oldName != *journal.newName) return false;
      if (journal.oldBinding || journal.oldParentPath || !newMatches) return false;
      if (journal.intermediateParentPath || !participants.empty()) return false;
      break;
    case FolderOperation::rename:
      if (!journal.oldFolderExists || !journal.newFolderExists) return false;
      if (!journal.oldName || !journal.newName || !oldMatches || !newMatches) return false;
      if (const auto& intermediate = journal.intermediateParentPath) {
        // Only a rename that changes letter case alone passes through an
        // intermediate name.
        if (!placement_.lexicalRecordsSubdirectory(*intermediate) || !hasPrefix(*intermediate, kFolderCasePrefix))
          return false;
        // Both directories can be dereferenced because oldMatches and newMatches, demanded above,
        // hold only when they are set. "Work" to "work" may use an intermediate; "Work" to "Jobs"
        // or an unchanged path may not.
        if (*oldFolderDirectory == *newFolderDirectory ||
            !text::canonicalCaselessMatch(*oldFolderDirectory, *newFolderDirectory)) {
          return false;
        }
      }
      for (const auto& participant : participants) {
        // The records move along with the directory but stay in their folders, so each needs an
        // identifier and the same one on both sides.
        if (!participant.oldFolderID || participant.oldFolderID != participant.newFolderID) return false;
      }
      break;
    case FolderOperation::move:
      if (journal.version != 4) return false;
      if (!journal.oldFolderExists || !journal.newFolderExists) return false;
      // A move keeps the folder's name and changes where it lies; a new name has to be journaled
      // as a rename.
      if (!journal.oldName || !journal.newName || *journal.oldName != *journal.newName) return false;
      if (!oldMatches || !newMatches || journal.intermediateParentPath) return false;
      for (const auto& participant : participants) {
        if (participant.oldFolderID != participant.newFolderID) return false;
      }
      break;
    case FolderOperation::delete_:
      if (!journal.oldFolderExists || journal.newFolderExists) return false;
      if (!journal.oldName || journal.newName || !oldMatches) return false;
      if (journal.newBinding || journal.newParentPath || journal.intermediateParentPath) return false;
      // A deletion carries no records along, so a journal that lists any is refused.
      if (!participants.empty()) return false;
      break;
  }
  // With no participants this is true, so a bind or delete journal that got here passes. Either
  // folder directory may be unset, which participantIsConsistent checks before using it.
  return std::all_of(participants.begin(), participants.end(), [&](const FolderJournal::Participant& participant) {
    return participantIsConsistent(participant, journal, oldFolderDirectory, newFolderDirectory);
  });
}

bool RecordDirectoryJournalStore::participantIsConsistent(const FolderJournal::Participant& participant,
                                                          const FolderJournal& journal,
                                                          const std::optional<std::string>& oldFolderDirectory,
                                                          const std::optional<std::string>& newFolderDirectory) const {
  if (!isCanonicalAbsolutePath(participant.oldDirectoryPath.fileSystemPath()) ||
      !isCanonicalAbsolutePath(participant.newDirectoryPath.fileSystemPath())) {
    return false;
  }
  const std::string oldDirectory = standardizedPath(participant.oldDirectoryPath.fileSystemPath());
  const std::string newDirectory = standardizedPath(participant.newDirectoryPath.fileSystemPath());
  switch (journal.operation) {
    case FolderOperation::create:
      // The record may come from the records directory itself or from any depth below it, but it
      // must land directly in the new folder's directory.
      if (!placement_.isRecordsDirectoryOrDescendant(parentPath(oldDirectory))) return false;
      if (!newFolderDirectory || parentPath(newDirectory) != standardizedPath(*newFolderDirectory)) return false;
      break;
    case FolderOperation::bind:
    // These operations take no participants, so one that is listed is never consistent.
    case FolderOperation::delete_: return false;
    case FolderOperation::rename:
    case FolderOperation::move: {
      if (!oldFolderDirectory || !newFolderDirectory) return false;
      // The record keeps its place inside the folder's subtree.
      try {
        // With folders "/r/Work" and "/r/Jobs", a record going from "/r/Work/Sub/A" to
        // "/r/Jobs/Sub/A" gives "Sub/A" twice and passes. Arriving at "/r/Jobs/A" would give "A"
        // and fail.
        if (relativePath(oldDirectory, *oldFolderDirectory) != relativePath(newDirectory, *newFolderDirectory)) {
          return false;
        }
      } catch (const RecordDirectoryCoordinatorError&) {
        // A directory outside its folder is reported by relativePath as an error. Here it only
        // means that the journal is inconsistent, so the error must not reach the caller.
        return false;
      }
      break;
    }
  }
  if (!pathsLie(participant.oldPaths, oldDirectory) || !pathsLie(participant.newPaths, newDirectory)) return false;
  // The same version rule as for record journals: before version 3 no artifact renames, from then
  // on a missing list counts as empty.
  if (journal.version < 3) return isEmpty(participant.artifactRenames);
  return artifactRenamesAreValid(participant.artifactRenames.value_or(std::vector<ArtifactRename>{}),
                                 participant.oldPaths, participant.newPaths);
}

}  // namespace korvello
