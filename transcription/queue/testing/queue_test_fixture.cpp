#include "transcription/queue/testing/queue_test_fixture.h"

#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello::testing {

namespace {

// Suspends the running main-actor task behind the jobs already queued.
struct YieldToMainLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> self) const {
    korvello::detail::scheduleResume(self, korvello::detail::currentTask());
  }
  void await_resume() const noexcept {}
};

}  // namespace

QueueTest::QueueTest() { queue = make(); }

QueueTest::~QueueTest() = default;

void QueueTest::TearDown() {
  if (!queue) return;
  processor->afterCancellation.reset();
  run([this] { return queue->prepareForTermination(); });
}

std::shared_ptr<QueueTest::Coordinator> QueueTest::make(bool suspended, bool deferred) {
  Coordinator::Dependencies d;
  d.feedbackIssueRecorder = [this](const FeedbackIssue& issue) { feedbackIssues.push_back(issue); };
  d.requiredReadiness = [this](ModelResourceConfiguration configuration) -> Task<Readiness> {
    return checkReadiness(std::move(configuration));
  };
  d.readinessChanges = [this]() { return makeReadinessStream(); };
  d.processor = processor;
  d.reportDiagnostic = [this](const PostRecordingFailureDiagnostic& diagnostic) { diagnostics.push_back(diagnostic); };
  d.allowedRecordsRoot = library.recordsDirectory();
  d.statusSaver = [this](Record& record, PostRecordingStatus status, const std::optional<Uuid>& identity) {
    ++statusSaves;
    if (failStatusSaves) throw std::runtime_error("disk full");
    savePostRecordingFields(record, status, identity);
  };
  d.retryCheckpointSaver = [this](const ProgressiveTranscriptionCheckpoint& checkpoint, const std::string& url) {
    checkpointSaves.push_back(url);
    checkpoint.write(url);
    if (onCheckpointSaved) onCheckpointSaved();
  };
  d.shouldDeleteAudio = [this] { return deleteAudio; };
  d.audioDeleter = [this](const Uuid& id, const std::optional<std::string>&, const PostRecordingJobSnapshot&,
                          const std::string&) {
    deletedAudio.push_back(id);
    if (failAudioDeletion) throw std::runtime_error("busy");
  };
  d.completionEventFactory = [this](const Record& record, const std::optional<Uuid>& identity)
      -> std::optional<RecordSummaryAutoTriggerSnapshot> {
    RecordSummaryAutoTriggerSnapshot event;
    event.id = Uuid::random();
    event.recordID = record.id();
    event.confirmedIncompleteJobID = identity;
    event.isEligibleAtCompletion = eventEligible;
    return event;
  };
  d.isSummaryGenerationActive = [](const Uuid&) { return false; };
  d.onTranscriptionCompleted = [this](const std::shared_ptr<Record>& record) { completed.push_back(record->id()); };
  d.successfulTranscriptSaved = [this](std::shared_ptr<Record> record) -> Task<void> {
    saved.push_back(record->id());
    co_return;
  };
  d.terminationCleanupRegistration.registerCleanup = [this](AppTerminationCleanupRegistration::Cleanup cleanup) {
    ++registrations;
    terminationCleanup = std::move(cleanup);
    return AppTerminationCleanupRegistration::Attempt::accepted(AppTerminationCleanupRegistration::CleanupToken{
        Uuid::random(), AppTerminationCleanupRegistration::CleanupToken::Kind::postRecording});
  };
  d.terminationCleanupRegistration.completeCleanup = [this](const AppTerminationCleanupRegistration::CleanupToken&) {
    ++completions;
  };
  d.terminationCleanupRegistration.allowsStart = [this] { return allowsStart; };
  d.registerProgressiveContext = [this](const PostRecordingJobContext& context) {
    registeredContexts.push_back(context);
  };
  d.releasePublicationContext = [this](const Uuid& id) { releasedContexts.push_back(id); };
  d.stagingCleaner = [this](const Uuid& id, const std::string&) {
    stagingCleans.push_back(id);
    if (failStagingClean) throw std::runtime_error("stale");
  };
  if (configure) configure(d);
  return Coordinator::make(std::move(d), suspended, deferred);
}

Task<QueueTest::Readiness> QueueTest::checkReadiness(ModelResourceConfiguration configuration) {
  checkedConfigurations.push_back(configuration);
  if (onReadinessCheck) onReadinessCheck();
  // The real check suspends on another actor; revisions may arrive meanwhile.
  co_await YieldToMainLoop{};
  co_return readiness;
}

Task<AsyncStream<std::uint64_t>> QueueTest::makeReadinessStream() {
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  revisions = made.continuation;
  made.continuation.yield(revision);
  co_return std::move(made.stream);
}

void QueueTest::settle() {
  loop.runUntilIdle();
  EXPECT_THAT(queue->invariantViolationsForTesting(), ::testing::IsEmpty());
}

void QueueTest::release() {
  queue->setIsStartupSuspended(false);
  queue->startNextJobIfPossible();
  settle();
}

std::shared_ptr<Record> QueueTest::pendingRecord(std::string_view title) {
  auto record = library.makeRecord(title);
  record->setSpeakerDataFilePath(TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json");
  library.context().save();
  queue->persistDurableIntent(record);
  return record;
}

PostRecordingJobSnapshot QueueTest::snapshotOf(const Record& record) {
  return PostRecordingJobSnapshot::fromRecord(record, library.recordsDirectory());
}

std::shared_ptr<Record> QueueTest::queuedRecord(std::string_view title) {
  auto record = pendingRecord(title);
  queue->enqueue(record, snapshotOf(*record), false);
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
      error = std::current_exception();
    }
    done = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return done; }));
  settle();
  return error;
}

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

void QueueTest::expectCompletedOrConfirmedIncomplete(const Record& record, const PostRecordingJobSnapshot& snapshot,
                                                     const Uuid& identity) const {
  using Checkpoint = ProgressiveTranscriptionCheckpoint;
  switch (record.postRecordingStatus()) {
    case PostRecordingStatus::completed:
      EXPECT_FALSE(record.postRecordingJobIdentity());
      EXPECT_FALSE(pathExists(Checkpoint::fileURL(snapshot.transcriptURL)));
      EXPECT_EQ(completed, std::vector<Uuid>{record.id()});
      // A captured recording's staging files go once it is transcribed.
      EXPECT_EQ(stagingCleans, std::vector<Uuid>{record.id()});
      ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
      EXPECT_FALSE(queue->pendingCompletionEvents().front().confirmedIncompleteJobID);
      break;
    case PostRecordingStatus::failed: {
      const std::optional<Checkpoint> journal = Checkpoint::load(snapshot);
      EXPECT_EQ(record.postRecordingJobIdentity(), identity);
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
