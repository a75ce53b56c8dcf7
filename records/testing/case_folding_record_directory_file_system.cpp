#include "records/testing/case_folding_record_directory_file_system.h"

#include <cerrno>

#include "core/file_path.h"
#include "core/text/text.h"

namespace korvello::testing {

CaseFoldingRecordDirectoryFileSystem::CaseFoldingRecordDirectoryFileSystem(
    const FileURL& volumeRoot, std::shared_ptr<RecordDirectoryFileSystem> wrapped)
    : volumeRoot_(FileURL::directory(standardizedPath(volumeRoot.fileSystemPath()))), wrapped_(std::move(wrapped)) {}

FileURL CaseFoldingRecordDirectoryFileSystem::onDisk(const FileURL& path) {
  const std::optional<std::string> relative =
      FileURL::file(standardizedPath(path.fileSystemPath())).relativeTo(volumeRoot_);
  if (!relative || relative->empty()) return path;
  FileURL current = volumeRoot_;
  std::string_view rest = *relative;
  bool resolving = true;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string component(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (resolving) {
      auto names = wrapped_->contentsOfDirectory(current);
      std::string match;
      if (names) {
        for (const std::string& name : *names) {
          if (name == component) {
            match = name;
            break;
          }
          if (match.empty() && text::canonicalCaselessMatch(name, component)) match = name;
        }
      }
      if (match.empty()) {
        resolving = false;
      } else {
        component = match;
      }
    }
    current = current.appending(component, rest.empty() ? path.isDirectory : true);
  }
  return current;
}

FileURL CaseFoldingRecordDirectoryFileSystem::newEntry(const FileURL& path) {
  const FileURL standardized = FileURL::file(standardizedPath(path.fileSystemPath()));
  return onDisk(standardized.deletingLastPathComponent()).appending(standardized.lastPathComponent(), path.isDirectory);
}

std::expected<RecordDirectoryFileStatus, int> CaseFoldingRecordDirectoryFileSystem::lstat(const FileURL& path) {
  return wrapped_->lstat(onDisk(path));
}

std::expected<std::vector<std::string>, int> CaseFoldingRecordDirectoryFileSystem::contentsOfDirectory(
    const FileURL& path) {
  return wrapped_->contentsOfDirectory(onDisk(path));
}

int CaseFoldingRecordDirectoryFileSystem::makeDirectory(const FileURL& path, mode_t mode) {
  if (wrapped_->lstat(onDisk(path))) return EEXIST;
  return wrapped_->makeDirectory(newEntry(path), mode);
}

int CaseFoldingRecordDirectoryFileSystem::removeDirectory(const FileURL& path) {
  return wrapped_->removeDirectory(onDisk(path));
}

int CaseFoldingRecordDirectoryFileSystem::unlink(const FileURL& path) { return wrapped_->unlink(onDisk(path)); }

int CaseFoldingRecordDirectoryFileSystem::renameExclusive(const FileURL& source, const FileURL& destination) {
  // The destination "exists" when any spelling of it does, the source itself
  // included: a case-only rename is refused.
  if (wrapped_->lstat(onDisk(destination))) return EEXIST;
  return wrapped_->renameExclusive(onDisk(source), newEntry(destination));
}

int CaseFoldingRecordDirectoryFileSystem::rename(const FileURL& source, const FileURL& destination) {
  FileURL target = onDisk(destination);
  if (!wrapped_->lstat(target)) target = newEntry(destination);
  return wrapped_->rename(onDisk(source), target);
}

std::expected<UniqueFd, int> CaseFoldingRecordDirectoryFileSystem::open(const FileURL& path, int flags) {
  return wrapped_->open(onDisk(path), flags);
}

int CaseFoldingRecordDirectoryFileSystem::fsync(int fd) { return wrapped_->fsync(fd); }

std::expected<std::string, int> CaseFoldingRecordDirectoryFileSystem::readFile(const FileURL& path) {
  return wrapped_->readFile(onDisk(path));
}

std::expected<std::size_t, int> CaseFoldingRecordDirectoryFileSystem::read(int fd, char* buffer, std::size_t size) {
  return wrapped_->read(fd, buffer, size);
}

std::expected<FileURL, int> CaseFoldingRecordDirectoryFileSystem::copyFileToTemporarySibling(
    const FileURL& source, std::uint64_t deviceID, std::uint64_t fileID, const FileURL& destination) {
  return wrapped_->copyFileToTemporarySibling(onDisk(source), deviceID, fileID, newEntry(destination));
}

std::expected<FileURL, int> CaseFoldingRecordDirectoryFileSystem::writeTemporarySibling(std::string_view bytes,
                                                                                   const FileURL& destination) {
  return wrapped_->writeTemporarySibling(bytes, newEntry(destination));
}

bool CaseFoldingRecordDirectoryFileSystem::prepareOwnedDirectory(const FileURL& directory, const FileURL& root,
                                                                 bool create) {
  return wrapped_->prepareOwnedDirectory(onDisk(directory), onDisk(root), create);
}

std::string CaseFoldingRecordDirectoryFileSystem::resolvingSymlinks(const FileURL& path) {
  return wrapped_->resolvingSymlinks(onDisk(path));
}

}  // namespace korvello::testing
