// A durable file system for tests that behaves like a case-insensitive,
// case-preserving volume below `volumeRoot`: a name finds an entry spelled in
// another letter case (or another canonical form), a new name that matches
// an existing entry that way is taken (EEXIST), and listings show the names
// as created. This reaches the branches that only such a volume reaches:
// lstat finding "Notes.md" under "notes.md", a case-only rename refused as
// occupied. Paths outside `volumeRoot` pass through unchanged. Everything
// else, the steps relative to a directory handle included, is done by the
// wrapped file system.
//
// Used on one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "core/file_url.h"
#include "core/testing/forwarding_durable_file_system.h"

namespace korvello::testing {

class CaseFoldingRecordDirectoryFileSystem final : public ForwardingDurableFileSystem {
public:
  explicit CaseFoldingRecordDirectoryFileSystem(
      const FileURL& volumeRoot, std::shared_ptr<DurableFileSystem> wrapped = DurableFileSystem::production());

  // The path as it is spelled on disk: each existing component replaced by
  // the entry it matches ignoring case; the rest kept as given.
  FileURL onDisk(const FileURL& path);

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
  std::string resolvingSymbolicLinks(const FileURL& url) override;
  std::int64_t maximumNameLength(const FileURL& directory) override;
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

private:
  // The parent as spelled on disk joined with the last component as given:
  // where a new entry is created.
  FileURL newEntry(const FileURL& path);
  // Whether any spelling of the path names an entry.
  bool taken(const FileURL& path);

  FileURL volumeRoot_;
};

}  // namespace korvello::testing
