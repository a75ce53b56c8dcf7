/*
 * Replaces a set of files in three stages: sweep old siblings, stage and capture every file, then
 * rename. The vector `staged` carries each file from staging to its rename, and `replaced` counts
 * how many of its leading entries now hold new content. An exception while staging or renaming is
 * only stored; the code after the handler then either returns the originals or undoes the renames
 * from that count.
 */
#include "records/artifacts/artifact_swap.h"

#include <algorithm>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "records/artifacts/artifact_hidden_siblings.h"

namespace korvello {

ArtifactSwap::ArtifactSwap(DurableFileSystem& fileSystem, ArtifactHiddenSiblings& hiddenSiblings)
    : fileSystem_(fileSystem), hiddenSiblings_(hiddenSiblings) {}

std::expected<std::vector<ArtifactOriginalSnapshot>, ArtifactSwap::Failure> ArtifactSwap::run(
    const std::vector<Artifact>& artifacts, const BeforeFirstRename& beforeFirstRename) {
  {
    std::vector<std::string> destinations;
    for (const Artifact& artifact : artifacts) destinations.push_back(artifact.destinationURL.fileSystemPath());
    // Must run before the staging below, whose fresh copies could otherwise be swept as stale.
    hiddenSiblings_.removeStaleSiblings(fileSystem_, destinations);
  }

  std::vector<StagedArtifact> staged;
  std::size_t replaced = 0;
  std::exception_ptr failure;
  try {
    for (const Artifact& artifact : artifacts) {
      checkCancellation();
      FileURL stagedURL = writeSynchronizedTemporarySibling(fileSystem_, artifact.data, artifact.destinationURL);
      ArtifactOriginalSnapshot original;
      try {
        original = ArtifactOriginalSnapshot::capture(fileSystem_, artifact.destinationURL.fileSystemPath());
      } catch (...) {
        // Not in `staged` yet, so the cleanup at the end would miss this copy.
        removeItemQuietly(fileSystem_, stagedURL);
        throw;
      }
      staged.push_back(StagedArtifact{artifact.destinationURL, std::move(stagedURL), std::move(original)});
    }
    checkCancellation();
    if (beforeFirstRename) beforeFirstRename(staged);
    for (const StagedArtifact& artifact : staged) {
      try {
        replaceDurably(fileSystem_, artifact.stagedURL, artifact.destinationURL);
      } catch (...) {
        // A failure after the rename (the directory sync) still replaced the
        // destination: it must be restored like the others.
        bool stagedRemains = true;
        try {
          stagedRemains = fileSystem_.status(artifact.stagedURL).has_value();
        } catch (...) {
        }
        // The staged name is gone, so the rename took place: when the second file fails after its
        // rename, this makes the count 2 and both files are restored.
        if (!stagedRemains) ++replaced;
        throw;
      }
      ++replaced;
      // Runs after the count is raised, so a cancellation here also restores the file just
      // renamed, even the last one.
      checkCancellation();
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (!failure) {
    std::vector<ArtifactOriginalSnapshot> originals;
    for (StagedArtifact& artifact : staged) {
      removeItemQuietly(fileSystem_, artifact.stagedURL);
      originals.push_back(std::move(artifact.original));
    }
    return originals;
  }

  Failure result{failure, {}};
  std::vector<std::string> kept;
  // With 2 replaced, k is 1 and then 0; with 0 replaced the body never runs.
  for (std::size_t k = replaced; k-- > 0;) {
    try {
      staged[k].original.restore(fileSystem_);
    } catch (...) {
      result.restoreFailures.push_back(
          RestoreFailure{staged[k].destinationURL, staged[k].original.backupURL, std::current_exception()});
      if (staged[k].original.backupURL) kept.push_back(*staged[k].original.backupURL);
    }
  }
  // Remembered before anything is swept: a backup whose restore failed holds
  // the only copy of the former file.
  hiddenSiblings_.rememberRecoverableBackups(kept);
  // Covers every staged file, not just the replaced ones: those not yet renamed still have a
  // staged copy and perhaps a backup.
  for (const StagedArtifact& artifact : staged) {
    removeItemQuietly(fileSystem_, artifact.stagedURL);
    const std::optional<std::string>& backup = artifact.original.backupURL;
    if (backup && std::find(kept.begin(), kept.end(), *backup) == kept.end()) {
      removeItemQuietly(fileSystem_, FileURL::file(*backup));
    }
  }
  return std::unexpected(std::move(result));
}

}  // namespace korvello
