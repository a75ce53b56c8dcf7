// `SummaryArtifactPublisher` replaces a record's document and its record
// file so that both new contents become visible together, keeping the
// previous contents as hidden ".backup" siblings until the caller resolves
// the returned publication: `commit()` deletes the backups, `rollback()` puts
// every file back. A publication that fails half way, or whose task is
// cancelled between two replacements, restores what it had replaced before
// it reports the error (`CancellationError` for a cancellation).
//
// Every replacement is durable: staged and backup copies are synced before
// a rename, and the directory after it. Before the first rename a
// publication record is written durably beside the last destination
// (records/artifacts/artifact_publication_record.h); it goes when the
// publication is committed (first) or rolled back (last). A record that a
// crash left behind is settled at launch or by the next publication of any
// of its files, before anything of theirs is read: the pair is then all new
// or all old. Only then does a publication remove the stale ".tmp" and
// ".backup" siblings of its destinations that an earlier crash left behind
// (never backups reported as recoverable).
//
// Actors: the publisher and each token run their members on their own
// executors. Callers run a publication and its resolution inside the
// record's transaction, which keeps changes to one record's files apart;
// the publisher takes no file lock of its own. Ownership: create both with
// `std::make_shared`; the file system is shared with every token; the hidden
// siblings (the composition root's) must outlive both.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/settings/app_strings.h"
#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "records/artifacts/artifact_swap.h"
#include "records/files/record_markdown_metadata.h"

namespace korvello {

class SummaryArtifactPublisherError : public Error {
public:
  enum class Case { rollbackFailed = 0 };

  // The backups that could not be put back and stay on disk for the user to
  // recover from, in the order the restores failed. May be empty.
  static SummaryArtifactPublisherError rollbackFailed(std::vector<std::string> recoverableBackupURLs);

  Case errorCase() const { return Case::rollbackFailed; }
  const std::vector<std::string>& recoverableBackupURLs() const { return urls_; }

private:
  explicit SummaryArtifactPublisherError(std::vector<std::string> urls);
  std::vector<std::string> urls_;
};

// Everything a summary publication needs besides the summary text.
struct RecordSummaryArtifactSnapshot {
  FileURL summaryURL;
  FileURL recordURL;
  std::optional<FileURL> notesURL;  // none: the record has no notes file
  FileURL transcriptURL;
  std::string title;
  RecordMarkdownMetadata metadata;
  AppStrings strings = AppStrings(AppLanguage::ru);
};

// One unresolved publication: exactly one of `commit()` or `rollback()`
// decides; later calls do nothing.
class SummaryArtifactPublication {
public:
  virtual ~SummaryArtifactPublication() = default;
  // Deletes the backups; never fails.
  virtual Task<void> commit() = 0;
  // Restores every file; throws `rollbackFailed` when a restore failed.
  virtual Task<void> rollback() = 0;
};

class SummaryArtifactPublishing {
public:
  virtual ~SummaryArtifactPublishing() = default;
  virtual Task<std::shared_ptr<SummaryArtifactPublication>> publishSummary(std::string summary,
                                                                           RecordSummaryArtifactSnapshot snapshot) = 0;
};

class SummaryArtifactPublicationToken final : public Actor,
                                              public SummaryArtifactPublication,
                                              public std::enable_shared_from_this<SummaryArtifactPublicationToken> {
public:
  // `publicationRecordURL`: the publication record to remove on resolution.
  // `hiddenSiblings` must outlive the token.
  SummaryArtifactPublicationToken(std::vector<ArtifactOriginalSnapshot> originals,
                                  std::shared_ptr<DurableFileSystem> fileSystem,
                                  ArtifactHiddenSiblings& hiddenSiblings,
                                  std::optional<FileURL> publicationRecordURL = std::nullopt);

  Task<void> commit() override;
  Task<void> rollback() override;

  // One per replaced file, in publication order (read on the actor).
  Task<std::vector<ArtifactOriginalSnapshot>> originals();
  Task<bool> isResolved();

private:
  // Actor state.
  std::vector<ArtifactOriginalSnapshot> originals_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;
  ArtifactHiddenSiblings& hiddenSiblings_;
  std::optional<FileURL> publicationRecordURL_;
  bool isResolved_ = false;
};

class SummaryArtifactPublisher final : public Actor,
                                       public SummaryArtifactPublishing,
                                       public std::enable_shared_from_this<SummaryArtifactPublisher> {
public:
  // `hiddenSiblings` must outlive the publisher and its tokens.
  SummaryArtifactPublisher(std::shared_ptr<DurableFileSystem> fileSystem,
                           ArtifactHiddenSiblings& hiddenSiblings);

  // The summary file gets the untrimmed text; the record file is rendered
  // from the snapshot with the Russian headings and `hasSummary` = whether
  // the text is not blank. Notes and transcript are read first; a read error
  // is thrown before any file is touched.
  Task<std::shared_ptr<SummaryArtifactPublication>> publishSummary(std::string summary,
                                                                   RecordSummaryArtifactSnapshot snapshot) override;

  // Replaces the document and then the record file, but only while the
  // document still holds exactly `expectedDocument` (byte for byte);
  // otherwise throws `FileError` with EEXIST with the
  // document's URL and writes nothing.
  Task<std::shared_ptr<SummaryArtifactPublicationToken>> publish(std::string document, std::string expectedDocument,
                                                                 FileURL documentURL, std::string recordText,
                                                                 FileURL recordURL);

private:
  std::shared_ptr<SummaryArtifactPublicationToken> stageAndReplace(
      const std::vector<ArtifactSwap::Artifact>& artifacts);
  // Rolls back the publications whose records a crash left beside these
  // destinations; runs before anything of theirs is read.
  void recoverInterruptedPublications(const std::vector<std::string>& destinations);

  const std::shared_ptr<DurableFileSystem> fileSystem_;
  ArtifactHiddenSiblings& hiddenSiblings_;
};

}  // namespace korvello
