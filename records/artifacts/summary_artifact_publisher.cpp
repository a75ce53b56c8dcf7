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
#include "records/artifacts/artifact_swap.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

constexpr std::string_view kPublicationRecordSuffix = ".publication";

const Logger& logger() {
  static const Logger log("com.korvello.Storage", "SummaryArtifactPublisher");
  return log;
}

// One file of a publication as its record on disk names it.
struct RecordedArtifact {
  std::string destination;
  std::string staged;
  std::optional<std::string> backup;
  FileIdentity published;  // the staged copy's, kept by the rename
};

// Names within the record's own directory, so that the record still holds
// when the directory is moved; paths elsewhere stay absolute.
std::string nameIn(const std::string& directory, const std::string& path) {
  return parentPath(path) == directory ? lastPathComponent(path) : path;
}

std::string pathIn(const std::string& directory, const std::string& name) {
  return !name.empty() && name.front() == '/' ? name : joinPath(directory, name);
}

std::string encodePublicationRecord(const std::string& directory, const std::vector<RecordedArtifact>& artifacts) {
  Json list = Json::array();
  for (const RecordedArtifact& artifact : artifacts) {
    list.push_back(Json{{"destination", nameIn(directory, artifact.destination)},
                        {"staged", nameIn(directory, artifact.staged)},
                        {"backup", artifact.backup ? Json(nameIn(directory, *artifact.backup)) : Json(nullptr)},
                        {"device", artifact.published.deviceID},
                        {"inode", artifact.published.fileID}});
  }
  return dumpCompact(Json{{"artifacts", std::move(list)}});
}

