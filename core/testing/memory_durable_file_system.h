// Test support: a `DurableFileSystem` in memory that knows what is durable.
//
// Every file keeps its bytes and the bytes of its last `synchronizeFile`;
// every directory keeps its entries and the entries of its last
// `synchronizeDirectory`. `crash()` turns the machine off: each file falls
// back to its synchronized bytes and each directory to its synchronized
// entries, so a file never synchronized comes back empty and a creation or a
// rename whose directory was not synchronized is gone. Real file systems may
// keep more; this one keeps only what a careful writer has asked for, so a
// missing synchronization shows. A rename between two directories is one
// change, as a journaling file system commits it: the synchronization of
// either directory makes it durable whole, never leaving the entry in both
// or in neither.
//
// `crashAfterCalls(n)` turns the machine off at a chosen point instead: the
// first n calls (every step, each write and close of an open file included)
// run, the next one finds the power cut: everything not synchronized is lost
// and that call and every later one throw `SimulatedCrash` without touching
// anything, until `restart()`. Counting the calls of one whole run
// (`callCount`) gives the points to crash at.
//
// A directory handle holds the directory itself: its steps reach it after a
// rename, and fail with ENOENT once it was removed.
//
// A lock file's lock is held per handle, as flock(2) holds it per open
// file: a second handle of the same file is refused an exclusive lock while
// the first holds one, in this one process. A bounded wait ends as soon as
// the lock is given back. Link counts are those of the tree: a directory has
// two and one per directory in it; a file one per name that leads to it.
//
// Paths are absolute; "/" exists and is durable. Errors are those of the
// POSIX implementation (`FileError`, same operation and errno). Symbolic
// links are entries only: one as an intermediate component is ELOOP, where
// the system would follow it; only `resolvingSymbolicLinks` follows them.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/durable_file_system.h"

namespace korvello::testing {

// What every step of a crashed `MemoryDurableFileSystem` throws: no error of
// the file system, so code that maps file errors lets it through.
class SimulatedCrash final : public std::runtime_error {
public:
  SimulatedCrash() : std::runtime_error("the machine was turned off") {}
};

class MemoryDurableFileSystem final : public DurableFileSystem {
public:
  MemoryDurableFileSystem();
  ~MemoryDurableFileSystem() override;

  std::optional<FileStatus> status(const FileURL& url) override;
  void createDirectory(const FileURL& url, std::uint32_t mode) override;
  std::vector<std::string> directoryEntries(const FileURL& directory) override;
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override;
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override;
  void synchronizeFile(const FileURL& file) override;
  void synchronizeDirectory(const FileURL& directory) override;
  void rename(const FileURL& source, const FileURL& destination) override;
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override;
  void removeFile(const FileURL& file) override;
  void removeDirectory(const FileURL& directory) override;
  void removeItem(const FileURL& url) override;
  std::optional<std::int64_t> availableCapacity(const FileURL& url) override;

  std::unique_ptr<DirectoryHandle> openDirectory(const FileURL& directory) override;
  std::unique_ptr<DirectoryHandle> openDirectory(const DirectoryHandle& parent, const std::string& name) override;
  std::optional<FileStatus> status(const DirectoryHandle& parent, const std::string& name) override;
  void createDirectory(const DirectoryHandle& parent, const std::string& name, std::uint32_t mode) override;
  std::vector<std::string> directoryEntries(const DirectoryHandle& directory) override;
  std::unique_ptr<WritableFile> createFile(const DirectoryHandle& parent, const std::string& name,
                                           std::uint32_t mode) override;
  std::unique_ptr<ReadableFile> openForReading(const DirectoryHandle& parent, const std::string& name) override;
  void synchronizeFile(const DirectoryHandle& parent, const std::string& name) override;
  void synchronizeDirectory(const DirectoryHandle& directory) override;
  void rename(const DirectoryHandle& sourceParent, const std::string& source, const DirectoryHandle& destinationParent,
              const std::string& destination) override;
  void renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                              const DirectoryHandle& destinationParent, const std::string& destination) override;
  void removeFile(const DirectoryHandle& parent, const std::string& name) override;
  void removeDirectory(const DirectoryHandle& parent, const std::string& name) override;

  std::string resolvingSymbolicLinks(const FileURL& url) override;
  // 255, as on the common Linux file systems.
  std::int64_t maximumNameLength(const FileURL& directory) override;
  // The whole tree is one volume.
  void setPermissions(const DirectoryHandle& directory, std::uint32_t mode) override;
  void synchronizeFileSystem(const FileURL& directory) override;

  std::unique_ptr<EditableFile> openForEditing(const FileURL& file) override;
  // Everything in memory is one file system: all of it becomes durable.

  // ---- For setting up and checking; nothing here is durable by itself.

  // Creates the file, or replaces the bytes of the one there (O_CREAT|O_TRUNC).
  void writeFile(const FileURL& file, std::string_view bytes);
  // Creates the directory and its missing parents.
  void createDirectories(const FileURL& directory);
  void createSymbolicLink(const FileURL& link, std::string target);
  // The bytes of the regular file at `file`, none when there is none.
  std::optional<std::string> contents(const FileURL& file);
  // What `availableCapacity` answers for an existing path; none at first.
  void setAvailableCapacity(std::optional<std::int64_t> bytes);

  // Loses everything not synchronized, as a power cut would.
  void crash();
  // The power cut after `calls` more calls from now; none: never.
  void crashAfterCalls(std::optional<std::size_t> calls);
  // Whether the armed cut happened.
  bool hasCrashed();
  // Power back on after a cut: the steps work again, on what survived.
  void restart();
  // The calls made since the file system was made or last `restart`ed.
  std::size_t callCount();

  struct State;
  struct Relative;

  // ---- Lock files and links.

  std::unique_ptr<LockFile> openLockFile(const FileURL& file, LockFile::Opening opening) override;
  std::unique_ptr<LockFile> openLockFile(const DirectoryHandle& parent, const std::string& name,
                                         LockFile::Opening opening) override;
  // A second name for the regular file `existing` (link(2)): EEXIST when the
  // name is taken, EPERM for anything but a regular file.
  void createHardLink(const FileURL& existing, const FileURL& link);
  // chown(2) of the entry itself, never through a link: what `status`
  // reports as its owner from now on. Every entry starts as the effective
  // user's.
  void changeOwner(const FileURL& url, std::uint32_t ownerID);

  void setPermissions(const ReadableFile& file, std::uint32_t mode) override;

private:
  std::shared_ptr<State> state_;
};

// What one run of a step under a power cut did.
struct PowerCutRun {
  bool returned = false;  // the step ran to its end
  std::size_t calls = 0;  // the calls it made until it returned or the power went
};

// Turns the machine off and on first, so that only what the set-up made
// durable survives, then runs `step` with the power cut after `cut` of its
// calls (std::nullopt: none), then turns the machine off again, as right after
// the step returned, and back on. A step that turns the cut into an error of
// its own counts as cut; any other failure propagates.
PowerCutRun runToPowerCut(MemoryDurableFileSystem& fileSystem, std::optional<std::size_t> cut,
                          const std::function<void()>& step);

}  // namespace korvello::testing
