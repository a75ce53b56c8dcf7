/*
 * Drives queued jobs through a scripted processor and checks how each run ends: committed,
 * incomplete, failed, cancelled, deferred, terminated or deleted. A typical test queues records,
 * releases the startup hold, sends the processor a result and settles the loop before it compares
 * record, store, journal, events and clean-up calls. The fixture's switches and counters are
 * shared by the queue's dependencies and the test, so loops reset them or compare differences. A
 * second waiting record often shows that the queue goes on after the first job ends. The crash
 * tests do part of the work in a child process and continue from its files.
 */
#include "transcription/queue/internal/job_queue.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

#include "core/concurrency/task_handle.h"
#include "core/posix_file.h"
#include "domain/settings/app_strings.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/transcription_out_of_memory_error.h"
#include "platform/store/model_container.h"
#include "records/post_recording_job_records.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_schema.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/queue/testing/confirmed_incomplete_journal.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::confirmedIncompleteJournal;
using testing::QueueTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Disposition = JobQueue::CancellationDisposition;
using Checkpoint = ProgressiveTranscriptionCheckpoint;

// Used both for the journal on disk and for the processor's result, whose ranges have to match in
// content and order.
constexpr RecognitionAudioRange kRunFirst{0, 0, 16000};
constexpr RecognitionAudioRange kRunSecond{1, 16000, 32000};

class RunTest : public QueueTest {
protected:
  // The first argument says whether the audio may be deleted after the commit; with false the
  // record is still completed but its audio stays.
  static PostRecordingCommitResult committed(bool eligible = true, bool warning = false) {
    return PostRecordingCommitResult::committed(eligible, warning);
  }

  // Builds the result a processor would send for a journal already on disk, taking the revision
  // from that file and the cycle from the record. The journal must therefore be written first;
  // without one the expectation fails and the revision falls back to -1.
  PostRecordingCommitResult incompleteFor(const Record& record, std::vector<RecognitionAudioRange> ranges = {
                                                                     kRunFirst, kRunSecond}) {
    auto journal = Checkpoint::load(snapshotOf(record));
    EXPECT_TRUE(journal);
    return PostRecordingCommitResult::incomplete(std::move(ranges), journal ? journal->revision : -1,
                                                 *record.postRecordingJobIdentity(), false);
  }

  // The caller's cycle decides what the journal means: the record's own identity makes it proof
  // for this job, a random one makes it a leftover of another cycle.
  void writeJournal(const Record& record, const Uuid& cycle) {
    auto snapshot = snapshotOf(record);
    confirmedIncompleteJournal(snapshot, cycle, {kRunFirst, kRunSecond}).write(snapshot.transcriptURL);
  }

  bool journalExists(const Record& record) {
    struct stat info {};
    return ::stat(Checkpoint::fileURL(*record.transcriptFilePath()).fileSystemPath().c_str(), &info) == 0;
  }

  // Two queued records, the first running in the processor.
  std::pair<std::shared_ptr<Record>, std::shared_ptr<Record>> runningPair() {
    // The order of queueing decides which record runs first. Both are queued while startup is
    // still held, so releasing it starts the first and leaves the second waiting.
    auto running = queuedRecord("Running");
    auto next = queuedRecord("Next");
    release();
    EXPECT_TRUE(isActive(*running));
    return {running, next};
  }
};

