/*
 * Drives a queue of recordings from the stored intent to process one, through waiting, model
 * checks and processing, to commit, failure or deferral. The fixture supplies the queue, switches
 * such as allowsStart and readiness, counters such as completions, and a scripted processor that
 * moves on when a test sends it progress, a boundary or a commit result. pendingRecord() gives a
 * record with an intent but no job, queuedRecord() also queues its job, and on the default queue
 * nothing runs until release(). A typical test flips a switch or sends a step, calls settle(),
 * then reads the queue, the record and the counters. The suite names are aliases of one fixture,
 * so they group tests without changing the setup.
 */
#include "transcription/queue/post_recording_processing_coordinator.h"

#include "platform/store/model_context.h"
#include "services/model_resources/model_resource_catalog.h"
#include "transcription/core/full_audio_progressive_recognition_error.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;
using Boundary = testing::ScriptedPostRecordingProcessor::Boundary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using IntentTest = QueueTest;

// An intent is the pending status together with a job identity. While the record is pending, a
// repeated call returns the identity it already has; once the status has left pending, the next
// call makes a new one.
TEST_F(IntentTest, DurableIntentIsKeptWhilePendingAndRenewedOtherwise) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  Uuid first = queue->persistDurableIntent(record);
  settle();
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(record->postRecordingJobIdentityRawValue(), first.lowercaseString());
  // The count is taken after the first save has settled, so an equal count later proves that the
  // second call wrote nothing.
  int saves = statusSaves;
  EXPECT_EQ(queue->persistDurableIntent(record), first);
  EXPECT_EQ(statusSaves, saves) << "a pending record is not saved again";
  EXPECT_TRUE(Coordinator::hasDurableIntent(*record));

  // A failed record that still carries its identity gets a new one.
  savePostRecordingFields(*record, PostRecordingStatus::failed, first);
  Uuid second = queue->persistDurableIntent(record);
  EXPECT_NE(second, first);
  EXPECT_TRUE(Coordinator::hasDurableIntent(*record));

  // The intent is in the store, not only on the object.
  library.reopenStore();
  // The old object supplies just its id here. The assertions read a record fetched after the
  // reopen, so they can't pass on values held in memory.
  auto reloaded = library.record(record->id());
  EXPECT_EQ(reloaded->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(reloaded->postRecordingJobIdentity(), second);
}

// When the save fails, the call throws and the record keeps its earlier values: no identity and
// notRequired. A half-applied intent would make the record look pending with nothing in the store
// behind it. The failure still shows, as a statusSave reason and one feedback issue.
TEST_F(IntentTest, FailingSaverLeavesBothFieldsAndShowsStatusSaveOnce) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  failStatusSaves = true;
  EXPECT_EQ(coordinatorError([&] { queue->persistDurableIntent(record); }), ErrorCase::statusPersistenceFailed);
  settle();
  EXPECT_FALSE(record->postRecordingJobIdentity());
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::notRequired);
  EXPECT_EQ(reasonOf(*record), ReasonCase::statusSave);
  EXPECT_THAT(feedbackIssues, ElementsAre(FeedbackIssue{FeedbackStage::postRecordingSave, FeedbackCause::storageFailed}));

  // The same reason again records no second issue.
  EXPECT_EQ(coordinatorError([&] { queue->persistDurableIntent(record); }), ErrorCase::statusPersistenceFailed);
  // Two failed calls leave one issue, because the record already shows the same reason when the
  // second one fails.
  EXPECT_EQ(feedbackIssues.size(), 1u);
}

// Writing the intent must not carry along whatever else has been edited on the record. The two
// status fields reach the store while the title stays an unsaved change, so a half-typed title
// isn't committed by a background status update.
TEST_F(IntentTest, StatusSaveLeavesAnUnrelatedPendingEditUnsaved) {
  auto record = library.makeRecord("Weekly");
  library.context().save();
  record->setTitle("Half-typed title");
  queue->persistDurableIntent(record);
  EXPECT_TRUE(record->hasChanges()) << "the title edit stays pending";
  EXPECT_EQ(record->title(), "Half-typed title");

  // A second context on the same container reads the stored values. Reading through the first
  // context would return the object that holds the pending title.
  store::ModelContext other(library.container());
  auto stored = other.fetchByID<Record>(record->id());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->title(), "Weekly");
  EXPECT_EQ(stored->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(stored->postRecordingJobIdentity(), record->postRecordingJobIdentity());
}