// None for a record that does not read: the write is atomic, so that is not
// one of ours.
std::optional<std::vector<RecordedArtifact>> decodePublicationRecord(const std::string& directory,
                                                                     const std::string& bytes) {
  auto unsignedMember = [](const Json& object, std::string_view key) {
    const Json& value = requireMember(object, key);
    if (!value.is_number_unsigned()) throw JsonError(JsonError::Kind::wrongType, std::string(key));
    return value.get<std::uint64_t>();
  };
  try {
    Json json = parseJson(bytes);
    const Json& list = requireMember(json, "artifacts");
    if (!list.is_array()) return std::nullopt;
    std::vector<RecordedArtifact> artifacts;
    for (const Json& item : list) {
      RecordedArtifact artifact;
      artifact.destination = pathIn(directory, requireString(item, "destination"));
      artifact.staged = pathIn(directory, requireString(item, "staged"));
      if (auto backup = optionalString(item, "backup")) artifact.backup = pathIn(directory, *backup);
      artifact.published = FileIdentity{unsignedMember(item, "device"), unsignedMember(item, "inode")};
      artifacts.push_back(std::move(artifact));
    }
    return artifacts;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

bool isPublishedFile(const std::shared_ptr<DurableFileSystem>& fileSystem, const std::string& path,
                     const FileIdentity& identity) {
  try {
    return ExclusiveFilePublisher{fileSystem}.fileIdentity(path) == identity;
  } catch (const ExclusiveFilePublicationError&) {
    return false;
  }
}

// Removes a publication record durably: once it is gone, the publication
// counts as committed.
bool removePublicationRecord(DurableFileSystem& fileSystem, const std::string& path) {
  try {
    fileSystem.removeFile(FileURL::file(path));
  } catch (const FileError& error) {
    if (error.errnoValue() != ENOENT) {
      logger().error("Could not remove the publication record of the {}: {}", describePathWithoutNames(path),
                     errnoText(error.errnoValue()));
      return false;
    }
  }
  try {
    fileSystem.synchronizeDirectory(FileURL::directory(parentPath(path)));
  } catch (const FileError& error) {
    logger().error("Could not sync the removal of the publication record of the {}: {}",
                   describePathWithoutNames(path), describeWithoutNames(error));
    return false;
  }
  return true;
}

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
  if (isResolved_) co_return;
  isResolved_ = true;
  // The record goes first: from then on a crash keeps the new files. While
  // it stays, the backups must stay too, for the rollback it stands for.
  if (publicationRecordURL_ && !removePublicationRecord(*fileSystem_, publicationRecordURL_->fileSystemPath())) {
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
  bool failed = false;
  std::vector<std::string> recoverable;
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
  if (publicationRecordURL_) removePublicationRecord(*fileSystem_, publicationRecordURL_->fileSystemPath());
  if (!failed) co_return;
  hiddenSiblings_.rememberRecoverableBackups(recoverable);
  throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
}

Task<std::vector<ArtifactOriginalSnapshot>> SummaryArtifactPublicationToken::originals() {
  co_await hopTo(executor());
  co_return originals_;
}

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
  recoverInterruptedPublications({snapshot.summaryURL.fileSystemPath(), snapshot.recordURL.fileSystemPath()});
  std::string notes = snapshot.notesURL ? readUtf8TextFile(*fileSystem_, *snapshot.notesURL) : std::string();
  std::string transcript = readUtf8TextFile(*fileSystem_, snapshot.transcriptURL);
  RecordMarkdownMetadata metadata = snapshot.metadata;
  metadata.hasSummary = !isBlankText(summary);
  // Record files are always rendered with the Russian texts, whatever the
  // snapshot carries.
  static const AppStrings russian(AppLanguage::ru);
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
  std::string current = readUtf8TextFile(*fileSystem_, documentURL);
  // Byte for byte: a text that differs only in Unicode normalization is a
  // different text and refused.
  if (current != expectedDocument) throwFileError("replace", documentURL.fileSystemPath(), EEXIST);
  std::vector<ArtifactSwap::Artifact> artifacts{{documentURL, std::move(document)}, {recordURL, std::move(recordText)}};
  co_return stageAndReplace(artifacts);
}

void SummaryArtifactPublisher::recoverInterruptedPublications(const std::vector<std::string>& destinations) {
  for (const std::string& destination : destinations) {
    const std::string directory = parentPath(destination);
    const std::string name = lastPathComponent(destination);
    std::vector<std::string> names;
    try {
      names = fileSystem_->directoryEntries(FileURL::directory(directory));
    } catch (const FileError&) {
      continue;  // a missing directory holds no record; reading the files reports it
    }
    for (const std::string& entry : names) {
      if (!isHiddenSiblingOf(entry, name, kPublicationRecordSuffix)) continue;
      const std::string recordURL = joinPath(directory, entry);
      std::optional<std::vector<RecordedArtifact>> artifacts;
      artifacts = decodePublicationRecord(directory, readFileContents(*fileSystem_, FileURL::file(recordURL)));
      if (!artifacts) {
        logger().error("Removing the unreadable publication record of the {}", describePathWithoutNames(recordURL));
        removePublicationRecord(*fileSystem_, recordURL);
        continue;
      }
      // Every file still the published one: the publication went through
      // and its caller may have saved its state on it, so the new pair
      // stays. Otherwise it was torn (or a rollback was under way): every
      // file still the one this publication put in place goes back to its
      // backup, or away when there was none, so the pair is all old. A file
      // replaced since is somebody's later write and stays.
      const bool complete = std::all_of(artifacts->begin(), artifacts->end(), [&](const RecordedArtifact& artifact) {
        return isPublishedFile(fileSystem_, artifact.destination, artifact.published);
      });
      std::exception_ptr failure;
      for (auto it = artifacts->rbegin(); it != artifacts->rend() && !complete; ++it) {
        if (fileSystem_->status(FileURL::file(it->staged)) ||
            !isPublishedFile(fileSystem_, it->destination, it->published)) {
          continue;
        }
        try {
          const FileURL destinationURL = FileURL::file(it->destination);
          if (it->backup) {
            fileSystem_->rename(FileURL::file(*it->backup), destinationURL);
          } else {
            fileSystem_->removeItem(destinationURL);
          }
          fileSystem_->synchronizeDirectory(destinationURL.deletingLastPathComponent());
        } catch (const FileError& error) {
          logger().error("Could not restore the {} after an interrupted publication: {}",
                         describePathWithoutNames(it->destination), describeWithoutNames(error));
          if (!failure) failure = std::current_exception();
        }
      }
      // The record and the backups it names stay for the next attempt, and
      // nothing is published over a pair that is not whole.
      if (failure) std::rethrow_exception(failure);
      for (const RecordedArtifact& artifact : *artifacts) {
        removeItemQuietly(*fileSystem_, FileURL::file(artifact.staged));
        if (artifact.backup && !hiddenSiblings_.isRecoverableBackup(*artifact.backup)) {
          removeItemQuietly(*fileSystem_, FileURL::file(*artifact.backup));
        }
      }
      removePublicationRecord(*fileSystem_, recordURL);
      if (complete) {
        logger().notice("Kept the whole unresolved publication of the {}", describePathWithoutNames(destination));
      } else {
        logger().notice("Rolled back an interrupted publication of the {}", describePathWithoutNames(destination));
      }
    }
  }
}

std::shared_ptr<SummaryArtifactPublicationToken> SummaryArtifactPublisher::stageAndReplace(
    const std::vector<ArtifactSwap::Artifact>& artifacts) {
  std::optional<std::string> publicationRecord;
  // Written before the first rename, so that a crash between the renames
  // leaves the proof of which files to put back.
  auto writePublicationRecord = [&](const std::vector<ArtifactSwap::StagedArtifact>& staged) {
    if (staged.empty()) return;
    std::vector<RecordedArtifact> recorded;
    for (const ArtifactSwap::StagedArtifact& artifact : staged) {
      recorded.push_back(RecordedArtifact{artifact.destinationURL.fileSystemPath(),
                                          artifact.stagedURL.fileSystemPath(), artifact.original.backupURL,
                                          ExclusiveFilePublisher{fileSystem_}.fileIdentity(
                                              artifact.stagedURL.fileSystemPath())});
    }
    const std::string directory = staged.back().destinationURL.deletingLastPathComponent().fileSystemPath();
    publicationRecord = joinPath(directory, "." + staged.back().destinationURL.lastPathComponent() + "." +
                                                Uuid::random().uuidString() + std::string(kPublicationRecordSuffix));
    writeDataAtomically(*fileSystem_, encodePublicationRecord(directory, recorded), FileURL::file(*publicationRecord));
  };
  // Callers hold the record's transaction, so no publication of this record
  // is in flight: hidden siblings of these names are leftovers of a crash.
  auto originals = ArtifactSwap(*fileSystem_, hiddenSiblings_).run(artifacts, writePublicationRecord);
  if (!originals) {
    if (publicationRecord) removePublicationRecord(*fileSystem_, *publicationRecord);
    const ArtifactSwap::Failure& failure = originals.error();
    if (failure.restoreFailures.empty()) std::rethrow_exception(failure.error);
    std::vector<std::string> recoverable;
    for (const ArtifactSwap::RestoreFailure& restore : failure.restoreFailures) {
      if (restore.backupURL) recoverable.push_back(*restore.backupURL);
    }
    throw SummaryArtifactPublisherError::rollbackFailed(std::move(recoverable));
  }
  std::optional<FileURL> publicationRecordURL;
  if (publicationRecord) publicationRecordURL = FileURL::file(*publicationRecord);
  return std::make_shared<SummaryArtifactPublicationToken>(std::move(*originals), fileSystem_, hiddenSiblings_,
                                                           std::move(publicationRecordURL));
}

}  // namespace korvello
