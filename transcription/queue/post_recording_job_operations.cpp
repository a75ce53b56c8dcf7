/*
 * Builds the callbacks through which a post-recording job reads, locks and writes its stored
 * record. They share one state object with registered contexts, open journals and held leases. A
 * callback that touches the record looks it up with `jobRecord`, and where it then waits for the
 * record operation it looks it up again, because the record may have been deleted or given another
 * job meanwhile. A context with an attempt ID must be registered before the others accept it.
 * Releasing a publication drops registration and journal but leaves a lease, which `readyRelease`
 * takes out.
 */
#include "transcription/queue/post_recording_job_operations.h"

#include <map>

#include "records/data_transition_backup.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "domain/paths/data_transition_backup_error.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "platform/store/predicate.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_directory_coordinator.h"
#include "records/record_document_synchronizer.h"
#include "transcription/core/full_audio_progressive_recognition_error.h"
#include "transcription/core/local_post_recording_processor_error.h"
#include "transcription/progressive/progressive_transcription_journal.h"

namespace korvello {

namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Journal = ProgressiveTranscriptionJournal;
using Lease = RecordArtifactTransactionCoordinator::Lease;
using Step = PostRecordingFailureDiagnostic::Step;

// What the operations share. Main actor only; it holds plain values, so its
// last owner may release it on any thread.
struct ProgressiveContexts {
  // The context of a record's registered progressive job.
  std::map<Uuid, PostRecordingJobContext> values;
  // The open progress journal of a record, shared by the loader and the publishers.
  std::map<Uuid, Journal> journals;
  // The transaction a job holds between ready acquire and ready release, by job identity.
  std::map<Uuid, Lease> leases;
};

// One error stands for a deleted record, a detached one, a changed status and a replaced job, so a
// caller cannot tell these cases apart.
[[noreturn]] void recordMissing() { throw LocalPostRecordingProcessorError::currentRecordMissing(); }

// For a call that does not fit the state of a job that may still own its record, such as a second
// acquire or a final checkpoint that is not confirmed incomplete.
[[noreturn]] void invalidState() {
  FullAudioProgressiveRecognitionError error = FullAudioProgressiveRecognitionError::invalidState();
  throw error;
}

// The attempt is task-local: the queue binds the job's attempt around the processor call. Outside
// such a binding the pointer is null and the report is dropped.
void report(Step step, const std::exception_ptr& error) {
  if (auto attempt = PostRecordingFailureDiagnostic::Attempt::current().get()) attempt->report(step, error);
}

// An empty path counts as no path, so it is neither published to nor added to a backup.
bool isSet(const std::optional<std::string>& path) { return path && !path->empty(); }

// The record of the job, when it still belongs to the job. Main actor only.
std::shared_ptr<Record> jobRecord(store::ModelContainer& container, const ProgressiveContexts& state,
                                  const PostRecordingJobContext& context) {
  // Comes before the fetch, so a cancelled job leaves without reading the store.
  checkCancellation();
  store::FetchDescriptor descriptor;
  descriptor.predicate = store::Predicate::equal("id", store::Value(context.recordID));
  descriptor.fetchLimit = 1;
  auto records = container.mainContext().fetch<Record>(descriptor);
  if (records.empty()) recordMissing();
  std::shared_ptr<Record> record = records.front();
  if (record->modelContext() == nullptr) recordMissing();
  if (record->postRecordingStatus() != PostRecordingStatus::pending) recordMissing();
  // A retry of a failed record stores a new random identity. If job A failed and the record now
  // carries B, a late call with A's context ends here instead of writing into B's files.
  if (record->postRecordingJobIdentity() != context.jobIdentity) recordMissing();
  if (context.recordingAttemptID) {
    // A recording's job acts only while its attempt is the registered one.
    auto registered = state.values.find(context.recordID);
    // The whole context is compared, so the same record and job with another recording attempt is
    // refused too. After `releasePublicationContext` the entry is gone and the check fails as
    // well.
    if (registered == state.values.end() || registered->second != context) recordMissing();
  }
  return record;
}

Journal openJournal(const std::string& transcriptURL) { return Journal(transcriptURL, Journal::FileIO::production()); }

// The record's open journal, opened and kept on first use.
Journal& journalOf(ProgressiveContexts& state, const Uuid& recordID, const std::string& transcriptURL) {
  // Map references stay valid while other records are added. The returned one lives until this
  // record's entry is erased.
  auto open = state.journals.find(recordID);
  if (open == state.journals.end()) open = state.journals.emplace(recordID, openJournal(transcriptURL)).first;
  return open->second;
}

// Saves through the record's open journal. A journal that failed refuses
// every later save, so it is dropped: the next save opens the file anew,
// which also recognises frames the failed save had written.
Checkpoint saveInJournal(ProgressiveContexts& state, const Uuid& recordID, const Checkpoint& checkpoint,
                         const std::string& transcriptURL) {
  Journal& journal = journalOf(state, recordID, transcriptURL);
  try {
    return journal.save(checkpoint, transcriptURL);
  } catch (...) {
    // The erase destroys the object behind `journal`, so the reference must not be used after this
    // line. The caller still gets the original exception.
    state.journals.erase(recordID);
    throw;
  }
}

// A journal still in the older plain form is rewritten only after the
// record's files were backed up; the checkpoint names that backup.
void prepareMigration(Journal& journal, Checkpoint& checkpoint, const Record& record,
                      DataTransitionBackup* transitionBackup, const std::string& journalDirectory) {
  // With no stored checkpoint there is nothing to upgrade. A new checkpoint that carries a legacy
  // prefix must then already name its backup.
  const std::optional<Checkpoint>& stored = journal.originalCheckpoint();
  if (!stored) {
    if (checkpoint.legacyPrefix && !checkpoint.sourceBackupName) invalidState();
    return;
  }
  if (!journal.requiresMigration()) return;
  // Checked before the backup, so a checkpoint of another job cannot cause files to be copied or
  // the stored one to be replaced.
  checkpoint.requireSameIdentity(*stored);
  if (!transitionBackup) throw DataTransitionBackupError(DataTransitionBackupError::Kind::invalidSource);
  // The transcript path is dereferenced unchecked: the caller must have tested it with `isSet`.
  // The checkpoint file comes first, then those record files that have a path.
  std::vector<std::string> files{Checkpoint::fileURL(*record.transcriptFilePath())};
  for (const std::optional<std::string>& path :
       {record.transcriptFilePath(), record.speakerDataFilePath(), record.recordFilePath()}) {
    if (isSet(path)) files.push_back(*path);
  }
  // A stored version 2 gives the reason `progressive-checkpoint-v2-v3`.
  const std::string reason = "progressive-checkpoint-v" + std::to_string(stored->version) + "-v3";
  checkpoint.sourceBackupName = transitionBackup->backUpRecordMaterials(record, reason, journalDirectory, files);
}

// Compares the record ID and the six paths. Other snapshot fields, such as engine or model, may
// differ without a refusal.
bool describesSameFiles(const PostRecordingJobSnapshot& current, const PostRecordingJobSnapshot& given,
                        const PostRecordingJobContext& context) {
  return current.recordID == context.recordID && current.audioURL == given.audioURL &&
         current.transcriptURL == given.transcriptURL && current.recordURL == given.recordURL &&
         current.speakerDataURL == given.speakerDataURL && current.notesURL == given.notesURL &&
         current.summaryURL == given.summaryURL;
}

}  // namespace

