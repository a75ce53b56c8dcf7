// `RecordDocumentSynchronizer` keeps a record's record file ("<base>-record.md")
// in step with the record's stored fields and its notes, summary and
// transcript files, outside the publishers that render it themselves:
//
// - debounced writes: `scheduleSync` writes the record file 300 ms after the
//   last request for that record, inside the record's transaction, and only
//   when its bytes change; one pending request per record. A write that the
//   disk refuses for want of space stays pending and is tried again after
//   each retry delay, until it succeeds or a newer request replaces it;
// - progressive publication: each live transcript change is applied in place
//   to the transcript file, to the record file's transcript section and to
//   the record's `ProgressiveTranscriptSource`; any doubt (new cycle, reset,
//   moved files, unknown offsets, a failed edit) rewrites both files;
// - saving an edited transcript: both files are replaced together, refused
//   when the transcript changed since the editor loaded it;
// - termination: while requests are pending it holds one cleanup of the
//   document-sync kind, which writes them at once when the application ends;
//   the writes that may no longer start then are told in one line;
// - the launch's check: every record file is read and compared with its
//   record's rendering off the main actor, and only one that differs is
//   written.
//
// Main actor only: every member, the debounce tasks and the cleanup.
// Observable through `observationRegistrar()` (properties below); equal
// assignments do not notify. Ownership: create with `std::make_shared`; the
// debounce tasks and the registered cleanup hold it weakly. The coordinators
// and the publisher are shared with their other users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/files/live_transcript_sources.h"
#include "records/files/record_document_sync.h"
#include "records/progressive_transcript_source.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "domain/transcription/progressive_transcript_formatter.h"
#include "domain/transcription/progressive_transcript_update.h"

