// `DurableDirectoryOperations`: the file primitives that every step of the
// record directory coordinator is built from. Nothing is ever replaced (a
// rename whose destination is taken fails), a change becomes durable by the
// fsync of the directory that holds it (the caller's step, through
// `synchronizeDirectory`), and entries are recognised by device and inode
// rather than by name, since a name may belong to somebody else's file by the
// time a journal is read back.
//
// It also clears what killed durable writes leave behind: the hidden
// temporaries of core/durable_write, which would otherwise travel with their
// record directory and keep old names (meeting titles among them).
//
// Errors: `RecordDirectoryCoordinatorError` for the cases named below, a
// POSIX error as `FileError` carrying the errno (EIO when there is none).
//
// Thread rule: the caller's thread (the coordinator's main actor); no state
// of its own. Ownership rule: the file system must outlive it; the
// coordinator owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/durable_write.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/journals/record_directory_journal.h"

namespace korvello {

class DurableDirectoryOperations {
public:
  // The identity of a file or directory: (st_dev, st_ino).
  struct Identity {
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // What `synchronizeDirectory` makes durable: a directory's entries, or a
  // just-written file that must reach the disk before it is renamed into place.
  enum class Synchronized { directory, file };

  // `processStart`: files modified at or after it may be writes of this
  // process still in flight and are never taken as leftovers.
  explicit DurableDirectoryOperations(DurableFileSystem& fileSystem,
                                      std::chrono::system_clock::time_point processStart = processStartTime());

  const RecordDirectoryFileSteps& fileSystem() const { return fileSystem_; }

  // Never replaces the destination: taken is `destinationOccupied`.
  void renameExclusive(const std::string& source, const std::string& destination) const;
  // fsync of the directory or the file (failing as "open" or "fsync").
  void synchronizeDirectory(const std::string& path, Synchronized what) const;
  // A real directory (no symbolic link): its identity. Missing (ENOENT,
  // ENOTDIR) or another kind of entry: `inconsistentJournal`; any other
  // failure of lstat: the POSIX error.
  Identity requireDirectory(const std::string& path) const;
  // A regular file's identity; none when missing (ENOENT, ENOTDIR); another
  // kind of entry: `invalidPlacement`.
  std::optional<Identity> regularFileIdentity(const std::string& path) const;
  // Whether the parent lists exactly this last component (case-sensitive,
  // canonically equivalent forms equal). A listing failure is thrown.
  bool nameIsListedExactly(const std::string& path) const;
  bool regularFileExistsWithExactName(const std::string& path) const;
  // Whether lstat succeeds.
  bool itemExists(const std::string& path) const;
  // A directory with the folder journal's parent identity (false when the
  // journal has none or nothing is there).
  bool parentIdentityMatches(const std::string& path, const record_directory::FolderJournal& journal) const;
  bool participantIdentityMatches(const std::string& path,
                                  const record_directory::FolderJournal::Participant& participant) const;
  // Also false when a level of the path is not a directory (ENOTDIR), which
  // the two above report as a POSIX error.
  bool destinationIdentityMatches(const std::string& path, const record_directory::Journal& journal) const;

  // Removes from `directory` (not below it) the leftovers of interrupted
  // durable writes: entries named as core's durable writes name their
  // temporaries, that are regular files (a symbolic link is never followed),
  // belong to the effective user and were modified before `processStart`.
  // Never throws and never fails its caller: a missing directory has none; a
  // directory that cannot be listed, or a leftover that cannot be examined or
  // removed, is logged under `owner` (a record's identifier or the journal
  // directory's role, never a path, which may carry a title) and skipped.
  // Returns how many files went; `complete`, when given, says whether every
  // leftover found went (nothing logged).
  std::size_t removeInterruptedWriteLeftovers(const std::string& directory, std::string_view owner,
                                              bool* complete = nullptr) const noexcept;

private:
  bool identityMatches(const std::string& path, std::optional<std::uint64_t> deviceID,
                       std::optional<std::uint64_t> fileID, bool enotdirMeansAbsent) const;

  const RecordDirectoryFileSteps fileSystem_;
  const std::chrono::system_clock::time_point processStart_;
};

}  // namespace korvello
