// Rollback information for a file that a publisher is about to replace: a
// copy of the former file kept as a hidden sibling
// ("." + name + "." + UUID + ".backup"), or the fact that no file existed, so
// that a failed publication can restore the exact former state.
//
// `ArtifactPublishingFileSystem` is the seam through which the artifact
// publishers reach the file system; `ProductionArtifactPublishingFileSystem`
// is the real one. All operations are synchronous and stateless and run on
// the caller's thread. Failures throw `FileError`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/file_url.h"

namespace korvello {

struct ArtifactOriginalSnapshot {
  FileURL destinationURL;
  std::optional<std::string> backupURL;  // present exactly when a file existed
  bool originallyExisted = false;

  // Copies an existing destination (a symbolic link is followed; a dangling
  // one counts as missing) to a new backup sibling; nothing is written for a
  // missing destination.
  static ArtifactOriginalSnapshot capture(const std::string& destination);

  // Renames the backup over the destination, or removes what was published at
  // a destination that had no file. A failed restore leaves the backup in place.
  void restore() const;

  friend bool operator==(const ArtifactOriginalSnapshot&, const ArtifactOriginalSnapshot&) = default;
};

class ArtifactPublishingFileSystem {
public:
  virtual ~ArtifactPublishingFileSystem() = default;
  // A hidden temporary sibling of `destination` holding the bytes; its path.
  virtual std::string writeTemporarySibling(std::string_view bytes, const std::string& destination) = 0;
  virtual ArtifactOriginalSnapshot captureSnapshot(const std::string& destination) = 0;
  // Renames `source` over `destination`, replacing it atomically.
  virtual void replaceItem(const std::string& source, const std::string& destination) = 0;
  // Removes a file or directory; failures are ignored.
  virtual void removeItemQuietly(const std::string& path) = 0;
  virtual void restoreSnapshot(const ArtifactOriginalSnapshot& snapshot) = 0;
};

class ProductionArtifactPublishingFileSystem final : public ArtifactPublishingFileSystem {
public:
  std::string writeTemporarySibling(std::string_view bytes, const std::string& destination) override;
  ArtifactOriginalSnapshot captureSnapshot(const std::string& destination) override;
  void replaceItem(const std::string& source, const std::string& destination) override;
  void removeItemQuietly(const std::string& path) override;
  void restoreSnapshot(const ArtifactOriginalSnapshot& snapshot) override;
};

}  // namespace korvello