// Follows a commit to its end: the status is saved, the identity and even a stale journal are
// removed, audio and staging are cleaned, one event is produced and the next job starts.
TEST_F(RunTest, CommittedRecordIsCompletedCleanedUpAndAnnounced) {
  auto [record, next] = runningPair();
  writeJournal(*record, Uuid::random());  // a stale journal of another cycle
  // What an observer of the written transcript finds when it hears of it.
  std::vector<std::pair<PostRecordingStatus, bool>> heard;
  int heardOfNext = 0;
  const RecordJobReadout& view = *queue;
  // Takes the status and the activity at the moment of the call. The expected pair, completed and
  // not active, shows that observers hear of the transcript after the status is set and the job is
  // gone.
  ObserverRegistration written = view.observeTranscriptWritten(
      record->id(), [&] { heard.emplace_back(record->postRecordingStatus(), queue->hasActivity(record->id())); });
  ObserverRegistration nextWritten = view.observeTranscriptWritten(next->id(), [&] { ++heardOfNext; });
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::saving, 0.9, std::nullopt});
  processor->send(committed());
  settle();
  EXPECT_THAT(heard, ElementsAre(std::pair{PostRecordingStatus::completed, false})) << "once, after the job let go";
  EXPECT_EQ(heardOfNext, 0) << "only the record's own observers hear of it";
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  // A completed record has no job left to resume, so its identity goes. A failed record keeps it.
  EXPECT_FALSE(record->postRecordingJobIdentityRawValue());
  EXPECT_FALSE(journalExists(*record));
  EXPECT_THAT(deletedAudio, ElementsAre(record->id()));
  EXPECT_THAT(stagingCleans, ElementsAre(record->id()));
  ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
  EXPECT_EQ(queue->pendingCompletionEvents()[0].recordID, record->id());
  EXPECT_FALSE(queue->pendingCompletionEvents()[0].confirmedIncompleteJobID);
  EXPECT_THAT(completed, ElementsAre(record->id()));
  EXPECT_THAT(saved, ElementsAre(record->id()));
  EXPECT_THAT(releasedContexts, ElementsAre(record->id()));
  EXPECT_FALSE(queue->hasActivity(record->id()));
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_TRUE(isActive(*next));

  // Events stay pending until a consumer takes them by their id.
  queue->consumeCompletionEvent(queue->pendingCompletionEvents()[0].id);
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
  // Reads the status from the file again, since the record in memory would look completed even if
  // the save had been lost.
  library.reopenStore();
  EXPECT_EQ(library.record(record->id())->postRecordingStatus(), PostRecordingStatus::completed);
}

TEST_F(RunTest, FailureKeepsTheIdentityAndTheSnapshotForRetry) {
  auto [record, next] = runningPair();
  int failedHeard = 0;
  ObserverRegistration written = queue->observeTranscriptWritten(record->id(), [&] { ++failedHeard; });
  Uuid identity = *record->postRecordingJobIdentity();
  // The error sent next carries no stage of its own. This progress is what turns it into the
  // recognizing reason.
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.3, std::nullopt});
  processor->send(std::make_exception_ptr(std::runtime_error("engine crashed")));
  settle();
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity);
  EXPECT_EQ(reasonOf(*record), ReasonCase::recognizing) << "from the stage the run had reached";
  const RecordJobReadout& view = *queue;
  EXPECT_TRUE(view.hasFeedbackIssue(record->id()));
  EXPECT_FALSE(view.hasModelResourceFailure(record->id()));
  EXPECT_FALSE(view.hasFeedbackIssue(next->id()));
  // The snapshot of the failed job is kept so that a retry has something to start from.
  EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(record->id()));
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
  EXPECT_EQ(failedHeard, 0) << "no transcript was written";
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::process);
  EXPECT_TRUE(isActive(*next));

  // After a failed terminal proof the identity is dropped.
  processor->send(std::make_exception_ptr(PostRecordingTerminalProofWriteError()));
  settle();
  EXPECT_EQ(next->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_FALSE(next->postRecordingJobIdentityRawValue());
}

