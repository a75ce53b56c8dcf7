// The hidden siblings that artifact publishers leave beside a destination
// while they replace it ("." + name + "." + UUID + ".tmp" staged copies and
// ".backup" former contents), and `ArtifactHiddenSiblings`, the record of
// the backups named in a `rollbackFailed` error: they hold the only copy of a
// former file that the user was told to recover by hand, so the sweep of
// stale siblings never takes them.
//
// The composition root owns one `ArtifactHiddenSiblings` and hands it by
// reference to every publisher, which must not outlive it; a test makes its
// own. Any thread: the record is guarded by `mutex_`.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

class DurableFileSystem;

// "." + name + "." + upper-case UUID + suffix.
bool isHiddenSiblingOf(std::string_view entry, std::string_view name, std::string_view suffix);
// "." + name + "." + upper-case UUID + ".tmp" or ".backup".
bool isHiddenArtifactSibling(std::string_view entry, std::string_view name);

class ArtifactHiddenSiblings {
public:
  void rememberRecoverableBackups(const std::vector<std::string>& paths);
  bool isRecoverableBackup(const std::string& path) const;

  // Removes the hidden siblings of each destination, except remembered
  // backups; a directory that cannot be listed is left alone. Call only while
  // no publication of these destinations is in flight.
  void removeStaleSiblings(DurableFileSystem& fileSystem,
                           const std::vector<std::string>& destinations) const;

private:
  mutable std::mutex mutex_;
  // Guarded by `mutex_`.
  std::set<std::string> recoverableBackups_;
};

}  // namespace korvello
