/*
 * Gives each test a real job queue whose ports lead back into the fixture: `Ports` obeys the
 * test's flags and hooks and notes what the queue asked for. `make` wires one `Ports` object into
 * the dependencies, lets `configure` change them and builds the queue; the constructor does this
 * once. Queued main-actor work proceeds while the loop is driven, which `run`, `settle` and
 * `release` do, each ending with a check of the queue's invariants. `TearDown` terminates the
 * queue and expects each edit it was granted to be finished.
 */
#include "transcription/queue/testing/queue_test_fixture.h"

#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"

namespace korvello::testing {

namespace {

// Suspends the running main-actor task behind the jobs already queued.
struct YieldToMainLoop {
  // Not ready even when the loop has nothing else to do, so each await really suspends.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> self) const {
    korvello::detail::scheduleResume(self, korvello::detail::currentTask());
  }
  void await_resume() const noexcept {}
};

}  // namespace

QueueTest::QueueTest()
    : storedRecords(makePostRecordingJobRecords(library.container(),
                                                std::make_shared<FakeRecordDirectoryCoordinator>())) {
  // Built with the default arguments. A test that needs other wiring sets `configure` and calls
  // `make` again. `storedRecords` is initialized before this, since the ports forward their
  // lookups to it.
  queue = make();
}

QueueTest::~QueueTest() = default;

void QueueTest::TearDown() {
  // A test may have dropped the queue itself; then there is nothing to terminate and the open
  // edits are not checked.
  if (!queue) return;
  processor->afterCancellation.reset();
  // `run` returns once the termination has ended, so an edit still open after it is one the queue
  // did not give back.
  run([this] { return queue->prepareForTermination(); });
  EXPECT_THAT(openEdits, ::testing::IsEmpty()) << "every record edit the queue began was finished";
}