// An engine that could not get its memory: the job fails as out of memory
// (the model named, no bug report, no model to install), its audio and its
// identity stay, and Try Again queues it again.
TEST_F(RunTest, AJobWithoutMemoryFailsSayingSoAndCanBeRetried) {
  // One failure names the engine, component and model, the other is the plain allocation error of
  // the language. Both must end in the same reason and message.
  const std::exception_ptr failures[] = {
      std::make_exception_ptr(TranscriptionOutOfMemoryError("whisper.cpp", FullAudioTranscriptionEngineError::Component::speechRecognition,
                                                            "whisperQ8Name")),
      std::make_exception_ptr(std::bad_alloc()),
  };
  const AppStrings strings(AppLanguage::en);
  for (const std::exception_ptr& failure : failures) {
    auto [record, next] = runningPair();
    const Uuid identity = *record->postRecordingJobIdentity();
    processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.0, std::nullopt});
    processor->send(failure);
    settle();
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
    EXPECT_EQ(record->postRecordingJobIdentity(), identity);
    EXPECT_EQ(reasonOf(*record), ReasonCase::outOfMemory);
    const std::optional<std::string> message = queue->failureMessage(record->id(), strings);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("There is not enough memory to transcribe this recording"), std::string::npos) << *message;
    EXPECT_EQ(message->find("Install"), std::string::npos) << *message;
    const RecordJobReadout& view = *queue;
    EXPECT_FALSE(view.hasFeedbackIssue(record->id()));
    EXPECT_FALSE(view.hasModelResourceFailure(record->id()));
    // The list grows over both rounds: the second round still finds the audio deleted for the
    // first round's other record. Hence the check for this one id instead of an empty list.
    EXPECT_THAT(deletedAudio, ::testing::Not(::testing::Contains(record->id())));
    EXPECT_TRUE(isActive(*next));

    // Completes the second record, so that the retry below finds no other job running or waiting.
    processor->send(committed());
    settle();
    ASSERT_EQ(run([&, r = record] { return queue->retry(r); }), nullptr);
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
    EXPECT_FALSE(reasonOf(*record));
    // The retried job is still in the queue. A new queue gives the next failure the same starting
    // point.
    run([&] { return queue->prepareForTermination(); });
    queue = make();
  }
}

// What the processor answers to the cancellation decides the outcome: without a commit the record
// fails as cancelled, with one it is completed because its output is already published.
TEST_F(RunTest, UserCancellationFailsTheRecordUnlessTheProcessorHadCommitted) {
  auto [record, next] = runningPair();
  EXPECT_EQ(run([&] { return queue->cancelActiveJob(record->id(), Disposition::user); }), nullptr);
  EXPECT_EQ(reasonOf(*record), ReasonCase::cancelledByUser);
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  // The identity stays, as after other failures that leave the record open to a retry.
  EXPECT_TRUE(record->postRecordingJobIdentityRawValue());
  EXPECT_TRUE(isActive(*next)) << "the cancellation runs the pump itself";

  // A processor that committed before it saw the cancellation: completed,
  // the audio stays and the event is still produced.
  processor->afterCancellation = committed();
  EXPECT_EQ(run([&, id = next->id()] { return queue->cancelActiveJob(id, Disposition::user); }), nullptr);
  EXPECT_EQ(next->postRecordingStatus(), PostRecordingStatus::completed);
  // The result says the audio may be deleted, yet after a user's cancellation it is kept.
  EXPECT_THAT(deletedAudio, IsEmpty());
  EXPECT_EQ(queue->pendingCompletionEvents().size(), 1u);
  EXPECT_FALSE(reasonOf(*next));
}

// A deferral by itself does not fail a job. When the user has cancelled, it must not keep the job
// alive: the record fails as cancelled and no queued job for it remains.
TEST_F(RunTest, DeferralAfterUserCancellationEndsTheJobAsCancelled) {
  auto [record, next] = runningPair();
  processor->afterCancellation = std::make_exception_ptr(PostRecordingProcessingDeferred());
  EXPECT_EQ(run([&] { return queue->cancelActiveJob(record->id(), Disposition::user); }), nullptr);
  EXPECT_EQ(reasonOf(*record), ReasonCase::cancelledByUser);
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  for (const auto& job : queue->queuedJobs()) EXPECT_NE(job.record->id(), record->id());
  EXPECT_TRUE(isActive(*next));
}

