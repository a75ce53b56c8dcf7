/*
 * Renders a record's title, summary, notes and transcript into one markdown record file and
 * rewrites that file only when its bytes differ. Debounced requests, the batched check of many
 * records and the flush at termination all end in `synchronize`, which takes a lease on the
 * record, calls `writeRecordDocument` and gives the lease back. Pending requests and pending tasks
 * are two maps keyed by record ID; a random task ID tells a superseded task that its entry now
 * belongs to another. An edited transcript goes through a publisher under the same lease, while
 * progressive transcript changes patch both files in place where byte offsets allow it.
 */
#include "records/files/record_document_synchronizer.h"

#include <cerrno>
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "core/out_of_space.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/durable_write.h"
#include "core/log.h"
#include "core/optional_text.h"
#include "core/posix_file.h"
#include "core/file_error.h"
#include "records/files/utf8_text_file.h"
#include "records/files/record_file_service.h"
#include "records/files/record_markdown_metadata.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

const Logger& documentSynchronizerLog() {
  static const Logger instance("com.korvello.Storage", "RecordDocumentSynchronizer");
  return instance;
}

// Gate for every rendering of a record file: a late write for a deleted or detached record would
// otherwise create its file again.
bool hasOwningContext(const Record& record) { return record.modelContext() != nullptr && !record.isDeleted(); }

// No text for an absent or empty path; a missing file or bytes that are not
// UTF-8 throw.
std::optional<std::string> readOptionalText(DurableFileSystem& fileSystem, const std::optional<std::string>& path) {
  if (!isPresent(path)) return std::nullopt;
  return readUtf8TextFile(fileSystem, FileURL::file(*path));
}

// Whether `path` holds exactly `bytes`; false when nothing is there.
bool fileHolds(DurableFileSystem& fileSystem, const std::string& path, std::string_view bytes) {
  const FileURL url = FileURL::file(path);
  return fileSystem.status(url).has_value() && readFileContents(fileSystem, url) == bytes;
}

// The record file renders its sections normalized (line endings joined,
// trimmed). Only a transcript that normalization leaves unchanged lies in the
// record file byte for byte, so that transcript edits may be applied there
// at the same offsets.
bool rendersVerbatim(std::string_view transcript) {
  // Trimming shortens "Hi\n" from 3 bytes to 2, so it is not verbatim. "a\r\nb" keeps its size
  // when trimmed and is caught by the search for '\r'. Plain '\n' inside the text does no harm,
  // and an empty transcript counts as verbatim.
  return trimmingWhitespaceAndNewlines(transcript).size() == transcript.size() &&
         transcript.find('\r') == std::string_view::npos;
}

// Offsets stay relative to the start of the transcript, so one list serves both files: it is
// applied with base 0 to the transcript file and with the transcript's offset to the record file.
std::vector<TranscriptByteEdit> byteEdits(const std::vector<ProgressiveTranscriptEdit>& edits) {
  std::vector<TranscriptByteEdit> out;
  out.reserve(edits.size());
  for (const ProgressiveTranscriptEdit& edit : edits) out.push_back({edit.byteOffset, edit.byteLength, edit.text});
  return out;
}

// `typeid` on the reference gives the dynamic type of the thrown error. `__cxa_demangle` returns a
// malloc'ed buffer, or null on failure, so the text is copied before `free`, which accepts null;
// without a demangled name the mangled one is returned.
std::string demangledTypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && name != nullptr) ? name : mangled;
  std::free(name);
  return out;
}

// What a record's file must hold, taken from the record on the main actor so
// that reading and rendering need nothing of the record's state.
struct RecordFileExpectation {
  // Leads back from a mismatch found off the main actor to the record in the list, which must not
  // change its order while the check runs.
  std::size_t index;  // in the checked list
  std::string recordPath;
  std::optional<std::string> summaryPath;
  std::optional<std::string> notesPath;
  std::optional<std::string> transcriptPath;
  std::string title;
  RecordMarkdownMetadata metadata;
};

// Whether the file holds what the record renders, as `writeRecordDocument`
// would find it; false too when a file cannot be read (the write then tells
// why). Any thread.
bool recordFileMatches(DurableFileSystem& fileSystem, const RecordFileExpectation& expected) {
  try {
    std::optional<std::string> summary = readOptionalText(fileSystem, expected.summaryPath);
    std::optional<std::string> notes = readOptionalText(fileSystem, expected.notesPath);
    std::optional<std::string> transcript = readOptionalText(fileSystem, expected.transcriptPath);
    // These arguments must mirror those in `writeRecordDocument`, including the empty string for
    // an absent section. A difference would report matching files as behind, and each would take a
    // lease only to find nothing to write.
    const std::string bytes = expected.metadata.frontMatter(expected.title, summary.value_or(""), notes.value_or(""),
                                                            transcript.value_or(""));
    return fileHolds(fileSystem, expected.recordPath, bytes);
  } catch (const std::exception&) {
    return false;
  }
}

