/*
 * Builds the callbacks through which a post-recording job reads its record, holds the record's
 * transaction and saves its checkpoints. Each callback first hops to the main actor, where the
 * store's main context and the table of leases are used. Acquire files a lease under the job's
 * identity, and release takes it out again and finishes the transaction. The preliminary publisher
 * works under a lease of its own, saving the checkpoint before it publishes any text. The final
 * publisher saves too, then reads the checkpoint back and throws unless the stored state matches.
 */
#include "app/root/post_recording_job_operations.h"

#include <map>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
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
using Lease = RecordArtifactTransactionCoordinator::Lease;
using Step = PostRecordingFailureDiagnostic::Step;

// Outside a running attempt there is nothing to report to and the call does nothing. The error is
// not swallowed here; the caller still has to rethrow it.
void report(Step step, const std::exception_ptr& error) {
  if (auto attempt = PostRecordingFailureDiagnostic::Attempt::current().get()) attempt->report(step, error);
}

// Main actor only.
std::shared_ptr<Record> currentRecord(store::ModelContainer& container, const Uuid& recordID) {
  // Looked up anew on each call, so a record that went away while the job ran ends in
  // currentRecordMissing.
  store::FetchDescriptor descriptor;
  descriptor.predicate = store::Predicate::equal("id", store::Value(recordID));
  descriptor.fetchLimit = 1;
  auto records = container.mainContext().fetch<Record>(descriptor);
  if (records.empty()) throw LocalPostRecordingProcessorError::currentRecordMissing();
  return records.front();
}

// The id asked for must be the job's own. A job for record A that asks for record B gets
// invalidState before the store is read.
PostRecordingJobSnapshot snapshotOf(store::ModelContainer& container, const PostRecordingJobContext& context,
                                    const Uuid& expectedRecordID, const std::string& recordsDirectory) {
  if (expectedRecordID != context.recordID) throw FullAudioProgressiveRecognitionError::invalidState();
  return PostRecordingJobSnapshot::fromRecord(*currentRecord(container, context.recordID), recordsDirectory);
}

// Callers go on with the returned checkpoint, whose revision and cycle are the ones the journal
// settled on.
Checkpoint saveInJournal(const Checkpoint& checkpoint, const std::string& transcriptURL) {
  // A journal object refuses further saves after a failure; each save opens
  // the file anew, which also verifies what earlier saves left there.
  ProgressiveTranscriptionJournal journal(transcriptURL, ProgressiveTranscriptionJournal::FileIO::production());
  return journal.save(checkpoint, transcriptURL);
}

}  // namespace

