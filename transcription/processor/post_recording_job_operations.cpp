/*
 * Lets a post-recording job read its stored record, hold the record's edit and save its
 * recognition progress. The async calls hop to the main actor and, apart from giving back or
 * handing over an edit, look the record up under the job's context first, so a job that lost its
 * record is stopped. Two maps carry state between calls: open journals by record, held edits by
 * job. The publishing calls save inside an edit the job holds already, or else begin one, check
 * the record again after the wait, save and finish it.
 */
#include "transcription/processor/post_recording_job_operations.h"

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/optional_text.h"
#include "core/durable_file_system.h"
#include "domain/paths/data_transition_backup_error.h"
#include "records/data_transition_backup.h"
#include "records/edit/record_file_publisher.h"
#include "records/record.h"
#include "records/files/record_document_synchronizer.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Step = PostRecordingFailureDiagnostic::Step;

// Also thrown for a checkpoint of another record or cycle and for a record without a transcript
// path, so the caller sees one error for all of these.
[[noreturn]] void jobRecordMissing() { throw LocalPostRecordingProcessorError::currentRecordMissing(); }

// For calls that contradict the job while the record is still its own: a foreign record ID, a
// second acquire, moved files, or a checkpoint that is not ready to be stored as proof.
[[noreturn]] void jobStateInvalid() {
  FullAudioProgressiveRecognitionError error = FullAudioProgressiveRecognitionError::invalidState();
  throw error;
}

// The attempt comes from the surrounding task's context. Without one the report is dropped, and
// the caller still rethrows the error itself.
void reportJobStep(Step step, const std::exception_ptr& error) {
  if (auto attempt = PostRecordingFailureDiagnostic::Attempt::current().get()) attempt->report(step, error);
}

// The record ID is compared with the job's context, the six file locations with the snapshot the
// job was given; one changed location is enough to fail.
bool describeSameJobFiles(const PostRecordingJobSnapshot& current, const PostRecordingJobSnapshot& given,
                        const PostRecordingJobContext& context) {
  return current.recordID == context.recordID && current.audioURL == given.audioURL &&
         current.transcriptURL == given.transcriptURL && current.recordURL == given.recordURL &&
         current.speakerDataURL == given.speakerDataURL && current.notesURL == given.notesURL &&
         current.summaryURL == given.summaryURL;
}

}  // namespace

// The constructor is private, which `std::make_shared` could not reach, hence the plain `new`.
std::shared_ptr<PostRecordingJobOperations> PostRecordingJobOperations::make(
    std::shared_ptr<PostRecordingJobRecords> records, FileURL journalDirectory,
    std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
    std::shared_ptr<DataTransitionBackup> transitionBackup, FileURL recordsDirectory) {
  return std::shared_ptr<PostRecordingJobOperations>(
      new PostRecordingJobOperations(std::move(records), std::move(journalDirectory), std::move(documentSynchronizer),
                                     std::move(transitionBackup), std::move(recordsDirectory)));
}

PostRecordingJobOperations::PostRecordingJobOperations(
    std::shared_ptr<PostRecordingJobRecords> records, FileURL journalDirectory,
    std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
    std::shared_ptr<DataTransitionBackup> transitionBackup, FileURL recordsDirectory)
    : records_(std::move(records)),
      journalDirectory_(std::move(journalDirectory)),
      documentSynchronizer_(std::move(documentSynchronizer)),
      transitionBackup_(std::move(transitionBackup)),
      recordsDirectory_(std::move(recordsDirectory)) {}

// The record's open journal, opened and kept on first use.
PostRecordingJobOperations::Journal& PostRecordingJobOperations::journalOf(const Uuid& recordID,
                                                                           const FileURL& transcriptURL) {
  auto open = journals_.find(recordID);
  // Looked up before anything is built, because building a `Journal` opens the file. If that
  // throws, the map gains no entry and the next call tries again.
  if (open == journals_.end()) {
    open = journals_.emplace(recordID, Journal(transcriptURL, journalFiles())).first;
  }
  // The reference stays good while other records are added to the map, but not once this record's
  // entry is erased.
  return open->second;
}

// A write into a record's folder that shows no lease is refused.
PostRecordingJobOperations::Journal::FileIO PostRecordingJobOperations::journalFiles() const {
  return Journal::FileIO::production(RecordFilePublisher{DurableFileSystem::production(), recordsDirectory_});
}

// Saves through the record's open journal. A journal that failed refuses
// every later save, so it is dropped: the next save opens the file anew,
// which also recognises frames the failed save had written.
Checkpoint PostRecordingJobOperations::saveInJournal(const Uuid& recordID, const Checkpoint& checkpoint,
                                                     const FileURL& transcriptURL, const RecordFolderLease& lease) {
  Journal& journal = journalOf(recordID, transcriptURL);
  try {
    return journal.save(checkpoint, transcriptURL, &lease);
  } catch (...) {
    // This destroys the object `journal` refers to, so nothing may use that reference from here
    // on.
    journals_.erase(recordID);
    throw;
  }
}

