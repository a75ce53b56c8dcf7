/*
 * Recognises the hidden files that publishing leaves beside a destination and sweeps them away.
 * Recognition goes by name alone; the sweep lists the destination's directory, picks the matching
 * entries and spares the remembered backups. Those are compared as plain strings, so a path must
 * be remembered in the same form in which the sweep builds it.
 */
#include "records/artifacts/artifact_hidden_siblings.h"

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/uuid.h"

namespace korvello {

bool isHiddenSiblingOf(std::string_view entry, std::string_view name, std::string_view suffix) {
  std::string prefix = "." + std::string(name) + ".";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = entry.substr(prefix.size());
  // The length is compared first, so substr(36) cannot start past the end and throw. For ".tmp"
  // the rest must have 36 + 4 = 40 characters, which also keeps the name "a" from claiming a
  // sibling of "a.b".
  return rest.size() == 36 + suffix.size() && rest.substr(36) == suffix && isCanonicalUuidText(rest.substr(0, 36));
}

bool isHiddenArtifactSibling(std::string_view entry, std::string_view name) {
  return isHiddenSiblingOf(entry, name, ".tmp") || isHiddenSiblingOf(entry, name, ".backup");
}

void ArtifactHiddenSiblings::rememberRecoverableBackups(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  recoverableBackups_.insert(paths.begin(), paths.end());
}

bool ArtifactHiddenSiblings::isRecoverableBackup(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return recoverableBackups_.contains(path);
}

void ArtifactHiddenSiblings::removeStaleSiblings(DurableFileSystem& fileSystem,
                                                 const std::vector<std::string>& destinations) const {
  for (const std::string& destination : destinations) {
    const FileURL destinationURL = FileURL::file(destination);
    const FileURL directory = destinationURL.deletingLastPathComponent();
    const std::string name = destinationURL.lastPathComponent();
    std::vector<std::string> entries;
    try {
      entries = fileSystem.directoryEntries(directory);
    } catch (const FileError&) {
      continue;  // a missing directory has no leftovers
    }
    for (const std::string& entry : entries) {
      if (!isHiddenArtifactSibling(entry, name)) continue;
      const FileURL sibling = directory.appending(entry, false);
      // The lock is held only for this lookup, not while files are removed.
      if (isRecoverableBackup(sibling.fileSystemPath())) continue;
      removeItemQuietly(fileSystem, sibling);
    }
  }
}

}  // namespace korvello
