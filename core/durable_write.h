// Durable writes and create-only publication of files.
//
// Durable replacement: the bytes go to a hidden temporary sibling
// ("." + name + "." + UUID + ".tmp", mode 0600) created without overwriting, which is
// fsync'ed, renamed over the destination, after which the directory is
// fsync'ed. A reader sees the old or the new content, never a mixture.
//
// Create-only publication (`ExclusiveFilePublisher`): a staged file is moved
// to its final name only when nothing is there yet; the returned token names
// the published file by device and inode, so that a later withdrawal removes
// that very file and never one somebody else put at the same name.
//
// Every function is synchronous, keeps no state, takes no lock and may run on
// any thread. Failures of system calls throw `FileError` (core/file_error.h),
// whose `errnoValue()` is the POSIX code; publication failures throw
// `ExclusiveFilePublicationError`. `fsyncPath` of core/posix_file.h is the
// path synchronization of this family.
//
// Leftovers: a write killed between creating its temporary and the rename
// leaves the temporary behind. `isDurableWriteTemporaryName` recognises such
// a name and `processStartTime` tells a leftover of an earlier process from a
// write of this one still in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/uuid.h"

namespace korvello {

// Writes the bytes to a new hidden sibling of `destination`, created without
// overwriting; returns its path. On failure nothing is left behind and the
// write's `FileError` is thrown.
std::string writeTemporarySibling(std::string_view bytes, const std::string& destination);

// The name `writeTemporarySibling` gives its temporary for the entry `name`:
// "." + name + "." + the UUID in canonical (upper-case) form + ".tmp".
std::string durableWriteTemporaryName(std::string_view name, const Uuid& uuid);
// Whether a directory entry's name has exactly that form for some non-empty
// name. Says nothing about who wrote the file or when.
bool isDurableWriteTemporaryName(std::string_view entry);
// A moment no later than the start of this process on the clock of file
// modification times (the real-time clock, read as the program's static
// objects are made, less a second for the coarse clock the kernel stamps
// files with): every file this process writes is modified after it.
std::chrono::system_clock::time_point processStartTime();

// Replaces (or creates) `destination` durably. Failures before the rename
// leave the destination unchanged and no temporary file behind; they throw
// `FileError` with EIO for a failed reopen or fsync of the temporary file, the
// rename's errno for a failed rename, and EIO for a failed directory fsync (the
// destination is then already replaced).
void writeDataAtomically(std::string_view bytes, const std::string& destination);

// ---- The same durable steps over a `DurableFileSystem`, so that tests can
// fail, count or crash them (core/testing/memory_durable_file_system.h).

// Writes the bytes to a new hidden sibling of `destination` (named as
// `durableWriteTemporaryName` names it, mode 0600, never overwriting) and
// synchronizes it; returns its URL. On failure nothing is left behind and
// the step's `FileError` is thrown.
FileURL writeSynchronizedTemporarySibling(DurableFileSystem& fileSystem, std::string_view bytes,
                                          const FileURL& destination);
// Renames `source` over `destination` and synchronizes the directory, so
// that the new name survives a crash. A failed synchronization leaves the
// destination replaced.
void replaceDurably(DurableFileSystem& fileSystem, const FileURL& source, const FileURL& destination);
// `writeDataAtomically` over the seam, with the same errors: EIO for a
// failed synchronization of the temporary, the rename's errno, EIO for a
// failed synchronization of the directory (the destination then replaced).
void writeDataAtomically(DurableFileSystem& fileSystem, std::string_view bytes, const FileURL& destination);
// Removes a file or a directory tree; every failure is ignored.
void removeItemQuietly(DurableFileSystem& fileSystem, const FileURL& url) noexcept;
// The whole content of a file, never through a link at its last component.
std::string readFileContents(DurableFileSystem& fileSystem, const FileURL& file);
// mkdir of each missing level, as `mkdir -p`: a level that is no directory
// (a link included) is ENOTDIR ("mkdir"); one made meanwhile is fine.
void createDirectories(DurableFileSystem& fileSystem, const FileURL& directory, std::uint32_t mode);

// One replacement of a batch: `bytes` become the content of `destination`.
struct DurableReplacement {
  std::string destination;
  std::string bytes;
};

// Replaces many files durably with two synchronizations of their file system
// in all instead of two fsyncs per file: every temporary is written, the file
// system is synchronized, every temporary is renamed over its destination and
// the file system is synchronized again. Each destination still holds its old
// or its new content after a crash. A failure while the temporaries are
// written leaves every destination unchanged and no temporary behind; a
// failed rename leaves the earlier destinations replaced and removes the
// remaining temporaries. Failures throw `FileError` as `writeDataAtomically`.
void writeManyDataAtomically(std::span<const DurableReplacement> replacements);
// The same over a `DurableFileSystem`, each volume synchronized through its
// `synchronizeFileSystem`.
void writeManyDataAtomically(DurableFileSystem& fileSystem, std::span<const DurableReplacement> replacements);

// rename(2), replacing an existing destination. Throws `FileError` with errno.
void renameItemPOSIX(const std::string& source, const std::string& destination);

// The create-only rename: renameat2(RENAME_NOREPLACE) moves the entry only
// while the destination name is free. Where the file system refuses the flag,
// anything but a directory is published with link(2) then unlink(2), which is
// create-only as well; a directory gets the refusal's errno, because a
// replacing rename is never a fallback. Returns 0 or the errno (EEXIST when the
// name is taken). Never throws.
int renameWithoutReplacing(const std::string& source, const std::string& destination) noexcept;

// Removes a file or a directory tree; every failure, a missing item included,
// is ignored.
void removeItemQuietly(const std::string& path) noexcept;

class ExclusiveFilePublicationError : public Error {
public:
  enum class Case { publicationFailed = 0, invalidSource = 1, destinationAlreadyExists = 2 };