// Records taken per visit of the main actor: few enough that the window
// never waits long for it, and that what the check holds stays small.
constexpr std::size_t kRecordFilesCheckedAtOnce = 64;

Task<void> sleepDebounce(MonotonicClock& clock) { co_await sleepFor(clock, std::chrono::milliseconds(300)); }
// Takes the clock by value, so the suspended coroutine owns a share of it and the clock outlives
// the sleep even if the delay function is destroyed meanwhile.
Task<void> sleepRetry(std::shared_ptr<MonotonicClock> clock) { co_await sleepFor(*clock, std::chrono::seconds(5)); }

}  // namespace

// Without a retry delay the debounce delay serves for retries too, so `retryDelay_` must be
// initialized after `syncDelay_`, which it copies. Without a file system the production one is
// used.
RecordDocumentSynchronizer::RecordDocumentSynchronizer(
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
    std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator, SyncDelay syncDelay,
    AtomicWrite atomicWrite, std::shared_ptr<SummaryArtifactPublisher> transcriptPublisher,
    std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration, SyncDelay retryDelay,
    std::shared_ptr<DurableFileSystem> fileSystem)
    : transactionCoordinator_(std::move(transactionCoordinator)),
      recordDirectoryCoordinator_(std::move(recordDirectoryCoordinator)),
      syncDelay_(std::move(syncDelay)),
      retryDelay_(retryDelay ? std::move(retryDelay) : syncDelay_),
      atomicWrite_(std::move(atomicWrite)),
      transcriptPublisher_(std::move(transcriptPublisher)),
      terminationCleanupRegistration_(std::move(terminationCleanupRegistration)),
      fileSystem_(fileSystem ? std::move(fileSystem) : DurableFileSystem::production()) {}

RecordDocumentSynchronizer::~RecordDocumentSynchronizer() = default;

// Holds only a reference: the clock must outlive the returned function and each sleep started from
// it.
RecordDocumentSynchronizer::SyncDelay RecordDocumentSynchronizer::productionSyncDelay(MonotonicClock& clock) {
  return [&clock] { return sleepDebounce(clock); };
}

// The returned function owns the clock but the sleep only refers to it, so the function must stay
// alive until the sleep ends. `runDebounce` ensures this by holding the synchronizer, and with it
// `syncDelay_`.
RecordDocumentSynchronizer::SyncDelay RecordDocumentSynchronizer::productionSyncDelay(
    std::shared_ptr<MonotonicClock> clock) {
  return [clock = std::move(clock)] { return sleepDebounce(*clock); };
}

RecordDocumentSynchronizer::SyncDelay RecordDocumentSynchronizer::productionRetryDelay(
    std::shared_ptr<MonotonicClock> clock) {
  return [clock = std::move(clock)] { return sleepRetry(clock); };
}

// Writes through the production file system whatever file system the constructor was given, so a
// caller that passes another one needs a matching writer as well.
RecordDocumentSynchronizer::AtomicWrite RecordDocumentSynchronizer::productionAtomicWrite() {
  return [fileSystem = DurableFileSystem::production()](std::string_view bytes, const std::string& path) {
    writeDataAtomically(*fileSystem, bytes, FileURL::file(path));
  };
}

// MARK: Observable state

std::int64_t RecordDocumentSynchronizer::activeSynchronizations() const {
  // The getters report the read to the registrar, so that an observer is tied to this one
  // property. The methods below mostly read the fields directly and so register no dependency.
  registrar_.access(kActiveSynchronizations);
  return activeSynchronizations_;
}

const std::map<Uuid, std::shared_ptr<ProgressiveTranscriptSource>>& RecordDocumentSynchronizer::transcriptSources()
    const {
  registrar_.access(kTranscriptSources);
  return transcriptSources_;
}

const std::map<Uuid, RecordDocumentSynchronizer::PendingRequest>& RecordDocumentSynchronizer::pendingRequests() const {
  registrar_.access(kPendingRequests);
  return pendingRequests_;
}

std::size_t RecordDocumentSynchronizer::pendingTaskCount() const {
  registrar_.access(kPendingTasks);
  return pendingTasks_.size();
}

