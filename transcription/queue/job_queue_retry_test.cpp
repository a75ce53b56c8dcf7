/*
 * Checks what a retry does to a record that is not in the queue: which pairs of stored status and
 * journal are accepted, whether the job identity is kept or replaced, and in which order the new
 * state reaches the disk. A test stores a record, may write a checkpoint journal for its
 * transcript, calls the retry and compares queue, record and store. Counters and hooks of the
 * fixture are shared state, so they are reset between the setup and the call under test. Later
 * tests cover cancelling, finalizing, incomplete ranges and a process that ends halfway through a
 * retry.
 */
#include "transcription/queue/internal/job_queue.h"

#include <sys/wait.h>
#include <unistd.h>

#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "records/record_schema.h"
#include "platform/store/model_context.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/post_recording_processing_coordinator_error.h"
#include "transcription/queue/testing/confirmed_incomplete_journal.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::confirmedIncompleteJournal;
using testing::QueueTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Checkpoint = ProgressiveTranscriptionCheckpoint;

// The indices and positions differ, so a list of the two ranges has an order that comparisons can
// check.
constexpr RecognitionAudioRange kFirst{0, 0, 16000};
constexpr RecognitionAudioRange kSecond{1, 16000, 32000};

// Adds helpers that hide how a record reaches its stored status and turn a failed retry into a
// value that can be compared.
class RetryTest : public QueueTest {
protected:
  // A record that is not queued, stored with this status (and an identity).
  std::shared_ptr<Record> storedRecord(PostRecordingStatus status) {
    // The record is already pending with an identity of its own, so a pending request needs no
    // further save. For another status the same identity is passed on, which is why callers may
    // dereference it even for a completed record.
    auto record = pendingRecord();
    if (status != PostRecordingStatus::pending) queue->saveStatus(status, record->postRecordingJobIdentity(), *record);
    // The setup's own save must not count, since tests compare this number with the saves of the
    // retry alone.
    statusSaves = 0;
    return record;
  }

  // Runs the retry on the test's loop until it ends. A null result means that it ended without an
  // error, which includes a retry that had nothing to do.
  std::exception_ptr retry(const std::shared_ptr<Record>& record) {
    return run([&] { return queue->retry(record); });
  }

  // Gives no case both for a null error and for an error of another type. Comparing the result
  // with an expected case therefore fails in either situation instead of letting an exception out
  // of the test.
  static std::optional<PostRecordingProcessingCoordinatorError::Case> caseOf(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const PostRecordingProcessingCoordinatorError& e) {
      return e.errorCase();
    } catch (...) {
    }
    return std::nullopt;
  }
};

