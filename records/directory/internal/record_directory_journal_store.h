// `RecordDirectoryJournalStore`: the journal files of the record directory
// operations, in ".record-directory-operations" inside "records": a record
// journal as "<record id>.json", a folder journal as "folder-<folder id>.json"
// (records/journals/record_directory_journal.h has the format).
//
// A journal is published as a whole and never replaced by another
// operation's: its bytes are written to a hidden sibling and synced, then
// given the journal's name by a create-only rename, after which the journal
// directory is synced. A crash leaves either no journal (perhaps a ".tmp"
// that nothing reads) or a complete one. A journal read back is handed out
// only when its fields could have been written by a correct operation (the
// structural checks below); a file in the directory that names no record or
// folder is moved aside into "rejected", so that it blocks nothing.
//
// Errors: `inconsistentJournal` for a journal that fails its checks or is
// not a regular file, `destinationOccupied` for a journal that exists
// already, `JsonError` for bytes that do not decode, a POSIX error as
// `FileError`, `AppPaths::OwnedServiceDirectoryError` for a misplaced journal
// directory.
//
// Thread rule: the caller's thread (the coordinator's main actor); no state
// beyond the disk. Ownership rule: the durable operations and the placement
// rules must outlive it; the coordinator owns it.
#pragma once

#include <exception>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_url.h"
#include "core/reserved_names.h"
#include "core/uuid.h"
#include "records/directory/record_directory_coordinator_hooks.h"
#include "records/journals/record_directory_journal.h"

namespace korvello {

class DurableDirectoryOperations;
class RecordDirectoryFileSteps;
class RecordDirectoryPlacementRules;

class RecordDirectoryJournalStore {
public:
  using Journal = record_directory::Journal;
  using FolderJournal = record_directory::FolderJournal;
  using ArtifactRename = record_directory::ArtifactRename;

  // The journal directory's name inside "records", and the sub-directory of
  // journal files that name no record or folder.
  static constexpr std::string_view journalDirectoryName = reserved_names::recordDirectoryOperations;
  static constexpr std::string_view rejectedJournalDirectoryName = "rejected";

  // A record journal that could not be read, found by a listing. It stays on
  // disk and its record counts as pending; `loadJournal` of the record fails
  // with the same error.
  struct UnreadableRecordJournal {
    Uuid recordID;
    std::string path;
    std::exception_ptr error;
  };
  struct RecordJournalListing {
    std::vector<Journal> journals;  // in journal order
    std::vector<UnreadableRecordJournal> unreadable;
  };

  // `afterPublication` is called with the journal's identifier once a new
  // journal has its name, before the journal directory is synced.
  RecordDirectoryJournalStore(const DurableDirectoryOperations& operations,
                              const RecordDirectoryPlacementRules& placement,
                              RecordDirectoryCoordinatorHooks::Hook afterPublication);

  const FileURL& journalDirectory() const { return journalDirectory_; }
  FileURL recordJournalURL(const Uuid& recordID) const;
  FileURL folderJournalURL(const Uuid& folderID) const;

  // ---- Writing and removing ----------------------------------------------

  // Durable create-only publication of encoded journal bytes at `fileURL` in
  // the journal directory, created 0700 on first use. A journal of that name
  // is never replaced (`destinationOccupied`, existing bytes kept, no
  // temporary left).
  void writeJournalFile(std::string_view bytes, const FileURL& fileURL, const Uuid& identifier) const;
  // Publishes a record journal as "<recordID>.json".
  void writeJournal(const Journal& journal) const;
  // Publishes a folder journal as "folder-<folderID>.json".
  void writeFolderJournal(const FolderJournal& journal) const;
  // Replaces the record's existing journal durably; a missing one is
  // `inconsistentJournal` and nothing is created.
  void rewriteJournal(const Journal& journal) const;
  // Durable removal; a missing journal or directory is nothing to do.
  void removeJournal(const FileURL& fileURL) const;

  // ---- Reading and listing -------------------------------------------------

  // Whether "<recordID>.json" is a regular file.
  bool journalExists(const Uuid& recordID) const;
  // Whether "folder-<id>.json" is a regular file; never creates the journal
  // directory.
  bool folderJournalExists(const Uuid& folderID) const;
  // The record's journal, or none.
  std::optional<Journal> loadJournal(const Uuid& recordID) const;
  Journal loadRecordJournal(const FileURL& fileURL) const;
  FolderJournal loadFolderJournal(const FileURL& fileURL) const;
  // Every record journal, read one by one: an unreadable one is reported in
  // `unreadable` and the others are still listed.
  RecordJournalListing loadRecordJournals() const;
  // Every folder journal in journal order; an unreadable one fails the whole
  // listing, since its participants are unknown.
  std::vector<FolderJournal> loadFolderJournals() const;
  // The first folder journal with a participant of that record, or none.
  std::optional<FolderJournal> pendingFolderJournal(const Uuid& recordID) const;
  // Counts the changes of journal files that every store of the process
  // made (writes, rewrites, removals, strays moved aside): while it stands
  // still, a listing of the journal directory names the same journals.
  static std::uint64_t changeCount();

  // ---- Structural checks ---------------------------------------------------

  bool recordJournalIsConsistent(const Journal& journal) const;
  bool folderJournalIsConsistent(const FolderJournal& journal) const;
  bool participantIsConsistent(const FolderJournal::Participant& participant, const FolderJournal& journal,
                               const std::optional<std::string>& oldFolderDirectory,
                               const std::optional<std::string>& newFolderDirectory) const;
  // The six file paths lie directly in `directory`, the artifact below it.
  bool pathsLie(const RecordDirectoryPaths& paths, const std::string& directory) const;
  // The six file slots of two path sets side by side, in slot order.
  using PathPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  static std::vector<PathPair> filePathPairs(const RecordDirectoryPaths& oldPaths,
                                             const RecordDirectoryPaths& newPaths);
  static bool artifactRenamesAreValid(const std::vector<ArtifactRename>& renames, const RecordDirectoryPaths& oldPaths,
                                      const RecordDirectoryPaths& newPaths);
  // The non-empty rest of `child` below `base`; otherwise `invalidPlacement`.
  static std::string relativePath(const std::string& child, const std::string& base);

private:
  std::optional<std::string> rejectStrayJournal(const std::string& name) const;

  const DurableDirectoryOperations& operations_;
  const RecordDirectoryPlacementRules& placement_;
  const RecordDirectoryFileSteps& fileSystem_;
  const RecordDirectoryCoordinatorHooks::Hook afterPublication_;
  const FileURL journalDirectory_;
};

}  // namespace korvello