// A journal still in the older plain form is rewritten only after the
// record's files were backed up; the checkpoint names that backup.
void PostRecordingJobOperations::prepareMigration(Journal& journal, Checkpoint& checkpoint,
                                                  const Record& record) const {
  const std::optional<Checkpoint>& stored = journal.originalCheckpoint();
  // With no stored checkpoint there is nothing to back up. A checkpoint that carries a legacy
  // prefix must then already name the backup it came from.
  if (!stored) {
    if (checkpoint.legacyPrefix && !checkpoint.sourceBackupName) jobStateInvalid();
    return;
  }
  if (!journal.requiresMigration()) return;
  // Checked before the backup, so a checkpoint of another configuration fails without any files
  // being copied.
  checkpoint.requireSameIdentity(*stored);
  if (!transitionBackup_) throw DataTransitionBackupError(DataTransitionBackupError::Kind::invalidSource);
  // The journal file itself comes first; the paths added below are skipped when absent or empty.
  std::vector<std::string> files{Checkpoint::fileURL(FileURL::file(record.transcriptFilePath()->fileSystemPath())).fileSystemPath()};
  for (const std::optional<std::string>& path :
       {fileSystemPathOf(record.transcriptFilePath()), fileSystemPathOf(record.speakerDataFilePath()),
        fileSystemPathOf(record.recordFilePath())}) {
    if (isPresent(path)) files.push_back(*path);
  }
  // A stored version of 2 gives "progressive-checkpoint-v2-v3".
  const std::string reason = "progressive-checkpoint-v" + std::to_string(stored->version) + "-v3";
  // The name goes into the caller's checkpoint, so the save that follows stores it. If the backup
  // throws, that save is not reached and the older file stays as it was.
  checkpoint.sourceBackupName =
      transitionBackup_->backUpRecordMaterials(record, reason, journalDirectory_, files);
}

Task<PostRecordingJobSnapshot> PostRecordingJobOperations::snapshot(PostRecordingJobContext context, Uuid recordID) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<Record> record = records_->jobRecord(context);
  // Compared after the ownership check, so a lost record is reported as missing even when the ID
  // is wrong too.
  if (recordID != context.recordID) jobStateInvalid();
  co_return PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory_);
}

Task<void> PostRecordingJobOperations::acquireReady(PostRecordingJobContext context) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<Record> record = records_->jobRecord(context);
  Lease lease = co_await records_->beginEdit(record);
  // The wait may resume elsewhere, and `leases_` belongs to the main actor.
  co_await hopTo(MainActor::executor());
  // C++ does not allow `co_await` inside a catch handler, so the error is carried out of it and
  // the edit is finished below before the rethrow.
  std::exception_ptr refused;
  try {
    // The record may have changed hands while the operation waited.
    records_->jobRecord(context);
    // A job holds its record's transaction once; a second acquire is refused.
    if (leases_.contains(context.jobIdentity)) jobStateInvalid();
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    co_await records_->finishEdit(lease);
    std::rethrow_exception(refused);
  }
  // Nothing suspends between the check for an existing lease and this insertion, so the check
  // still holds here.
  leases_.emplace(context.jobIdentity, lease);
}

Task<void> PostRecordingJobOperations::releaseReady(PostRecordingJobContext context) {
  co_await hopTo(MainActor::executor());
  auto held = leases_.find(context.jobIdentity);
  if (held == leases_.end()) co_return;
  Lease lease = held->second;
  // Erased before the suspension below, so a second release that arrives meanwhile finds nothing
  // and does not finish the edit twice.
  leases_.erase(held);
  co_await records_->finishEdit(lease);
}

// The output is published: the job's end writes the record's status inside
// the same edit, so the catalog learns both at once.
Task<void> PostRecordingJobOperations::handOverReady(PostRecordingJobContext context) {
  co_await hopTo(MainActor::executor());
  auto held = leases_.find(context.jobIdentity);
  if (held == leases_.end()) co_return;
  Lease lease = held->second;
  // From here a later `releaseReady` by the same job finds no lease and leaves the edit alone.
  leases_.erase(held);
  co_await records_->holdForJobEnd(context.jobIdentity, lease);
}

Task<std::optional<Checkpoint>> PostRecordingJobOperations::loadCheckpoint(PostRecordingJobContext context,
                                                                           PostRecordingJobSnapshot snapshot) {
  co_await hopTo(MainActor::executor());
  records_->jobRecord(context);
  // Opens the file anew instead of asking `journalOf`, so the result is what is stored now. No
  // edit is begun for this.
  Journal journal(snapshot.transcriptURL, journalFiles());
  // Copied out before the journal is moved into the map, where it replaces an earlier one and
  // serves the saves that follow.
  std::optional<Checkpoint> original = journal.originalCheckpoint();
  journals_.insert_or_assign(context.recordID, std::move(journal));
  co_return original;
}