// Every port of the queue, over the fixture's settings and recorders.
class QueueTest::Ports final : public PostRecordingModelReadiness,
                               public PostRecordingProblemReporting,
                               public PostRecordingRecordFiles,
                               public PostRecordingSummaryTrigger,
                               public PostRecordingTranscriptFollowUp,
                               public PostRecordingProgressiveContexts,
                               public PostRecordingJobRecords,
                               public AppTerminationCleanupRegistration {
public:
  // Kept as a plain reference, so the fixture has to outlive whatever still calls these ports.
  explicit Ports(QueueTest& test) : t_(test) {}

  Task<Readiness> requiredReadiness(ModelResourceConfiguration configuration) override {
    return t_.checkReadiness(std::move(configuration));
  }
  Task<AsyncStream<std::uint64_t>> readinessChanges() override { return t_.makeReadinessStream(); }

  void recordFeedbackIssue(const FeedbackIssue& issue) override { t_.feedbackIssues.push_back(issue); }
  void reportDiagnostic(const PostRecordingFailureDiagnostic& diagnostic) override {
    t_.diagnostics.push_back(diagnostic);
  }

  // The job records: the store's own lookups; edits granted at once, so that
  // `settle()` sees them end, and remembered until they are finished.
  std::shared_ptr<Record> jobRecord(const PostRecordingJobContext& context) const override {
    return t_.storedRecords->jobRecord(context);
  }
  void registerAttempt(const PostRecordingJobContext& context) override { t_.storedRecords->registerAttempt(context); }
  void forgetAttempt(const Uuid& recordID) override { t_.storedRecords->forgetAttempt(recordID); }
  Task<Lease> beginEdit(std::shared_ptr<Record> record) override {
    Lease lease{RecordArtifactTransactionCoordinator::Key::record(record->id()), Uuid::random()};
    t_.openEdits.push_back(lease);
    ++t_.editsBegun;
    co_return lease;
  }
  Task<void> finishEdit(Lease lease) override {
    std::erase(t_.openEdits, lease);
    co_return;
  }
  void saveStatus(Record& record, PostRecordingStatus status, const std::optional<Uuid>& identity) override {
    // Counted before the failure flags are looked at, so `statusSaves` counts attempts. The fields
    // change and `onStatusSaved` runs only when neither flag is set; with both set, the plain
    // runtime error wins over the file error with ENOSPC.
    ++t_.statusSaves;
    if (t_.failStatusSaves) throw std::runtime_error("disk full");
    if (t_.statusSavesMeetAFullDisk) throwFileError("write", "records.store-wal", ENOSPC);
    savePostRecordingFields(record, status, identity);
    if (t_.onStatusSaved) t_.onStatusSaved();
  }
  Task<void> holdForJobEnd(Uuid jobIdentity, Lease lease) override {
    // The first lease for a job is kept and its edit stays open. A second one for the same job is
    // not stored but finished at once, so the map holds at most one lease per job and none is
    // lost.
    if (t_.heldForJobEnd.try_emplace(jobIdentity, lease).second) co_return;
    co_await finishEdit(lease);
  }
  // Removes the lease from the map, so asking twice for the same job yields nothing the second
  // time. The edit is still open: whoever takes the lease has to finish it.
  std::optional<Lease> takeHeldForJobEnd(const Uuid& jobIdentity) override {
    auto held = t_.heldForJobEnd.find(jobIdentity);
    if (held == t_.heldForJobEnd.end()) return std::nullopt;
    Lease lease = held->second;
    t_.heldForJobEnd.erase(held);
    return lease;
  }
  RecordFolderLease folderLease(const Record& record, Lease lease) const override {
    return t_.storedRecords->folderLease(record, lease);
  }
  // The fixture's edits are no coordinator's, so the lease is checked here
  // for the folder it names and the checkpoint written or removed without
  // it.
  void saveCheckpoint(const ProgressiveTranscriptionCheckpoint& checkpoint, const FileURL& url,
                      const RecordFolderLease& lease) override {
    // Noted before the lease is checked, so a refused save is listed too. The check is made on the
    // checkpoint's own path, which `fileURL` derives from `url`, not on `url` itself.
    t_.checkpointSaves.push_back(url.fileSystemPath());
    if (!lease.covers(standardizedPath(ProgressiveTranscriptionCheckpoint::fileURL(url).fileSystemPath()))) {
      throw RecordFolderLeaseError(url.fileSystemPath());
    }
    checkpoint.write(url);
    if (t_.onCheckpointSaved) t_.onCheckpointSaved();
  }
  void removeCheckpoint(const FileURL& url, const RecordFolderLease& lease) override {
    if (!lease.covers(standardizedPath(ProgressiveTranscriptionCheckpoint::fileURL(url).fileSystemPath()))) {
      throw RecordFolderLeaseError(url.fileSystemPath());
    }
    ProgressiveTranscriptionCheckpoint::removeFile(url);
  }
  bool shouldDeleteAudio() override { return t_.deleteAudio; }
  void deleteAudio(const Uuid& id, const std::optional<std::string>&, const PostRecordingJobSnapshot&,
                   const FileURL&) override {
    // Noted before the failure is thrown, so `deletedAudio` lists attempts, not successes;
    // `stagingCleans` below works the same way.
    t_.deletedAudio.push_back(id);
    if (t_.failAudioDeletion) throw std::runtime_error("busy");
  }
  void removeRecordingStaging(const Uuid& id, const FileURL&) override {
    t_.stagingCleans.push_back(id);
    if (t_.failStagingClean) throw std::runtime_error("stale");
  }

  std::optional<RecordSummaryAutoTriggerSnapshot> completionEvent(const Record& record,
                                                                  const std::optional<Uuid>& identity) override {
    // Each call makes a new event and passes the identity through unchanged.
    // `expectCompletedOrConfirmedIncomplete` relies on that: it expects none after a completed job
    // and the job's identity after a confirmed incomplete one.
    RecordSummaryAutoTriggerSnapshot event;
    event.id = Uuid::random();
    event.recordID = record.id();
    event.confirmedIncompleteJobID = identity;
    event.isEligibleAtCompletion = t_.eventEligible;
    return event;
  }
  bool isSummaryGenerationActive(const Uuid& id) override { return t_.summarizing == id; }

  void transcriptionCompleted(const std::shared_ptr<Record>& record) override { t_.completed.push_back(record->id()); }
  Task<void> transcriptSaved(std::shared_ptr<Record> record) override {
    t_.saved.push_back(record->id());
    co_return;
  }

  void registerProgressiveContext(const PostRecordingJobContext& context) override {
    t_.registeredContexts.push_back(context);
  }
  void releasePublicationContext(const Uuid& id) override { t_.releasedContexts.push_back(id); }

  Attempt registerCleanup(Cleanup cleanup) override {
    ++t_.registrations;
    // The clean-up is stored, not run, so a test decides when to call it. A later registration
    // replaces it, while `registrations` counts them all.
    t_.terminationCleanup = std::move(cleanup);
    return Attempt::accepted(CleanupToken{Uuid::random(), CleanupToken::Kind::postRecording});
  }
  void completeCleanup(const CleanupToken&) override { ++t_.completions; }
  bool allowsStart() const override { return t_.allowsStart; }

private:
  QueueTest& t_;
};