// Termination must leave the records as a later launch can resume them. All three stay pending
// with an identity, including the running one, whose processor answers with a commit that is not
// recorded.
TEST_F(RunTest, TerminationDropsWaitingJobsAndLeavesEveryIntentInPlace) {
  auto [record, next] = runningPair();
  auto third = queuedRecord("Third");
  processor->afterCancellation = committed();
  // The queue registers this clean-up while it has work. An idle queue registers none, so the
  // function has to be there before it is called.
  ASSERT_TRUE(terminationCleanup);
  EXPECT_EQ(run([&] { return terminationCleanup(); }), nullptr);
  for (const auto& r : {record, next, third}) {
    EXPECT_EQ(r->postRecordingStatus(), PostRecordingStatus::pending);
    EXPECT_TRUE(r->postRecordingJobIdentityRawValue());
    EXPECT_FALSE(queue->hasActivity(r->id()));
  }
  EXPECT_FALSE(queue->hasActiveOrQueuedJobs());
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
  EXPECT_THAT(completed, IsEmpty());
  EXPECT_EQ(processor->calls.size(), 1u) << "no next job";
  EXPECT_EQ(completions, 1);
  // After termination has begun, new work is refused with an error instead of being accepted and
  // then lost.
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::enqueue(*queue, third, snapshotOf(*third), false); }),
            ErrorCase::applicationTerminating);
  // A second call returns without an error and does not report completion again; the count stays
  // at 1.
  EXPECT_EQ(run([&] { return terminationCleanup(); }), nullptr);
  EXPECT_EQ(completions, 1);
}

TEST_F(RunTest, TerminationOfAnIdleQueueReturnsAtOnceAndALateDeferralDoesNotRequeue) {
  EXPECT_EQ(run([&] { return queue->prepareForTermination(); }), nullptr);
  EXPECT_EQ(registrations, 0) << "an idle queue holds no token";
  EXPECT_EQ(completions, 0);

  // The first queue has already been prepared for termination and takes no more jobs, so the
  // second half needs a new one.
  queue = make();
  auto [record, next] = runningPair();
  // The run answers the termination's cancel with a deferral.
  processor->afterCancellation = std::make_exception_ptr(PostRecordingProcessingDeferred());
  EXPECT_EQ(run([&] { return terminationCleanup(); }), nullptr);
  EXPECT_FALSE(queue->hasActiveOrQueuedJobs());
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_FALSE(queue->hasActivity(record->id()));
  EXPECT_EQ(completions, 1);
}

// The deletion happens while the job waits for a missing model. When the wait ends, the job finds
// its record gone and leaves without a reason, a snapshot or a diagnostic, since no record remains
// to show them.
TEST_F(RunTest, RecordDeletedWhileWaitingRecordsNothingAndTheNextJobRuns) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord("Deleted");
  auto next = queuedRecord("Next");
  release();
  library.context().deleteModel(record);
  library.context().save();
  // Readiness changes before the revision is yielded, so the check that the new revision sets off
  // finds the models present.
  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(7);
  settle();
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_FALSE(JobQueueTestAccess::failedSnapshots(*queue).contains(record->id()));
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_TRUE(isActive(*next));
}

TEST_F(RunTest, FailedCommitLeavesTheIntentAndShowsStatusSave) {
  auto [record, next] = runningPair();
  Uuid identity = *record->postRecordingJobIdentity();
  // What an observer of the written transcript finds when it hears of it.
  std::vector<bool> heard;
  ObserverRegistration written =
      queue->observeTranscriptWritten(record->id(), [&] { heard.push_back(queue->hasActivity(record->id())); });
  // The switch fails each status save while it is on. It is turned off again after the loop
  // settles, so it covers the end of this one job.
  failStatusSaves = true;
  processor->send(committed());
  settle();
  failStatusSaves = false;
  // The record stays pending with its identity, and neither its audio is deleted nor an event
  // produced: whatever relies on a stored completion waits until there is one.
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity);
  EXPECT_EQ(reasonOf(*record), ReasonCase::statusSave);
  EXPECT_THAT(deletedAudio, IsEmpty());
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
  EXPECT_THAT(heard, ElementsAre(false)) << "the file was published though its status could not be saved";
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::saveStatus);
  EXPECT_EQ(diagnostics[0].cause, "coordinator.failed");
  EXPECT_TRUE(isActive(*next));
}

