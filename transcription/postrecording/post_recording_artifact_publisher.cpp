/*
 * Publishes a recording's transcript, speaker data and Markdown record as one set, so that a
 * failure or crash leaves files that are all old or all new. publish builds the speaker document,
 * publishRecordArtifacts renders the contents, and commit settles earlier leftovers, swaps the
 * files in and cleans up. A publication record on disk marks a swap in progress; while it exists,
 * the backups beside it must stay. A separate launch task walks the records directory, settles
 * publications it finds recorded and removes stale hidden files.
 */
#include "transcription/postrecording/post_recording_artifact_publisher.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/text/text_trimming.h"
#include "domain/settings/app_strings.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_publication_record.h"
#include "records/artifacts/artifact_swap.h"
#include "records/files/utf8_text_file.h"

namespace korvello {

// The base class is constructed before the members, so the message is built from
// publicationErrorType before that string is moved away.
PostRecordingArtifactPublisherError::PostRecordingArtifactPublisherError(
    std::string publicationErrorType, std::vector<PostRecordingArtifactRestoreFailure> restoreFailures,
    bool outOfSpace)
    : Error("PostRecordingArtifactPublisherError", static_cast<int>(Case::rollbackFailed),
            "rollbackFailed(" + publicationErrorType + ")"),
      publicationErrorType_(std::move(publicationErrorType)),
      restoreFailures_(std::move(restoreFailures)),
      outOfSpace_(outOfSpace) {}

// Gives the kind of an error without its message: the domain for an Error, the readable class name
// for other standard exceptions. The pointer must not be null, as rethrowing a null one is
// undefined.
std::string errorTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.domain();
  } catch (const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(e).name();
    // The demangled name is allocated with malloc and belongs to the caller. It is freed after the
    // copy into text; on failure it is null, which free accepts.
    std::free(name);
    return text;
  } catch (...) {
    return "unknown";
  }
}

PostRecordingArtifactPublisher::PostRecordingArtifactPublisher(std::shared_ptr<DurableFileSystem> fileSystem,
                                                               ArtifactHiddenSiblings& hiddenSiblings)
    : fileSystem_(std::move(fileSystem)), hiddenSiblings_(hiddenSiblings) {}

// Both parameters are taken by value, so the coroutine owns them across its suspensions.
Task<PostRecordingCommitResult> PostRecordingArtifactPublisher::publish(PostRecordingProcessingOutput output,
                                                                        PostRecordingJobSnapshot snapshot) {
  co_await hopTo(executor());
  // Read now because the transcript is moved away further down, while the result still depends on
  // it.
  bool blank = isBlankText(output.transcript);
  // Nothing is written when the transcript is blank and ranges are unresolved, so files already
  // there stay as they are. A blank transcript without unresolved ranges is still published.
  if (!output.unresolvedRanges.empty() && blank) co_return PostRecordingCommitResult::committed(false, false);
  RecordSpeakerDocument document;
  document.attributionStatus = output.attributionStatus;
  document.attributionReason = output.attributionReason;
  document.attributionEngineError = output.attributionEngineError;
  // The speakers the transcript names, so that the list and the labels agree.
  for (AttributedSpeaker& speaker : output.speakers) {
    document.speakers.push_back({speaker.label, speaker.label, {}, speaker.speechDuration, std::nullopt, std::nullopt});
  }
  // A transcript with unresolved ranges, without available attribution or with no text is
  // published but reported as not eligible.
  bool eligible = output.unresolvedRanges.empty() &&
                  output.attributionStatus == RecordSpeakerAttributionStatus::available && !blank;
  co_await publishRecordArtifacts(std::move(output.transcript), std::move(document), std::move(snapshot));
  // Reached only when publishing did not throw; its errors pass to the caller.
  co_return PostRecordingCommitResult::committed(eligible, false);
}

