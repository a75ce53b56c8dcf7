// The hidden siblings that artifact publishers leave beside a destination
// while they replace it ("." + name + "." + UUID + ".tmp" staged copies and
// ".backup" former contents), and the process-wide list of backups named in a
// `rollbackFailed` error, which hold the only copy of a former file and are
// never swept.
//
// Any thread: the list is guarded by a mutex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvello {

class ArtifactPublishingFileSystem;

// "." + name + "." + upper-case UUID + suffix.
bool isHiddenSiblingOf(std::string_view entry, std::string_view name, std::string_view suffix);
// "." + name + "." + upper-case UUID + ".tmp" or ".backup".
bool isHiddenArtifactSibling(std::string_view entry, std::string_view name);

void rememberRecoverableBackups(const std::vector<std::string>& paths);
bool isRecoverableBackup(const std::string& path);

// Removes the hidden siblings of each destination, except remembered backups.
// Call only while no publication of these destinations is in flight.
void removeStaleArtifactSiblings(ArtifactPublishingFileSystem& fileSystem, const std::vector<std::string>& destinations);

}  // namespace korvello