bool RecordDocumentSynchronizer::isTerminationCleanupRegistered() const {
  registrar_.access(kIsTerminationCleanupRegistered);
  return isTerminationCleanupRegistered_;
}

const std::optional<RecordDocumentSynchronizer::CleanupToken>& RecordDocumentSynchronizer::terminationCleanupToken()
    const {
  registrar_.access(kTerminationCleanupToken);
  return terminationCleanupToken_;
}

// Returns a copy, or nothing when no publication is running. The read is not reported to the
// registrar, so observers do not learn of changes here.
std::optional<RecordDocumentSynchronizer::ProgressivePublication> RecordDocumentSynchronizer::progressivePublication(
    const Uuid& recordID) const {
  auto it = progressivePublications_.find(recordID);
  if (it == progressivePublications_.end()) return std::nullopt;
  return it->second;
}

// Reads through the observed getter even when the record has no source yet, so an observer that
// got null learns when the map changes.
std::shared_ptr<ProgressiveTranscriptSource> RecordDocumentSynchronizer::transcriptSource(const Uuid& recordID) const {
  const auto& sources = transcriptSources();
  auto it = sources.find(recordID);
  return it == sources.end() ? nullptr : it->second;
}

// An unchanged value returns before the mutation, so observers are not woken for nothing.
// Overlapping record work moves the count from 1 to 2 and back, hence a number and not a flag.
void RecordDocumentSynchronizer::setActiveSynchronizations(std::int64_t value) {
  if (value == activeSynchronizations_) return;
  registrar_.withMutation(kActiveSynchronizations, [&] { activeSynchronizations_ = value; });
}

// Flag and token are compared separately, so only the property that really changes is announced.
void RecordDocumentSynchronizer::setTerminationCleanup(bool registered, std::optional<CleanupToken> token) {
  if (registered != isTerminationCleanupRegistered_) {
    registrar_.withMutation(kIsTerminationCleanupRegistered, [&] { isTerminationCleanupRegistered_ = registered; });
  }
  if (token != terminationCleanupToken_) {
    registrar_.withMutation(kTerminationCleanupToken, [&] { terminationCleanupToken_ = std::move(token); });
  }
}

// Only drops the handle; a caller that wants the task stopped must copy the handle first and
// cancel it.
void RecordDocumentSynchronizer::eraseTask(const Uuid& recordID) {
  if (pendingTasks_.count(recordID) == 0) return;
  registrar_.withMutation(kPendingTasks, [&] { pendingTasks_.erase(recordID); });
}

void RecordDocumentSynchronizer::eraseRequest(const Uuid& recordID) {
  if (pendingRequests_.count(recordID) == 0) return;
  registrar_.withMutation(kPendingRequests, [&] { pendingRequests_.erase(recordID); });
}

// MARK: Writing the record file

bool RecordDocumentSynchronizer::writeRecordDocument(const Record& record) {
  // False here means that nothing was written. The caller then treats the transcript's offset as
  // unknown, just as it does for a transcript that is not verbatim.
  if (!hasOwningContext(record)) return false;
  std::optional<std::string> path = fileSystemPathOf(record.recordFilePath());
  if (!isPresent(path)) return false;

  std::optional<std::string> summary = readOptionalText(*fileSystem_, fileSystemPathOf(record.summaryFilePath()));
  std::optional<std::string> notes = readOptionalText(*fileSystem_, fileSystemPathOf(record.notesFilePath()));
  std::optional<std::string> transcript = readOptionalText(*fileSystem_, fileSystemPathOf(record.transcriptFilePath()));
  RecordMarkdownMetadata metadata(record, record.hasSummary());
  std::string bytes = metadata.frontMatter(record.title(), summary.value_or(""), notes.value_or(""),
                                           transcript.value_or(""));

  // Comparing first spares an unchanged file the rewrite. It also makes repeated synchronization
  // cheap, as when a flush follows a task that has just written the same content.
  if (!fileHolds(*fileSystem_, *path, bytes)) atomicWrite_(bytes, *path);

  std::string_view transcriptText = transcript ? std::string_view(*transcript) : std::string_view();
  bool verbatim = rendersVerbatim(transcriptText);
  // A full rewrite during a progressive publication moves the transcript within the record file,
  // so the stored position must follow or the next in-place edit would hit the wrong bytes.
  auto it = progressivePublications_.find(record.id());
  if (it != progressivePublications_.end()) {
    ProgressivePublication& publication = it->second;
    publication.recordPath = *path;
    publication.markdownByteCount = static_cast<std::int64_t>(bytes.size());
    if (verbatim) {
      // The transcript is the last thing in the rendering, so its start is the total less its own
      // size: 620 bytes with a 120-byte transcript give offset 500. With an empty transcript the
      // offset is the end of the file.
      publication.markdownTranscriptOffset = static_cast<std::int64_t>(bytes.size() - transcriptText.size());
    } else {
      // Offsets in the transcript file are not offsets in this rendering:
      // the next change rewrites the record file in full.
      publication.markdownTranscriptOffset.reset();
    }
  }
  return verbatim;
}

