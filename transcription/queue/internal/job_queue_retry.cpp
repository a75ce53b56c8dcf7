// Retry of a failed record, the ranges its journal proves unresolved, and the
// recording's recovery files once its audio is safely published.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>

#include "domain/paths/recording_audio_recovery.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_sample_buffer.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "records/files/record_file_set.h"
#include "transcription/core/record_speaker_document.h"
#include "transcription/queue/confirmed_incomplete_ranges.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello {

using post_recording_queue::CoordinatorError;
using post_recording_queue::QueueState;
using post_recording_queue::Reason;
using post_recording_queue::refuse;
using post_recording_queue::Step;

namespace {


// The job a retry queues at once.
struct Requeue {
  PostRecordingJobSnapshot snapshot;
  // True when a summary was already being generated for the record at the time of the retry; it is
  // passed on to enqueue.
  bool suppressesAutomaticSummary = false;
};

// Completion events of the earlier run are dropped first, so they are not taken for the outcome of
// the new one.
Requeue requeueForRetry(QueueState& s, const std::shared_ptr<Record>& record, PostRecordingJobSnapshot snapshot) {
  const Uuid recordID = record->id();
  s.removeCompletionEventsOf(recordID);
  return {std::move(snapshot), s.deps.summaryTrigger->isSummaryGenerationActive(recordID)};
}

// None when the record was queued meanwhile.
std::optional<Requeue> retryWithinOperation(QueueState& s, const RecordOperations& operations,
                                            const std::shared_ptr<Record>& record) {
  // Decides under which identity the record is queued again. It runs inside the bracket that retry
  // has opened and never suspends, so its checks still hold when retry calls enqueue right after
  // it.
  const Uuid recordID = record->id();
  if (s.isTerminating) refuse(CoordinatorError::Case::applicationTerminating);
  // A record being deleted counts as detached.
  if (record->modelContext() == nullptr || s.deletionTombstones.contains(recordID)) {
    refuse(CoordinatorError::Case::recordNotAttached);
  }
  // Queued while the bracket was awaited.
  if (s.activities.contains(recordID)) return std::nullopt;

  // The snapshot kept from the failure is preferred, else one is read from the record. Both are
  // rebuilt against the record as it is now.
  auto failed = s.failedSnapshots.find(recordID);
  PostRecordingJobSnapshot base = failed != s.failedSnapshots.end()
                                      ? failed->second
                                      : PostRecordingJobSnapshot::fromRecord(*record, s.deps.allowedRecordsRoot);
  PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::rebuilt(*record, base, s.deps.allowedRecordsRoot);

  // An interrupted job resumes under its own identity and journal.
  if (hasDurableIntent(*record)) {
    // Returns before a new identity is drawn, so the status and the journal's cycle stay as they
    // were.
    return requeueForRetry(s, record, snapshot);
  }
  auto checkpoint = ProgressiveTranscriptionCheckpoint::load(snapshot);
  // Only a version 2 checkpoint makes the failed status a condition. A completed record with one
  // is refused, while a record with no checkpoint or another version goes on to a new identity.
  const bool cycles = checkpoint && checkpoint->version == 2;
  if (cycles && record->postRecordingStatus() != PostRecordingStatus::failed) {
    refuse(CoordinatorError::Case::recordNotFailed);
  }
  const Uuid identity = Uuid::random();
  // The new cycle is on disk before the status names it, so a crash in
  // between leaves a record a second retry brings back in step.
  if (cycles) {
    checkpoint->beginCycle(identity);
    s.deps.recordFiles->saveCheckpoint(*checkpoint, snapshot.transcriptURL, operations.folderLease(*record));
  }
  s.saveStatus(PostRecordingStatus::pending, identity, *record);
  s.progressiveFailuresAwaitingStop.erase(recordID);
  return requeueForRetry(s, record, snapshot);
}

// Tells whether the published transcript and speaker data are really there: first by path, then as
// files, then by content. False means not proven; unreadable speaker data may throw instead, which
// the caller turns into a warning.
bool hasIntactPublishedArtifacts(DurableFileSystem& fileSystem, const Record& record, const std::string& recordsRoot) {
  auto recordFile = record.recordFilePath();
  auto transcriptFile = record.transcriptFilePath();
  auto speakerFile = record.speakerDataFilePath();
  if (!recordFile || !transcriptFile || !speakerFile) return false;
  const std::string directory = parentPath(standardizedPath(recordFile->fileSystemPath()));
  const std::string root = standardizedPath(recordsRoot);
  // The added slash makes the match end at a folder name: with the root /a/records, the directory
  // /a/records2/x is turned away, and so is the root itself.
  if (!directory.starts_with(root + "/")) return false;
  // No symbolic link between the root and the record directory.
  if (resolvingSymlinksInPath(directory) != resolvingSymlinksInPath(root) + directory.substr(root.size())) {
    // A link above or at the root is accepted, since both sides resolve it: if /r leads to
    // /data/r, then /r/x must resolve to exactly /data/r/x.
    return false;
  }
  RecordFileSet files(directory);
  // The stored paths must be the very names a record folder uses, so a path pointing to some other
  // file cannot vouch for this record.
  if (standardizedPath(recordFile->fileSystemPath()) != files.recordURL.fileSystemPath() ||
      standardizedPath(transcriptFile->fileSystemPath()) != files.transcriptURL.fileSystemPath() ||
      standardizedPath(speakerFile->fileSystemPath()) != files.speakerDataURL.fileSystemPath()) {
    return false;
  }
  if (!RecordingAudioRecovery::fileIdentity(files.transcriptURL) ||
      !RecordingAudioRecovery::fileIdentity(files.speakerDataURL)) {
    return false;
  }
  const std::string transcript = readFileContents(fileSystem, files.transcriptURL);
  // A transcript of nothing but white space counts as missing.
  if (transcript.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return false;
  (void)RecordSpeakerDocument::decode(readFileContents(fileSystem, files.speakerDataURL));
  // The decoded speaker data is thrown away above; what matters is that decoding got through
  // without an exception.
  return true;
}

// Deletes the recovery copies only after proof that they are no longer needed. With an unfinished
// job, missing proof throws and so leads to a warning; without one, the files are quietly kept.
void removeRecoveryFilesWithinOperation(DurableFileSystem& fileSystem, const Record& record,
                                        const std::string& stagingRoot, const FileURL& recordsRoot) {
  if (hasDurableIntent(record)) {
    // The job has not run to its end: the published audio must be a real,
    // decodable AAC file before the recovery copies may go.
    auto snapshot = PostRecordingJobSnapshot::fromRecord(record, recordsRoot);
    auto unreadable = [] {
      return PostRecordingJobSnapshotError::unreadableInput(PostRecordingJobSnapshotError::PathField::audioFilePath);
    };
    auto stored = record.audioFilePath();
    // As stored, a trailing slash included: such a path names no file.
    if (!stored || !RecordingAudioRecovery::fileIdentity(*stored)) throw unreadable();
    auto reader = AudioFileReader::open(snapshot.audioURL.fileSystemPath());
    if (reader->fileFormatID() != kAudioFormatMPEG4AAC || reader->length() < 1) throw unreadable();
    // One frame is actually decoded, because a file can open and state a length while its audio
    // data cannot be read.
    auto buffer = AudioPCMBuffer::create(reader->processingFormat(), 1);
    if (!buffer) throw unreadable();
    reader->read(*buffer, 1);
    if (buffer->frameLength() < 1) throw unreadable();
    RecordingAudioRecovery::deleteOwnedFiles(record.id(), FileURL::directory(stagingRoot));
    return;
  }
  if (record.postRecordingStatus() == PostRecordingStatus::completed &&
      hasIntactPublishedArtifacts(fileSystem, record, recordsRoot.fileSystemPath())) {
    RecordingAudioRecovery::deleteOwnedFiles(record.id(), FileURL::directory(stagingRoot));
  }
}

}  // namespace

// Queues a failed record again. Errors are held until the bracket is closed, then stored as the
// failure reason, reported unless they are cancellations, and thrown on to the caller.
Task<void> JobQueue::retry(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  const Uuid recordID = record->id();
  if (s.activities.contains(recordID)) co_return;
  // Keeps end paired with begin: if the audio is not ready, the exception comes before begin and
  // no bracket may be closed.
  bool bracketBegun = false;
  std::exception_ptr failure;
  try {
    if (record->audioPreparationStatus() != AudioPreparationStatus::ready) {
      throw PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::audioNotReady);
    }
    co_await operations_->begin(record);
    bracketBegun = true;
    // No value means the record was queued by someone else during the wait, which is neither an
    // error nor a reason to queue it twice.
    if (std::optional<Requeue> requeue = retryWithinOperation(s, *operations_, record)) {
      enqueue(record, requeue->snapshot, requeue->suppressesAutomaticSummary);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (bracketBegun) co_await operations_->end(recordID);
  if (!failure) co_return;
  s.setFailureReason(recordID, Reason::fromError(failure, std::nullopt));
  if (!isCancellation(failure)) {
    s.deps.problemReporting->reportDiagnostic(
        PostRecordingFailureDiagnostic{Step::recoverJob, PostRecordingFailureDiagnostic::causeCode(failure)});
  }
  std::rethrow_exception(failure);
}

namespace {

// How often a job the full disk stopped looks for room, and how much room
// its transcript, speaker data, record file and store need.
constexpr auto kRoomCheckInterval = std::chrono::seconds(5);
// 8 shifted left by 20 bits is 8,388,608 bytes, or 8 MiB.
constexpr std::uint64_t kRoomForTranscript = 8u << 20;

bool hasRoomForTranscript(const FileURL& recordsRoot) {
  struct statvfs status {};
  // If the file system cannot be asked, this counts as no room, so the waiter simply looks again
  // at the next interval.
  if (::statvfs(recordsRoot.fileSystemPath().c_str(), &status) != 0) return false;
  // Widened to 64 bits before multiplying, so large disks do not overflow. With blocks of 4096
  // bytes, 2048 available blocks give 8,388,608 bytes, which is just enough.
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize >= kRoomForTranscript;
}

// True only while the record is still failed because of the full disk. A retry from elsewhere, a
// deletion, another failure reason or the closing of the application ends the wait.
bool isWaitingForRoom(const QueueState& s, const Record& record) {
  const Uuid recordID = record.id();
  auto reason = s.failureReasons.find(recordID);
  return !s.isTerminating && record.modelContext() != nullptr && !s.deletionTombstones.contains(recordID) &&
         !s.activities.contains(recordID) && record.postRecordingStatus() == PostRecordingStatus::failed &&
         reason != s.failureReasons.end() && reason->second.reasonCase() == Reason::Case::diskFull;
}

// Holds the queue weakly while it sleeps; the state lives as long as the queue.
Task<void> waitForRoomThenRetry(std::weak_ptr<JobQueue> weak, QueueState* s, std::shared_ptr<Record> record) {
  const Uuid recordID = record->id();
  for (;;) {
    std::shared_ptr<MonotonicClock> clock;
    // The strong reference lives only for this statement, so the sleep below does not keep the
    // queue alive; the clock is held on its own.
    if (std::shared_ptr<JobQueue> queue = weak.lock()) clock = s->deps.roomClock;
    if (!clock) co_return;
    bool slept = true;
    try {
      co_await sleepFor(*clock, kRoomCheckInterval);
    } catch (const std::exception&) {
      // A sleep that ends in an exception ends the wait too, but the entry in roomRetries can be
      // erased only back on the main actor, hence the flag.
      slept = false;
    }
    co_await hopTo(MainActor::executor());
    // The state pointer may be used only while this reference is held, because the queue could
    // have gone during the sleep. It also keeps the queue alive through the retry.
    std::shared_ptr<JobQueue> queue = weak.lock();
    if (!queue) co_return;
    if (!slept || !isWaitingForRoom(*s, *record)) {
      s->roomRetries.erase(recordID);
      co_return;
    }
    if (!hasRoomForTranscript(s->deps.allowedRecordsRoot)) continue;
    // Erased before the retry, so that a retry which fills the disk again can register a new wait;
    // with the entry still present, retryOnceThereIsRoom would return at once.
    s->roomRetries.erase(recordID);
    try {
      co_await queue->retry(record);
    } catch (const std::exception&) {
      // The retry tells its own failure, and waits again if the disk is full.
    }
    co_return;
  }
}

}  // namespace

void JobQueue::retryOnceThereIsRoom(std::shared_ptr<Record> record) {
  QueueState& s = *state_;
  // The insertion fails if the record already has a waiter, so there is at most one per record.
  if (!s.roomRetries.insert(record->id()).second) return;
  std::weak_ptr<JobQueue> weak = weak_from_this();
  QueueState* state = state_.get();
  spawn(TaskPriority::utility, MainActor::executor(),
        [weak, state, record] { return waitForRoomThenRetry(weak, state, record); });
}

std::vector<RecognitionAudioRange> JobQueue::confirmedIncompleteRanges(const Record& record) const {
  return korvello::confirmedIncompleteRanges(record, state_->deps.allowedRecordsRoot);
}

// Returns the ranges the checkpoint proves unresolved, or an empty list if the record has not
// failed, has no identity or has no fitting checkpoint.
std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record, const FileURL& recordsRoot) {
  auto identity = record.postRecordingJobIdentity();
  if (record.postRecordingStatus() != PostRecordingStatus::failed || !identity) return {};
  try {
    auto snapshot = PostRecordingJobSnapshot::fromRecord(record, recordsRoot);
    auto checkpoint = ProgressiveTranscriptionCheckpoint::load(snapshot);
    if (!checkpoint || !checkpoint->isConfirmedIncomplete()) return {};
    // A checkpoint of another cycle says nothing about this job. That can happen when a retry has
    // saved its new cycle but stopped before storing the new identity on the record.
    if (checkpoint->cycleID != identity) return {};
    return checkpoint->unresolvedRanges();
  } catch (...) {
    // The view shows nothing rather than a failure.
    return {};
  }
}

// An empty set means that no record owns recovery files; no value means that the staging folder
// could not be examined. Callers have to keep the two apart.
std::optional<std::set<Uuid>> JobQueue::recordsWithRecoveryFiles() const {
  const std::string stagingRoot =
      state_->deps.allowedRecordsRoot.appending(reserved_names::recordingStaging, false).fileSystemPath();
  try {
    return RecordingAudioRecovery::recordsOwningFiles(*state_->deps.fileSystem, FileURL::directory(stagingRoot), true);
  } catch (...) {
    return std::nullopt;
  }
}

// Clears a recording's recovery files once its audio is ready, if no work is under way for the
// record. It never fails the record: the worst outcome is a warning.
Task<void> JobQueue::removeRecoveryFilesAfterAudioPreparation(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  const Uuid recordID = record->id();
  if (s.activities.contains(recordID) || record->audioPreparationStatus() != AudioPreparationStatus::ready) co_return;
  try {
    auto source = record->audioSourceSnapshot();
    // Only captured recordings made with the direct streaming engine go further; for others, or if
    // the source cannot be read, nothing is touched.
    if (source.origin() != RecordAudioOrigin::captured ||
        source.audioRecordingEngineID() != AudioRecordingEngineID::directCaptureStreamingAAC) {
      co_return;
    }
  } catch (...) {
    co_return;
  }
  const std::string stagingRoot = s.deps.allowedRecordsRoot.appending(reserved_names::recordingStaging,
                                                                      false).fileSystemPath();
  bool bracketBegun = false;
  bool failed = false;
  try {
    // Looked up before the bracket is opened, so a record without recovery files does not have to
    // wait for it.
    if (RecordingAudioRecovery::ownedFileURLs(recordID, FileURL::directory(stagingRoot), true).empty()) co_return;
    co_await operations_->begin(record);
    bracketBegun = true;
    removeRecoveryFilesWithinOperation(*s.deps.fileSystem, *record, stagingRoot, s.deps.allowedRecordsRoot);
  } catch (...) {
    failed = true;
  }
  // The bracket is closed after a failed removal too; otherwise the record's operation would stay
  // open.
  if (bracketBegun) co_await operations_->end(recordID);
  if (failed) s.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
}

}  // namespace korvello