// Each refusal has its own error, adds no job and gives the refused record no activity. The table
// also tells apart refusals that leave a failure reason on the record from those that leave none.
TEST_F(IntentTest, RefusalsLeaveTheQueueAsItWas) {
  // One job is made active first, so its snapshot can be lent to other records below and the queue
  // has a running job for the final duplicate check.
  auto running = queuedRecord("Running");
  release();
  ASSERT_TRUE(isActive(*running));

  auto tombstoned = pendingRecord("Tombstoned");
  queue->insertDeletionTombstoneForTesting(tombstoned->id());
  auto other = pendingRecord("Other");
  auto noIdentity = library.makeRecord("No identity");
  // Pending status alone isn't an intent. With no identity beside it, enqueue throws
  // durableIntentMissing.
  noIdentity->setPostRecordingStatus(PostRecordingStatus::pending);
  noIdentity->setSpeakerDataFilePath(testing::TemporaryRecordLibrary::recordDirectory(*noIdentity) + "/speakers.json");
  library.context().save();
  auto detached = library.makeRecord("Detached");
  // Deleting and saving detaches the record from the context, while the shared pointer keeps the
  // object usable for the call under test.
  library.context().deleteModel(detached);
  library.context().save();
  auto otherIdentity = pendingRecord("Other identity");

  // One refused call with the error it must throw and the reason its record must show afterwards.
  // An empty reason means that the refusal leaves no failure on the record.
  struct Case {
    const char* name;
    std::function<void()> call;
    ErrorCase expected;
    std::shared_ptr<Record> record;
    std::optional<ReasonCase> reason;
  };
  std::vector<Case> cases = {
      {"tombstoned", [&] { queue->enqueue(tombstoned, snapshotOf(*tombstoned), false); },
       ErrorCase::recordDeletionInProgress, tombstoned, std::nullopt},
      {"tombstoned intent", [&] { queue->persistDurableIntent(tombstoned); }, ErrorCase::recordDeletionInProgress,
       tombstoned, std::nullopt},
      {"snapshot of another record", [&] { queue->enqueue(other, snapshotOf(*running), false); },
       ErrorCase::recordMismatch, other, ReasonCase::preparing},
      {"not attached", [&] {
         // The borrowed snapshot gets the detached record's id so that the ids agree. Otherwise
         // the call could be refused with recordMismatch, and the missing attachment would go
         // untested.
         auto snapshot = snapshotOf(*running);
         snapshot.recordID = detached->id();
         queue->enqueue(detached, snapshot, false);
       },
       ErrorCase::recordNotAttached, detached, ReasonCase::preparing},
      {"pending without identity", [&] { queue->enqueue(noIdentity, snapshotOf(*noIdentity), false); },
       ErrorCase::durableIntentMissing, noIdentity, std::nullopt},
  };
  for (const auto& c : cases) {
    // The length is read again for each case, so a job wrongly added by one case can't hide or
    // cause a failure in the next.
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
  // The snapshot is taken before the record gets a new identity. The active job still has the old
  // one, so this isn't a repeat of the same intent but a second job for the same record, and it is
  // refused with jobAlreadyPending.
  savePostRecordingFields(*running, PostRecordingStatus::pending, Uuid::random());
  EXPECT_EQ(coordinatorError([&] { queue->enqueue(running, runningSnapshot, false); }), ErrorCase::jobAlreadyPending);
  EXPECT_TRUE(queue->queuedJobs().empty());
}

// Repeating an enqueue under the same identity is harmless: the second call doesn't throw and the
// queue still holds one job. A different identity for a record that already has a job is an error
// instead, as the refusal test shows.
TEST_F(IntentTest, EnqueueingOneIntentTwiceQueuesOneJob) {
  auto record = queuedRecord();
  queue->enqueue(record, snapshotOf(*record), false);
  settle();
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].identity, record->postRecordingJobIdentity());
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));
}

