// `PostRecordingJobOperations`: the processor's record access, which the job
// queue also reaches as its progressive contexts: the job snapshot of the
// stored record, the record's edit taken and given back (or handed to the
// job's end once the output is published), the record's progress journal
// (opened when a job first asks for it, kept open while the job runs,
// upgraded from the older plain form behind a backup of the record's files;
// written only under the record's lease, shown to the record file publisher),
// the live transcript published into the record's files, and the
// registration of a recording's progressive job. The record itself, its
// ownership checks and its lease come from the records' `PostRecordingJobRecords`.
//
//   auto records = makePostRecordingJobRecords(container, directory);
//   auto operations = PostRecordingJobOperations::make(records, journalDirectory, synchronizer, backup,
//                                                      recordsDirectory);
//   processorDependencies.recordAccess = operations;
//   queueDependencies.progressiveContexts = operations;
//
// Every operation that touches a record first checks that the record still
// belongs to the job (see `PostRecordingJobRecords::jobRecord`). Otherwise it
// throws `LocalPostRecordingProcessorError::currentRecordMissing` and touches
// no file.
//
// Main actor: every async operation hops there first; registration and
// release are called there. Ownership rule: held in a `shared_ptr`; the
// processor and the queue hold it, so it outlives the jobs that call it. It
// shares the job records, the synchronizer and the backup service.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "records/post_recording_job_records.h"
#include "domain/transcription/post_recording_job_values.h"
#include "domain/transcription/progressive_transcript_update.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/processor/post_recording_job_record_access.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "transcription/processor/post_recording_progressive_contexts.h"

namespace korvello {

class DataTransitionBackup;
class Record;
class RecordDocumentSynchronizer;

class PostRecordingJobOperations final : public PostRecordingJobRecordAccess, public PostRecordingProgressiveContexts {
public:
  using Checkpoint = ProgressiveTranscriptionCheckpoint;

  // Without `transitionBackup` a journal in the older form cannot be upgraded.
  // `journalDirectory`: the record directory's operation journals, which the
  // backup before such an upgrade takes along.
  static std::shared_ptr<PostRecordingJobOperations> make(
      std::shared_ptr<PostRecordingJobRecords> records, FileURL journalDirectory,
      std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
      std::shared_ptr<DataTransitionBackup> transitionBackup, FileURL recordsDirectory);
  PostRecordingJobOperations(const PostRecordingJobOperations&) = delete;
  PostRecordingJobOperations& operator=(const PostRecordingJobOperations&) = delete;

  // The processor's record access.
  Task<PostRecordingJobSnapshot> snapshot(PostRecordingJobContext context, Uuid recordID) override;
  Task<void> acquireReady(PostRecordingJobContext context) override;
  Task<void> releaseReady(PostRecordingJobContext context) override;
  Task<void> handOverReady(PostRecordingJobContext context) override;
  Task<std::optional<Checkpoint>> loadCheckpoint(PostRecordingJobContext context,
                                                 PostRecordingJobSnapshot snapshot) override;
  Task<Checkpoint> publishPreliminary(PostRecordingJobContext context,
                                      std::optional<ProgressiveTranscriptUpdate> update,
                                      Checkpoint checkpoint) override;
  Task<void> publishFinalCheckpoint(PostRecordingJobContext context, Checkpoint checkpoint,
                                    PostRecordingJobSnapshot given) override;

  // The queue's: the progressive job of a recording, registered for its
  // record (replacing an earlier one), and forgotten again together with the
  // record's open journal and its live transcript publication.
  void registerProgressiveContext(const PostRecordingJobContext& context) override;
  void releasePublicationContext(const Uuid& recordID) override;

private:
  using Journal = ProgressiveTranscriptionJournal;
  using Lease = PostRecordingJobRecords::Lease;

  PostRecordingJobOperations(std::shared_ptr<PostRecordingJobRecords> records, FileURL journalDirectory,
                             std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
                             std::shared_ptr<DataTransitionBackup> transitionBackup, FileURL recordsDirectory);

  Journal::FileIO journalFiles() const;
  Journal& journalOf(const Uuid& recordID, const FileURL& transcriptURL);
  Checkpoint saveInJournal(const Uuid& recordID, const Checkpoint& checkpoint, const FileURL& transcriptURL,
                           const RecordFolderLease& lease);
  std::optional<Lease> readyLease(const Uuid& jobIdentity) const;
  void prepareMigration(Journal& journal, Checkpoint& checkpoint, const Record& record) const;

  // Constant after construction.
  const std::shared_ptr<PostRecordingJobRecords> records_;
  const FileURL journalDirectory_;
  const std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer_;
  const std::shared_ptr<DataTransitionBackup> transitionBackup_;
  const FileURL recordsDirectory_;

  // Main actor only.
  // The open progress journal of a record, shared by the loader and the publishers.
  std::map<Uuid, Journal> journals_;
  // The edit a job holds between ready acquire and ready release (or hand-over), by job identity.
  std::map<Uuid, Lease> leases_;
};

}  // namespace korvello