// MARK: Record work

Task<RecordDocumentSynchronizer::Lease> RecordDocumentSynchronizer::beginRecordWork(std::shared_ptr<Record> record) {
  // The directory coordinator, when there is one, takes precedence over the plain transaction
  // coordinator. `finishRecordWork` makes the same choice, and both must change together, or a
  // lease would go back to a coordinator that did not give it out.
  if (recordDirectoryCoordinator_) {
    Task<Lease> beginning = recordDirectoryCoordinator_->beginRecordOperation(record);
    Lease lease = co_await std::move(beginning);
    co_return lease;
  }
  Task<Lease> beginning = transactionCoordinator_->beginRecordTransaction(record->id());
  Lease lease = co_await std::move(beginning);
  co_return lease;
}

Task<void> RecordDocumentSynchronizer::finishRecordWork(Lease lease) {
  std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator =
      recordDirectoryCoordinator_ ? recordDirectoryCoordinator_->transactionCoordinator() : transactionCoordinator_;
  Task<void> finishing = coordinator->finishRecordTransaction(lease);
  co_await std::move(finishing);
}

// Waits for the record's lease, writes, returns the lease and only then rethrows what went wrong.
// The record is held by value because it must survive the suspensions.
Task<void> RecordDocumentSynchronizer::synchronize(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  setActiveSynchronizations(activeSynchronizations_ + 1);
  Lease lease;
  try {
    Task<Lease> beginning = beginRecordWork(record);
    lease = co_await std::move(beginning);
  } catch (...) {
    // No lease was obtained here, so only the count is taken back and `finishRecordWork` must not
    // run.
    setActiveSynchronizations(activeSynchronizations_ - 1);
    throw;
  }
  std::exception_ptr failure;
  try {
    // The wait for the lease may have been long, so cancellation is looked at again before
    // anything is written. `writeRecordDocument` does not suspend, so a write once begun is not
    // cut short by cancellation.
    checkCancellation();
    writeRecordDocument(*record);
  } catch (...) {
    // C++ forbids `co_await` inside a handler, so the error is kept until the lease has been
    // returned.
    failure = std::current_exception();
  }
  Task<void> finishing = finishRecordWork(lease);
  co_await std::move(finishing);
  setActiveSynchronizations(activeSynchronizations_ - 1);
  if (failure) std::rethrow_exception(failure);
}

// MARK: Debounced writes

bool RecordDocumentSynchronizer::scheduleSync(std::shared_ptr<Record> record) {
  // Both refusals come before any state changes, so a false result leaves an earlier pending
  // request for the record as it was.
  if (!terminationCleanupRegistration_->allowsStart()) return false;
  if (!ensureTerminationCleanupRegistered()) return false;
  Uuid id = record->id();
  Uuid taskID = Uuid::random();
  auto previous = pendingTasks_.find(id);
  // Restarts the debounce: with a 300 ms delay, calls at 0, 100 and 200 ms lead to one write at
  // about 500 ms. The cancelled task still runs to its end, but its task ID no longer matches the
  // request stored next.
  if (previous != pendingTasks_.end()) previous->second.cancel();
  registrar_.withMutation(kPendingRequests, [&] { pendingRequests_[id] = PendingRequest{record, taskID}; });
  // The task holds the object weakly until it starts, so a queued task does not keep the
  // synchronizer alive.
  std::weak_ptr<RecordDocumentSynchronizer> weak = weak_from_this();
  TaskHandle<void> task = spawn(TaskPriority::medium, MainActor::executor(),
                                [weak, record, id, taskID] { return runDebounce(weak, record, id, taskID); });
  registrar_.withMutation(kPendingTasks, [&] { pendingTasks_.insert_or_assign(id, std::move(task)); });
  return true;
}

