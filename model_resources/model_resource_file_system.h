// `ModelResourceFileSystem`: how the model installer touches the models
// directory. It lays out the staging area of an installation attempt
// (".installing/attempt-<uuid>/<resource id>/payload"), makes staged and
// installed files durable (fsync of files, then of directories deepest
// first, then of the models directory), publishes a staged resource with a
// rename that never replaces anything, moves a damaged resource aside into
// an attempt directory, reads the free capacity, removes items and clears
// the leftovers of interrupted attempts. Every directory it creates is
// private (0700), as is everything else under the application's data.
//
// Nothing here follows a symbolic link: existence and type tests use
// `lstat`, and a link where a directory must be is `invalidStagingRoot`.
// Every step goes through the `DurableFileSystem` it is given, so tests can
// record the steps' order, make them fail or crash the in-memory one.
//
// Immutable value, shared freely. The synchronous operations block; the
// installer runs them off its actor. The asynchronous ones run their work on
// a detached utility task: only `publish` cancels it with the awaiting task,
// the others let it run to completion. Exclusion between installations and
// processes is the installation lock's job.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "model_resources/model_resource_descriptor.h"

namespace korvello {

class ModelResourceFileSystemError : public Error {
public:
  enum class Case {
    insufficientSpace = 0,
    posix = 1,
    destinationAlreadyExists = 2,
    invalidStagingRoot = 3,
    outOfSpace = 4,
  };

  static ModelResourceFileSystemError insufficientSpace(std::int64_t required, std::int64_t available);
  // `operation` is the step ("mkdir", "open-file", "fsync-file",
  // "open-directory", "fsync-directory", "rename"), `code` its errno.
  static ModelResourceFileSystemError posix(std::string operation, std::string path, std::int32_t code);
  static ModelResourceFileSystemError destinationAlreadyExists();
  // `path` only feeds the message; equality ignores it.
  static ModelResourceFileSystemError invalidStagingRoot(const std::string& path = {});
  static ModelResourceFileSystemError outOfSpace();

  Case errorCase() const { return case_; }
  std::int64_t required() const { return required_; }
  std::int64_t available() const { return available_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  std::int32_t code() const { return code_; }

  friend bool operator==(const ModelResourceFileSystemError& a, const ModelResourceFileSystemError& b) {
    return a.case_ == b.case_ && a.required_ == b.required_ && a.available_ == b.available_ &&
           a.operation_ == b.operation_ && a.path_ == b.path_ && a.code_ == b.code_;
  }

private:
  ModelResourceFileSystemError(Case c, std::string message, std::int64_t required, std::int64_t available,
                               std::string operation, std::string path, std::int32_t code);
  Case case_;
  std::int64_t required_;
  std::int64_t available_;
  std::string operation_;
  std::string path_;
  std::int32_t code_;
};

class ModelResourceFileSystem {
public:
  static constexpr std::string_view kStagingDirectoryName = ".installing";
  static constexpr std::string_view kAttemptPrefix = "attempt-";
  static constexpr std::string_view kPayloadName = "payload";
  // Where a damaged resource goes, beside the payload that replaces it.
  static constexpr std::string_view kReplacedName = "replaced";

  explicit ModelResourceFileSystem(FileURL modelsDirectory,
                                   std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  const FileURL& modelsDirectory() const { return modelsDirectory_; }
  FileURL stagingRoot() const;
  FileURL finalURL(const ModelResourceDescriptor& descriptor) const;

  // ---- Synchronous; they block.

  // Makes sure a real directory exists at `url` (creating it with its
  // parents, 0700). A link or another object there is `invalidStagingRoot`; a
  // creation error passes through as the `FileError` it is.
  void prepareDirectory(const FileURL& url) const;
  // ".installing/attempt-<uuid in lower case>", created 0700; an existing one
  // is `posix` "mkdir" EEXIST.
  FileURL createAttemptDirectory(const Uuid& attemptID) const;
  // "<attempt>/<resource id>/payload": a directory for a directory resource
  // (created), the future file for a file resource (nothing created).
  FileURL preparePayloadLocation(const ModelResourceDescriptor& descriptor, const FileURL& attemptDirectory) const;
  void prepareParentDirectory(const FileURL& url) const;
  // The steps as this installer reports them: a failed flush is `posix`
  // "open-file"/"fsync-file" or "open-directory"/"fsync-directory" with its
  // errno; the rename checks cancellation first and is
  // `destinationAlreadyExists` or `posix` "rename".
  void synchronizeFile(const FileURL& file) const;
  void synchronizeDirectory(const FileURL& directory) const;
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) const;
  // fsync of every required file below `root`, in catalog order.
  void synchronizeFiles(const ModelResourceDescriptor& descriptor, const FileURL& root) const;
  // fsync of every directory from the files up to `root`, deepest first, each once.
  void synchronizeDirectories(const ModelResourceDescriptor& descriptor, const FileURL& root) const;
  void synchronizeStagedResource(const ModelResourceDescriptor& descriptor, const FileURL& payload) const;
  // Files, directories, then the models directory.
  void synchronizeInstalledResource(const ModelResourceDescriptor& descriptor, const FileURL& finalURL) const;
  // Removes every "attempt-<uuid>" directory of the staging root, then the
  // staging root when nothing else is left in it; a missing staging root is
  // not an error.
  void removeAttemptDirectories() const;
  // Removes the staging root when it is an empty directory; never throws.
  void removeStagingRootIfEmpty() const;
  std::optional<std::int64_t> availableCapacity() const;
  // True when the removal failed; never throws.
  bool removeItemReportingFailure(const FileURL& url) const;

  // ENOSPC or EDQUOT, also as the cause nested inside another error.
  static bool isOutOfSpace(const std::exception& error);
  static bool isOutOfSpace(const std::exception_ptr& error);

  // ---- Asynchronous; the work runs on a detached utility task.

  Task<void> synchronizeInstalledResource(ModelResourceDescriptor descriptor) const;
  Task<bool> removeItem(FileURL url) const;
  // The exclusive rename of the payload to the final place; a cancelled
  // caller never publishes, and cancelling it cancels the rename's task.
  Task<void> publish(ModelResourceDescriptor descriptor, FileURL payload) const;
  // Moves what is at the resource's final place to "<resource directory of
  // the attempt>/replaced", with the same rename; runs to completion.
  Task<void> moveAside(ModelResourceDescriptor descriptor, FileURL attemptResourceDirectory) const;
  Task<void> removeStagingRootIfEmptyAsync() const;
  Task<void> synchronizeModelsDirectory() const;

private:
  FileURL modelsDirectory_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