// An incomplete result is believed when the journal on disk says the same. A mismatch is treated
// like a status that could not be saved: the record stays pending. A match fails the record with
// its identity and journal kept and no failure reason.
TEST_F(RunTest, IncompleteResultIsCommittedOnlyWhenTheJournalProvesIt) {
  auto [record, next] = runningPair();
  Uuid identity = *record->postRecordingJobIdentity();
  writeJournal(*record, identity);
  // Another order of the same ranges is no proof.
  processor->send(incompleteFor(*record, {kRunSecond, kRunFirst}));
  settle();
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(reasonOf(*record), ReasonCase::statusSave);

  writeJournal(*next, *next->postRecordingJobIdentity());
  // Suppresses the completion event, which shows that the record is failed and its snapshot kept
  // independently of any event.
  eventEligible = false;  // neither eligible nor invalid: no event
  processor->send(incompleteFor(*next));
  settle();
  EXPECT_EQ(next->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(next->postRecordingJobIdentityRawValue(), next->postRecordingJobIdentity()->lowercaseString());
  EXPECT_FALSE(reasonOf(*next));
  EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(next->id()));
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
  EXPECT_TRUE(journalExists(*next)) << "kept for the retry";
}

// Queues three records that differ in their journal alone: one of this job, one of another cycle
// and one that cannot be parsed. They run in that order, so the edit counts below add up across
// them.
TEST_F(RunTest, ConfirmedIncompleteJournalOfThisJobEndsItWithoutModelsOrProcessor) {
  auto record = pendingRecord("Proven");
  Uuid identity = *record->postRecordingJobIdentity();
  writeJournal(*record, identity);
  auto otherCycle = pendingRecord("Other cycle");
  writeJournal(*otherCycle, Uuid::random());
  auto unreadable = pendingRecord("Unreadable");
  testing::TemporaryRecordLibrary::writeFile(
      Checkpoint::fileURL(*unreadable->transcriptFilePath()).fileSystemPath(), "{not json");

  std::vector<Uuid> checkedFor;
  // Notes which record is active at each model check. The proven record must be missing from the
  // list, because its job ends before that point.
  onReadinessCheck = [&] { checkedFor.push_back(queue->activeJob()->record->id()); };
  for (const auto& r : {record, otherCycle, unreadable}) PostRecordingQueueSteps::enqueue(*queue, r, snapshotOf(*r), false);
  release();
  // The proof is read and recorded in one edit; the journal of another
  // cycle is seen without one.
  EXPECT_EQ(editsBegun, 1);
  // The job's end is the same as for a processor's incomplete result: failed, same identity, no
  // reason, snapshot kept. The event also names the job whose incomplete ranges were confirmed.
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity);
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(record->id()));
  ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
  EXPECT_EQ(queue->pendingCompletionEvents()[0].confirmedIncompleteJobID, identity);
  EXPECT_FALSE(std::ranges::count(checkedFor, record->id())) << "no model wait";

  // The journal of another cycle does not count: that job runs normally.
  ASSERT_TRUE(isActive(*otherCycle));
  ASSERT_EQ(processor->calls.size(), 1u);
  EXPECT_EQ(processor->calls[0]->context.recordID, otherCycle->id());
  processor->send(committed());
  settle();

  // A journal that cannot be read fails the job before the models, read
  // again under the record's lease to be sure.
  EXPECT_EQ(unreadable->postRecordingStatus(), PostRecordingStatus::failed);
  // One edit for the proven record, one for the end of the other cycle's job and one for reading
  // the broken journal again make three.
  EXPECT_EQ(editsBegun, 3);
  // Still the single call of the other cycle's job, so the unreadable one did not reach the
  // processor.
  EXPECT_EQ(processor->calls.size(), 1u);
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(diagnostics.back().step, PostRecordingFailureDiagnostic::Step::requiredModels);
}