std::shared_ptr<JobQueue> QueueTest::make(bool suspended, bool deferred) {
  auto ports = std::make_shared<Ports>(*this);
  jobRecords = ports;
  JobQueue::Dependencies d;
  d.processor = processor;
  d.modelReadiness = ports;
  d.problemReporting = ports;
  d.recordFiles = ports;
  d.summaryTrigger = ports;
  d.transcriptFollowUp = ports;
  d.progressiveContexts = ports;
  d.jobRecords = ports;
  d.allowedRecordsRoot = FileURL::directory(library.recordsDirectory());
  d.terminationCleanupRegistration = ports;
  // Runs last before the queue is built, so a test's changes win over everything set above.
  if (configure) configure(d);
  return JobQueue::make(std::move(d), suspended, deferred);
}

Task<QueueTest::Readiness> QueueTest::checkReadiness(ModelResourceConfiguration configuration) {
  checkedConfigurations.push_back(configuration);
  // The hook runs before the yield and `readiness` is read after it, so a change made by the hook
  // or by a main-loop job in between is already in the answer.
  if (onReadinessCheck) onReadinessCheck();
  // The real check suspends on another actor; revisions may arrive meanwhile.
  co_await YieldToMainLoop{};
  co_return readiness;
}

Task<AsyncStream<std::uint64_t>> QueueTest::makeReadinessStream() {
  // Buffers only the newest revision: if 1 and 2 arrive before the queue reads, it gets 2. The
  // continuation is kept so that tests can send later revisions, and the current one is sent at
  // once, so a new listener starts with a value.
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  revisions = made.continuation;
  made.continuation.yield(revision);
  co_return std::move(made.stream);
}

void QueueTest::settle() {
  // Covers the work the main loop can see. What is still under way on another executor needs a
  // wait on a condition, as `run` does with `done`.
  loop.runUntilIdle();
  EXPECT_THAT(JobQueueTestAccess::invariantViolations(*queue), ::testing::IsEmpty());
}

void QueueTest::release() {
  queue->setIsStartupSuspended(false);
  queue->startNextJobIfPossible();
  settle();
}

std::shared_ptr<Record> QueueTest::pendingRecord(std::string_view title) {
  auto record = library.makeRecord(title);
  record->setSpeakerDataFilePath(FileURL::file(TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
  library.context().save();
  PostRecordingQueueSteps::persistDurableIntent(*queue, record);
  return record;
}

PostRecordingJobSnapshot QueueTest::snapshotOf(const Record& record) {
  return PostRecordingJobSnapshot::fromRecord(record, FileURL::directory(library.recordsDirectory()));
}

std::shared_ptr<Record> QueueTest::queuedRecord(std::string_view title) {
  auto record = pendingRecord(title);
  // `pendingRecord` has only persisted the intent; this puts the job in the queue. The settle
  // after it may already start the job, so the record need not still be waiting when the caller
  // gets it.
  PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
  settle();
  return record;
}

std::exception_ptr QueueTest::run(std::function<Task<void>()> action) {
  std::exception_ptr error;
  bool done = false;
  TaskHandle<void> handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      Task<void> body = action();
      co_await std::move(body);
    } catch (...) {
      // Kept for the caller, who gets null on success. Because the error is caught here, `done` is
      // set after a failed action as well and the wait below can end.
      error = std::current_exception();
    }
    done = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return done; }));
  settle();
  return error;
}