// The queue holds one termination cleanup for as long as it has any work, not one per job. It is
// registered with the first job, completed when the last job ends, and registered afresh when work
// arrives later.
TEST_F(IntentTest, TerminationCleanupIsHeldWhileWorkExistsAndRefusedWhenStartsAreBarred) {
  auto first = queuedRecord("First");
  auto second = queuedRecord("Second");
  EXPECT_EQ(registrations, 1) << "one registration for the whole queue";

  // A barred start is refused although the cleanup is already registered.
  allowsStart = false;
  // The first two jobs have already registered the cleanup, so this enqueue has no need to
  // register again. It must still be refused, which shows that permission to start is checked on
  // each enqueue and not just at registration.
  auto third = pendingRecord("Third");
  EXPECT_EQ(coordinatorError([&] { queue->enqueue(third, snapshotOf(*third), false); }),
            ErrorCase::applicationTerminating);
  settle();
  allowsStart = true;

  // Two jobs are committed one after the other. After the first commit completions stays at 0,
  // because the second job has taken its place; after the second it becomes 1 and the registration
  // is gone.
  release();
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(completions, 0) << "the second job still runs";
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(queue->terminationCleanupRegisteredForTesting());

  // No second release() is needed: once released, the queue starts later jobs by itself. Since the
  // earlier cleanup was completed, this job brings registrations to 2 and its commit brings
  // completions to 2.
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
  // The commit leaves a completion event in the list. This check makes the empty list at the end
  // meaningful, since it shows there was something to drop.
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

// Each property has its own counter, so a change to one must not notify observers of another.
// Enqueueing raises queued and activities to 1 and leaves policy at 0. Setting the policy to the
// value it already has keeps it at 0, and a real change makes it 1.
TEST_F(IntentTest, ObserversAreToldPerPropertyAndOnlyOfRealChanges) {
  int queued = 0, activities = 0, policy = 0, suspended = 0;
  auto& registrar = queue->observationRegistrar();
  auto t1 = registrar.observe(Coordinator::kQueuedJobs, [&] { ++queued; });
  auto t2 = registrar.observe(Coordinator::kActivities, [&] { ++activities; });
  auto t3 = registrar.observe(Coordinator::kTranscriptionDeferredForPowerSaving, [&] { ++policy; });
  auto t4 = registrar.observe(Coordinator::kIsStartupSuspended, [&] { ++suspended; });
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
  // Startup suspension goes one way. After release() has lifted it, setting it to true has no
  // effect, so a running queue can't be put back into its startup state.
  queue->setIsStartupSuspended(true);  // never suspended again
  EXPECT_FALSE(queue->isStartupSuspended());
}

// --- The pump and power saving -----------------------------------------------

using PumpTest = QueueTest;

// Before release() both jobs just wait. Afterwards the first becomes active and the second stays
// queued until the first commits, so the processor has one call after the release and two after
// the commit.
TEST_F(PumpTest, JobsWaitForTheReadyHandlerAndRunOneAtATime) {
  auto first = queuedRecord("First");
  auto second = queuedRecord("Second");
  EXPECT_FALSE(queue->activeJob());
  EXPECT_TRUE(processor->calls.empty());

  release();
  EXPECT_TRUE(isActive(*first));
  ASSERT_EQ(processor->calls.size(), 1u);
  EXPECT_EQ(processor->calls[0]->context,
            (PostRecordingJobContext{first->id(), *first->postRecordingJobIdentity(), std::nullopt}));
  EXPECT_TRUE(processor->calls[0]->attemptBound);
  // Until the processor reports something itself, the active job shows the preparing stage at 0.0.
  auto activity = std::get<PostRecordingProcessingActivity::Processing>(activityOf(*first)->value);
  EXPECT_EQ(activity.stage, PostRecordingProcessingStage::preparing);
  EXPECT_EQ(activity.fractionCompleted, 0.0);
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*second)->value));

  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_TRUE(isActive(*second));
  EXPECT_EQ(processor->calls.size(), 2u);
}

