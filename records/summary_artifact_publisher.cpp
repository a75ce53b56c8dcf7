/*
 * Replaces a record's document and its record text as a pair, so that a failure midway can be
 * undone. New texts are first written beside their destinations and the former files captured, and
 * only then are the destinations replaced. A failure up to that point is undone here and thrown.
 * Success hands the captured originals to a token, whose holder ends the publication with either
 * commit, which drops the backups, or rollback, which restores from them. Backups that could not
 * be restored go into a process-wide list, which the sweep at the start of a later publication
 * consults before deleting leftovers.
 */
#include "records/summary_artifact_publisher.h"

#include <cerrno>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/posix_file.h"
#include "core/file_error.h"
#include "records/utf8_text_file.h"
#include "records/text_trimming.h"

namespace korvello {

namespace {

// Backups named in a `rollbackFailed` error hold the only copy of a former
// file that the user was told to recover by hand: the sweep of stale
// siblings must never take them. Publishers of several instances and tokens
// on any thread share this list.
class RecoverableBackups {
public:
  // Entries are not taken out again, so a path stays protected as long as the process runs. Adding
  // a path twice changes nothing, since the set keeps one copy.
  static void add(const std::vector<std::string>& urls) {
    std::lock_guard lock(mutex());
    paths().insert(urls.begin(), urls.end());
  }
  static bool contains(const std::string& url) {
    std::lock_guard lock(mutex());
    return paths().count(url) > 0;
  }

private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Guarded by mutex().
  static std::set<std::string>& paths() {
    static std::set<std::string> p;
    return p;
  }
};

// Accepts the 8-4-4-4-12 form with uppercase hex digits only. A sibling named with lowercase
// digits does not match, so the sweep would leave it in place.
bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// "." + name + "." + UUID + ".tmp" or ".backup": the names this publisher
// (and the snapshot capture) give their hidden siblings of `name`.
bool isHiddenSiblingOf(std::string_view entry, std::string_view name) {
  std::string prefix = "." + std::string(name) + ".";
  // Requires at least one character after the prefix, which also keeps the `substr` below within
  // the entry.
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = entry.substr(prefix.size());
  for (std::string_view suffix : {std::string_view(".tmp"), std::string_view(".backup")}) {
    // The length is tested first because `substr(36)` throws on a shorter text. For "summary.md"
    // the prefix ".summary.md." takes 12 characters, and the rest must be exactly 40 long for
    // ".tmp" or 43 for ".backup".
    if (rest.size() == 36 + suffix.size() && rest.substr(36) == suffix && isUuidText(rest.substr(0, 36))) return true;
  }
  return false;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

SummaryArtifactPublisherError::SummaryArtifactPublisherError(std::vector<std::string> urls)
    : Error("SummaryArtifactPublisherError", 0,
            fmt::format("rollbackFailed: {}", fmt::join(urls, ", "))),
      urls_(std::move(urls)) {}

// The paths are registered before the error exists, so whoever catches it finds the backups
// already protected from the sweep. This must also precede the move, which gives up `urls`.
SummaryArtifactPublisherError SummaryArtifactPublisherError::rollbackFailed(std::vector<std::string> urls) {
  RecoverableBackups::add(urls);
  return SummaryArtifactPublisherError(std::move(urls));
}

SummaryArtifactPublicationToken::SummaryArtifactPublicationToken(
    std::vector<ArtifactOriginalSnapshot> originals, std::shared_ptr<ArtifactPublishingFileSystem> fileSystem)
    : originals_(std::move(originals)), fileSystem_(std::move(fileSystem)) {}

// The destinations already hold the new texts, so committing only gives up the way back. Whichever
// of commit and rollback runs first settles the token; later calls of either return without
// effect.
Task<void> SummaryArtifactPublicationToken::commit() {
  co_await hopTo(executor());
  if (isResolved_) co_return;
  isResolved_ = true;
  for (const ArtifactOriginalSnapshot& original : originals_) {
    if (original.backupURL) fileSystem_->removeItemQuietly(*original.backupURL);
  }
}

Task<void> SummaryArtifactPublicationToken::rollback() {
  co_await hopTo(executor());
  if (isResolved_) co_return;
  // Set before the restoring starts and with no suspension after the check, so the work runs at
  // most once. A failed rollback is therefore reported once and not retried.
  isResolved_ = true;
  bool failed = false;
  std::vector<std::string> recoverable;
  // Undoes the replacements last to first. One failing file does not stop the others from being
  // restored.
  for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
    try {
      fileSystem_->restoreSnapshot(*it);
    } catch (...) {
      // Kept apart from `recoverable` because an original without a backup can fail too; the error
      // is then thrown even if its list is empty.
      failed = true;
      if (it->backupURL) recoverable.push_back(*it->backupURL);
    }
  }
  for (const ArtifactOriginalSnapshot& original : originals_) {
    if (original.backupURL && !contains(recoverable, *original.backupURL)) {
      fileSystem_->removeItemQuietly(*original.backupURL);
    }
  }
  if (failed) throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
}

Task<std::vector<ArtifactOriginalSnapshot>> SummaryArtifactPublicationToken::originals() {
  co_await hopTo(executor());
  co_return originals_;
}

Task<bool> SummaryArtifactPublicationToken::isResolved() {
  co_await hopTo(executor());
  co_return isResolved_;
}

SummaryArtifactPublisher::SummaryArtifactPublisher(std::shared_ptr<ArtifactPublishingFileSystem> fileSystem)
    : fileSystem_(std::move(fileSystem)) {}

Task<std::shared_ptr<SummaryArtifactPublication>> SummaryArtifactPublisher::publishSummary(
    std::string summary, RecordSummaryArtifactSnapshot snapshot) {
  co_await hopTo(executor());
  std::string notes = snapshot.notesURL ? readUtf8TextFile(*snapshot.notesURL) : std::string();
  std::string transcript = readUtf8TextFile(snapshot.transcriptURL);
  RecordMarkdownMetadata metadata = snapshot.metadata;
  // A summary of nothing but blanks counts as none in the front matter, though its text is still
  // published as given.
  metadata.hasSummary = !isBlankText(summary);
  // Record files are always rendered with the Russian texts, whatever the
  // snapshot carries.
  static const AppStrings russian(AppLanguage::ru);
  // Must be rendered before `summary` is moved into the artifacts below.
  std::string recordText = metadata.frontMatter(snapshot.title, summary, notes, transcript, russian);
  std::vector<PendingArtifact> artifacts{{snapshot.summaryURL, std::move(summary)},
                                         {snapshot.recordURL, std::move(recordText)}};
  co_return stageAndReplace(artifacts);
}

Task<std::shared_ptr<SummaryArtifactPublicationToken>> SummaryArtifactPublisher::publish(
    std::string document, std::string expectedDocument, std::string documentURL, std::string recordText,
    std::string recordURL) {
  co_await hopTo(executor());
  // Compared before anything is staged, so a document changed since the caller read it is refused
  // with both files untouched.
  std::string current = readUtf8TextFile(documentURL);
  // Byte for byte: a text that differs only in Unicode normalization is a
  // different text and refused.
  if (current != expectedDocument) throwFileError("replace", documentURL, EEXIST);
  std::vector<PendingArtifact> artifacts{{documentURL, std::move(document)}, {recordURL, std::move(recordText)}};
  co_return stageAndReplace(artifacts);
}

void SummaryArtifactPublisher::removeStaleSiblings(const std::vector<PendingArtifact>& artifacts) {
  for (const PendingArtifact& artifact : artifacts) {
    std::string directory = parentPath(artifact.destinationURL);
    std::string name = lastPathComponent(artifact.destinationURL);
    for (const std::string& entry : directoryEntryNames(directory)) {
      if (!isHiddenSiblingOf(entry, name)) continue;
      std::string path = joinPath(directory, entry);
      // Paths are compared as exact text, so the joined path has to be spelled like the
      // `backupURL` that was registered.
      if (RecoverableBackups::contains(path)) continue;
      fileSystem_->removeItemQuietly(path);
    }
  }
}

std::shared_ptr<SummaryArtifactPublicationToken> SummaryArtifactPublisher::stageAndReplace(
    const std::vector<PendingArtifact>& artifacts) {
  // Callers hold the record's transaction, so no publication of this record
  // is in flight: hidden siblings of these names are leftovers of a crash.
  removeStaleSiblings(artifacts);

  std::vector<StagedArtifact> staged;
  // Counts the leading entries of `staged` whose destinations have changed; the undo below relies
  // on that order.
  std::size_t replaced = 0;
  std::exception_ptr failure;
  try {
    // All artifacts are staged and captured before the first replacement, so a failed write or
    // capture leaves the destinations as they were.
    for (const PendingArtifact& artifact : artifacts) {
      std::string stagedURL = fileSystem_->writeTemporarySibling(artifact.data, artifact.destinationURL);
      ArtifactOriginalSnapshot original;
      try {
        original = fileSystem_->captureSnapshot(artifact.destinationURL);
      } catch (...) {
        // This copy is not yet in `staged`, so the cleanup below would miss it.
        fileSystem_->removeItemQuietly(stagedURL);
        throw;
      }
      staged.push_back(StagedArtifact{artifact.destinationURL, std::move(stagedURL), std::move(original)});
    }
    for (const StagedArtifact& artifact : staged) {
      try {
        fileSystem_->replaceItem(artifact.stagedURL, artifact.destinationURL);
      } catch (...) {
        // A failure after the rename (the directory sync) still replaced the
        // destination: it must be restored like the others.
        if (!pathExists(artifact.stagedURL)) ++replaced;
        throw;
      }
      ++replaced;
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    bool restoreFailed = false;
    std::vector<std::string> recoverable;
    // Walks back over the changed destinations only: with `replaced` at 2 it visits 1, then 0, and
    // with 0 it visits none.
    for (std::size_t k = replaced; k-- > 0;) {
      try {
        fileSystem_->restoreSnapshot(staged[k].original);
      } catch (...) {
        restoreFailed = true;
        if (staged[k].original.backupURL) recoverable.push_back(*staged[k].original.backupURL);
      }
    }
    // Covers entries that were never replaced as well, since their staged copies and backups exist
    // too. Only backups whose restore failed are kept.
    for (const StagedArtifact& artifact : staged) {
      fileSystem_->removeItemQuietly(artifact.stagedURL);
      if (artifact.original.backupURL && !contains(recoverable, *artifact.original.backupURL)) {
        fileSystem_->removeItemQuietly(*artifact.original.backupURL);
      }
    }
    // Takes precedence over the first failure, because the caller must learn which backups remain.
    if (restoreFailed) throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
    std::rethrow_exception(failure);
  }

  // The backups stay on disk here; from now on the token decides when they go.
  std::vector<ArtifactOriginalSnapshot> originals;
  for (StagedArtifact& artifact : staged) {
    fileSystem_->removeItemQuietly(artifact.stagedURL);
    originals.push_back(std::move(artifact.original));
  }
  return std::make_shared<SummaryArtifactPublicationToken>(std::move(originals), fileSystem_);
}

}  // namespace korvello
