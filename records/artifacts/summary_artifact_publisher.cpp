/*
 * Publishes a record's document together with its record file and hands back a token that decides
 * the outcome later. Both entry points hop to the actor's executor, settle interrupted
 * publications, read and check their inputs, and end in stageAndReplace(), which runs the swap and
 * turns its failure into an exception. The token takes over the captured originals and the
 * publication record; commit() and rollback() both clear that record, but at opposite ends of
 * their work.
 */
#include "records/artifacts/summary_artifact_publisher.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "records/files/utf8_text_file.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_publication_record.h"
#include "records/artifacts/artifact_swap.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

SummaryArtifactPublisherError::SummaryArtifactPublisherError(std::vector<std::string> urls)
    : Error("SummaryArtifactPublisherError", 0,
            fmt::format("rollbackFailed: {}", fmt::join(urls, ", "))),
      urls_(std::move(urls)) {}

SummaryArtifactPublisherError SummaryArtifactPublisherError::rollbackFailed(std::vector<std::string> urls) {
  return SummaryArtifactPublisherError(std::move(urls));
}

SummaryArtifactPublicationToken::SummaryArtifactPublicationToken(
    std::vector<ArtifactOriginalSnapshot> originals, std::shared_ptr<DurableFileSystem> fileSystem,
    ArtifactHiddenSiblings& hiddenSiblings, std::optional<FileURL> publicationRecordURL)
    : originals_(std::move(originals)),
      fileSystem_(std::move(fileSystem)),
      hiddenSiblings_(hiddenSiblings),
      publicationRecordURL_(std::move(publicationRecordURL)) {}

Task<void> SummaryArtifactPublicationToken::commit() {
  co_await hopTo(executor());
  // The flag is set before any work and no suspension follows the hop, so whichever of commit()
  // and rollback() comes second returns at once, even if the first one failed.
  if (isResolved_) co_return;
  isResolved_ = true;
  // The record goes first: from then on a crash keeps the new files. While
  // it stays, the backups must stay too, for the rollback it stands for.
  if (publicationRecordURL_ &&
      !removeArtifactPublicationRecord(*fileSystem_, publicationRecordURL_->fileSystemPath())) {
    co_return;
  }
  for (const ArtifactOriginalSnapshot& original : originals_) {
    if (original.backupURL) removeItemQuietly(*fileSystem_, FileURL::file(*original.backupURL));
  }
}

Task<void> SummaryArtifactPublicationToken::rollback() {
  co_await hopTo(executor());
  if (isResolved_) co_return;
  isResolved_ = true;
  // Kept apart from the list below: restoring a file that was new can fail too, and then there is
  // no backup to name.
  bool failed = false;
  std::vector<std::string> recoverable;
  // The last replaced file goes back first, and a failure does not stop the remaining restores.
  for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
    try {
      it->restore(*fileSystem_);
    } catch (...) {
      failed = true;
      if (it->backupURL) recoverable.push_back(*it->backupURL);
    }
  }
  for (const ArtifactOriginalSnapshot& original : originals_) {
    if (original.backupURL && !contains(recoverable, *original.backupURL)) {
      removeItemQuietly(*fileSystem_, FileURL::file(*original.backupURL));
    }
  }
  // Comes after the restores, so that a crash among them still leaves the record to settle from.
  if (publicationRecordURL_) removeArtifactPublicationRecord(*fileSystem_, publicationRecordURL_->fileSystemPath());
  if (!failed) co_return;
  // Remembered before the throw, so that the stale sweep of a later swap spares these backups.
  hiddenSiblings_.rememberRecoverableBackups(recoverable);
  throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
}

Task<std::vector<ArtifactOriginalSnapshot>> SummaryArtifactPublicationToken::originals() {
  co_await hopTo(executor());
  co_return originals_;
}

// True as soon as either resolution has begun, whether or not it succeeded.
Task<bool> SummaryArtifactPublicationToken::isResolved() {
  co_await hopTo(executor());
  co_return isResolved_;
}

SummaryArtifactPublisher::SummaryArtifactPublisher(std::shared_ptr<DurableFileSystem> fileSystem,
                                                   ArtifactHiddenSiblings& hiddenSiblings)
    : fileSystem_(std::move(fileSystem)), hiddenSiblings_(hiddenSiblings) {}

