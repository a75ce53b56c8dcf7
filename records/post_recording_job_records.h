// `PostRecordingJobRecords`: the one way the post-recording work (the
// processor's record access and the job queue) reaches the record a job
// works on: the record, when it still belongs to the job; the recording
// attempt whose progressive job may act on it; and the record's edits, each
// taken under the record's lease through the record directory coordinator
// and published to the catalog once, when it is finished.
//
//   auto records = makePostRecordingJobRecords(container, recordDirectory.operations);
//   Lease lease = co_await records->beginEdit(record);
//   records->saveStatus(*record, PostRecordingStatus::completed, std::nullopt);
//   co_await records->finishEdit(lease);
//
// An edit a job's publication opened may be handed to the job's end
// (`holdForJobEnd`), which writes the record's status inside it and finishes
// it: the transcript and the status reach the catalog in one publication.
//
// Main actor: every member is called there. Ownership rule: shared by the
// processor's record access and the queue; it shares the store container
// when given it shared, else the container must outlive it.
#pragma once

#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/transcription/post_recording_job_values.h"
#include "records/edit/record_folder_lease.h"
#include "records/post_recording_status.h"
#include "records/record_artifact_transaction_coordinator.h"

namespace korvello {

namespace store {
class ModelContainer;
}
class Record;
class RecordOperationCoordinating;

// Writes a record's post-recording status and job identity, and nothing
// else, in a store transaction of their own; the record shows the saved
// values without counting them as unsaved changes. Throws the store's error,
// leaving the record and the store as they were. Main actor only.
void savePostRecordingFields(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity);

class PostRecordingJobRecords {
public:
  using Lease = RecordArtifactTransactionCoordinator::Lease;

  virtual ~PostRecordingJobRecords() = default;

  // The job's record when it still belongs to the job: stored, attached,
  // post-recording status pending, the job's identity, and for a job
  // registered while recording, the attempt registered now. Otherwise throws
  // `LocalPostRecordingProcessorError::currentRecordMissing`; a cancelled
  // task throws `CancellationError` first.
  virtual std::shared_ptr<Record> jobRecord(const PostRecordingJobContext& context) const = 0;
  // The recording attempt whose progressive job may act on the record
  // (replacing an earlier one), and its end.
  virtual void registerAttempt(const PostRecordingJobContext& context) = 0;
  virtual void forgetAttempt(const Uuid& recordID) = 0;

  // Takes the record's lease, once everything pending on the record is
  // settled; throws (holding nothing) when record operations may not start.
  virtual Task<Lease> beginEdit(std::shared_ptr<Record> record) = 0;
  // Publishes the record and gives its lease back; a stray or repeated
  // finish changes nothing. Never throws.
  virtual Task<void> finishEdit(Lease lease) = 0;
  // The record's status and job identity (see `savePostRecordingFields`),
  // written inside an edit the caller holds.
  virtual void saveStatus(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity) = 0;

  // Keeps an edit open for the end of job `jobIdentity` (replacing none: a
  // second one is finished at once), and hands it over, once.
  virtual Task<void> holdForJobEnd(Uuid jobIdentity, Lease lease) = 0;
  virtual std::optional<Lease> takeHeldForJobEnd(const Uuid& jobIdentity) = 0;

  // What a write into the record's folder shows for `lease`, an edit the
  // caller holds, so that the record file publisher admits it.
  virtual RecordFolderLease folderLease(const Record& record, Lease lease) const = 0;

protected:
  PostRecordingJobRecords() = default;
  PostRecordingJobRecords(const PostRecordingJobRecords&) = default;
  PostRecordingJobRecords& operator=(const PostRecordingJobRecords&) = default;
};

// The records of the store `container`, edited through `operations` (never
// null) and finished on its transaction coordinator.
std::shared_ptr<PostRecordingJobRecords> makePostRecordingJobRecords(
    store::ModelContainer& container, std::shared_ptr<RecordOperationCoordinating> operations);
std::shared_ptr<PostRecordingJobRecords> makePostRecordingJobRecords(
    std::shared_ptr<store::ModelContainer> container, std::shared_ptr<RecordOperationCoordinating> operations);

}  // namespace korvello
