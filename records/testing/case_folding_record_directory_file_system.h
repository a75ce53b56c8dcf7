// A record-directory file system for tests that behaves like a
// case-insensitive, case-preserving volume below `volumeRoot`: a name finds
// an entry spelled in another letter case (or another canonical form), a new
// name that matches an existing entry that way is taken (EEXIST), and
// listings show the names as created. This reaches the branches that only
// such a volume reaches: lstat finding "Notes.md" under "notes.md", a
// case-only rename refused as occupied. Paths outside `volumeRoot` pass
// through unchanged. Everything else is done by the wrapped file system.
//
// Used on one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "core/file_url.h"
#include "records/directory/record_directory_file_system.h"

namespace korvello::testing {

class CaseFoldingRecordDirectoryFileSystem final : public RecordDirectoryFileSystem {
public:
  explicit CaseFoldingRecordDirectoryFileSystem(
      const FileURL& volumeRoot,
      std::shared_ptr<RecordDirectoryFileSystem> wrapped = std::make_shared<ProductionRecordDirectoryFileSystem>());

  // The path as it is spelled on disk: each existing component replaced by
  // the entry it matches ignoring case; the rest kept as given.
  FileURL onDisk(const FileURL& path);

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

private:
  // The parent as spelled on disk joined with the last component as given:
  // where a new entry is created.
  FileURL newEntry(const FileURL& path);

  FileURL volumeRoot_;
  std::shared_ptr<RecordDirectoryFileSystem> wrapped_;
};

}  // namespace korvello::testing
