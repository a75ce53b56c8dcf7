#include "records/testing/case_folding_record_directory_file_system.h"

#include <cerrno>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/text/text.h"

namespace korvello::testing {

CaseFoldingRecordDirectoryFileSystem::CaseFoldingRecordDirectoryFileSystem(
    const FileURL& volumeRoot, std::shared_ptr<RecordDirectoryFileSystem> wrapped)
    : volumeRoot_(FileURL::directory(standardizedPath(volumeRoot.fileSystemPath()))), wrapped_(std::move(wrapped)) {}

std::string CaseFoldingRecordDirectoryFileSystem::onDisk(const std::string& path) {
  std::string standardized = standardizedPath(path);
  const std::optional<std::string> relative = FileURL::file(standardized).relativeTo(volumeRoot_);
  if (!relative || relative->empty()) return path;
  std::string current = volumeRoot_.fileSystemPath();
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
    current = joinPath(current, component);
  }
  return current;
}

std::string CaseFoldingRecordDirectoryFileSystem::newEntry(const std::string& path) {
  std::string standardized = standardizedPath(path);
  return joinPath(onDisk(parentPath(standardized)), lastPathComponent(standardized));
}

std::expected<RecordDirectoryFileStatus, int> CaseFoldingRecordDirectoryFileSystem::lstat(const std::string& path) {
  return wrapped_->lstat(onDisk(path));
}

std::expected<std::vector<std::string>, int> CaseFoldingRecordDirectoryFileSystem::contentsOfDirectory(
    const std::string& path) {
  return wrapped_->contentsOfDirectory(onDisk(path));
}

int CaseFoldingRecordDirectoryFileSystem::makeDirectory(const std::string& path, mode_t mode) {
  if (wrapped_->lstat(onDisk(path))) return EEXIST;
  return wrapped_->makeDirectory(newEntry(path), mode);
}

int CaseFoldingRecordDirectoryFileSystem::removeDirectory(const std::string& path) {
  return wrapped_->removeDirectory(onDisk(path));
}

int CaseFoldingRecordDirectoryFileSystem::unlink(const std::string& path) { return wrapped_->unlink(onDisk(path)); }

int CaseFoldingRecordDirectoryFileSystem::renameExclusive(const std::string& source, const std::string& destination) {
  // The destination "exists" when any spelling of it does, the source itself
  // included: a case-only rename is refused.
  if (wrapped_->lstat(onDisk(destination))) return EEXIST;
  return wrapped_->renameExclusive(onDisk(source), newEntry(destination));
}

int CaseFoldingRecordDirectoryFileSystem::rename(const std::string& source, const std::string& destination) {
  std::string target = onDisk(destination);
  if (!wrapped_->lstat(target)) target = newEntry(destination);
  return wrapped_->rename(onDisk(source), target);
}

std::expected<UniqueFd, int> CaseFoldingRecordDirectoryFileSystem::open(const std::string& path, int flags) {
  return wrapped_->open(onDisk(path), flags);
}

int CaseFoldingRecordDirectoryFileSystem::fsync(int fd) { return wrapped_->fsync(fd); }

std::expected<std::string, int> CaseFoldingRecordDirectoryFileSystem::readFile(const std::string& path) {
  return wrapped_->readFile(onDisk(path));
}

std::expected<std::size_t, int> CaseFoldingRecordDirectoryFileSystem::read(int fd, char* buffer, std::size_t size) {
  return wrapped_->read(fd, buffer, size);
}

std::expected<std::string, int> CaseFoldingRecordDirectoryFileSystem::copyFileToTemporarySibling(
    const std::string& source, std::uint64_t deviceID, std::uint64_t fileID, const std::string& destination) {
  return wrapped_->copyFileToTemporarySibling(onDisk(source), deviceID, fileID, newEntry(destination));
}

std::expected<std::string, int> CaseFoldingRecordDirectoryFileSystem::writeTemporarySibling(
    std::string_view bytes, const std::string& destination) {
  return wrapped_->writeTemporarySibling(bytes, newEntry(destination));
}

bool CaseFoldingRecordDirectoryFileSystem::prepareOwnedDirectory(const std::string& directory,
                                                                 const std::string& root, bool create) {
  return wrapped_->prepareOwnedDirectory(onDisk(directory), onDisk(root), create);
}

std::string CaseFoldingRecordDirectoryFileSystem::resolvingSymlinks(const std::string& path) {
  return wrapped_->resolvingSymlinks(onDisk(path));
}

}  // namespace korvello::testing