Task<std::shared_ptr<SummaryArtifactPublication>> SummaryArtifactPublisher::publishSummary(
    std::string summary, RecordSummaryArtifactSnapshot snapshot) {
  co_await hopTo(executor());
  // Settling may put older files back, so it has to precede the reads; it also has to precede the
  // swap's sweep, which could take the backups it needs.
  recoverInterruptedPublications({snapshot.summaryURL.fileSystemPath(), snapshot.recordURL.fileSystemPath()});
  std::string notes = snapshot.notesURL ? readUtf8TextFile(*fileSystem_, *snapshot.notesURL) : std::string();
  std::string transcript = readUtf8TextFile(*fileSystem_, snapshot.transcriptURL);
  RecordMarkdownMetadata metadata = snapshot.metadata;
  // A summary of only spaces counts as none here, yet it is still written to the summary file as
  // given.
  metadata.hasSummary = !isBlankText(summary);
  // Record files are always rendered with the Russian texts, whatever the
  // snapshot carries.
  static const AppStrings russian(AppLanguage::ru);
  // Rendered before `summary` is moved into the artifact list below, since its content can't be
  // relied on afterwards.
  std::string recordText = metadata.frontMatter(snapshot.title, summary, notes, transcript, russian);
  std::vector<ArtifactSwap::Artifact> artifacts{{snapshot.summaryURL, std::move(summary)},
                                                {snapshot.recordURL, std::move(recordText)}};
  co_return stageAndReplace(artifacts);
}

Task<std::shared_ptr<SummaryArtifactPublicationToken>> SummaryArtifactPublisher::publish(
    std::string document, std::string expectedDocument, FileURL documentURL, std::string recordText,
    FileURL recordURL) {
  co_await hopTo(executor());
  recoverInterruptedPublications({documentURL.fileSystemPath(), recordURL.fileSystemPath()});
  // Compared before anything is staged, so a refusal leaves no hidden copies behind.
  std::string current = readUtf8TextFile(*fileSystem_, documentURL);
  // Byte for byte: a text that differs only in Unicode normalization is a
  // different text and refused.
  if (current != expectedDocument) throwFileError("replace", documentURL.fileSystemPath(), EEXIST);
  std::vector<ArtifactSwap::Artifact> artifacts{{documentURL, std::move(document)}, {recordURL, std::move(recordText)}};
  co_return stageAndReplace(artifacts);
}

void SummaryArtifactPublisher::recoverInterruptedPublications(const std::vector<std::string>& destinations) {
  recoverInterruptedArtifactPublications(fileSystem_, hiddenSiblings_, destinations);
}

std::shared_ptr<SummaryArtifactPublicationToken> SummaryArtifactPublisher::stageAndReplace(
    const std::vector<ArtifactSwap::Artifact>& artifacts) {
  // Filled by the callback during run(); it stays empty when the swap stops earlier, for example
  // when staging fails or is cancelled, and then there is no record to remove.
  std::optional<std::string> publicationRecord;
  // Written before the first rename, so that a crash between the renames
  // leaves the proof of which files to put back.
  auto writePublicationRecord = [&](const std::vector<ArtifactSwap::StagedArtifact>& staged) {
    if (staged.empty()) return;
    publicationRecord = writeArtifactPublicationRecord(fileSystem_, staged);
  };
  // Callers hold the record's transaction, so no publication of this record
  // is in flight: hidden siblings of these names are leftovers of a crash.
  auto originals = ArtifactSwap(*fileSystem_, hiddenSiblings_).run(artifacts, writePublicationRecord);
  if (!originals) {
    if (publicationRecord) removeArtifactPublicationRecord(*fileSystem_, *publicationRecord);
    const ArtifactSwap::Failure& failure = originals.error();
    // With every replaced file back, the caller gets the original error unchanged, such as a
    // `CancellationError`.
    if (failure.restoreFailures.empty()) std::rethrow_exception(failure.error);
    std::vector<std::string> recoverable;
    // The list can end up empty, when the one failed restore concerned a file that did not exist
    // before; the error is thrown all the same.
    for (const ArtifactSwap::RestoreFailure& restore : failure.restoreFailures) {
      if (restore.backupURL) recoverable.push_back(*restore.backupURL);
    }
    throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
  }
  std::optional<FileURL> publicationRecordURL;
  if (publicationRecord) publicationRecordURL = FileURL::file(*publicationRecord);
  // From here the token holds what is needed to clear the backups and the record; dropping it
  // unresolved leaves them on disk.
  return std::make_shared<SummaryArtifactPublicationToken>(std::move(*originals), fileSystem_, hiddenSiblings_,
                                                           std::move(publicationRecordURL));
}

}  // namespace korvello
