// The pump and power saving.
#include "transcription/queue/internal/job_queue.h"

#include "platform/store/model_context.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;
using Boundary = testing::ScriptedPostRecordingProcessor::Boundary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using PumpTest = QueueTest;

TEST_F(PumpTest, JobsWaitForTheReadyHandlerAndRunOneAtATime) {
  auto first = queuedRecord("First");
  auto second = queuedRecord("Second");
  EXPECT_FALSE(queue->activeJob());
  EXPECT_TRUE(processor->calls.empty());

  release();
  EXPECT_TRUE(isActive(*first));
  ASSERT_EQ(processor->calls.size(), 1u);
  // A file job has no recording attempt, hence the empty last member.
  EXPECT_EQ(processor->calls[0]->context,
            (PostRecordingJobContext{first->id(), *first->postRecordingJobIdentity(), std::nullopt}));
  EXPECT_TRUE(processor->calls[0]->attemptBound);
  auto activity = std::get<PostRecordingProcessingActivity::Processing>(activityOf(*first)->value);
  EXPECT_EQ(activity.stage, PostRecordingProcessingStage::preparing);
  EXPECT_EQ(activity.fractionCompleted, 0.0);
  // The second job is not touched while the first holds the processor.
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*second)->value));

  // Committing the first job frees the processor, and the pump goes on to the next job without
  // another trigger.
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_TRUE(isActive(*second));
  EXPECT_EQ(processor->calls.size(), 2u);
}

TEST_F(PumpTest, PowerSavingHoldsJobsBackUntilOverriddenOrTurnedOff) {
  queue = make(true, true);
  auto held = queuedRecord("Held");
  auto overridden = queuedRecord("Overridden");
  release();
  EXPECT_FALSE(queue->activeJob());
  EXPECT_EQ(queue->powerSavingState(held->id()), PostRecordingPowerSavingState::paused);

  // The overridden job stands second in the queue. The pump has to step over the held one to reach
  // it.
  EXPECT_EQ(run([&] { return queue->processNowOverridingPowerSaving(overridden); }), nullptr);
  EXPECT_TRUE(isActive(*overridden));
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].record->id(), held->id()) << "the skipped job keeps its place";
  EXPECT_FALSE(queue->powerSavingState(overridden->id())) << "overridden";

  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_FALSE(queue->activeJob()) << "the held job still waits";
  // An override covers one run of its job and is dropped when the job ends, so it cannot exempt
  // later work.
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());

  // Turning the policy off starts the held job by itself; no further call is needed.
  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*held));
  EXPECT_FALSE(queue->powerSavingState(held->id())) << "policy off";
}

TEST_F(PumpTest, ProcessNowRefusesRecordsWithoutIntentOrReadyAudio) {
  queue = make(false, true);
  auto noIntent = library.makeRecord("No intent");
  library.context().save();
  EXPECT_EQ(coordinatorError([&] {
              // The queue returns the error as an exception pointer, while coordinatorError()
              // examines a thrown one, so it is thrown again here.
              if (auto error = run([&] { return queue->processNowOverridingPowerSaving(noIntent); })) {
                std::rethrow_exception(error);
              }
            }),
            ErrorCase::durableIntentMissing);

  auto preparing = pendingRecord("Preparing");
  // The record has a valid intent, so the audio status is the one reason left to refuse it.
  preparing->setAudioPreparationStatusRawValue(std::string("preparing"));
  auto error = run([&] { return queue->processNowOverridingPowerSaving(preparing); });
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingJobSnapshotError& e) {
    EXPECT_EQ(e.errorCase(), PostRecordingJobSnapshotError::Case::audioNotReady);
  }
  // A refused request must leave no override behind, or the record would later slip past power
  // saving unasked.
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());
  EXPECT_FALSE(queue->hasActivity(preparing->id()));

  // Without an activity the record's job is queued and started at once.
  auto ready = pendingRecord("Ready");
  EXPECT_EQ(run([&] { return queue->processNowOverridingPowerSaving(ready); }), nullptr);
  // Power saving is still on, so the job runs through its override although it was not queued
  // before the call.
  EXPECT_TRUE(isActive(*ready));
}

