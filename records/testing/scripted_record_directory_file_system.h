// A durable file system for the record directory's tests that passes every
// step on to another one (the production one by default), logs each step
// named by a path and fails the steps a test names: the n-th step from now,
// or every step of one operation on one path. A failing step does nothing
// and throws `FileError` with the chosen errno, as the system call behind it
// would. It can also report another owner for a path, as if another user's
// file stood there.
//
// Logged, and able to fail, are the path steps (their operation is the
// member's name: "status", "createDirectory", "directoryEntries",
// "createFile", "openForReading", "synchronizeFile", "synchronizeDirectory",
// "rename", "renameWithoutReplacing", "removeFile", "removeDirectory",
// "removeItem") and the steps of the files they open ("fstat", "read",
// "write", "close", on the file's path). The resolution of links, the name
// length limit and the steps relative to a directory handle pass through
// unlogged.
//
// Used on one thread at a time, like the coordinator it serves.
#pragma once

#include <cerrno>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/forwarding_durable_file_system.h"

namespace korvello::testing {

class ScriptedRecordDirectoryFileSystem final : public ForwardingDurableFileSystem {
public:
  // One logged step: the operation's name and its path (the source for
  // renames).
  struct Call {
    std::string operation;
    std::string path;
    friend bool operator==(const Call&, const Call&) = default;
  };

  explicit ScriptedRecordDirectoryFileSystem(
      std::shared_ptr<DurableFileSystem> wrapped = DurableFileSystem::production());

  // Fails the n-th logged step counted from now (1 is the next one); 0
  // fails none.
  void failCall(std::size_t n, int error = EIO);
  // Fails every step of `operation` on exactly `path` until cleared.
  void failOperation(const std::string& operation, const std::string& path, int error);
  void clearFailures();
  // With false, the synchronizations are logged (and may fail) but do not
  // reach the disk: for loops of many runs that test failures, not durability.
  void setSynchronizes(bool synchronizes) { synchronizes_ = synchronizes; }
  // `status` of exactly `path` reports `owner` as the entry's owner.
  void reportOwner(const std::string& path, std::uint32_t owner) { reportedOwners_[path] = owner; }

  const std::vector<Call>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Whether a step of `operation` on `path` was logged.
  bool called(const std::string& operation, const std::string& path) const;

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
  using ForwardingDurableFileSystem::createDirectory;
  using ForwardingDurableFileSystem::createFile;
  using ForwardingDurableFileSystem::directoryEntries;
  using ForwardingDurableFileSystem::openForReading;
  using ForwardingDurableFileSystem::removeDirectory;
  using ForwardingDurableFileSystem::removeFile;
  using ForwardingDurableFileSystem::rename;
  using ForwardingDurableFileSystem::renameWithoutReplacing;
  using ForwardingDurableFileSystem::status;
  using ForwardingDurableFileSystem::synchronizeDirectory;
  using ForwardingDurableFileSystem::synchronizeFile;

  // Logs the step and throws its failure, if one is chosen, as `systemCall`.
  void enter(const std::string& operation, const std::string& path, const char* systemCall);

private:
  std::vector<Call> calls_;
  std::size_t countdown_ = 0;
  int countdownError_ = EIO;
  std::map<std::pair<std::string, std::string>, int> failingOperations_;
  std::map<std::string, std::uint32_t> reportedOwners_;
  bool synchronizes_ = true;
};

}  // namespace korvello::testing