  static ExclusiveFilePublicationError publicationFailed(std::int32_t errnoValue);
  static ExclusiveFilePublicationError invalidSource();
  static ExclusiveFilePublicationError destinationAlreadyExists();

  Case errorCase() const { return case_; }
  // The errno of `publicationFailed`, 0 for the other cases.
  std::int32_t errnoValue() const { return errno_; }

  friend bool operator==(const ExclusiveFilePublicationError& a, const ExclusiveFilePublicationError& b) {
    return a.case_ == b.case_ && a.errno_ == b.errno_;
  }

private:
  ExclusiveFilePublicationError(Case c, std::int32_t errnoValue, std::string message);
  Case case_;
  std::int32_t errno_;
};

// The proof of one create-only publication.
struct ExclusiveFilePublicationToken {
  std::string destinationURL;  // standardized path of the published file
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;

  friend bool operator==(const ExclusiveFilePublicationToken&, const ExclusiveFilePublicationToken&) = default;
};

struct FileIdentity {
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Create-only publication over a `DurableFileSystem`; tests hand over a
// wrapped or an in-memory file system to fail, count or crash its steps.
// Every step throws `ExclusiveFilePublicationError`: a taken name is
// `destinationAlreadyExists`, any other failure of the file system
// `publicationFailed` with its errno. Callable from any thread.
struct ExclusiveFilePublisher {
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();

  // Synchronizes the staged file, records its identity, renames it to
  // `destination` only when that name is free and synchronizes the directory.
  // A failed directory synchronization withdraws the file again. On every
  // failure before the rename the staged file stays where it was.
  ExclusiveFilePublicationToken publish(const std::string& stagedSource, const std::string& destination) const;

  // The steps of `publish`, for callers that interleave their own work.
  void synchronizeFile(const std::string& file) const;
  void renameWithoutReplacing(const std::string& source, const std::string& destination) const;
  void synchronizeDirectory(const std::string& directory) const;

  // (device, inode) of a regular file, opened without following a symbolic
  // link. Throws `invalidSource` otherwise.
  FileIdentity fileIdentity(const std::string& path) const;

  // Removes the published file only while the destination is still the file
  // the token names, then synchronizes its directory. Never throws.
  void withdraw(const ExclusiveFilePublicationToken& token) const noexcept;
};

namespace durable_write_internal {
// The create-only rename for file systems that refuse RENAME_NOREPLACE:
// link(2), which fails when the name exists, then unlink(2) of the source.
void linkThenUnlink(const std::string& source, const std::string& destination);
// `renameWithoutReplacing` over a given flagged rename (returns 0 or sets errno),
// so tests can stand in for a file system that refuses the flag.
int renameWithoutReplacing(int (*renameNoReplace)(const char* source, const char* destination),
                           const std::string& source, const std::string& destination) noexcept;
}  // namespace durable_write_internal

}  // namespace korvello