TEST_F(PumpTest, DeferredRunningJobDrainsItsFragmentAndResumesFromTheHead) {
  auto running = queuedRecord("Running");
  auto waiting = queuedRecord("Waiting");
  release();
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.25, std::nullopt});
  // With no deferral in force the run passes this boundary and carries on; it gives a baseline for
  // the one sent after the switch.
  processor->send(Boundary());
  settle();
  ASSERT_EQ(processor->calls[0]->boundariesPassed.size(), 1u);

  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  // Deferral does not cut off a running fragment. The active job drains until its next boundary,
  // while the queued one is paused at once.
  EXPECT_EQ(queue->powerSavingState(running->id()), PostRecordingPowerSavingState::drainingCurrentFragment);
  EXPECT_EQ(queue->powerSavingState(waiting->id()), PostRecordingPowerSavingState::paused);

  auto checkpoint = std::make_shared<ProgressiveTranscriptionCheckpoint>();
  checkpoint->cycleID = running->postRecordingJobIdentity();
  // The first fragment has ordinal 0 and is accepted, so the next one to recognize is 1. The cycle
  // ID is the job's identity, which ties the checkpoint to this job.
  checkpoint->nextOrdinal = 1;
  // Deferral is now on, so this boundary ends the run, and its checkpoint goes back to the queue
  // with the job.
  processor->send(Boundary{checkpoint});
  settle();
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 2u);
  // The interrupted job returns to the head, ahead of the one that was already waiting, so its
  // turn is not lost.
  EXPECT_EQ(queue->queuedJobs()[0].record->id(), running->id());
  ASSERT_TRUE(queue->queuedJobs()[0].progressiveCheckpoint);
  EXPECT_EQ(queue->queuedJobs()[0].progressiveCheckpoint->nextOrdinal, 1);
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*running)->value));
  // Giving way to power saving is not a failure: the record stays pending and its intent remains
  // valid for the next run.
  EXPECT_EQ(running->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_FALSE(JobQueueTestAccess::processorJobIdentity(*queue));

  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*running));
  ASSERT_EQ(processor->calls.size(), 2u);
  // Resuming is a second processor call under the same identity, not a new job.
  EXPECT_EQ(processor->calls[1]->context.jobIdentity, *running->postRecordingJobIdentity());
  // The second run starts past the fragment the first one accepted.
  processor->send(Boundary());
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(running->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_TRUE(isActive(*waiting));
}

TEST_F(PumpTest, JobDeferredBeforeItsRunGoesBackWithoutCallingTheProcessor) {
  auto record = queuedRecord();
  // The hook switches power saving on inside the pump, after the job was picked but before the
  // processor is called. The pump has to look at the deferral again at that point.
  onReadinessCheck = [&] { queue->setTranscriptionDeferredForPowerSaving(true); };
  release();
  EXPECT_TRUE(processor->calls.empty());
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // The claim on the processor must be given back as well, or the queue would take the job for
  // running and start no other.
  EXPECT_FALSE(JobQueueTestAccess::processorJobIdentity(*queue));
  // Removed before the policy is turned off; otherwise the next readiness check would defer the
  // job again.
  onReadinessCheck = nullptr;
  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*record));
  EXPECT_EQ(processor->calls.size(), 1u);
}

TEST_F(PumpTest, StoppedProgressiveJobBecomesAFileJobOnceAfterItsCheckpointIsWritten) {
  auto record = pendingRecord();
  Uuid identity = *record->postRecordingJobIdentity();
  JobQueue::Job job;
  job.identity = identity;
  job.record = record;
  // The progressive snapshot below repeats the language, engine, model and format of this one, so
  // both describe the same work.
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
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  // A ready snapshot under the job's identity gives the state after a stop. Without it the job
  // would count as still recording and could not become a file job.
  JobQueueTestAccess::insertReadySnapshot(*queue, identity, snapshotOf(*record));
  settle();

  // Starts as false, so the check below also fails if the callback never ran.
  bool progressiveAtSave = false;
  // Runs in the middle of the conversion. It notes which kind of job is queued at that moment,
  // then flips power saving off and on to tempt the queue into a second conversion.
  onCheckpointSaved = [&] {
    progressiveAtSave = queue->queuedJobs()[0].isProgressive();
    queue->setTranscriptionDeferredForPowerSaving(false);
    queue->setTranscriptionDeferredForPowerSaving(true);
  };
  // On, off and on again before the loop gets to run: the requests overlap, and the last one
  // leaves power saving on.
  queue->setTranscriptionDeferredForPowerSaving(true);
  queue->setTranscriptionDeferredForPowerSaving(false);
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  ASSERT_EQ(checkpointSaves.size(), 1u) << "one conversion under repeated flips";
  EXPECT_TRUE(progressiveAtSave) << "the checkpoint is on disk before the job is replaced";
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  const auto& converted = queue->queuedJobs()[0];
  EXPECT_EQ(converted.identity, identity);
  EXPECT_FALSE(converted.isProgressive());
  EXPECT_TRUE(converted.fileSnapshot);
  EXPECT_TRUE(converted.control->isDeferred());
  // Loaded through the converted job's own snapshot, which shows that the file run will find it.
  // Revision 0 means that no transcript has been published in this cycle.
  auto onDisk = ProgressiveTranscriptionCheckpoint::load(*converted.fileSnapshot);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->cycleID, identity);
  EXPECT_EQ(onDisk->revision, 0);

  release();
  // Releasing the queue is not enough while power saving is on; both conditions must allow the
  // start.
  EXPECT_FALSE(queue->activeJob());
  queue->setTranscriptionDeferredForPowerSaving(false);
  settle();
  EXPECT_TRUE(isActive(*record));
  ASSERT_EQ(processor->calls.size(), 1u);
  EXPECT_TRUE(processor->calls[0]->fileSnapshot) << "run through the file entry";
}