// Once the transcript is committed, trouble with clean-up must not undo it. The record is
// completed in each row, and at most a warning is shown.
TEST_F(RunTest, CleanUpFailuresBecomeWarningsWithoutFailingTheJob) {
  struct Case {
    const char* name;
    std::function<void(Record&)> arrange;  // while the job runs
    bool eligible;
    std::optional<ReasonCase> warning;
    // Whether the deleter is called, not whether it succeeds: the rows with a failing deleter
    // expect true here.
    bool deletes;
    // False where the audio deletion fails: staging is then left alone, so the temporary copies
    // are not removed on top of a deletion that went wrong.
    bool cleansStaging;
  };
  std::vector<Case> cases = {
      {"deletion off", [&](Record&) { deleteAudio = false; }, true, std::nullopt, false, true},
      {"not eligible", [](Record&) {}, false, std::nullopt, false, true},
      {"deleter fails", [&](Record&) { failAudioDeletion = true; }, true, ReasonCase::audioDeletionWarning, true, false},
      {"staging fails", [&](Record&) { failStagingClean = true; }, true, ReasonCase::temporaryAudioCleanupWarning,
       true, true},
      {"journal and deleter fail",
       [&](Record& r) {
         failAudioDeletion = true;
         // A directory with a file in it stands where the journal would be, so removing the
         // journal fails. The deleter fails too, and the audio warning is the one expected to
         // show.
         auto journal = Checkpoint::fileURL(*r.transcriptFilePath()).fileSystemPath();
         ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
         testing::TemporaryRecordLibrary::writeFile(journal + "/keep", "x");
       },
       true, ReasonCase::audioDeletionWarning, true, false},
  };
  for (const auto& c : cases) {
    // The rows change shared switches and add to shared lists, so both are put back before the
    // next record is queued.
    deleteAudio = true;
    failAudioDeletion = failStagingClean = false;
    deletedAudio.clear();
    stagingCleans.clear();
    auto record = pendingRecord(c.name);
    PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
    // The hold is lifted in the first row; later rows use the same queue, which is already
    // released.
    if (queue->isStartupSuspended()) release();
    settle();
    ASSERT_TRUE(isActive(*record)) << c.name;
    // Must come after the job has started. A directory in the journal's place beforehand would be
    // met by the check at the start of the job, before the processor runs.
    c.arrange(*record);
    processor->send(committed(c.eligible));
    settle();
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed) << c.name;
    EXPECT_EQ(warningOf(*record), c.warning) << c.name;
    EXPECT_EQ(deletedAudio.size(), c.deletes ? 1u : 0u) << c.name;
    EXPECT_EQ(stagingCleans.size(), c.cleansStaging ? 1u : 0u) << c.name;
    EXPECT_FALSE(reasonOf(*record)) << c.name;
  }
}

// Replaces the fixture's job records with ones that go through a directory coordinator, then
// checks that one record operation was begun for the run and that no key is still held afterwards.
TEST_F(RunTest, RecordEditsGoThroughTheRecordDirectoryCoordinator) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions = directory->coordinator;
  // Dependencies are taken when a queue is made, so the change has to be in place before the call
  // to make.
  configure = [&](JobQueue::Dependencies& d) { d.jobRecords = makePostRecordingJobRecords(library.container(), directory); };
  queue = make();
  auto record = queuedRecord();
  queue->setIsStartupSuspended(false);
  queue->startNextJobIfPossible();
  // Waits for the condition itself, because the start now depends on work that passes through the
  // coordinator.
  ASSERT_TRUE(loop.runUntil([&] { return processor->isRunning(); }));
  settle();
  processor->send(committed());
  ASSERT_TRUE(loop.runUntil([&] { return !queue->activeJob(); }));
  settle();
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  std::set<RecordArtifactTransactionCoordinator::Key> held;
  bool read = false;
  // The held keys are obtained by awaiting, so a task on the main actor fetches them. It writes to
  // local variables by reference, and the loop has to run until the flag is set before they go out
  // of scope.
  TaskHandle<void> probe = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    held = co_await transactions->activeKeys();
    read = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return read; }));
  EXPECT_THAT(held, IsEmpty()) << "every begun operation was ended";
  // A job without a journal of its own takes the record's lease only to end.
  EXPECT_EQ(directory->beginRecordOperationCount, 1);
}