// Only the coordinator's own error is turned into a case; an exception of another type passes
// through to the test. No value means that `body` did not throw.
std::optional<QueueTest::ErrorCase> QueueTest::coordinatorError(const std::function<void()>& body) {
  try {
    body();
  } catch (const PostRecordingProcessingCoordinatorError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

std::optional<QueueTest::ReasonCase> QueueTest::reasonOf(const Record& record) const {
  auto it = queue->failureReasons().find(record.id());
  if (it == queue->failureReasons().end()) return std::nullopt;
  return it->second.reasonCase();
}

std::optional<QueueTest::ReasonCase> QueueTest::warningOf(const Record& record) const {
  auto it = queue->audioDeletionWarningReasons().find(record.id());
  if (it == queue->audioDeletionWarningReasons().end()) return std::nullopt;
  return it->second.reasonCase();
}

std::optional<PostRecordingProcessingActivity> QueueTest::activityOf(const Record& record) const {
  auto it = queue->activities().find(record.id());
  if (it == queue->activities().end()) return std::nullopt;
  return it->second;
}

bool QueueTest::isActive(const Record& record) const {
  return queue->activeJob() && queue->activeJob()->record->id() == record.id();
}

// Accepts either end of a run and checks that record, checkpoint file and completion event tell
// the same story. After completion the identity and the file are gone; after a confirmed
// incomplete end the record keeps its identity, the journal names it as its cycle, and the queue
// reports the journal's unresolved ranges.
void QueueTest::expectCompletedOrConfirmedIncomplete(const Record& record, const PostRecordingJobSnapshot& snapshot,
                                                     const Uuid& identity) const {
  using Checkpoint = ProgressiveTranscriptionCheckpoint;
  switch (record.postRecordingStatus()) {
    case PostRecordingStatus::completed:
      EXPECT_FALSE(record.postRecordingJobIdentity());
      EXPECT_FALSE(pathExists(Checkpoint::fileURL(snapshot.transcriptURL).fileSystemPath()));
      // Compared as a whole list, so this check suits a test in which one job has completed; an
      // entry for another record would fail it.
      EXPECT_EQ(completed, std::vector<Uuid>{record.id()});
      // A captured recording's staging files go once it is transcribed.
      EXPECT_EQ(stagingCleans, std::vector<Uuid>{record.id()});
      ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
      EXPECT_FALSE(queue->pendingCompletionEvents().front().confirmedIncompleteJobID);
      break;
    case PostRecordingStatus::failed: {
      const std::optional<Checkpoint> journal = Checkpoint::load(snapshot);
      EXPECT_EQ(record.postRecordingJobIdentity(), identity);
      // Ends the check here when no journal could be loaded, because the lines below dereference
      // it.
      ASSERT_TRUE(journal);
      EXPECT_TRUE(journal->isConfirmedIncomplete());
      EXPECT_EQ(journal->cycleID, identity);
      EXPECT_FALSE(journal->unresolvedRanges().empty());
      EXPECT_EQ(queue->confirmedIncompleteRanges(record), journal->unresolvedRanges());
      EXPECT_TRUE(completed.empty());
      ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
      EXPECT_EQ(queue->pendingCompletionEvents().front().confirmedIncompleteJobID, identity);
      break;
    }
    default:
      ADD_FAILURE() << "the job ended neither completed nor confirmed incomplete";
  }
}

}  // namespace korvello::testing
