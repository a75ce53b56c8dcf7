// Rollback information for a file that a publisher is about to replace: a
// copy of the former file kept as a hidden sibling
// ("." + name + "." + UUID + ".backup"), or the fact that no file existed, so
// that a failed publication can restore the exact former state.
//
// The artifact publishers reach the file system through a
// `DurableFileSystem` (core/durable_file_system.h). All operations are
// synchronous and stateless and run on the caller's thread. Failures throw
// `FileError`.
#pragma once

#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "core/file_url.h"

namespace korvello {

struct ArtifactOriginalSnapshot {
  FileURL destinationURL;
  std::optional<std::string> backupURL;  // present exactly when a file existed
  bool originallyExisted = false;

  // Copies an existing destination to a new backup sibling with its
  // permissions and synchronizes the copy, so that it reaches storage before
  // a rename can make it the destination again. Nothing is written for a
  // missing destination; a symbolic link is never followed and counts as
  // missing, so a rollback removes what was published in its place.
  static ArtifactOriginalSnapshot capture(DurableFileSystem& fileSystem, const std::string& destination);

  // Renames the backup over the destination, or removes what was published
  // at a destination that had no file, then synchronizes the directory. A
  // failed restore leaves the backup in place.
  void restore(DurableFileSystem& fileSystem) const;

  friend bool operator==(const ArtifactOriginalSnapshot&, const ArtifactOriginalSnapshot&) = default;
};

}  // namespace korvello