// Power saving holds jobs in the queue without dropping or reordering them. An override lets one
// record past the policy, while turning the policy off lets the rest go.
TEST_F(PumpTest, PowerSavingHoldsJobsBackUntilOverriddenOrTurnedOff) {
  // The first argument makes the queue start with power saving on, which is why no job becomes
  // active after the release below.
  queue = make(true, true);
  auto held = queuedRecord("Held");
  auto overridden = queuedRecord("Overridden");
  release();
  EXPECT_FALSE(queue->activeJob());
  EXPECT_EQ(queue->powerSavingState(held->id()), PostRecordingPowerSavingState::paused);

  // The overridden job is second in line, so the pump has to look past the held job at the head to
  // find one that may run.
  EXPECT_EQ(run([&] { return queue->processNowOverridingPowerSaving(overridden); }), nullptr);
  EXPECT_TRUE(isActive(*overridden));
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].record->id(), held->id()) << "the skipped job keeps its place";
  EXPECT_FALSE(queue->powerSavingState(overridden->id())) << "overridden";

  // The override ends with its job. If it stayed in the set, a later job for the same record would
  // ignore power saving without anyone asking for it.
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_FALSE(queue->activeJob()) << "the held job still waits";
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());

  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*held));
  EXPECT_FALSE(queue->powerSavingState(held->id())) << "policy off";
}

TEST_F(PumpTest, ProcessNowRefusesRecordsWithoutIntentOrReadyAudio) {
  // This queue starts jobs without a release() call, so the last record below can become active
  // directly from the process-now request.
  queue = make(false, true);
  auto noIntent = library.makeRecord("No intent");
  library.context().save();
  EXPECT_EQ(coordinatorError([&] {
              // run() returns the task's error as an exception pointer, while coordinatorError()
              // is given a callable that throws, so the error is rethrown to join the two.
              if (auto error = run([&] { return queue->processNowOverridingPowerSaving(noIntent); })) {
                std::rethrow_exception(error);
              }
            }),
            ErrorCase::durableIntentMissing);

  auto preparing = pendingRecord("Preparing");
  // This record does have an intent, so the call gets past that check and is refused with
  // audioNotReady because of its audio status.
  preparing->setAudioPreparationStatusRawValue(std::string("preparing"));
  auto error = run([&] { return queue->processNowOverridingPowerSaving(preparing); });
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingJobSnapshotError& e) {
    EXPECT_EQ(e.errorCase(), PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  // A refused request must leave nothing behind. A leftover override would let this record's job
  // past power saving later, although the request had failed.
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());
  EXPECT_FALSE(queue->hasActivity(preparing->id()));

  // Without an activity the record's job is queued and started at once.
  auto ready = pendingRecord("Ready");
  EXPECT_EQ(run([&] { return queue->processNowOverridingPowerSaving(ready); }), nullptr);
  EXPECT_TRUE(isActive(*ready));
}

// Turning power saving on doesn't cut off a fragment in progress. The job runs to its next
// boundary, returns to the queue with its checkpoint, and later continues under the same identity.
TEST_F(PumpTest, DeferredRunningJobDrainsItsFragmentAndResumesFromTheHead) {
  auto running = queuedRecord("Running");
  auto waiting = queuedRecord("Waiting");
  release();
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.25, std::nullopt});
  // With power saving off, a boundary is simply passed and the job goes on. This gives the later
  // boundary, which stops the job, something to be compared with.
  processor->send(Boundary());
  settle();
  ASSERT_EQ(processor->calls[0]->boundariesPassed.size(), 1u);

  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  // The active job is draining because it still has a fragment to finish, while the waiting job
  // can be paused at once.
  EXPECT_EQ(queue->powerSavingState(running->id()), PostRecordingPowerSavingState::drainingCurrentFragment);
  EXPECT_EQ(queue->powerSavingState(waiting->id()), PostRecordingPowerSavingState::paused);

  // The checkpoint carries the job's identity as its cycle and 1 as the next ordinal, so the
  // fragment before that is done. Both must survive the trip through the queue for the second run
  // to pick up there.
  auto checkpoint = std::make_shared<ProgressiveTranscriptionCheckpoint>();
  checkpoint->cycleID = running->postRecordingJobIdentity();
  checkpoint->nextOrdinal = 1;
  processor->send(Boundary{checkpoint});
  settle();
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 2u);
  // The deferred job goes back to the head, not the tail. Otherwise the waiting job would overtake
  // it when power saving ends and leave it half finished for longer.
  EXPECT_EQ(queue->queuedJobs()[0].record->id(), running->id());
  ASSERT_TRUE(queue->queuedJobs()[0].progressiveCheckpoint);
  EXPECT_EQ(queue->queuedJobs()[0].progressiveCheckpoint->nextOrdinal, 1);
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*running)->value));
  // Deferral is neither a failure nor an end, so the stored status stays pending and the intent
  // remains valid for the next run.
  EXPECT_EQ(running->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_FALSE(queue->processorJobIdentityForTesting());

  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*running));
  ASSERT_EQ(processor->calls.size(), 2u);
  EXPECT_EQ(processor->calls[1]->context.jobIdentity, *running->postRecordingJobIdentity());
  // The second run starts past the fragment the first one accepted.
  processor->send(Boundary());
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(running->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_TRUE(isActive(*waiting));
}