// The processor hands the edit that published its output to the job's end:
// the end writes the record's status into that edit instead of taking the
// record's lease again, and gives it back however the run ended.
TEST_F(RunTest, TheEditAPublicationHandsOverIsTheOneTheEndWritesAndIsAlwaysGivenBack) {
  using Script = testing::ScriptedPostRecordingProcessor::Step;
  // The function prepares the run and returns what the processor will send; the status is what the
  // record must have afterwards.
  struct Case {
    std::string name;
    std::function<Script(Record&)> arrange;
    PostRecordingStatus status;
  };
  const std::vector<Case> cases{
      {"committed", [](Record&) -> Script { return committed(); }, PostRecordingStatus::completed},
      {"committed, its status not saved",
       [this](Record&) -> Script {
         failStatusSaves = true;
         return committed();
       },
       PostRecordingStatus::pending},
      {"incomplete, proven",
       [this](Record& r) -> Script {
         // The order matters: the result below reads its revision from the journal written here.
         writeJournal(r, *r.postRecordingJobIdentity());
         return incompleteFor(r);
       },
       PostRecordingStatus::failed},
      {"failed after the publication", [](Record&) -> Script { return std::make_exception_ptr(std::runtime_error("x")); },
       PostRecordingStatus::failed},
  };
  release();
  for (const Case& c : cases) {
    auto record = queuedRecord(c.name);
    ASSERT_TRUE(isActive(*record)) << c.name;
    const Uuid identity = *record->postRecordingJobIdentity();
    // The counter runs on over the cases, so each one compares the difference from this point.
    const int begun = editsBegun;
    // Plays the processor's part in publishing: it begins an edit for the record and leaves the
    // lease under the job's identity, where the job's end looks for it.
    EXPECT_EQ(run([&]() -> Task<void> {
                PostRecordingJobRecords::Lease lease = co_await jobRecords->beginEdit(record);
                co_await jobRecords->holdForJobEnd(identity, lease);
              }),
              nullptr);
    processor->send(c.arrange(*record));
    settle();
    // Turned off before the next case, whose status save would otherwise fail as well.
    failStatusSaves = false;
    EXPECT_EQ(record->postRecordingStatus(), c.status) << c.name;
    // The one edit is the one begun above. A second would mean that the end took the lease again
    // while the first was still held.
    EXPECT_EQ(editsBegun - begun, 1) << c.name << ": the end took no lease of its own";
    // Together with the check below, shows that the lease is closed and no longer kept for the
    // job, also after a failed save or a failed run.
    EXPECT_THAT(openEdits, IsEmpty()) << c.name;
    EXPECT_TRUE(heldForJobEnd.empty()) << c.name;
  }
}