// Copies of the returned struct share the same state, since the lambdas capture it by shared
// pointer. A second call to `make` starts with an empty state that knows none of the first one's
// leases or registrations.
PostRecordingJobOperations PostRecordingJobOperations::make(
    store::ModelContainer& container, std::shared_ptr<RecordDirectoryCoordinator> recordDirectoryCoordinator,
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactions,
    std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
    std::shared_ptr<DataTransitionBackup> transitionBackup, std::string recordsDirectory) {
  auto state = std::make_shared<ProgressiveContexts>();
  store::ModelContainer* store = &container;
  PostRecordingJobOperations operations;

  operations.snapshotProvider = [store, state, recordsDirectory](PostRecordingJobContext context,
                                                                 Uuid recordID) -> Task<PostRecordingJobSnapshot> {
    co_await hopTo(MainActor::executor());
    std::shared_ptr<Record> record = jobRecord(*store, *state, context);
    if (recordID != context.recordID) invalidState();
    co_return PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory);
  };

  operations.readyAcquire = [store, state, recordDirectoryCoordinator,
                             transactions](PostRecordingJobContext context) -> Task<void> {
    co_await hopTo(MainActor::executor());
    std::shared_ptr<Record> record = jobRecord(*store, *state, context);
    Lease lease = co_await recordDirectoryCoordinator->beginRecordOperation(record);
    co_await hopTo(MainActor::executor());
    std::exception_ptr refused;
    try {
      // The record may have changed hands while the operation waited.
      jobRecord(*store, *state, context);
      // A job holds its record's transaction once; a second acquire is refused.
      if (state->leases.contains(context.jobIdentity)) invalidState();
    } catch (...) {
      refused = std::current_exception();
    }
    // A `co_await` is not allowed inside a catch block, so the error is kept and the lease given
    // back here, before the rethrow. Without this the refused lease would have no holder in
    // `leases` and `readyRelease` could not find it.
    if (refused) {
      co_await transactions->finishRecordTransaction(lease);
      std::rethrow_exception(refused);
    }
    state->leases.emplace(context.jobIdentity, lease);
  };

  operations.readyRelease = [state, transactions](PostRecordingJobContext context) -> Task<void> {
    co_await hopTo(MainActor::executor());
    auto held = state->leases.find(context.jobIdentity);
    if (held == state->leases.end()) co_return;
    Lease lease = held->second;
    // Erased before the suspension below, so a second release arriving meanwhile finds nothing and
    // the transaction is finished once. A release without an acquire returns quietly above.
    state->leases.erase(held);
    co_await transactions->finishRecordTransaction(lease);
  };

  operations.checkpointLoader = [store, state](PostRecordingJobContext context,
                                               PostRecordingJobSnapshot snapshot) -> Task<std::optional<Checkpoint>> {
    co_await hopTo(MainActor::executor());
    jobRecord(*store, *state, context);
    Journal journal = openJournal(snapshot.transcriptURL);
    // Copied out before the journal is moved into the map. The loader opens the file anew and
    // replaces a journal already open for the record, so later saves go through the one it has
    // just read.
    std::optional<Checkpoint> original = journal.originalCheckpoint();
    state->journals.insert_or_assign(context.recordID, std::move(journal));
    co_return original;
  };

  operations.preliminaryPublisher = [store, state, recordDirectoryCoordinator, transactions, documentSynchronizer,
                                     transitionBackup](PostRecordingJobContext context,
                                                       std::optional<ProgressiveTranscriptUpdate> update,
                                                       Checkpoint checkpoint) -> Task<Checkpoint> {
    co_await hopTo(MainActor::executor());
    // `step` follows the progress of the work, so the report in the failure branch names the phase
    // that threw.
    Step step = Step::preparePreliminaryPublication;
    std::optional<Lease> lease;
    std::exception_ptr failure;
    try {
      std::shared_ptr<Record> record = jobRecord(*store, *state, context);
      lease = co_await recordDirectoryCoordinator->beginRecordOperation(record);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Nothing is held when the lookup or the operation's start failed.
      report(step, failure);
      std::rethrow_exception(failure);
    }
    co_await hopTo(MainActor::executor());

    std::optional<Checkpoint> saved;
    try {
      std::shared_ptr<Record> record = jobRecord(*store, *state, context);
      // The checkpoint must name this record and this job, or the save would put another job's
      // progress into the journal.
      if (checkpoint.recordID != context.recordID || checkpoint.cycleID != context.jobIdentity) recordMissing();
      if (!isSet(record->transcriptFilePath())) recordMissing();
      const std::string transcriptURL = *record->transcriptFilePath();
      Journal& journal = journalOf(*state, record->id(), transcriptURL);
      // Must precede the save, which rewrites the older form: the backup has to copy the files
      // while they are unchanged.
      prepareMigration(journal, checkpoint, *record, transitionBackup.get(),
                       recordDirectoryCoordinator->journalDirectory());
      checkCancellation();
      step = Step::saveCheckpoint;
      saved = saveInJournal(*state, record->id(), checkpoint, transcriptURL);
      // Published after the save. If publishing fails, the checkpoint is already stored and the
      // error still reaches the caller.
      if (update) {
        step = Step::publishPreliminaryTranscript;
        documentSynchronizer->publishProgressiveTranscript(*update, *record, context.jobIdentity);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Given back exactly once, on success and failure alike.
    co_await transactions->finishRecordTransaction(*lease);
    if (failure) {
      report(step, failure);
      std::rethrow_exception(failure);
    }
    co_return std::move(*saved);
  };

  operations.finalCheckpointPublisher = [store, state, recordsDirectory](PostRecordingJobContext context,
                                                                         Checkpoint checkpoint,
                                                                         PostRecordingJobSnapshot given) -> Task<void> {
    co_await hopTo(MainActor::executor());
    std::shared_ptr<Record> record = jobRecord(*store, *state, context);
    // Nothing suspends from the lookup to the save, so the compared paths are still the record's
    // when the checkpoint is written. No record operation is begun here.
    const PostRecordingJobSnapshot current = PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory);
    // A rename or move since the job began would store the proof beside other files.
    if (!describesSameFiles(current, given, context)) invalidState();
    if (checkpoint.cycleID != context.jobIdentity) invalidState();
    if (!checkpoint.isConfirmedIncomplete()) invalidState();
    saveInJournal(*state, record->id(), checkpoint, current.transcriptURL);
  };

  operations.registerProgressiveContext = [state](const PostRecordingJobContext& context) {
    state->values.insert_or_assign(context.recordID, context);
  };

  operations.releasePublicationContext = [state, documentSynchronizer](const Uuid& recordID) {
    state->values.erase(recordID);
    state->journals.erase(recordID);
    documentSynchronizer->endProgressivePublication(recordID);
  };
  return operations;
}

}  // namespace korvello
