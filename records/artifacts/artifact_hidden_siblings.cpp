#include "records/artifacts/artifact_hidden_siblings.h"

#include "core/file_system.h"
#include "core/uuid.h"
#include "records/artifacts/artifact_original_snapshot.h"

namespace korvello {

bool isHiddenSiblingOf(std::string_view entry, std::string_view name, std::string_view suffix) {
  std::string prefix = "." + std::string(name) + ".";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = entry.substr(prefix.size());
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

void ArtifactHiddenSiblings::removeStaleSiblings(ArtifactPublishingFileSystem& fileSystem,
                                                 const std::vector<std::string>& destinations) const {
  for (const std::string& destination : destinations) {
    std::string directory = parentPath(destination);
    std::string name = lastPathComponent(destination);
    std::vector<std::string> entries;
    try {
      entries = directoryEntryNames(directory);
    } catch (const std::exception&) {
      continue;  // a missing directory has no leftovers
    }
    for (const std::string& entry : entries) {
      if (!isHiddenArtifactSibling(entry, name)) continue;
      std::string path = joinPath(directory, entry);
      if (isRecoverableBackup(path)) continue;
      fileSystem.removeItemQuietly(path);
    }
  }
}

}  // namespace korvello
