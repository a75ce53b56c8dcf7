#include "records/directory/record_directory_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"

namespace korvello {

namespace {

int resultOf(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

bool RecordDirectoryFileStatus::isDirectory() const { return type == S_IFDIR; }
bool RecordDirectoryFileStatus::isRegularFile() const { return type == S_IFREG; }

std::expected<RecordDirectoryFileStatus, int> ProductionRecordDirectoryFileSystem::lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return RecordDirectoryFileStatus{static_cast<mode_t>(st.st_mode & S_IFMT), static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino), st.st_uid, modified};
}

std::expected<std::vector<std::string>, int> ProductionRecordDirectoryFileSystem::contentsOfDirectory(
    const std::string& path) {
  try {
    return directoryEntryNames(path);
  } catch (const FileError& error) {
    return std::unexpected(error.errnoValue());
  }
}

int ProductionRecordDirectoryFileSystem::makeDirectory(const std::string& path, mode_t mode) {
  return resultOf(::mkdir(path.c_str(), mode));
}

int ProductionRecordDirectoryFileSystem::removeDirectory(const std::string& path) {
  return resultOf(::rmdir(path.c_str()));
}

int ProductionRecordDirectoryFileSystem::unlink(const std::string& path) { return resultOf(::unlink(path.c_str())); }

int ProductionRecordDirectoryFileSystem::renameExclusive(const std::string& source, const std::string& destination) {
  return renameWithoutReplacing(source, destination);
}

int ProductionRecordDirectoryFileSystem::rename(const std::string& source, const std::string& destination) {
  return resultOf(::rename(source.c_str(), destination.c_str()));
}

std::expected<UniqueFd, int> ProductionRecordDirectoryFileSystem::open(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

int ProductionRecordDirectoryFileSystem::fsync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return resultOf(rc);
}

std::expected<std::string, int> ProductionRecordDirectoryFileSystem::readFile(const std::string& path) {
  try {
    return readFileContents(path);
  } catch (const FileError& error) {
    return std::unexpected(error.errnoValue());
  }
}

std::expected<std::string, int> ProductionRecordDirectoryFileSystem::writeTemporarySibling(
    std::string_view bytes, const std::string& destination) {
  try {
    return korvello::writeTemporarySibling(bytes, destination);
  } catch (const FileError& error) {
    return std::unexpected(error.errnoValue());
  }
}

bool ProductionRecordDirectoryFileSystem::prepareOwnedDirectory(const std::string& directory,
                                                                const std::string& root, bool create) {
  return AppPaths::prepareOwnedDirectory(directory, root, create);
}

std::string ProductionRecordDirectoryFileSystem::resolvingSymlinks(const std::string& path) {
  return resolvingSymlinksInPath(path);
}

}  // namespace korvello