namespace korvello {

class RecordDocumentSynchronizer final : public LiveTranscriptSources,
                                         public RecordDocumentSync,
                                         public std::enable_shared_from_this<RecordDocumentSynchronizer> {
public:
  // The debounce wait; throws `CancellationError` when its task is cancelled.
  using SyncDelay = std::function<Task<void>()>;
  // Replaces a file's content (main actor, synchronous, throws).
  using AtomicWrite = std::function<void(std::string_view bytes, const std::string& path)>;
  using CleanupToken = AppTerminationCleanupRegistration::CleanupToken;

  enum Property : std::size_t {
    kPendingTasks, kPendingRequests, kIsTerminationCleanupRegistered, kTerminationCleanupToken,
    kActiveSynchronizations, kTranscriptSources
  };

  struct PendingRequest {
    std::shared_ptr<Record> record;  // as it was passed
    Uuid taskID;                     // the debounce task that will write it
  };

  // One record's live transcript publication.
  struct ProgressivePublication {
    Uuid cycleID;
    ProgressiveTranscriptFormatter formatter;  // byteCount: the transcript file as last published
    FileURL transcriptURL;
    std::optional<std::string> recordPath;                 // the file the offsets below refer to
    std::optional<std::int64_t> markdownTranscriptOffset;  // where the transcript body begins
    std::optional<std::int64_t> markdownByteCount;         // the record file's size as last written
  };

  // `recordDirectoryCoordinator` may be null; then record work takes the key
  // on `transactionCoordinator` directly. `retryDelay` is the wait before a
  // write refused by a full disk is tried again; none waits `syncDelay`.
  // `fileSystem` serves the reads of the record's files (none: production).
  RecordDocumentSynchronizer(std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
                             std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator,
                             SyncDelay syncDelay, AtomicWrite atomicWrite,
                             std::shared_ptr<SummaryArtifactPublisher> transcriptPublisher,
                             std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration,
                             SyncDelay retryDelay = nullptr,
                             std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());
  ~RecordDocumentSynchronizer();
  RecordDocumentSynchronizer(const RecordDocumentSynchronizer&) = delete;
  RecordDocumentSynchronizer& operator=(const RecordDocumentSynchronizer&) = delete;

  // 300 ms on `clock`, cancellable. The clock must outlive the synchronizer.
  static SyncDelay productionSyncDelay(MonotonicClock& clock);
  // The same, sharing the clock: for an owner the synchronizer may outlive
  // (the application root, while the window or a task still holds it).
  static SyncDelay productionSyncDelay(std::shared_ptr<MonotonicClock> clock);
  // Five seconds on `clock`, cancellable: the retry of a write the full disk
  // refused.
  static SyncDelay productionRetryDelay(std::shared_ptr<MonotonicClock> clock);
  // A durable replacement: temporary sibling synced, renamed, directory synced.
  static AtomicWrite productionAtomicWrite();

  // False (nothing scheduled) while termination has begun, an update is being
  // installed or the cleanup registration is refused.
  bool scheduleSync(std::shared_ptr<Record> record) override;
  Task<void> synchronizeNow(Uuid recordID) override;
  // Cancels every pending write (none of them writes once its wait or its
  // record's key is cancelled) and the launch's check, for an owner that
  // ends: record work must not outlive the store and coordinators it passes
  // through.
  void cancelPendingSynchronizations();
  // The launch's check of the records' files: the values of a few records at
  // a time are taken here, their files read and compared with the rendering
  // on the shared pool, and only a record whose file differs (or cannot be
  // read or rendered) is written, one after the other, inside its record's
  // work. A file that tells its record's values is read, never rewritten.
  // A check that termination or the owner's end cuts short is made again at
  // the next launch. Replaces an earlier check.
  void checkRecordFiles(std::vector<std::shared_ptr<Record>> records);
  // The running or last check, if any (not observable).
  const std::optional<TaskHandle<void>>& recordFileCheck() const { return recordFileCheck_; }
  // Replaces the transcript file with `editedTranscript` and re-renders the
  // record file, unless the transcript file no longer holds
  // `originalTranscript` (`FileError` with EEXIST). A record
  // without context or paths gives `FileError` with ENOENT.
  Task<void> saveEditedTranscript(std::string editedTranscript, std::string originalTranscript,
                                  std::shared_ptr<Record> record) override;
  // Applies one live update; the caller holds the record's transaction. A
  // failure drops the publication (the next update rewrites both files) and
  // is rethrown.
  void publishProgressiveTranscript(const ProgressiveTranscriptUpdate& update, const Record& record,
                                    const Uuid& cycleID);
  void endProgressivePublication(const Uuid& recordID);
  std::shared_ptr<ProgressiveTranscriptSource> transcriptSource(const Uuid& recordID) const override;

  // Observable state (reads register with the registrar).
  std::int64_t activeSynchronizations() const;
  const std::map<Uuid, std::shared_ptr<ProgressiveTranscriptSource>>& transcriptSources() const;
  const std::map<Uuid, PendingRequest>& pendingRequests() const;
  std::size_t pendingTaskCount() const;
  bool isTerminationCleanupRegistered() const;
  const std::optional<CleanupToken>& terminationCleanupToken() const;
  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // The live publication of a record, if any (not observable).
  std::optional<ProgressivePublication> progressivePublication(const Uuid& recordID) const;

private:
  using Lease = RecordArtifactTransactionCoordinator::Lease;

  static Task<void> runDebounce(std::weak_ptr<RecordDocumentSynchronizer> weak, std::shared_ptr<Record> record,
                                Uuid recordID, Uuid taskID);
  static Task<void> runFlush(std::weak_ptr<RecordDocumentSynchronizer> weak);
  static Task<void> runRecordFileCheck(std::weak_ptr<RecordDocumentSynchronizer> weak,
                                       std::vector<std::shared_ptr<Record>> records);
  // Writes a record whose file the check found behind; false when record
  // work may no longer start.
  Task<bool> writeCheckedRecord(std::shared_ptr<Record> record);

  // Returns whether the record file's transcript section holds the
  // transcript file's bytes verbatim (so byte offsets of one are offsets of
  // the other); false also when nothing was rendered.
  bool writeRecordDocument(const Record& record);
  Task<void> synchronize(std::shared_ptr<Record> record);
  Task<Lease> beginRecordWork(std::shared_ptr<Record> record);
  Task<void> finishRecordWork(Lease lease);
  void finishScheduledSynchronization(const Uuid& recordID, const Uuid& taskID);
  bool ensureTerminationCleanupRegistered();
  void releaseTerminationCleanup();
  Task<void> flushPendingSynchronizations();
  void logSynchronizationFailure(const std::exception& error) const;

  void setActiveSynchronizations(std::int64_t value);
  void setTerminationCleanup(bool registered, std::optional<CleanupToken> token);
  void eraseTask(const Uuid& recordID);
  void eraseRequest(const Uuid& recordID);

  // Constant after construction.
  const std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  const std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator_;
  const SyncDelay syncDelay_;
  const SyncDelay retryDelay_;
  const AtomicWrite atomicWrite_;
  const std::shared_ptr<SummaryArtifactPublisher> transcriptPublisher_;
  const std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;

  // Main actor state.
  std::map<Uuid, TaskHandle<void>> pendingTasks_;
  std::map<Uuid, PendingRequest> pendingRequests_;
  bool isTerminationCleanupRegistered_ = false;
  std::optional<CleanupToken> terminationCleanupToken_;
  std::int64_t activeSynchronizations_ = 0;
  std::map<Uuid, ProgressivePublication> progressivePublications_;
  std::map<Uuid, std::shared_ptr<ProgressiveTranscriptSource>> transcriptSources_;
  std::optional<TaskHandle<void>> recordFileCheck_;
  mutable store::ObservationRegistrar registrar_;
};

}  // namespace korvello
