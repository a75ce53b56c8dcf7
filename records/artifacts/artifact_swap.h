// `ArtifactSwap`: how the artifact publishers replace a set of files as one
// unit. Stale hidden siblings of the destinations go first (the caller keeps
// other publications of these files away, so they are leftovers of a crash);
// then each new content is staged in a hidden ".tmp" sibling and each
// destination's former state is captured (a ".backup" copy, or the fact that
// no file existed); then the staged copies are renamed over their
// destinations in order. Cancellation is checked before each staging, before
// the first rename and after each one. A failure or a cancellation puts back
// every destination already replaced, last first, so the set is all old
// again.
//
//   ArtifactSwap swap(fileSystem, hiddenSiblings);
//   auto originals = swap.run({{transcriptURL, transcript}, {recordURL, record}});
//   if (!originals) ... // originals.error().error: what stopped the swap
//
// What a swap leaves: on success the new files and the backups, which the
// caller removes (committed) or restores (rolled back) later; on failure only
// the backups whose restore failed, which `hiddenSiblings` then remembers as
// recoverable and the caller names in its error.
//
// Synchronous, on the caller's thread (a publisher's actor). The file system
// and the hidden siblings must outlive the swap.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "records/artifacts/artifact_original_snapshot.h"

namespace korvello {

class ArtifactHiddenSiblings;

class ArtifactSwap {
public:
  struct Artifact {
    FileURL destinationURL;
    std::string data;
  };
  struct StagedArtifact {
    FileURL destinationURL;
    FileURL stagedURL;
    ArtifactOriginalSnapshot original;
  };
  // A replaced destination that could not be put back.
  struct RestoreFailure {
    FileURL destinationURL;
    std::optional<std::string> backupURL;  // none when nothing existed before
    std::exception_ptr error;
  };
  struct Failure {
    // What stopped the swap; `CancellationError` for a cancellation.
    std::exception_ptr error;
    // In the order the restores were tried (last replaced first).
    std::vector<RestoreFailure> restoreFailures;
  };
  // Called once every artifact is staged, before the first rename; what it
  // throws fails the swap.
  using BeforeFirstRename = std::function<void(const std::vector<StagedArtifact>&)>;

  ArtifactSwap(DurableFileSystem& fileSystem, ArtifactHiddenSiblings& hiddenSiblings);

  // The former state of each destination, in the artifacts' order, or why
  // the swap failed once everything it could put back is back.
  [[nodiscard]] std::expected<std::vector<ArtifactOriginalSnapshot>, Failure> run(
      const std::vector<Artifact>& artifacts, const BeforeFirstRename& beforeFirstRename = {});

private:
  DurableFileSystem& fileSystem_;
  ArtifactHiddenSiblings& hiddenSiblings_;
};

}  // namespace korvello