Task<void> PostRecordingArtifactPublisher::publishRecordArtifacts(std::string transcript,
                                                                  RecordSpeakerDocument speakerDocument,
                                                                  PostRecordingJobSnapshot snapshot) {
  co_await hopTo(executor());
  // The only cancellation check in this function, placed before the first file is read.
  checkCancellation();
  // A snapshot without a notes or summary URL gives empty text, not an error.
  std::string notes = snapshot.notesURL ? readUtf8TextFile(*fileSystem_, *snapshot.notesURL) : std::string();
  std::string summary = snapshot.summaryURL ? readUtf8TextFile(*fileSystem_, *snapshot.summaryURL) : std::string();
  RecordMarkdownMetadata metadata = snapshot.metadata;
  // Taken from the text just read, so a summary file holding only blanks counts as no summary.
  metadata.hasSummary = !isBlankText(summary);
  // Record files always carry the Russian section headings.
  std::string recordText = metadata.frontMatter(snapshot.title, summary, notes, transcript);
  std::vector<PendingArtifact> artifacts;
  // The transcript may be moved only now, since the record text above was rendered from it.
  artifacts.push_back({snapshot.transcriptURL, std::move(transcript)});
  artifacts.push_back({snapshot.speakerDataURL, speakerDocument.encoded()});
  artifacts.push_back({snapshot.recordURL, std::move(recordText)});
  commit(artifacts);
}

void PostRecordingArtifactPublisher::commit(const std::vector<PendingArtifact>& artifacts) {
  // One publication at a time per record (the processor runs one job), so
  // hidden siblings of these names are leftovers of a crash, and a
  // publication record beside them names one a crash left unresolved: it is
  // settled before anything is staged.
  std::vector<std::string> destinations;
  // Recovery needs the paths of the whole set, as the files of one publication are settled
  // together.
  for (const PendingArtifact& artifact : artifacts) destinations.push_back(artifact.destinationURL.fileSystemPath());
  recoverInterruptedArtifactPublications(fileSystem_, hiddenSiblings_, destinations);
  std::optional<std::string> publicationRecord;
  // Written before the first rename, so that a crash between the renames
  // leaves the proof of which files to put back.
  auto writePublicationRecord = [&](const std::vector<ArtifactSwap::StagedArtifact>& staged) {
    // Keeps the path of the written record, so both outcomes below can remove it. With nothing
    // staged there is no swap to prove and no record.
    if (!staged.empty()) publicationRecord = writeArtifactPublicationRecord(fileSystem_, staged);
  };
  auto originals = ArtifactSwap(*fileSystem_, hiddenSiblings_).run(artifacts, writePublicationRecord);
  // Holds the snapshots of the replaced files on success and the swap's failure otherwise.
  if (originals) {
    // The record goes first: from then on a crash keeps the new files. While
    // it stays, the backups stay too, for the rollback it stands for.
    if (publicationRecord && !removeArtifactPublicationRecord(*fileSystem_, *publicationRecord)) return;
    for (const ArtifactOriginalSnapshot& original : *originals) {
      // An original without a backup leaves nothing to delete. The quiet removal does not turn a
      // finished publication into a failure.
      if (original.backupURL) removeItemQuietly(*fileSystem_, FileURL::file(*original.backupURL));
    }
    return;
  }
  if (publicationRecord) removeArtifactPublicationRecord(*fileSystem_, *publicationRecord);
  const ArtifactSwap::Failure& failure = originals.error();
  // With every file restored, the caller gets the original error itself, its type intact.
  if (failure.restoreFailures.empty()) std::rethrow_exception(failure.error);
  std::vector<PostRecordingArtifactRestoreFailure> restoreFailures;
  for (const ArtifactSwap::RestoreFailure& restore : failure.restoreFailures) {
    std::optional<FileURL> backup;
    if (restore.backupURL) backup = FileURL::file(*restore.backupURL);
    // Each failed restore keeps its destination and its backup, if there is one, so the old
    // content can still be found.
    restoreFailures.push_back({restore.destinationURL, std::move(backup), errorTypeName(restore.error)});
  }
  // Whether space ran out is recorded separately, because the type name alone does not tell.
  throw PostRecordingArtifactPublisherError(errorTypeName(failure.error), std::move(restoreFailures),
                                            isOutOfSpace(failure.error));
}

