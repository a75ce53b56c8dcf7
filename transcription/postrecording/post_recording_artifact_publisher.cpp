#include "transcription/postrecording/post_recording_artifact_publisher.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/concurrency/cancellation.h"
#include "core/file_system.h"
#include "domain/settings/app_strings.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "core/text/text_trimming.h"
#include "records/files/utf8_text_file.h"

namespace korvello {

PostRecordingArtifactPublisherError::PostRecordingArtifactPublisherError(
    std::string publicationErrorType, std::vector<PostRecordingArtifactRestoreFailure> restoreFailures)
    : Error("PostRecordingArtifactPublisherError", static_cast<int>(Case::rollbackFailed),
            "rollbackFailed(" + publicationErrorType + ")"),
      publicationErrorType_(std::move(publicationErrorType)),
      restoreFailures_(std::move(restoreFailures)) {}

std::string errorTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.domain();
  } catch (const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return text;
  } catch (...) {
    return "unknown";
  }
}

PostRecordingArtifactPublisher::PostRecordingArtifactPublisher(std::shared_ptr<ArtifactPublishingFileSystem> fileSystem)
    : fileSystem_(std::move(fileSystem)) {}

Task<PostRecordingCommitResult> PostRecordingArtifactPublisher::publish(PostRecordingProcessingOutput output,
                                                                        PostRecordingJobSnapshot snapshot) {
  co_await hopTo(executor());
  bool blank = isBlankText(output.transcript);
  if (!output.unresolvedRanges.empty() && blank) co_return PostRecordingCommitResult::committed(false, false);
  RecordSpeakerDocument document;
  document.attributionStatus = output.attributionStatus;
  document.attributionReason = output.attributionReason;
  document.attributionEngineError = output.attributionEngineError;
  bool eligible = output.unresolvedRanges.empty() &&
                  output.attributionStatus == RecordSpeakerAttributionStatus::available && !blank;
  co_await publishRecordArtifacts(std::move(output.transcript), std::move(document), std::move(snapshot));
  co_return PostRecordingCommitResult::committed(eligible, false);
}

Task<void> PostRecordingArtifactPublisher::publishRecordArtifacts(std::string transcript,
                                                                  RecordSpeakerDocument speakerDocument,
                                                                  PostRecordingJobSnapshot snapshot) {
  co_await hopTo(executor());
  checkCancellation();
  std::string notes = snapshot.notesURL ? readUtf8TextFile(*snapshot.notesURL) : std::string();
  std::string summary = snapshot.summaryURL ? readUtf8TextFile(*snapshot.summaryURL) : std::string();
  RecordMarkdownMetadata metadata = snapshot.metadata;
  metadata.hasSummary = !isBlankText(summary);
  // Record files always carry the Russian section headings.
  std::string recordText = metadata.frontMatter(snapshot.title, summary, notes, transcript);
  std::vector<PendingArtifact> artifacts;
  artifacts.push_back({snapshot.transcriptURL, std::move(transcript)});
  artifacts.push_back({snapshot.speakerDataURL, speakerDocument.encoded()});
  artifacts.push_back({snapshot.recordURL, std::move(recordText)});
  commit(artifacts);
}

void PostRecordingArtifactPublisher::commit(const std::vector<PendingArtifact>& artifacts) {
  {
    std::vector<std::string> destinations;
    for (const auto& artifact : artifacts) destinations.push_back(artifact.destinationURL);
    // One publication at a time per record (the processor runs one job), so
    // hidden siblings of these names are leftovers of a crash.
    removeStaleArtifactSiblings(*fileSystem_, destinations);
  }

  std::vector<StagedArtifact> staged;
  std::size_t swapped = 0;
  std::exception_ptr failure;
  try {
    for (const auto& artifact : artifacts) {
      checkCancellation();
      std::string stagedURL = fileSystem_->writeTemporarySibling(artifact.data, artifact.destinationURL);
      ArtifactOriginalSnapshot original;
      try {
        original = fileSystem_->captureSnapshot(artifact.destinationURL);
      } catch (...) {
        fileSystem_->removeItemQuietly(stagedURL);
        throw;
      }
      staged.push_back({artifact.destinationURL, stagedURL, original});
    }
    checkCancellation();
    while (swapped < staged.size()) {
      fileSystem_->replaceItem(staged[swapped].stagedURL, staged[swapped].destinationURL);
      ++swapped;
      checkCancellation();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    cleanUp(staged, {});
    return;
  }

  std::vector<PostRecordingArtifactRestoreFailure> restoreFailures;
  for (std::size_t i = swapped; i-- > 0;) {
    try {
      fileSystem_->restoreSnapshot(staged[i].original);
    } catch (...) {
      restoreFailures.push_back(
          {staged[i].destinationURL, staged[i].original.backupURL, errorTypeName(std::current_exception())});
    }
  }
  std::vector<std::string> kept;
  for (const auto& restoreFailure : restoreFailures) {
    if (restoreFailure.recoverableBackupURL) kept.push_back(*restoreFailure.recoverableBackupURL);
  }
  rememberRecoverableBackups(kept);
  cleanUp(staged, kept);
  if (restoreFailures.empty()) std::rethrow_exception(failure);
  throw PostRecordingArtifactPublisherError(errorTypeName(failure), std::move(restoreFailures));
}

void PostRecordingArtifactPublisher::cleanUp(const std::vector<StagedArtifact>& staged,
                                             const std::vector<std::string>& keptBackups) {
  for (const auto& artifact : staged) {
    fileSystem_->removeItemQuietly(artifact.stagedURL);
    const auto& backup = artifact.original.backupURL;
    if (backup && std::find(keptBackups.begin(), keptBackups.end(), *backup) == keptBackups.end()) {
      fileSystem_->removeItemQuietly(*backup);
    }
  }
}

namespace {

// The names a job publishes inside a record directory named <base>.
constexpr std::array<std::string_view, 3> kPublishedSuffixes = {"-transcript.md", "-speakers.json", "-record.md"};

void sweepDirectory(const std::string& directory, ArtifactPublishingFileSystem& fileSystem, int depth) {
  if (depth > 64) return;
  std::vector<std::string> entries;
  try {
    entries = directoryEntryNames(directory);
  } catch (const std::exception&) {
    return;
  }
  // A summary publication interrupted here keeps its backups for its own
  // recovery, which reads them after this sweep.
  bool summaryPending = std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
    return entry.size() > 12 && entry.front() == '.' && entry.ends_with(".publication");
  });
  std::string base = lastPathComponent(directory);
  for (const std::string& entry : entries) {
    std::string path = joinPath(directory, entry);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      sweepDirectory(path, fileSystem, depth + 1);
      continue;
    }
    if (summaryPending || !S_ISREG(st.st_mode) || entry.empty() || entry.front() != '.') continue;
    for (std::string_view suffix : kPublishedSuffixes) {
      if (isHiddenArtifactSibling(entry, base + std::string(suffix)) && !isRecoverableBackup(path)) {
        fileSystem.removeItemQuietly(path);
        break;
      }
    }
  }
}

}  // namespace

void PostRecordingArtifactPublisher::removeStaleSiblingsAtLaunch(const std::string& recordsDirectory,
                                                                 ArtifactPublishingFileSystem& fileSystem) {
  sweepDirectory(recordsDirectory, fileSystem, 0);
}

}  // namespace korvello