Task<void> RecordDocumentSynchronizer::runDebounce(std::weak_ptr<RecordDocumentSynchronizer> weak,
                                                   std::shared_ptr<Record> record, Uuid recordID, Uuid taskID) {
  // From here on the task owns the synchronizer, through the delay, the writes and all retries.
  std::shared_ptr<RecordDocumentSynchronizer> self = weak.lock();
  if (!self) co_return;
  bool proceed = true;
  try {
    Task<void> delay = self->syncDelay_();
    co_await std::move(delay);
  } catch (const CancellationError&) {
    proceed = false;
  } catch (const std::exception& error) {
    self->logSynchronizationFailure(error);
    proceed = false;
  }
  // A delay may return normally although the task was cancelled meanwhile; without this test a
  // superseded task would still write.
  if (proceed && isTaskCancelled()) proceed = false;
  bool logged = false;
  // Only a full disk leads to another round; success, cancellation and other errors leave at the
  // `break`. With the production delays, a disk full for two attempts gives one log entry and a
  // third attempt about ten seconds after the first.
  while (proceed) {
    bool outOfSpace = false;
    try {
      Task<void> synchronizing = self->synchronize(record);
      co_await std::move(synchronizing);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      outOfSpace = isOutOfSpace(error);
      // A full disk is told once, not at every retry while it stays full.
      if (!logged) self->logSynchronizationFailure(error);
      logged = true;
    }
    if (!outOfSpace) break;
    // The record file would go on telling old values: the request stays
    // pending (and is flushed at termination) and is tried again once the
    // disk may have room.
    try {
      Task<void> delay = self->retryDelay_();
      co_await std::move(delay);
    } catch (const std::exception&) {
      proceed = false;
    }
    if (isTaskCancelled()) proceed = false;
  }
  self->finishScheduledSynchronization(recordID, taskID);
}

void RecordDocumentSynchronizer::finishScheduledSynchronization(const Uuid& recordID, const Uuid& taskID) {
  auto it = pendingRequests_.find(recordID);
  // The entry may already have been removed by `synchronizeNow`, a flush or a cancel, or taken
  // over by a newer `scheduleSync`. Erasing without this test would drop the newer task's handle
  // and request.
  if (it == pendingRequests_.end() || it->second.taskID != taskID) return;
  eraseRequest(recordID);
  eraseTask(recordID);
  // One termination cleanup covers all records, so it is given up only with the last pending task.
  if (pendingTasks_.empty()) releaseTerminationCleanup();
}

Task<void> RecordDocumentSynchronizer::synchronizeNow(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  // Keeps this object alive while the task's end is awaited.
  std::shared_ptr<RecordDocumentSynchronizer> self = shared_from_this();
  std::optional<TaskHandle<void>> task;
  auto it = pendingTasks_.find(recordID);
  // The handle is copied because erasing the entry invalidates the iterator, and the task must
  // still be cancelled and awaited.
  if (it != pendingTasks_.end()) task = it->second;
  // Both entries go before the wait, so the ending task finds no request of its own and changes
  // nothing in `finishScheduledSynchronization`.
  eraseTask(recordID);
  eraseRequest(recordID);
  if (task) {
    task->cancel();
    try {
      Task<void> ending = task->value();
      co_await std::move(ending);
    } catch (const std::exception&) {
    }
  }
  // Looked at after the wait, since other records, or this one, may have been scheduled meanwhile
  // and still need the cleanup.
  if (pendingTasks_.empty()) releaseTerminationCleanup();
}

// Drops all pending requests unwritten and, unlike `synchronizeNow`, does not wait: a task already
// writing may still finish after the return.
void RecordDocumentSynchronizer::cancelPendingSynchronizations() {
  if (recordFileCheck_) recordFileCheck_->cancel();
  for (const auto& [id, task] : pendingTasks_) task.cancel();
  if (!pendingTasks_.empty()) registrar_.withMutation(kPendingTasks, [&] { pendingTasks_.clear(); });
  if (!pendingRequests_.empty()) registrar_.withMutation(kPendingRequests, [&] { pendingRequests_.clear(); });
  releaseTerminationCleanup();
}

// MARK: The launch's check

void RecordDocumentSynchronizer::checkRecordFiles(std::vector<std::shared_ptr<Record>> records) {
  // Only one check is wanted at a time; a new list replaces the old one, whose loop stops at its
  // next cancellation test.
  if (recordFileCheck_) recordFileCheck_->cancel();
  std::weak_ptr<RecordDocumentSynchronizer> weak = weak_from_this();
  recordFileCheck_ = spawn(TaskPriority::utility, MainActor::executor(), [weak, records = std::move(records)]() mutable {
    return runRecordFileCheck(std::move(weak), std::move(records));
  });
}