Task<Checkpoint> PostRecordingJobOperations::publishPreliminary(PostRecordingJobContext context,
                                                                std::optional<ProgressiveTranscriptUpdate> update,
                                                                Checkpoint checkpoint) {
  co_await hopTo(MainActor::executor());
  // Moves forward with the work below, so that a failure is reported under the step it happened
  // in.
  Step step = Step::preparePreliminaryPublication;
  // A job that holds its record's edit already (pinning its audio) saves
  // inside that edit.
  const std::optional<Lease> ready = readyLease(context.jobIdentity);
  const bool insideReady = ready.has_value();
  std::optional<Lease> lease;
  std::exception_ptr failure;
  try {
    std::shared_ptr<Record> record = records_->jobRecord(context);
    // The lookup comes first: a job that no longer owns the record fails before an edit begins.
    if (!insideReady) lease = co_await records_->beginEdit(record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing is held when the lookup or the operation's start failed.
    reportJobStep(step, failure);
    std::rethrow_exception(failure);
  }
  co_await hopTo(MainActor::executor());

  std::optional<Checkpoint> saved;
  try {
    // Looked up again, because the record may have changed while the edit was waited for.
    std::shared_ptr<Record> record = records_->jobRecord(context);
    if (checkpoint.recordID != context.recordID || checkpoint.cycleID != context.jobIdentity) jobRecordMissing();
    if (!isPresent(fileSystemPathOf(record->transcriptFilePath()))) jobRecordMissing();
    const FileURL transcriptURL = FileURL::file(record->transcriptFilePath()->fileSystemPath());
    Journal& journal = journalOf(record->id(), transcriptURL);
    // Must come before the save, since it may write the backup's name into `checkpoint`. Its
    // failures still count as preparation.
    prepareMigration(journal, checkpoint, *record);
    // The last stop for a cancelled job before its checkpoint is written.
    checkCancellation();
    step = Step::saveCheckpoint;
    saved = saveInJournal(record->id(), checkpoint, transcriptURL,
                          records_->folderLease(*record, insideReady ? *ready : *lease));
    // Follows the save, so the visible transcript does not run ahead of the stored checkpoint. A
    // failure here leaves the checkpoint saved.
    if (update) {
      step = Step::publishPreliminaryTranscript;
      documentSynchronizer_->publishProgressiveTranscript(*update, *record, context.jobIdentity);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Given back exactly once, on success and failure alike.
  if (lease) co_await records_->finishEdit(*lease);
  if (failure) {
    reportJobStep(step, failure);
    std::rethrow_exception(failure);
  }
  // Without a failure the save has returned, so `saved` holds a value.
  co_return std::move(*saved);
}

Task<void> PostRecordingJobOperations::publishFinalCheckpoint(PostRecordingJobContext context, Checkpoint checkpoint,
                                                              PostRecordingJobSnapshot given) {
  co_await hopTo(MainActor::executor());
  // Saved inside the job's ready edit, or else inside an edit of its own.
  const std::optional<Lease> ready = readyLease(context.jobIdentity);
  std::optional<Lease> own;
  if (!ready) {
    own = co_await records_->beginEdit(records_->jobRecord(context));
    co_await hopTo(MainActor::executor());
  }
  std::exception_ptr failure;
  try {
    std::shared_ptr<Record> record = records_->jobRecord(context);
    const PostRecordingJobSnapshot current = PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory_);
    // A rename or move since the job began would store the proof beside other files.
    if (!describeSameJobFiles(current, given, context)) jobStateInvalid();
    if (checkpoint.cycleID != context.jobIdentity) jobStateInvalid();
    // What is stored here is the proof that recognition ended with gaps, so any other checkpoint
    // is refused before the journal is touched.
    if (!checkpoint.isConfirmedIncomplete()) jobStateInvalid();
    saveInJournal(record->id(), checkpoint, current.transcriptURL,
                  records_->folderLease(*record, ready ? *ready : *own));
  } catch (...) {
    failure = std::current_exception();
  }
  // An edit taken by `acquireReady` is left open for `releaseReady` or `handOverReady`.
  if (own) co_await records_->finishEdit(*own);
  if (failure) std::rethrow_exception(failure);
}

// Returns a copy, so a caller can keep using it across its own waits without relying on the map
// entry.
std::optional<PostRecordingJobOperations::Lease> PostRecordingJobOperations::readyLease(const Uuid& jobIdentity) const {
  auto held = leases_.find(jobIdentity);
  if (held == leases_.end()) return std::nullopt;
  return held->second;
}

void PostRecordingJobOperations::registerProgressiveContext(const PostRecordingJobContext& context) {
  records_->registerAttempt(context);
}

// Afterwards a job that names a recording attempt is refused until it is registered again. An edit
// the job still holds is not given back here.
void PostRecordingJobOperations::releasePublicationContext(const Uuid& recordID) {
  records_->forgetAttempt(recordID);
  journals_.erase(recordID);
  documentSynchronizer_->endProgressivePublication(recordID);
}

}  // namespace korvello