// A pending record is accepted with the identity it has; a failed one, or a completed one without
// a version 2 journal, gets a new identity. The refused pair is completed with version 2.
TEST_F(RetryTest, StatusAndJournalMatrix) {
  enum class Journal { none, version1, version2 };
  struct Row {
    PostRecordingStatus status;
    Journal journal;
    bool accepted;
    // Has no meaning for the refused row, because the loop leaves that row before reading it.
    bool keepsIdentity;
  };
  const Row rows[] = {
      {PostRecordingStatus::pending, Journal::none, true, true},
      {PostRecordingStatus::pending, Journal::version1, true, true},
      {PostRecordingStatus::pending, Journal::version2, true, true},
      {PostRecordingStatus::failed, Journal::none, true, false},
      {PostRecordingStatus::failed, Journal::version1, true, false},
      {PostRecordingStatus::failed, Journal::version2, true, false},
      {PostRecordingStatus::completed, Journal::none, true, false},
      {PostRecordingStatus::completed, Journal::version1, true, false},
      {PostRecordingStatus::completed, Journal::version2, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.status)) + " journal " + std::to_string(static_cast<int>(row.journal)));
    auto record = storedRecord(row.status);
    // Read before the retry, which may replace the identity; the copy is what the new one is
    // compared with.
    const Uuid oldIdentity = *record->postRecordingJobIdentity();
    const FileURL transcript = *record->transcriptFilePath();
    if (row.journal != Journal::none) {
      if (row.journal == Journal::version2) {
        confirmedIncompleteJournal(snapshotOf(*record), oldIdentity, {kFirst, kSecond}).write(transcript);
      } else {
        // The version 2 journal serves as a source of matching record, language, engine and model
        // values. They are copied into a version 1 journal, which holds a legacy prefix and is
        // given no cycle here.
        Checkpoint journal = confirmedIncompleteJournal(snapshotOf(*record), oldIdentity, {kFirst, kSecond});
        Checkpoint legacy;
        legacy.recordID = journal.recordID;
        legacy.language = journal.language;
        legacy.engineID = journal.engineID;
        legacy.whisperCppModel = journal.whisperCppModel;
        legacy.version = 1;
        legacy.legacyPrefix = Checkpoint::LegacyPrefix{16000, 0, {}, "[]"};
        legacy.readThroughFrame = 16000;
        legacy.write(transcript);
      }
    }
    // Writing the journal and saving the status belong to the setup, so what they left behind is
    // dropped before the retry is measured.
    checkpointSaves.clear();
    diagnostics.clear();
    // The new cycle must be on disk while the store still has the old status.
    std::optional<PostRecordingStatus> statusAtCheckpointSave;
    // Looks the record up in the library at the very moment the checkpoint is saved. Checking
    // after the retry would show the final state and say nothing about the order.
    onCheckpointSaved = [&] {
      statusAtCheckpointSave = library.record(record->id())->postRecordingStatus();
    };

    auto error = retry(record);
    // The hook refers to variables of this iteration and has to be detached before they go out of
    // scope.
    onCheckpointSaved = nullptr;
    // A refusal has to leave the status and the queue as they were, while still giving the user a
    // reason and logging one diagnostic for the recovery step.
    if (!row.accepted) {
      EXPECT_EQ(caseOf(error), PostRecordingProcessingCoordinatorError::Case::recordNotFailed);
      EXPECT_EQ(reasonOf(*record), ReasonCase::statusSave);
      ASSERT_EQ(diagnostics.size(), 1u);
      EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::recoverJob);
      EXPECT_EQ(record->postRecordingStatus(), row.status);
      EXPECT_THAT(queue->queuedJobs(), IsEmpty());
      continue;
    }
    ASSERT_FALSE(error);
    ASSERT_EQ(queue->queuedJobs().size(), 1u);
    const Uuid identity = *record->postRecordingJobIdentity();
    EXPECT_EQ(queue->queuedJobs()[0].identity, identity);
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
    EXPECT_EQ(library.record(record->id())->postRecordingStatus(), PostRecordingStatus::pending);
    EXPECT_EQ(identity == oldIdentity, row.keepsIdentity);
    // A pending record is already stored as the retry needs it, so nothing is written. The other
    // accepted rows save once, putting the pending status and the new identity into the store.
    EXPECT_EQ(statusSaves, row.keepsIdentity ? 0 : 1);
    EXPECT_TRUE(queue->activity(record->id()).has_value());
    EXPECT_FALSE(reasonOf(*record));
    // True for failed with version 2 alone: there the identity changes and a journal exists that
    // must move to the new cycle. Failed with version 1 changes the identity but saves no
    // checkpoint, and completed with version 2 has left the loop above.
    const bool newCycle = !row.keepsIdentity && row.journal == Journal::version2;
    EXPECT_EQ(checkpointSaves.size(), newCycle ? 1u : 0u);
    if (newCycle) {
      EXPECT_EQ(statusAtCheckpointSave, row.status);
      auto journal = Checkpoint::load(snapshotOf(*record));
      ASSERT_TRUE(journal);
      EXPECT_EQ(journal->cycleID, identity);
    }
    // The accepted job is still queued. Ending this queue and building another lets the next row
    // expect exactly one job at index 0. The refused row skips this, but it is the last one and
    // queued nothing.
    run([&] { return queue->prepareForTermination(); });
    queue = make();
  }
}

TEST_F(RetryTest, RefusalsAndQuietReturns) {
  // Already queued: nothing changes, not even the failure reason.
  auto queued = queuedRecord("Queued");
  // The null result alone would also fit a second job being added, so the queue's size is checked
  // as well.
  EXPECT_FALSE(retry(queued));
  EXPECT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_FALSE(reasonOf(*queued));

  // Audio still being prepared.
  auto preparing = storedRecord(PostRecordingStatus::failed);
  // The status is failed and would be accepted, so the refusal comes from the audio state alone.
  preparing->setAudioPreparationStatusRawValue("preparing");
  statusSaves = 0;
  auto error = retry(preparing);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), PostRecordingJobSnapshotError);
  EXPECT_EQ(reasonOf(*preparing), ReasonCase::audioNotReady);
  EXPECT_EQ(preparing->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(statusSaves, 0);

  // Being deleted counts as detached.
  auto deleted = storedRecord(PostRecordingStatus::failed);
  // The tombstone is put in directly, which tests the refusal without running a deletion.
  JobQueueTestAccess::insertDeletionTombstone(*queue, deleted->id());
  // Leaves the diagnostic of this refusal as the one entry that the size check expects.
  diagnostics.clear();
  EXPECT_EQ(caseOf(retry(deleted)), PostRecordingProcessingCoordinatorError::Case::recordNotAttached);
  EXPECT_EQ(reasonOf(*deleted), ReasonCase::statusSave);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::recoverJob);
  EXPECT_EQ(deleted->postRecordingStatus(), PostRecordingStatus::failed);
}