// Audio deletion applies to both records, but the staging clean-up is skipped: one was captured by
// another engine, the other was imported and has no recording engine at all.
TEST_F(RunTest, StagingIsLeftAloneForImportsAndSegmentedCaptures) {
  auto segmented = pendingRecord("Segmented");
  segmented->setAudioRecordingEngineRawValue(std::string("screenCaptureKit"));
  library.context().save();
  auto imported = pendingRecord("Imported");
  imported->setAudioOriginRawValue("importedFile");
  imported->setAudioRecordingEngineRawValue(std::nullopt);
  imported->setRealtimeTranscriptionModeRawValue(std::string("postRecordingLocal"));
  library.context().save();
  for (const auto& r : {segmented, imported}) PostRecordingQueueSteps::enqueue(*queue, r, snapshotOf(*r), false);
  release();
  // Jobs run one at a time, so each needs its own result. The second can be sent once the loop has
  // settled and the other job has started.
  processor->send(committed());
  settle();
  processor->send(committed());
  settle();
  EXPECT_EQ(segmented->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_EQ(imported->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_THAT(deletedAudio, ElementsAre(segmented->id(), imported->id()));
  EXPECT_THAT(stagingCleans, IsEmpty());
}

// --- Crash points ----------------------------------------------------------------

// Runs `body` in a child process that must end itself with `_exit`; the
// store is opened afresh there, as a new process would.
void inChild(const std::function<void()>& body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(3);  // the body should have ended the process first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Takes one record through two ended processes, first after saving the intent, then after writing
// the journal. What each leaves on disk has to be enough for the next to go on under the same
// identity.
TEST_F(RunTest, IntentAndJournalSurviveACrashAndTheJobResumesFromThem) {
  auto record = library.makeRecord("Crashing");
  record->setSpeakerDataFilePath(FileURL::file(testing::TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
  library.context().save();
  Uuid recordID = record->id();
  std::string storePath = joinPath(library.root(), kRecordsStoreFileName);

  // Ended right after the durable intent's save.
  inChild([&] {
    auto container = store::ModelContainer::open(recordsSchema(), storePath);
    auto child = container->mainContext().fetchByID<Record>(recordID);
    // The exit sits in the hook that follows the save, so the status is stored while nothing after
    // it in that process runs.
    onStatusSaved = [] { ::_exit(0); };
    PostRecordingQueueSteps::persistDurableIntent(*make(), child);
  });
  library.reopenStore();
  record = library.record(recordID);
  ASSERT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  ASSERT_TRUE(record->postRecordingJobIdentity());
  // Kept for the rest of the test: the journal is written for this identity, and the resumed job
  // must still have it.
  Uuid identity = *record->postRecordingJobIdentity();
  EXPECT_EQ(record->postRecordingJobIdentityRawValue(), identity.lowercaseString());

  // Ended in the middle of the run, after the processor wrote its journal.
  inChild([&] {
    auto container = store::ModelContainer::open(recordsSchema(), storePath);
    auto child = container->mainContext().fetchByID<Record>(recordID);
    configure = nullptr;
    auto childQueue = make(false);
    PostRecordingQueueSteps::enqueue(*childQueue, child, snapshotOf(*child), false);
    loop.runUntilIdle();
    // A separate code tells a processor that was not called exactly once from a body that ran past
    // its end.
    if (processor->calls.size() != 1) ::_exit(4);
    // Written under the job's own identity, which makes it proof that this job has already ended
    // incomplete.
    writeJournal(*child, identity);
    ::_exit(0);
  });
  library.reopenStore();
  record = library.record(recordID);
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity);

  // A fresh queue resumes it from the journal on disk.
  queue = make();
  PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
  release();
  // The child's call was recorded in its own memory and is not seen here. An empty list therefore
  // shows that the resumed job was settled from the journal without running the processor.
  EXPECT_TRUE(processor->calls.empty());
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity);
  EXPECT_TRUE(JobQueueTestAccess::failedSnapshots(*queue).contains(recordID));
}

}  // namespace
}  // namespace korvello

namespace korvello {
namespace {

// Beginning a deletion removes the record's running or waiting job, and new jobs for the record
// are refused until the deletion is ended. Jobs of other records go on.
TEST_F(RunTest, DeletingARecordForgetsItsJobsAndRefusesItUntilTheDeletionEnds) {
  auto [running, next] = runningPair();
  auto other = queuedRecord("Other");
  // Even a commit that arrives after the cancellation must not complete or announce a record that
  // is being deleted.
  processor->afterCancellation = committed();
  EXPECT_EQ(run([&] { return queue->beginRecordDeletion(running->id()); }), nullptr);
  EXPECT_FALSE(queue->hasActivity(running->id()));
  EXPECT_FALSE(queue->activeJob() && queue->activeJob()->record->id() == running->id());
  EXPECT_FALSE(reasonOf(*running));
  EXPECT_THAT(completed, IsEmpty()) << "a deleted record is never announced";
  EXPECT_TRUE(queue->hasActivity(next->id()));
  EXPECT_TRUE(queue->hasActivity(other->id()));
  // The first call belongs to the deleted run and the second to the next record.
  EXPECT_EQ(processor->calls.size(), 2u) << "the next job started after the deleted run ended";

  // A waiting job of a record being deleted leaves the queue; the record is
  // refused until its deletion ends.
  EXPECT_EQ(run([&] { return queue->beginRecordDeletion(other->id()); }), nullptr);
  EXPECT_FALSE(queue->hasActivity(other->id()));
  for (const auto& job : queue->queuedJobs()) EXPECT_NE(job.record->id(), other->id());
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::enqueue(*queue, other, snapshotOf(*other), false); }),
            ErrorCase::recordDeletionInProgress);
  // Lifts the refusal. The same call that failed above is now accepted, and the record has
  // activity again.
  queue->endRecordDeletion(other->id());
  PostRecordingQueueSteps::enqueue(*queue, other, snapshotOf(*other), false);
  settle();
  EXPECT_TRUE(queue->hasActivity(other->id()));
}

}  // namespace
}  // namespace korvello