// The container is kept as a plain pointer and must outlive the operations, while the coordinators
// are shared. A running coroutine reads its captures from the callback object, so that object must
// live until its task has ended.
PostRecordingJobOperations PostRecordingJobOperations::make(
    store::ModelContainer& container, std::shared_ptr<RecordDirectoryCoordinator> recordDirectoryCoordinator,
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactions,
    std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer, std::string recordsDirectory) {
  // Shared, because the acquire and release callbacks each copy their captures and must see the
  // same table.
  auto leases = std::make_shared<std::map<Uuid, Lease>>();  // by job identity; main actor only
  store::ModelContainer* store = &container;
  PostRecordingJobOperations operations;

  operations.snapshotProvider = [store, recordsDirectory](PostRecordingJobContext context,
                                                          Uuid recordID) -> Task<PostRecordingJobSnapshot> {
    co_await hopTo(MainActor::executor());
    co_return snapshotOf(*store, context, recordID, recordsDirectory);
  };

  operations.readyAcquire = [store, recordDirectoryCoordinator, transactions,
                             leases](PostRecordingJobContext context) -> Task<void> {
    co_await hopTo(MainActor::executor());
    std::shared_ptr<Record> record = currentRecord(*store, context.recordID);
    // This wait can let another acquire for the same job run, so the table is checked only
    // afterwards. From that check to the insertion nothing suspends, and two acquires cannot both
    // file a lease.
    Lease lease = co_await recordDirectoryCoordinator->beginRecordOperation(record);
    if (leases->contains(context.jobIdentity)) {
      // A job holds its record's transaction once; a second acquire is refused.
      co_await transactions->finishRecordTransaction(lease);
      FullAudioProgressiveRecognitionError twice = FullAudioProgressiveRecognitionError::invalidState();
      throw twice;
    }
    leases->emplace(context.jobIdentity, lease);
  };

  // Releasing a job that holds nothing returns quietly, so a release after a failed acquire or a
  // second release does no harm.
  operations.readyRelease = [transactions, leases](PostRecordingJobContext context) -> Task<void> {
    co_await hopTo(MainActor::executor());
    auto held = leases->find(context.jobIdentity);
    if (held == leases->end()) co_return;
    // The lease is copied and its entry erased before the wait below. A release that arrives
    // during that wait finds no entry and cannot finish the transaction twice.
    Lease lease = held->second;
    leases->erase(held);
    co_await transactions->finishRecordTransaction(lease);
  };

  operations.checkpointLoader = [](PostRecordingJobContext,
                                   PostRecordingJobSnapshot snapshot) -> Task<std::optional<Checkpoint>> {
    co_await hopTo(MainActor::executor());
    co_return Checkpoint::load(snapshot);
  };

  operations.preliminaryPublisher = [store, recordDirectoryCoordinator, transactions, documentSynchronizer,
                                     recordsDirectory](PostRecordingJobContext context,
                                                       std::optional<ProgressiveTranscriptUpdate> update,
                                                       Checkpoint checkpoint) -> Task<Checkpoint> {
    co_await hopTo(MainActor::executor());
    // C++ allows no co_await in a catch handler, so the error is kept here and the lease is
    // finished after the try block.
    std::exception_ptr failure;
    // Moves ahead of the work it names, so a failure is reported under the right step. If the
    // journal throws, the report says saveCheckpoint; if publishing throws, it says
    // publishPreliminaryTranscript, and the checkpoint is already saved.
    Step step = Step::preparePreliminaryPublication;
    std::optional<Lease> lease;
    std::optional<Checkpoint> saved;
    try {
      std::shared_ptr<Record> record = currentRecord(*store, context.recordID);
      lease = co_await recordDirectoryCoordinator->beginRecordOperation(record);
      // Taken once the lease is held, so the transcript path is the record's current one and not
      // one from before the wait.
      const PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory);
      // The last chance to cancel before anything is written.
      checkCancellation();
      step = Step::saveCheckpoint;
      saved = saveInJournal(checkpoint, snapshot.transcriptURL);
      // Without an update only the checkpoint is saved. A checkpoint without a cycle of its own
      // publishes under the job's identity.
      if (update) {
        step = Step::publishPreliminaryTranscript;
        documentSynchronizer->publishProgressiveTranscript(*update, *record,
                                                           saved->cycleID.value_or(context.jobIdentity));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Runs after success and failure alike, before the error goes on. The lease is empty when the
    // lookup or the acquire itself threw.
    if (lease) co_await transactions->finishRecordTransaction(*lease);
    if (failure) {
      report(step, failure);
      std::rethrow_exception(failure);
    }
    co_return std::move(*saved);
  };

  operations.finalCheckpointPublisher = [](PostRecordingJobContext, Checkpoint checkpoint,
                                           PostRecordingJobSnapshot snapshot) -> Task<void> {
    co_await hopTo(MainActor::executor());
    const Checkpoint saved = saveInJournal(checkpoint, snapshot.transcriptURL);
    // The stored state must prove the incomplete end on its own.
    std::optional<Checkpoint> stored = Checkpoint::load(snapshot);
    // Three things must hold: a checkpoint loads, it is confirmed incomplete, and its revision is
    // the one just saved. If the save returned revision 7 and the load gives 6, the callback
    // throws.
    if (!stored || !stored->isConfirmedIncomplete() || stored->revision != saved.revision) {
      FullAudioProgressiveRecognitionError unproven = FullAudioProgressiveRecognitionError::invalidState();
      throw unproven;
    }
  };
  return operations;
}

}  // namespace korvello