namespace {

// Built on first use, and as a function-local static its initialization is safe between threads.
const Logger& logger() {
  static const Logger log("com.korvello.Storage", "PostRecordingArtifactPublisher");
  return log;
}

// The names a job publishes inside a record directory named <base>.
constexpr std::array<std::string_view, 3> kPublishedSuffixes = {"-transcript.md", "-speakers.json", "-record.md"};

// Cleans one directory and then its subdirectories, each matched against its own name. The depth
// limit bounds the recursion.
void sweepDirectory(const FileURL& directory, const std::shared_ptr<DurableFileSystem>& fileSystem, int depth) {
  if (depth > 64) return;
  std::vector<std::string> entries;
  try {
    entries = fileSystem->directoryEntries(directory);
  } catch (const FileError&) {
    // A directory that cannot be listed is skipped, so the rest of the sweep goes on.
    return;
  }
  // A publication a crash left unresolved is settled first, so that the
  // files it touched are all old or all new again.
  std::vector<std::string> recorded;
  for (const std::string& entry : entries) {
    // A record's file name yields the destination it stands for, and recovery takes that path
    // rather than the record's own.
    if (auto name = artifactPublicationRecordDestination(entry)) {
      recorded.push_back(directory.appending(*name, false).fileSystemPath());
    }
  }
  if (!recorded.empty()) {
    try {
      const ArtifactHiddenSiblings noneRecoverableYet;
      recoverInterruptedArtifactPublications(fileSystem, noneRecoverableYet, recorded);
      // Listed again because settling may have renamed or removed files since the first listing.
      entries = fileSystem->directoryEntries(directory);
    } catch (const std::exception& error) {
      logger().error("Could not settle an interrupted publication at launch: {}", describeWithoutNames(error));
      // Leaves this directory and everything below it untouched, so the backups needed for another
      // attempt survive.
      return;
    }
  }
  // A publication that could not be settled keeps its backups for the next
  // attempt.
  bool summaryPending = std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
    // The suffix itself has 12 characters, so a longer name is required and a file called just
    // .publication does not count.
    return entry.size() > 12 && entry.front() == '.' && entry.ends_with(".publication");
  });
  // Published names start with the directory's own name: in a directory called talk, only hidden
  // siblings of talk-transcript.md, talk-speakers.json and talk-record.md are removed.
  std::string base = directory.lastPathComponent();
  for (const std::string& entry : entries) {
    std::optional<FileStatus> status;
    try {
      status = fileSystem->status(directory.appending(entry, false));
    } catch (const FileError&) {
      // An entry that has vanished or cannot be examined is passed over without ending the sweep.
      continue;
    }
    if (!status) continue;
    // Comes before the test for a pending publication, so one in this directory does not stop the
    // sweep of its subdirectories.
    if (status->type == FileStatus::Type::directory) {
      sweepDirectory(directory.appending(entry, true), fileSystem, depth + 1);
      continue;
    }
    // Only hidden regular files can be leftovers; visible files are never candidates for removal.
    if (summaryPending || status->type != FileStatus::Type::regular || entry.empty() || entry.front() != '.') {
      continue;
    }
    for (std::string_view suffix : kPublishedSuffixes) {
      if (isHiddenArtifactSibling(entry, base + std::string(suffix))) {
        removeItemQuietly(*fileSystem, directory.appending(entry, false));
        break;
      }
    }
  }
}

}  // namespace

TaskHandle<void> PostRecordingArtifactPublisher::startRemovingStaleSiblingsAtLaunch(
    FileURL recordsDirectory, std::shared_ptr<DurableFileSystem> fileSystem) {
  // The closure owns the path and a share of the file system, so the task does not depend on the
  // caller's copies.
  return spawn(TaskPriority::userInitiated, globalExecutor(),
               [recordsDirectory = std::move(recordsDirectory), fileSystem = std::move(fileSystem)]() -> Task<void> {
                 sweepDirectory(recordsDirectory, fileSystem, 0);
                 co_return;
               });
}

}  // namespace korvello