// Covers the gap between a job being picked and its processor call. A deferral in that gap must
// return the job to the queue without any call, and the same job must still run once the policy is
// lifted.
TEST_F(PumpTest, JobDeferredBeforeItsRunGoesBackWithoutCallingTheProcessor) {
  auto record = queuedRecord();
  // The readiness check comes after the job is picked and before the processor is called, so
  // flipping the policy here hits exactly that gap.
  onReadinessCheck = [&] { queue->setTranscriptionDeferredForPowerSaving(true); };
  release();
  EXPECT_TRUE(processor->calls.empty());
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_FALSE(queue->processorJobIdentityForTesting());
  // The hook has to go before the policy is lifted, or the next readiness check would turn power
  // saving on again and the job would never reach the processor.
  onReadinessCheck = nullptr;
  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*record));
  EXPECT_EQ(processor->calls.size(), 1u);
}

// A progressive job that is deferred after its file snapshot is ready turns into a file job. The
// checkpoint is written first and the queue entry replaced afterwards, so a failure between the
// two can't leave a file job without its checkpoint.
TEST_F(PumpTest, StoppedProgressiveJobBecomesAFileJobOnceAfterItsCheckpointIsWritten) {
  auto record = pendingRecord();
  Uuid identity = *record->postRecordingJobIdentity();
  Coordinator::Job job;
  job.identity = identity;
  job.record = record;
  auto fileSnapshot = snapshotOf(*record);
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.language = fileSnapshot.language;
  progressive.fullAudioTranscriptionEngineID = fileSnapshot.fullAudioTranscriptionEngineID;
  progressive.fullAudioWhisperCppModel = fileSnapshot.fullAudioWhisperCppModel;
  progressive.transcriptFormat = fileSnapshot.transcriptFormat;
  progressive.recordID = record->id();
  progressive.jobIdentity = identity;
  progressive.recordingAttemptID = Uuid::random();
  job.progressiveSnapshot = progressive;
  queue->appendProgressiveJobForTesting(job);
  // The ready snapshot is stored under the job's own identity. That match gives the conversion the
  // file snapshot for the queued progressive job.
  queue->insertReadySnapshotForTesting(identity, snapshotOf(*record));
  settle();

  bool progressiveAtSave = false;
  // Runs while the checkpoint is being saved. It notes whether the queue still holds the
  // progressive form, then flips the policy off and on to tempt the queue into a second
  // conversion.
  onCheckpointSaved = [&] {
    progressiveAtSave = queue->queuedJobs()[0].isProgressive();
    queue->setTranscriptionDeferredForPowerSaving(false);
    queue->setTranscriptionDeferredForPowerSaving(true);
  };
  // Three flips happen before anything settles and the hook adds two more, yet one checkpoint save
  // is expected for all of them.
  queue->setTranscriptionDeferredForPowerSaving(true);
  queue->setTranscriptionDeferredForPowerSaving(false);
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  ASSERT_EQ(checkpointSaves.size(), 1u) << "one conversion under repeated flips";
  EXPECT_TRUE(progressiveAtSave) << "the checkpoint is on disk before the job is replaced";
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  const auto& converted = queue->queuedJobs()[0];
  // Conversion changes the kind of job, not its identity. The record still names this identity, so
  // a new one would cut the job off from its durable intent.
  EXPECT_EQ(converted.identity, identity);
  EXPECT_FALSE(converted.isProgressive());
  EXPECT_TRUE(converted.fileSnapshot);
  EXPECT_TRUE(converted.control->isDeferred());
  // The checkpoint is loaded back from disk through the new job's own snapshot, which proves that
  // the file job can find what the conversion wrote. Its cycle matches the job, and revision 0
  // marks a first write.
  auto onDisk = ProgressiveTranscriptionCheckpoint::load(*converted.fileSnapshot);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->cycleID, identity);
  EXPECT_EQ(onDisk->revision, 0);

  // Releasing the queue doesn't lift power saving, so the converted job stays put until the policy
  // is turned off.
  release();
  EXPECT_FALSE(queue->activeJob());
  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*record));
  ASSERT_EQ(processor->calls.size(), 1u);
  EXPECT_TRUE(processor->calls[0]->fileSnapshot) << "run through the file entry";
}

