// The durable intent, enqueueing, the termination cleanup and observation.
#include "transcription/queue/internal/job_queue.h"

#include "platform/store/model_context.h"
#include "model_resources/model_resource_catalog.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using IntentTest = QueueTest;

TEST_F(IntentTest, DurableIntentIsKeptWhilePendingAndRenewedOtherwise) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  Uuid first = PostRecordingQueueSteps::persistDurableIntent(*queue, record);
  settle();
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(record->postRecordingJobIdentityRawValue(), first.lowercaseString());
  int saves = statusSaves;
  EXPECT_EQ(PostRecordingQueueSteps::persistDurableIntent(*queue, record), first);
  EXPECT_EQ(statusSaves, saves) << "a pending record is not saved again";
  EXPECT_TRUE(hasDurableIntent(*record));

  // A failed record that still carries its identity gets a new one.
  savePostRecordingFields(*record, PostRecordingStatus::failed, first);
  Uuid second = PostRecordingQueueSteps::persistDurableIntent(*queue, record);
  EXPECT_NE(second, first);
  EXPECT_TRUE(hasDurableIntent(*record));

  // The intent is in the store, not only on the object.
  library.reopenStore();
  auto reloaded = library.record(record->id());
  EXPECT_EQ(reloaded->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(reloaded->postRecordingJobIdentity(), second);
}

TEST_F(IntentTest, FailingSaverLeavesBothFieldsAndShowsStatusSaveOnce) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  failStatusSaves = true;
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::persistDurableIntent(*queue, record); }), ErrorCase::statusPersistenceFailed);
  settle();
  EXPECT_FALSE(record->postRecordingJobIdentity());
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::notRequired);
  EXPECT_EQ(reasonOf(*record), ReasonCase::statusSave);
  EXPECT_THAT(feedbackIssues, ElementsAre(FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::storageFailed}));

  // The same reason again records no second issue.
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::persistDurableIntent(*queue, record); }), ErrorCase::statusPersistenceFailed);
  EXPECT_EQ(feedbackIssues.size(), 1u);
}

TEST_F(IntentTest, StatusSaveLeavesAnUnrelatedPendingEditUnsaved) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  record->setTitle("Half-typed title");
  PostRecordingQueueSteps::persistDurableIntent(*queue, record);
  EXPECT_TRUE(record->hasChanges()) << "the title edit stays pending";
  EXPECT_EQ(record->title(), "Half-typed title");

  store::ModelContext other(library.container());
  auto stored = other.fetchByID<Record>(record->id());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->title(), "Weekly");
  EXPECT_EQ(stored->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(stored->postRecordingJobIdentity(), record->postRecordingJobIdentity());
}

TEST_F(IntentTest, RefusalsLeaveTheQueueAsItWas) {
  auto running = queuedRecord("Running");
  release();
  ASSERT_TRUE(isActive(*running));

  auto tombstoned = pendingRecord("Tombstoned");
  JobQueueTestAccess::insertDeletionTombstone(*queue, tombstoned->id());
  auto other = pendingRecord("Other");
  auto noIdentity = library.makeRecord("No identity");
  noIdentity->setPostRecordingStatus(PostRecordingStatus::pending);
  noIdentity->setSpeakerDataFilePath(FileURL::file(testing::TemporaryRecordLibrary::recordDirectory(*noIdentity) + "/speakers.json"));
  library.context().save();
  auto detached = library.makeRecord("Detached");
  library.context().deleteModel(detached);
  library.context().save();
  auto otherIdentity = pendingRecord("Other identity");

  struct Case {
    const char* name;
    std::function<void()> call;
    ErrorCase expected;
    std::shared_ptr<Record> record;
    std::optional<ReasonCase> reason;
  };
  std::vector<Case> cases = {
      {"tombstoned", [&] { PostRecordingQueueSteps::enqueue(*queue, tombstoned, snapshotOf(*tombstoned), false); },
       ErrorCase::recordDeletionInProgress, tombstoned, std::nullopt},
      {"tombstoned intent", [&] { PostRecordingQueueSteps::persistDurableIntent(*queue, tombstoned); }, ErrorCase::recordDeletionInProgress,
       tombstoned, std::nullopt},
      {"snapshot of another record", [&] { PostRecordingQueueSteps::enqueue(*queue, other, snapshotOf(*running), false); },
       ErrorCase::recordMismatch, other, ReasonCase::preparing},
      {"not attached", [&] {
         auto snapshot = snapshotOf(*running);
         snapshot.recordID = detached->id();
         PostRecordingQueueSteps::enqueue(*queue, detached, snapshot, false);
       },
       ErrorCase::recordNotAttached, detached, ReasonCase::preparing},
      {"pending without identity", [&] { PostRecordingQueueSteps::enqueue(*queue, noIdentity, snapshotOf(*noIdentity), false); },
       ErrorCase::durableIntentMissing, noIdentity, std::nullopt},
  };
  for (const auto& c : cases) {
    auto queuedBefore = queue->queuedJobs().size();
    EXPECT_EQ(coordinatorError(c.call), c.expected) << c.name;
    settle();
    EXPECT_EQ(queue->queuedJobs().size(), queuedBefore) << c.name;
    EXPECT_EQ(reasonOf(*c.record), c.reason) << c.name;
    EXPECT_FALSE(queue->hasActivity(c.record->id()) && c.record != running) << c.name;
  }

  // The running record's job, under a new identity, is already pending.
  savePostRecordingFields(*otherIdentity, PostRecordingStatus::pending, Uuid::random());
  auto runningSnapshot = snapshotOf(*running);
  savePostRecordingFields(*running, PostRecordingStatus::pending, Uuid::random());
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::enqueue(*queue, running, runningSnapshot, false); }), ErrorCase::jobAlreadyPending);
  EXPECT_TRUE(queue->queuedJobs().empty());
}