Task<void> RecordDocumentSynchronizer::runRecordFileCheck(std::weak_ptr<RecordDocumentSynchronizer> weak,
                                                          std::vector<std::shared_ptr<Record>> records) {
  // Each batch takes its values on the main actor, compares files on the global executor and
  // returns to the main actor to write. 150 records make batches of 64, 64 and 22.
  for (std::size_t begin = 0; begin < records.size(); begin += kRecordFilesCheckedAtOnce) {
    co_await hopTo(MainActor::executor());
    std::shared_ptr<DurableFileSystem> fileSystem;
    // Only the file system is held while files are compared; the synchronizer itself may be
    // destroyed in the meantime, and the check then ends.
    if (std::shared_ptr<RecordDocumentSynchronizer> self = weak.lock()) fileSystem = self->fileSystem_;
    if (isTaskCancelled() || !fileSystem) co_return;
    const std::size_t end = std::min(records.size(), begin + kRecordFilesCheckedAtOnce);
    std::vector<RecordFileExpectation> expectations;
    std::vector<std::size_t> behind;
    for (std::size_t i = begin; i < end; ++i) {
      const Record& record = *records[i];
      // As `writeRecordDocument`: nothing is written for these.
      if (!hasOwningContext(record)) continue;
      std::optional<std::string> path = fileSystemPathOf(record.recordFilePath());
      if (!isPresent(path)) continue;
      try {
        expectations.push_back(RecordFileExpectation{
            i, *path, fileSystemPathOf(record.summaryFilePath()), fileSystemPathOf(record.notesFilePath()),
            fileSystemPathOf(record.transcriptFilePath()), record.title(),
            RecordMarkdownMetadata(record, record.hasSummary())});
      } catch (const std::exception&) {
        behind.push_back(i);  // nothing renders: the write logs why
      }
    }
    co_await hopTo(globalExecutor());
    for (const RecordFileExpectation& expected : expectations) {
      if (!recordFileMatches(*fileSystem, expected)) behind.push_back(expected.index);
    }
    co_await hopTo(MainActor::executor());
    // Records whose metadata failed were added before those whose files differ, so 5 then 2 is
    // possible; sorting restores the order of the list.
    std::sort(behind.begin(), behind.end());
    for (std::size_t i : behind) {
      if (isTaskCancelled()) co_return;
      std::shared_ptr<RecordDocumentSynchronizer> self = weak.lock();
      if (!self) co_return;
      // The record may have changed since the comparison. That does no harm, because the write
      // renders and compares afresh.
      Task<bool> writing = self->writeCheckedRecord(records[i]);
      if (!co_await std::move(writing)) co_return;
    }
  }
}

// False means cancelled and ends the whole check; any other failure is dealt with here, and true
// lets the next record have its turn.
Task<bool> RecordDocumentSynchronizer::writeCheckedRecord(std::shared_ptr<Record> record) {
  try {
    Task<void> synchronizing = synchronize(record);
    co_await std::move(synchronizing);
  } catch (const CancellationError&) {
    co_return false;
  } catch (const std::exception& error) {
    // A full disk is waited out by the debounced path, which tries again.
    if (!isOutOfSpace(error) || !scheduleSync(record)) logSynchronizationFailure(error);
  }
  co_return true;
}

// MARK: Termination

bool RecordDocumentSynchronizer::ensureTerminationCleanupRegistered() {
  // The first pending request registers and later ones share that registration, until
  // `releaseTerminationCleanup` clears it.
  if (isTerminationCleanupRegistered_) return true;
  std::weak_ptr<RecordDocumentSynchronizer> weak = weak_from_this();
  AppTerminationCleanupRegistration::Attempt attempt =
      terminationCleanupRegistration_->registerCleanup([weak] { return runFlush(weak); });
  if (attempt.attemptCase == AppTerminationCleanupRegistration::Attempt::Case::rejected) return false;
  setTerminationCleanup(true, attempt.token);
  return true;
}

void RecordDocumentSynchronizer::releaseTerminationCleanup() {
  if (!isTerminationCleanupRegistered_) return;
  // The token is copied and the state cleared before the call out, so a second release finds
  // nothing registered and the token is completed once.
  std::optional<CleanupToken> token = terminationCleanupToken_;
  setTerminationCleanup(false, std::nullopt);
  if (token) terminationCleanupRegistration_->completeCleanup(*token);
}

Task<void> RecordDocumentSynchronizer::runFlush(std::weak_ptr<RecordDocumentSynchronizer> weak) {
  std::shared_ptr<RecordDocumentSynchronizer> self = weak.lock();
  if (!self) co_return;
  Task<void> flushing = self->flushPendingSynchronizations();
  co_await std::move(flushing);
}

