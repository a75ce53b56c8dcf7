// Test support: a `DurableFileSystem` that hands every step to another one,
// for tests that count, hold or fail a few steps and leave the rest alone:
// they override those steps and call this class for the real work.
// Thread-safe when the inner file system is.
#pragma once

#include <memory>
#include <utility>

#include "core/durable_file_system.h"

namespace korvello::testing {

// Passes each call with unchanged arguments to `inner_` and returns its result; exceptions pass
// through as well. Only calls made on this object can be intercepted: when the inner file system
// carries out a step by calling its own methods, those calls do not come back to an override here.
// An inner that is itself a forwarder works too, so several test behaviours can be stacked.
class ForwardingDurableFileSystem : public DurableFileSystem {
public:
  // Without an argument the steps reach the production file system and act on real files. `inner`
  // must not be null, since every method dereferences it unchecked.
  explicit ForwardingDurableFileSystem(std::shared_ptr<DurableFileSystem> inner = DurableFileSystem::production())
      : inner_(std::move(inner)) {}

  // Many steps exist in two forms, one taking a URL and one taking a parent handle with a name.
  // They are separate virtual functions, so a test that counts or fails a step must override both
  // forms if the code under test may use either.
  std::optional<FileStatus> status(const FileURL& url) override { return inner_->status(url); }
  void createDirectory(const FileURL& url, std::uint32_t mode) override { inner_->createDirectory(url, mode); }
  std::vector<std::string> directoryEntries(const FileURL& directory) override {
    return inner_->directoryEntries(directory);
  }
  // The file returned is the inner one's own object, so writes to it do not pass through this
  // class. A test that wants to hold or fail writes has to override this method and return a
  // wrapper.
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
    return inner_->createFile(file, mode);
  }
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override { return inner_->openForReading(file); }
  void synchronizeFile(const FileURL& file) override { inner_->synchronizeFile(file); }
  void synchronizeDirectory(const FileURL& directory) override { inner_->synchronizeDirectory(directory); }
  void rename(const FileURL& source, const FileURL& destination) override { inner_->rename(source, destination); }
  // Not routed through `rename`: a test that fails publication by overriding one of the two leaves
  // the other working.
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
    inner_->renameWithoutReplacing(source, destination);
  }
  void removeFile(const FileURL& file) override { inner_->removeFile(file); }
  void removeDirectory(const FileURL& directory) override { inner_->removeDirectory(directory); }
  // Goes to the inner file system as one step; whatever it removes on the way is not reported
  // through `removeFile` or `removeDirectory` here.
  void removeItem(const FileURL& url) override { inner_->removeItem(url); }
  std::optional<std::int64_t> availableCapacity(const FileURL& url) override {
    return inner_->availableCapacity(url);
  }

  // The handle comes from the inner file system, and the methods below that take a handle give it
  // back there unchanged. A test that returns a handle of its own must therefore expect the inner
  // file system to receive it.
  std::unique_ptr<DirectoryHandle> openDirectory(const FileURL& directory) override {
    return inner_->openDirectory(directory);
  }
  // A subclass that overrides only one overload of a name hides the others for calls made through
  // the subclass type. Calls through `DurableFileSystem` still find them all.
  std::unique_ptr<DirectoryHandle> openDirectory(const DirectoryHandle& parent, const std::string& name) override {
    return inner_->openDirectory(parent, name);
  }
  std::optional<FileStatus> status(const DirectoryHandle& parent, const std::string& name) override {
    return inner_->status(parent, name);
  }
  void createDirectory(const DirectoryHandle& parent, const std::string& name, std::uint32_t mode) override {
    inner_->createDirectory(parent, name, mode);
  }
  std::vector<std::string> directoryEntries(const DirectoryHandle& directory) override {
    return inner_->directoryEntries(directory);
  }
  std::unique_ptr<WritableFile> createFile(const DirectoryHandle& parent, const std::string& name,
                                           std::uint32_t mode) override {
    return inner_->createFile(parent, name, mode);
  }
  std::unique_ptr<ReadableFile> openForReading(const DirectoryHandle& parent, const std::string& name) override {
    return inner_->openForReading(parent, name);
  }
  void synchronizeFile(const DirectoryHandle& parent, const std::string& name) override {
    inner_->synchronizeFile(parent, name);
  }
  // Independent of the URL form above, so a test that records the order of synchronisations needs
  // both in its log.
  void synchronizeDirectory(const DirectoryHandle& directory) override { inner_->synchronizeDirectory(directory); }
  void rename(const DirectoryHandle& sourceParent, const std::string& source, const DirectoryHandle& destinationParent,
              const std::string& destination) override {
    inner_->rename(sourceParent, source, destinationParent, destination);
  }
  void renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                              const DirectoryHandle& destinationParent, const std::string& destination) override {
    inner_->renameWithoutReplacing(sourceParent, source, destinationParent, destination);
  }
  void removeFile(const DirectoryHandle& parent, const std::string& name) override { inner_->removeFile(parent, name); }
  void removeDirectory(const DirectoryHandle& parent, const std::string& name) override {
    inner_->removeDirectory(parent, name);
  }

  std::string resolvingSymbolicLinks(const FileURL& url) override { return inner_->resolvingSymbolicLinks(url); }
  std::int64_t maximumNameLength(const FileURL& directory) override { return inner_->maximumNameLength(directory); }
  // Only the start of the copy is visible here; how the bytes move between the two files is up to
  // the inner file system.
  void copyContents(ReadableFile& source, WritableFile& destination) override {
    inner_->copyContents(source, destination);
  }
  void setPermissions(const DirectoryHandle& directory, std::uint32_t mode) override {
    inner_->setPermissions(directory, mode);
  }
  void synchronizeFileSystem(const FileURL& directory) override { inner_->synchronizeFileSystem(directory); }

  std::unique_ptr<EditableFile> openForEditing(const FileURL& file) override { return inner_->openForEditing(file); }

  // The lock belongs to the object the inner file system returns; this class keeps no record of
  // it.
  std::unique_ptr<LockFile> openLockFile(const FileURL& file, LockFile::Opening opening) override {
    return inner_->openLockFile(file, opening);
  }
  std::unique_ptr<LockFile> openLockFile(const DirectoryHandle& parent, const std::string& name,
                                         LockFile::Opening opening) override {
    return inner_->openLockFile(parent, name, opening);
  }

  void setPermissions(const ReadableFile& file, std::uint32_t mode) override { inner_->setPermissions(file, mode); }

private:
  // Shared, so a test can keep its own pointer to the inner file system and inspect it, or place
  // several forwarders over the same one.
  std::shared_ptr<DurableFileSystem> inner_;
};

}  // namespace korvello::testing