// A progressive job without a ready file snapshot can't be pushed ahead. The same queue also holds
// a file job, to show that progressiveJob() answers for one kind and returns nothing for the
// other.
TEST_F(PumpTest, RecordStillRecordingCannotBeProcessedNowAndQueriesTellJobKinds) {
  queue = make(true, true);
  auto recording = pendingRecord("Recording");
  Coordinator::Job job;
  job.identity = *recording->postRecordingJobIdentity();
  job.record = recording;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = recording->id();
  progressive.jobIdentity = job.identity;
  job.progressiveSnapshot = progressive;
  // Unlike in the conversion test, no ready snapshot is inserted for this job, so the process-now
  // request has no file to work on and is refused.
  queue->appendProgressiveJobForTesting(job);
  auto file = queuedRecord("File");
  settle();

  auto error = run([&] { return queue->processNowOverridingPowerSaving(recording); });
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), PostRecordingJobSnapshotError);
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());

  ASSERT_TRUE(queue->progressiveJob(recording->id()));
  EXPECT_EQ(queue->progressiveJob(recording->id())->identity, job.identity);
  EXPECT_FALSE(queue->progressiveJob(file->id())) << "a file job is never returned";
  EXPECT_TRUE(queue->hasActiveOrQueuedJobs());
  EXPECT_FALSE(queue->powerSavingState(Uuid::random())) << "no activity";
  EXPECT_EQ(queue->powerSavingState(file->id()), PostRecordingPowerSavingState::paused);
}

// If the checkpoint can't be written, the job isn't left in the queue in either form. It fails,
// its context is released, and the failure is reported under the saveCheckpoint step.
TEST_F(PumpTest, UnwritableCheckpointFailsTheConversionAndTheJob) {
  auto record = pendingRecord();
  auto fileSnapshot = snapshotOf(*record);
  Coordinator::Job job;
  job.identity = *record->postRecordingJobIdentity();
  job.record = record;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = record->id();
  progressive.jobIdentity = job.identity;
  progressive.language = fileSnapshot.language;
  job.progressiveSnapshot = progressive;
  queue->appendProgressiveJobForTesting(job);
  queue->insertReadySnapshotForTesting(job.identity, fileSnapshot);
  settle();
  // The checkpoint cannot be written: the job fails as a whole and leaves the queue.
  onCheckpointSaved = [] { throw std::runtime_error("read-only volume"); };
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  EXPECT_TRUE(queue->queuedJobs().empty());
  EXPECT_FALSE(queue->hasActivity(record->id()));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  // The identity stays on the failed record. Together with the failed status it doesn't count as
  // an intent, so a retry gets a new identity.
  EXPECT_EQ(record->postRecordingJobIdentity(), job.identity);
  EXPECT_TRUE(reasonOf(*record));
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::saveCheckpoint);
  EXPECT_THAT(releasedContexts, ElementsAre(record->id()));
  EXPECT_EQ(completions, 1) << "the idle queue gave its cleanup back";
}

// --- The model wait ------------------------------------------------------------

using ModelWaitTest = QueueTest;