Task<void> RecordDocumentSynchronizer::flushPendingSynchronizations() {
  co_await hopTo(MainActor::executor());
  std::vector<PendingRequest> requests;
  // Snapshots are needed because the maps are emptied before the first wait. Emptying them also
  // keeps the ending tasks from releasing the cleanup before the requests below are written.
  for (const auto& [id, request] : pendingRequests_) requests.push_back(request);
  std::vector<TaskHandle<void>> tasks;
  for (const auto& [id, task] : pendingTasks_) tasks.push_back(task);
  if (!pendingRequests_.empty()) registrar_.withMutation(kPendingRequests, [&] { pendingRequests_.clear(); });
  if (!pendingTasks_.empty()) registrar_.withMutation(kPendingTasks, [&] { pendingTasks_.clear(); });

  if (recordFileCheck_) recordFileCheck_->cancel();
  // All tasks are cancelled before any is awaited, so their endings overlap and one does not sit
  // out its delay while another is awaited.
  for (const TaskHandle<void>& task : tasks) task.cancel();
  for (const TaskHandle<void>& task : tasks) {
    try {
      Task<void> ending = task.value();
      co_await std::move(ending);
    } catch (const std::exception&) {
    }
  }
  std::size_t cancelled = 0;
  // Every request is written at once, without its debounce. One failing record does not keep the
  // others from their turn.
  for (const PendingRequest& request : requests) {
    try {
      Task<void> synchronizing = synchronize(request.record);
      co_await std::move(synchronizing);
    } catch (const CancellationError&) {
      ++cancelled;
    } catch (const std::exception& error) {
      logSynchronizationFailure(error);
    }
  }
  // Record work may no longer start once the application ends: that is no
  // failure of each record, and the next launch's check writes their files.
  if (cancelled > 0) {
    documentSynchronizerLog().notice("Record document synchronization was cancelled at termination for {} of {} records",
                                     cancelled, requests.size());
  }
  releaseTerminationCleanup();
}

void RecordDocumentSynchronizer::logSynchronizationFailure(const std::exception& error) const {
  // Logs the error's type alone, leaving out its message.
  documentSynchronizerLog().error("Record document synchronization failed with type: {}", demangledTypeName(error));
}

// MARK: Saving an edited transcript

Task<void> RecordDocumentSynchronizer::saveEditedTranscript(std::string editedTranscript,
                                                            std::string originalTranscript,
                                                            std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  // Keeps the synchronizer alive across the waits below, whatever the caller does with its own
  // reference.
  std::shared_ptr<RecordDocumentSynchronizer> self = shared_from_this();
  Task<Lease> beginning = beginRecordWork(record);
  Lease lease = co_await std::move(beginning);
  std::exception_ptr failure;
  try {
    std::optional<std::string> transcriptPath = fileSystemPathOf(record->transcriptFilePath());
    std::optional<std::string> recordPath = fileSystemPathOf(record->recordFilePath());
    // Checked under the lease, since the record may have been deleted or lost its paths while this
    // waited. The error is thrown inside the `try`, so the lease is still returned.
    if (!hasOwningContext(*record) || !isPresent(transcriptPath) || !isPresent(recordPath)) {
      throwFileError("save transcript", transcriptPath.value_or(""), ENOENT);
    }
    std::string title = record->title();
    std::string summary = readOptionalText(*fileSystem_, fileSystemPathOf(record->summaryFilePath())).value_or("");
    std::string notes = readOptionalText(*fileSystem_, fileSystemPathOf(record->notesFilePath())).value_or("");
    RecordMarkdownMetadata metadata(*record, !isBlankText(summary));
    // Rendered with the edited text passed in, not the transcript file, which still holds the old
    // one at this point.
    std::string document = metadata.frontMatter(title, summary, notes, editedTranscript);
    Task<std::shared_ptr<SummaryArtifactPublicationToken>> publishing = transcriptPublisher_->publish(
        editedTranscript, originalTranscript, FileURL::file(*transcriptPath), std::move(document), FileURL::file(*recordPath));
    std::shared_ptr<SummaryArtifactPublicationToken> token = co_await std::move(publishing);
    // The commit belongs inside the lease: returning the lease first would let other work on this
    // record run between publication and commit.
    Task<void> committing = token->commit();
    co_await std::move(committing);
  } catch (...) {
    failure = std::current_exception();
  }
  Task<void> finishing = finishRecordWork(lease);
  co_await std::move(finishing);
  if (failure) std::rethrow_exception(failure);
}

// MARK: Progressive publication