// The flag is decided per record: with the first record being summarized, its job at index 0
// carries the flag and the second record's job at index 1 does not.
TEST_F(RetryTest, ARunningSummarySuppressesTheAutomaticOneOfTheRetriedJob) {
  auto first = storedRecord(PostRecordingStatus::failed);
  auto second = storedRecord(PostRecordingStatus::failed);
  summarizing = first->id();
  ASSERT_FALSE(retry(first));
  ASSERT_FALSE(retry(second));
  ASSERT_EQ(queue->queuedJobs().size(), 2u);
  EXPECT_TRUE(queue->queuedJobs()[0].suppressesAutomaticSummary);
  EXPECT_FALSE(queue->queuedJobs()[1].suppressesAutomaticSummary);
}

// Ranges are shown when three things hold together: the record is failed, its journal can be read,
// and the journal's cycle equals the record's identity. Each step below breaks one of them, and
// the answer becomes an empty list, not an error.
TEST_F(RetryTest, ConfirmedIncompleteRangesShowOnlyForTheRecordsOwnFailedCycle) {
  auto record = storedRecord(PostRecordingStatus::failed);
  const Uuid identity = *record->postRecordingJobIdentity();
  const FileURL transcript = *record->transcriptFilePath();
  EXPECT_THAT(queue->confirmedIncompleteRanges(*record), IsEmpty()) << "no journal";

  confirmedIncompleteJournal(snapshotOf(*record), identity, {kFirst, kSecond}).write(transcript);
  EXPECT_THAT(queue->confirmedIncompleteRanges(*record), ElementsAre(kFirst, kSecond));

  // Replaces the same journal file with one whose ranges are equal but whose cycle is random, so
  // the cycle alone makes the difference.
  confirmedIncompleteJournal(snapshotOf(*record), Uuid::random(), {kFirst, kSecond}).write(transcript);
  EXPECT_THAT(queue->confirmedIncompleteRanges(*record), IsEmpty()) << "an earlier cycle";

  confirmedIncompleteJournal(snapshotOf(*record), identity, {kFirst, kSecond}).write(transcript);
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  EXPECT_THAT(queue->confirmedIncompleteRanges(*record), IsEmpty()) << "not failed";
  record->setPostRecordingStatus(PostRecordingStatus::failed);

  testing::TemporaryRecordLibrary::writeFile(Checkpoint::fileURL(transcript).fileSystemPath(), "{not json");
  EXPECT_THAT(queue->confirmedIncompleteRanges(*record), IsEmpty()) << "unreadable";
}

// A progressive job counts as finalizing once a ready snapshot exists for it. A file job does not,
// even though it is queued.
TEST_F(RetryTest, FinalizingFollowsTheStopOfTheRecording) {
  auto file = queuedRecord("File");
  EXPECT_FALSE(queue->isFinalizing(file->id())) << "a queued file job";

  auto live = pendingRecord("Live");
  JobQueue::Job job;
  job.identity = *live->postRecordingJobIdentity();
  job.record = live;
  job.progressiveSnapshot = ProgressivePostRecordingJobSnapshot{};
  job.progressiveSnapshot->recordID = live->id();
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  EXPECT_FALSE(queue->isFinalizing(live->id())) << "still recording";
  // The snapshot is stored under the job's identity, while the question is asked with the record's
  // id; the queue has to connect the two through the job.
  JobQueueTestAccess::insertReadySnapshot(*queue, job.identity, snapshotOf(*live));
  EXPECT_TRUE(queue->isFinalizing(live->id()));
  EXPECT_FALSE(queue->isFinalizing(Uuid::random()));
}

