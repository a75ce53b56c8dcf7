// A record-directory file system for tests that passes every call on to
// another one (the production one by default), logs each call and fails the
// calls a test names: the n-th call from now, or every call of one operation
// on one path. Failing calls do nothing and report the chosen errno
// (`prepareOwnedDirectory` throws it as `FileError`). It can also report
// another owner for a path, as if another user's file stood there.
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

#include "records/directory/record_directory_file_system.h"

namespace korvello::testing {

class ScriptedRecordDirectoryFileSystem final : public RecordDirectoryFileSystem {
public:
  // One logged call: the operation's name (the member's name), its path (the
  // source for renames, the opened path for `fsync`) and the open flags.
  struct Call {
    std::string operation;
    std::string path;
    int flags = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };

  explicit ScriptedRecordDirectoryFileSystem(
      std::shared_ptr<RecordDirectoryFileSystem> wrapped = std::make_shared<ProductionRecordDirectoryFileSystem>());

  // Fails the n-th call counted from now (1 is the next one); 0 fails none.
  // `resolvingSymlinks` and `resolvingSymlinksWithStatus` cannot fail and
  // are not counted.
  void failCall(std::size_t n, int error = EIO);
  // Fails every call of `operation` on exactly `path` until cleared.
  void failOperation(const std::string& operation, const std::string& path, int error);
  void clearFailures();
  // With false, `fsync` is logged (and may fail) but does not reach the
  // disk: for loops of many runs that test failures, not durability.
  void setSynchronizes(bool synchronizes) { synchronizes_ = synchronizes; }
  // `lstat` of exactly `path` reports `owner` as the entry's owner.
  void reportOwner(const std::string& path, uid_t owner) { reportedOwners_[path] = owner; }

  const std::vector<Call>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Whether a call of `operation` on `path` was logged.
  bool called(const std::string& operation, const std::string& path) const;

  std::expected<RecordDirectoryFileStatus, int> lstat(const FileURL& path) override;
  std::expected<std::vector<std::string>, int> contentsOfDirectory(const FileURL& path) override;
  int makeDirectory(const FileURL& path, mode_t mode) override;
  int removeDirectory(const FileURL& path) override;
  int unlink(const FileURL& path) override;
  int renameExclusive(const FileURL& source, const FileURL& destination) override;
  int rename(const FileURL& source, const FileURL& destination) override;
  std::expected<UniqueFd, int> open(const FileURL& path, int flags) override;
  int fsync(int fd) override;
  std::expected<std::string, int> readFile(const FileURL& path) override;
  std::expected<std::size_t, int> read(int fd, char* buffer, std::size_t size) override;
  std::expected<FileURL, int> copyFileToTemporarySibling(const FileURL& source, std::uint64_t deviceID,
                                                         std::uint64_t fileID, const FileURL& destination) override;
  std::expected<FileURL, int> writeTemporarySibling(std::string_view bytes, const FileURL& destination) override;
  bool prepareOwnedDirectory(const FileURL& directory, const FileURL& root, bool create) override;
  std::string resolvingSymlinks(const FileURL& path) override;
  ResolvedDirectory resolvingSymlinksWithStatus(const FileURL& path, const FileURL& resolvedParent) override;

private:
  // Logs the call; the errno it must fail with, or 0.
  int record(const std::string& operation, const std::string& path, int flags = 0);

  std::shared_ptr<RecordDirectoryFileSystem> wrapped_;
  std::vector<Call> calls_;
  std::size_t countdown_ = 0;
  int countdownError_ = EIO;
  std::map<std::pair<std::string, std::string>, int> failingOperations_;
  std::map<int, std::string> openPaths_;
  std::map<std::string, uid_t> reportedOwners_;
  bool synchronizes_ = true;
};

}  // namespace korvello::testing
