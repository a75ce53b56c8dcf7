// Test support: a `DurableFileSystem` that hands every step to another one,
// for tests that count, hold or fail a few steps and leave the rest alone:
// they override those steps and call this class for the real work.
// Thread-safe when the inner file system is.
#pragma once

#include <memory>
#include <utility>

#include "core/durable_file_system.h"

namespace korvello::testing {

class ForwardingDurableFileSystem : public DurableFileSystem {
public:
  explicit ForwardingDurableFileSystem(std::shared_ptr<DurableFileSystem> inner = DurableFileSystem::production())
      : inner_(std::move(inner)) {}

  std::optional<FileStatus> status(const FileURL& url) override { return inner_->status(url); }
  void createDirectory(const FileURL& url, std::uint32_t mode) override { inner_->createDirectory(url, mode); }
  std::vector<std::string> directoryEntries(const FileURL& directory) override {
    return inner_->directoryEntries(directory);
  }
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
    return inner_->createFile(file, mode);
  }
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override { return inner_->openForReading(file); }
  void synchronizeFile(const FileURL& file) override { inner_->synchronizeFile(file); }
  void synchronizeDirectory(const FileURL& directory) override { inner_->synchronizeDirectory(directory); }
  void rename(const FileURL& source, const FileURL& destination) override { inner_->rename(source, destination); }
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
    inner_->renameWithoutReplacing(source, destination);
  }
  void removeFile(const FileURL& file) override { inner_->removeFile(file); }
  void removeDirectory(const FileURL& directory) override { inner_->removeDirectory(directory); }
  void removeItem(const FileURL& url) override { inner_->removeItem(url); }
  std::optional<std::int64_t> availableCapacity(const FileURL& url) override {
    return inner_->availableCapacity(url);
  }

private:
  std::shared_ptr<DurableFileSystem> inner_;
};

}  // namespace korvello::testing