// Sets the reason from outside a job. The record shows it, but no diagnostic is logged and no
// missing model is reported.
TEST_F(RetryTest, SharedAudioPreparationFailureShowsItsReasonOnly) {
  auto record = storedRecord(PostRecordingStatus::failed);
  queue->setFailureReason(record->id(), std::make_exception_ptr(PostRecordingJobSnapshotError::plain(
                                            PostRecordingJobSnapshotError::Case::audioNotReady)));
  EXPECT_EQ(reasonOf(*record), ReasonCase::audioNotReady);
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_FALSE(queue->modelResourceFailure(record->id()));
}

}  // namespace
}  // namespace korvello

namespace korvello {
namespace {

TEST_F(RetryTest, CancellingAQueuedFileJobFailsItForRetryAndStartsTheNext) {
  auto first = queuedRecord("First");
  auto second = queuedRecord("Second");
  const Uuid identity = *second->postRecordingJobIdentity();

  // The startup hold is not released here, so both jobs are still waiting when the second is
  // cancelled.
  run([&] { return queue->cancel(second->id()); });
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].record->id(), first->id());
  EXPECT_FALSE(queue->activity(second->id()));
  EXPECT_EQ(reasonOf(*second), ReasonCase::cancelledByUser);
  EXPECT_EQ(second->postRecordingStatus(), PostRecordingStatus::failed);
  // Cancelling keeps the identity; it is the later retry that replaces it, as for any failed
  // record in the matrix.
  EXPECT_EQ(second->postRecordingJobIdentity(), identity);
  EXPECT_EQ(library.record(second->id())->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(second->id()));

  // A later retry queues it again under a new identity.
  ASSERT_FALSE(retry(second));
  ASSERT_EQ(queue->queuedJobs().size(), 2u);
  EXPECT_EQ(queue->queuedJobs()[1].record->id(), second->id());
  EXPECT_NE(second->postRecordingJobIdentity(), identity);
  EXPECT_FALSE(reasonOf(*second));
}

// Without a ready snapshot the recording has not stopped, and cancelling must not take the job
// away from it: the job stays queued, the record pending and without a reason.
TEST_F(RetryTest, CancelLeavesAProgressiveJobWhoseRecordingStillRuns) {
  auto live = pendingRecord("Live");
  JobQueue::Job job;
  job.identity = *live->postRecordingJobIdentity();
  job.record = live;
  job.progressiveSnapshot = ProgressivePostRecordingJobSnapshot{};
  job.progressiveSnapshot->recordID = live->id();
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  settle();
  run([&] { return queue->cancel(live->id()); });
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(live->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_FALSE(reasonOf(*live));
}

}  // namespace
}  // namespace korvello

namespace korvello {
namespace {

// The retry writes the journal's new cycle before the status. Ending the process between the two
// leaves a failed record with its old identity beside a journal of a cycle that no record names. A
// second retry has to bring both to one identity again.
TEST_F(RetryTest, ACrashBetweenTheNewCycleAndTheStatusIsMendedByASecondRetry) {
  auto record = storedRecord(PostRecordingStatus::failed);
  const Uuid recordID = record->id();
  const Uuid oldIdentity = *record->postRecordingJobIdentity();
  // Needed for the crash point: a failed record saves a checkpoint on retry when it has a version
  // 2 journal. Without one the hook would not fire and the child would end with 3.
  confirmedIncompleteJournal(snapshotOf(*record), oldIdentity, {kFirst, kSecond})
      .write(*record->transcriptFilePath());
  const std::string storePath = joinPath(library.root(), kRecordsStoreFileName);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the store from its path instead of using the parent's open one, and fetches
    // its own copy of the record.
    auto container = store::ModelContainer::open(recordsSchema(), storePath);
    auto child = container->mainContext().fetchByID<Record>(recordID);
    // Ends the process at once, without destructors or exit handlers that could still write the
    // status.
    onCheckpointSaved = [] { ::_exit(0); };
    auto childQueue = make();
    run([&] { return childQueue->retry(child); });
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The parent must read what the child left on disk, not what it still holds in memory.
  library.reopenStore();
  record = library.record(recordID);
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(record->postRecordingJobIdentity(), oldIdentity);
  auto orphanCycle = Checkpoint::load(snapshotOf(*record));
  ASSERT_TRUE(orphanCycle);
  EXPECT_NE(orphanCycle->cycleID, oldIdentity) << "the new cycle reached the disk first";

  queue = make();
  ASSERT_FALSE(retry(record));
  const Uuid identity = *record->postRecordingJobIdentity();
  EXPECT_EQ(library.record(recordID)->postRecordingStatus(), PostRecordingStatus::pending);
  auto journal = Checkpoint::load(snapshotOf(*record));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->cycleID, identity);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].identity, identity);
}

}  // namespace
}  // namespace korvello