// Missing models don't fail a job. It becomes active, shows that it is waiting, and checks again
// when a new revision arrives, reaching the processor once the models are ready.
TEST_F(ModelWaitTest, MissingModelsShowWaitingUntilARevisionFindsThemReady) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord();
  release();
  ASSERT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activityOf(*record)->value));
  EXPECT_TRUE(processor->calls.empty());
  ASSERT_FALSE(checkedConfigurations.empty());
  EXPECT_EQ(checkedConfigurations[0].finalEngine(), FullAudioTranscriptionEngineID::whisperCppSondrel);
  EXPECT_EQ(checkedConfigurations[0].finalWhisperCppModel(), WhisperModel::largeV3TurboQ8_0);
  auto before = checkedConfigurations.size();

  // A burst of revisions during one check gives one further check.
  onReadinessCheck = [&] {
    // The hook removes itself first, so the burst is sent during one check and not again by the
    // check that follows it.
    onReadinessCheck = nullptr;
    for (std::uint64_t r = 2; r < 6; ++r) revisions->yield(r);
  };
  revisions->yield(2);
  settle();
  // The first yield causes one check. The values 2 to 5 sent during that check collapse into one
  // more, which makes before + 2 and not before + 5.
  EXPECT_EQ(checkedConfigurations.size(), before + 2);

  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(9);
  settle();
  EXPECT_EQ(processor->calls.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value));
  // A waiting job puts a wake action into its control so that a deferral can end the wait. Once
  // the wait is over the action must be gone, or a later deferral would call into a wait that no
  // longer exists.
  EXPECT_FALSE(processor->calls[0]->control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }))
      << "the wake action is removed";
}

// When a job names an engine but no model, the readiness check must still ask for a definite one.
// Each engine fills in its own default and leaves the other engine's model empty.
TEST_F(ModelWaitTest, AnAbsentStoredModelWaitsForTheEnginesDefault) {
  // Progressive jobs never take the journal short cut, so their own values decide.
  for (auto engine : {FullAudioTranscriptionEngineID::whisperCppSondrel, FullAudioTranscriptionEngineID::lomarindTessivane}) {
    auto record = pendingRecord(engine == FullAudioTranscriptionEngineID::whisperCppSondrel ? "Whisper" : "Lomarind");
    Coordinator::Job job;
    job.identity = *record->postRecordingJobIdentity();
    job.record = record;
    ProgressivePostRecordingJobSnapshot progressive;
    progressive.recordID = record->id();
    progressive.jobIdentity = job.identity;
    progressive.fullAudioTranscriptionEngineID = engine;
    job.progressiveSnapshot = progressive;
    queue->appendProgressiveJobForTesting(job);
  }
  release();
  // There is one check per job, in queue order, so index 0 belongs to the Whisper job and index 1
  // to the other.
  ASSERT_EQ(checkedConfigurations.size(), 2u);
  EXPECT_EQ(checkedConfigurations[0].finalWhisperCppModel(), WhisperModel::largeV3TurboF16);
  EXPECT_FALSE(checkedConfigurations[0].finalLomarindModel());
  EXPECT_EQ(checkedConfigurations[1].finalEngine(), FullAudioTranscriptionEngineID::lomarindTessivane);
  EXPECT_EQ(checkedConfigurations[1].finalLomarindModel(), LomarindModel::legacyTurbo626MB);
  EXPECT_FALSE(checkedConfigurations[1].finalWhisperCppModel());
  EXPECT_TRUE(processor->calls.empty()) << "no feed or hand-off: neither entry fits";
}

TEST_F(ModelWaitTest, DeferralWakesTheWaitAtOnce) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord();
  release();
  auto checks = checkedConfigurations.size();
  // No revision is sent in this test, so the wake action is the one thing that can end the wait.
  // Without it the job would stay active although power saving is on.
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  EXPECT_EQ(checkedConfigurations.size(), checks) << "no further readiness check";
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_FALSE(queue->queuedJobs()[0].control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));
}