TEST_F(PumpTest, RecordStillRecordingCannotBeProcessedNowAndQueriesTellJobKinds) {
  queue = make(true, true);
  auto recording = pendingRecord("Recording");
  JobQueue::Job job;
  job.identity = *recording->postRecordingJobIdentity();
  job.record = recording;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = recording->id();
  progressive.jobIdentity = job.identity;
  job.progressiveSnapshot = progressive;
  // No ready snapshot is inserted, so this job stands for a recording that is still going on.
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  auto file = queuedRecord("File");
  settle();

  auto error = run([&] { return queue->processNowOverridingPowerSaving(recording); });
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), PostRecordingJobSnapshotError);
  // As with any refusal, no override may stay behind; it would take effect once the recording
  // stops.
  EXPECT_THAT(queue->manualPowerSavingOverrides(), IsEmpty());

  ASSERT_TRUE(queue->progressiveJob(recording->id()));
  EXPECT_EQ(queue->progressiveJob(recording->id())->identity, job.identity);
  EXPECT_FALSE(queue->progressiveJob(file->id())) << "a file job is never returned";
  EXPECT_TRUE(queue->hasActiveOrQueuedJobs());
  // An unknown record gives no state at all, which is different from paused.
  EXPECT_FALSE(queue->powerSavingState(Uuid::random())) << "no activity";
  EXPECT_EQ(queue->powerSavingState(file->id()), PostRecordingPowerSavingState::paused);
}

TEST_F(PumpTest, UnwritableCheckpointFailsTheConversionAndTheJob) {
  auto record = pendingRecord();
  auto fileSnapshot = snapshotOf(*record);
  JobQueue::Job job;
  job.identity = *record->postRecordingJobIdentity();
  job.record = record;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = record->id();
  progressive.jobIdentity = job.identity;
  progressive.language = fileSnapshot.language;
  job.progressiveSnapshot = progressive;
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  // With the ready snapshot in place the conversion can begin, so the checkpoint write is the step
  // that fails.
  JobQueueTestAccess::insertReadySnapshot(*queue, job.identity, fileSnapshot);
  settle();
  // The checkpoint cannot be written: the job fails as a whole and leaves the queue.
  onCheckpointSaved = [] { throw std::runtime_error("read-only volume"); };
  // Turning power saving on starts the conversion, which runs into the throwing callback.
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  // The job is not put back as a progressive one: queue entry and activity are both gone.
  EXPECT_TRUE(queue->queuedJobs().empty());
  EXPECT_FALSE(queue->hasActivity(record->id()));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  // The identity stays on the failed record, so the failure can still be matched to its job.
  EXPECT_EQ(record->postRecordingJobIdentity(), job.identity);
  EXPECT_TRUE(reasonOf(*record));
  ASSERT_FALSE(diagnostics.empty());
  // The first diagnostic has to name the original cause; others may follow it.
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::saveCheckpoint);
  // Failure during the conversion still releases the job's context, as a normal end does.
  EXPECT_THAT(releasedContexts, ElementsAre(record->id()));
  EXPECT_EQ(completions, 1) << "the idle queue gave its cleanup back";
}

}  // namespace
}  // namespace korvello