TEST_F(IntentTest, EnqueueingOneIntentTwiceQueuesOneJob) {
  auto record = queuedRecord();
  PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
  settle();
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].identity, record->postRecordingJobIdentity());
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));
}

TEST_F(IntentTest, TerminationCleanupIsHeldWhileWorkExistsAndRefusedWhenStartsAreBarred) {
  auto first = queuedRecord("First");
  auto second = queuedRecord("Second");
  EXPECT_EQ(registrations, 1) << "one registration for the whole queue";

  // A barred start is refused although the cleanup is already registered.
  allowsStart = false;
  auto third = pendingRecord("Third");
  EXPECT_EQ(coordinatorError([&] { PostRecordingQueueSteps::enqueue(*queue, third, snapshotOf(*third), false); }),
            ErrorCase::applicationTerminating);
  settle();
  allowsStart = true;

  release();
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(completions, 0) << "the second job still runs";
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(JobQueueTestAccess::terminationCleanupRegistered(*queue));

  queuedRecord("Later");
  EXPECT_EQ(registrations, 2);
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(completions, 2);
}

TEST_F(IntentTest, ClearingFailureStateSparesQueuedRecordsAndDropsTheRecordsEvents) {
  auto record = queuedRecord("Done");
  release();
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);

  auto waiting = queuedRecord("Waiting");
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  ASSERT_TRUE(queue->hasActivity(waiting->id()));
  queue->clearFailureState(waiting->id());  // queued: nothing changes
  queue->clearFailureState(record->id());
  settle();
  EXPECT_THAT(queue->pendingCompletionEvents(), IsEmpty());
}

TEST_F(IntentTest, ObserversAreToldPerPropertyAndOnlyOfRealChanges) {
  int queued = 0, activities = 0, policy = 0, suspended = 0;
  auto& registrar = queue->observationRegistrar();
  auto t1 = registrar.observe(JobQueue::kQueuedJobs, [&] { ++queued; });
  auto t2 = registrar.observe(JobQueue::kActivities, [&] { ++activities; });
  auto t3 = registrar.observe(JobQueue::kTranscriptionDeferredForPowerSaving, [&] { ++policy; });
  auto t4 = registrar.observe(JobQueue::kIsStartupSuspended, [&] { ++suspended; });
  queuedRecord();
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(activities, 1);
  EXPECT_EQ(policy, 0);
  queue->setTranscriptionDeferredForPowerSaving(false);  // unchanged
  settle();
  EXPECT_EQ(policy, 0);
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  EXPECT_EQ(policy, 1);
  release();
  EXPECT_EQ(suspended, 1);
  queue->setIsStartupSuspended(true);  // never suspended again
  EXPECT_FALSE(queue->isStartupSuspended());
}

}  // namespace
}  // namespace korvello