// A wait can also end without its models. A closed revision stream fails the job, since no later
// revision could wake it, and a user cancel fails it with its own reason. The processor isn't
// called in either case.
TEST_F(ModelWaitTest, EndedStreamOrUserCancelEndsTheWait) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto ended = queuedRecord("Ended");
  auto cancelled = queuedRecord("Cancelled");
  release();
  // The control is kept aside because the job stops being the active one, and its wake action has
  // to be checked after that.
  auto control = queue->activeJob()->control;
  revisions.reset();  // the installer's stream ends
  settle();
  EXPECT_FALSE(isActive(*ended));
  EXPECT_EQ(ended->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_FALSE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));

  // The first job's failure frees the active place, so the next job is already in its own wait
  // when it is cancelled.
  ASSERT_TRUE(isActive(*cancelled));
  control = queue->activeJob()->control;
  EXPECT_EQ(run([&] {
              return queue->cancelActiveJob(cancelled->id(), Coordinator::CancellationDisposition::user);
            }),
            nullptr);
  EXPECT_EQ(reasonOf(*cancelled), ReasonCase::cancelledByUser);
  EXPECT_EQ(cancelled->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(cancelled->postRecordingJobIdentityRawValue().has_value(), true);
  EXPECT_FALSE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));
  EXPECT_TRUE(processor->calls.empty());
}

// An invalid resource differs from a missing one: waiting wouldn't help, so the job fails at the
// readiness check. The diagnostic names the requiredModels step, which tells this failure apart
// from one inside the processor.
TEST_F(ModelWaitTest, InvalidResourceFailsBeforeTheProcessorUnderRequiredModels) {
  readiness = Readiness{Readiness::Invalid{ModelResourceAvailability::Problem::catalog(
      ModelResourceCatalogError::decodingFailed("bad"))}};
  auto record = queuedRecord();
  release();
  EXPECT_TRUE(processor->calls.empty());
  EXPECT_EQ(reasonOf(*record), ReasonCase::invalidModelResource);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::requiredModels);
  EXPECT_EQ(diagnostics[0].cause, "models.invalidResource");
}

// --- Progress ----------------------------------------------------------------------

using ProgressTest = QueueTest;

// A report replaces the shown activity as it comes, without clamping, but it must belong to the
// active job. A late report from a finished job could otherwise overwrite the progress of the next
// one.
TEST_F(ProgressTest, ReportsBecomeTheActivityOnlyWhileTheJobIsActive) {
  auto record = queuedRecord();
  release();
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::diarizing, 1.5, std::nullopt});
  settle();
  auto activity = std::get<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value);
  EXPECT_EQ(activity.stage, PostRecordingProcessingStage::diarizing);
  EXPECT_EQ(activity.fractionCompleted, 1.5) << "stored as reported";
  EXPECT_FALSE(activity.progressive);

  ProgressiveTranscriptionProgress progressive{RecognitionAudioRange{2, 10, 20}, 1, 4};
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, std::nullopt, progressive});
  settle();
  activity = std::get<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value);
  ASSERT_TRUE(activity.progressive);
  // The range and the two counts, 1 and 4, are carried over from the report. The remaining members
  // start out empty and 0, because the report has nothing to fill them with.
  EXPECT_EQ(*activity.progressive, (ProgressiveRecordingActivity{{}, RecognitionAudioRange{2, 10, 20}, 1, 4, 0}));

  // A report that arrives for a job that is no longer active changes nothing.
  Coordinator::Job stale = *queue->activeJob();
  // Apart from its identity, the stale job is a copy of the active one, record included. The
  // rejected report therefore shows that the identity is compared, not just the record.
  stale.identity = Uuid::random();
  queue->applyProcessingProgressForTesting(
      PostRecordingProcessingProgress{PostRecordingProcessingStage::saving, 0.9, std::nullopt}, stale);
  EXPECT_EQ(std::get<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value).stage,
            PostRecordingProcessingStage::recognizing);
}

// A job needs a file snapshot or a progressive one to choose its processor entry. With neither,
// the run ends in a recognition error and the processor sees no call.
TEST_F(ProgressTest, JobWithoutSnapshotsFailsBeforeTheProcessor) {
  auto record = pendingRecord();
  Coordinator::Job job;
  job.identity = *record->postRecordingJobIdentity();
  job.record = record;
  // The run is started directly instead of through the queue, so the error comes back to the test
  // and isn't turned into a failed status on the record.
  auto error = run([&]() -> Task<void> {
    Task<PostRecordingCommitResult> call = queue->runProcessorForTesting(job);
    co_await std::move(call);
  });
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), FullAudioProgressiveRecognitionError);
  EXPECT_TRUE(processor->calls.empty());
}

}  // namespace
}  // namespace korvello
