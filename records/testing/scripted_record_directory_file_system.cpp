#include "records/testing/scripted_record_directory_file_system.h"

#include "core/file_error.h"

namespace korvello::testing {

ScriptedRecordDirectoryFileSystem::ScriptedRecordDirectoryFileSystem(std::shared_ptr<RecordDirectoryFileSystem> wrapped)
    : wrapped_(std::move(wrapped)) {}

void ScriptedRecordDirectoryFileSystem::failCall(std::size_t n, int error) {
  countdown_ = n;
  countdownError_ = error;
}

void ScriptedRecordDirectoryFileSystem::failOperation(const std::string& operation, const std::string& path,
                                                      int error) {
  failingOperations_[{operation, path}] = error;
}

void ScriptedRecordDirectoryFileSystem::clearFailures() {
  countdown_ = 0;
  failingOperations_.clear();
}

bool ScriptedRecordDirectoryFileSystem::called(const std::string& operation, const std::string& path) const {
  for (const Call& call : calls_) {
    if (call.operation == operation && call.path == path) return true;
  }
  return false;
}

int ScriptedRecordDirectoryFileSystem::record(const std::string& operation, const std::string& path, int flags) {
  calls_.push_back(Call{operation, path, flags});
  if (countdown_ > 0 && --countdown_ == 0) return countdownError_;
  auto failing = failingOperations_.find({operation, path});
  return failing == failingOperations_.end() ? 0 : failing->second;
}

std::expected<RecordDirectoryFileStatus, int> ScriptedRecordDirectoryFileSystem::lstat(const FileURL& path) {
  if (int error = record("lstat", path.fileSystemPath())) return std::unexpected(error);
  auto status = wrapped_->lstat(path);
  auto owner = reportedOwners_.find(path.fileSystemPath());
  if (status && owner != reportedOwners_.end()) status->ownerID = owner->second;
  return status;
}

std::expected<std::vector<std::string>, int> ScriptedRecordDirectoryFileSystem::contentsOfDirectory(
    const FileURL& path) {
  if (int error = record("contentsOfDirectory", path.fileSystemPath())) return std::unexpected(error);
  return wrapped_->contentsOfDirectory(path);
}

int ScriptedRecordDirectoryFileSystem::makeDirectory(const FileURL& path, mode_t mode) {
  if (int error = record("makeDirectory", path.fileSystemPath())) return error;
  return wrapped_->makeDirectory(path, mode);
}

int ScriptedRecordDirectoryFileSystem::removeDirectory(const FileURL& path) {
  if (int error = record("removeDirectory", path.fileSystemPath())) return error;
  return wrapped_->removeDirectory(path);
}

int ScriptedRecordDirectoryFileSystem::unlink(const FileURL& path) {
  if (int error = record("unlink", path.fileSystemPath())) return error;
  return wrapped_->unlink(path);
}

int ScriptedRecordDirectoryFileSystem::renameExclusive(const FileURL& source, const FileURL& destination) {
  if (int error = record("renameExclusive", source.fileSystemPath())) return error;
  return wrapped_->renameExclusive(source, destination);
}

int ScriptedRecordDirectoryFileSystem::rename(const FileURL& source, const FileURL& destination) {
  if (int error = record("rename", source.fileSystemPath())) return error;
  return wrapped_->rename(source, destination);
}

std::expected<UniqueFd, int> ScriptedRecordDirectoryFileSystem::open(const FileURL& path, int flags) {
  if (int error = record("open", path.fileSystemPath(), flags)) return std::unexpected(error);
  auto fd = wrapped_->open(path, flags);
  if (fd) openPaths_[fd->get()] = path.fileSystemPath();
  return fd;
}

int ScriptedRecordDirectoryFileSystem::fsync(int fd) {
  auto path = openPaths_.find(fd);
  if (int error = record("fsync", path == openPaths_.end() ? std::string() : path->second)) return error;
  return synchronizes_ ? wrapped_->fsync(fd) : 0;
}

std::expected<std::string, int> ScriptedRecordDirectoryFileSystem::readFile(const FileURL& path) {
  if (int error = record("readFile", path.fileSystemPath())) return std::unexpected(error);
  return wrapped_->readFile(path);
}

std::expected<std::size_t, int> ScriptedRecordDirectoryFileSystem::read(int fd, char* buffer, std::size_t size) {
  auto path = openPaths_.find(fd);
  if (int error = record("read", path == openPaths_.end() ? std::string() : path->second)) {
    return std::unexpected(error);
  }
  return wrapped_->read(fd, buffer, size);
}

std::expected<FileURL, int> ScriptedRecordDirectoryFileSystem::copyFileToTemporarySibling(
    const FileURL& source, std::uint64_t deviceID, std::uint64_t fileID, const FileURL& destination) {
  if (int error = record("copyFileToTemporarySibling", source.fileSystemPath())) return std::unexpected(error);
  return wrapped_->copyFileToTemporarySibling(source, deviceID, fileID, destination);
}

std::expected<FileURL, int> ScriptedRecordDirectoryFileSystem::writeTemporarySibling(std::string_view bytes,
                                                                                 const FileURL& destination) {
  if (int error = record("writeTemporarySibling", destination.fileSystemPath())) return std::unexpected(error);
  return wrapped_->writeTemporarySibling(bytes, destination);
}

bool ScriptedRecordDirectoryFileSystem::prepareOwnedDirectory(const FileURL& directory, const FileURL& root,
                                                              bool create) {
  if (int error = record("prepareOwnedDirectory", directory.fileSystemPath(), create ? 1 : 0)) {
    throwFileError("prepareOwnedDirectory", directory.fileSystemPath(), error);
  }
  return wrapped_->prepareOwnedDirectory(directory, root, create);
}

std::string ScriptedRecordDirectoryFileSystem::resolvingSymlinks(const FileURL& path) {
  return wrapped_->resolvingSymlinks(path);
}

RecordDirectoryFileSystem::ResolvedDirectory ScriptedRecordDirectoryFileSystem::resolvingSymlinksWithStatus(
    const FileURL& path, const FileURL& resolvedParent) {
  ResolvedDirectory resolved = wrapped_->resolvingSymlinksWithStatus(path, resolvedParent);
  auto owner = reportedOwners_.find(path.fileSystemPath());
  if (resolved.directoryStatus && owner != reportedOwners_.end()) resolved.directoryStatus->ownerID = owner->second;
  return resolved;
}

}  // namespace korvello::testing