void RecordDocumentSynchronizer::publishProgressiveTranscript(const ProgressiveTranscriptUpdate& update,
                                                              const Record& record, const Uuid& cycleID) {
  std::optional<std::string> transcriptPath = fileSystemPathOf(record.transcriptFilePath());
  if (!isPresent(transcriptPath)) throwFileError("publish transcript", transcriptPath.value_or(""), ENOENT);
  Uuid recordID = record.id();

  // All changes are made to a copy and stored only once both files are written. Nothing here
  // suspends, so no other main actor work sees a half-done state.
  ProgressivePublication working;
  ProgressiveTranscriptUpdate effective = update;
  auto existing = progressivePublications_.find(recordID);
  // A different cycle ID means that the stored offsets and formatter belong to an earlier run and
  // must not be carried over.
  if (existing != progressivePublications_.end() && existing->second.cycleID == cycleID) {
    working = existing->second;
  } else {
    working = ProgressivePublication{cycleID, ProgressiveTranscriptFormatter{}, FileURL::file(*transcriptPath),
                                     std::nullopt, std::nullopt, std::nullopt};
    // A new publication starts from an empty file whatever the update says.
    effective.kind = ProgressiveTranscriptUpdate::Kind::reset;
  }

  std::int64_t previousByteCount = working.formatter.byteCount;
  ProgressiveTranscriptChange change = working.formatter.makeChange(effective, cycleID);

  try {
    std::vector<TranscriptByteEdit> edits = byteEdits(change.transcriptEdits);
    RecordFileService::applyTranscriptEdits(*fileSystem_, edits, *transcriptPath, 0, change.resetsDocument,
                                            change.resetsDocument ? std::nullopt
                                                                  : std::optional<std::int64_t>(previousByteCount));

    std::optional<std::string> recordPath = fileSystemPathOf(record.recordFilePath());
    // Patching the record file needs the same two paths as last time and a known offset and size.
    // If one of these is missing, or the document is reset, the file is rendered in full.
    bool inPlace = !change.resetsDocument && working.transcriptURL.fileSystemPath() == *transcriptPath && recordPath &&
                   working.recordPath == recordPath && working.markdownTranscriptOffset && working.markdownByteCount;
    if (inPlace) {
      RecordFileService::applyTranscriptEdits(*fileSystem_, edits, *recordPath, *working.markdownTranscriptOffset, false,
                                              working.markdownByteCount);
      // Everything before the transcript is untouched, so the new size is the offset plus the new
      // transcript: offset 500 and a transcript grown from 120 to 150 bytes give 650.
      working.markdownByteCount = *working.markdownTranscriptOffset + working.formatter.byteCount;
    } else {
      // Must follow the transcript edits, because it reads the transcript back from its file. It
      // may update the stored publication, but the copy replaces that entry below, so size, offset
      // and path are set here too.
      bool verbatim = writeRecordDocument(record);
      recordPath = fileSystemPathOf(record.recordFilePath());
      if (!recordPath) throwFileError("publish transcript", "", ENOENT);
      std::int64_t size = RecordFileService::regularFileSize(*fileSystem_, *recordPath);
      working.markdownByteCount = size;
      if (verbatim) {
        working.markdownTranscriptOffset = size - working.formatter.byteCount;
      } else {
        working.markdownTranscriptOffset.reset();
      }
      working.recordPath = recordPath;
    }

    working.transcriptURL = FileURL::file(*transcriptPath);
    progressivePublications_.insert_or_assign(recordID, working);

    // Observers of the text hear of a change only after both files hold it. An existing source is
    // changed in place; only a new one alters the map and is announced through the registrar.
    auto source = transcriptSources_.find(recordID);
    if (source != transcriptSources_.end()) {
      source->second->apply(change);
    } else {
      auto created = std::make_shared<ProgressiveTranscriptSource>();
      created->apply(change);
      registrar_.withMutation(kTranscriptSources, [&] { transcriptSources_.emplace(recordID, std::move(created)); });
    }
  } catch (...) {
    // The files may be half edited and the stored offsets wrong. Without an entry, the next update
    // starts a new publication with a reset and depends on neither.
    progressivePublications_.erase(recordID);
    throw;
  }
}

// Forgets the offsets and the live source but leaves the files alone. Whoever still holds the
// shared source keeps it, though later updates go to a new one.
void RecordDocumentSynchronizer::endProgressivePublication(const Uuid& recordID) {
  progressivePublications_.erase(recordID);
  if (transcriptSources_.count(recordID) > 0) {
    registrar_.withMutation(kTranscriptSources, [&] { transcriptSources_.erase(recordID); });
  }
}

}  // namespace korvello
