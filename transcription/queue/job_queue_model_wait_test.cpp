// The model wait and the processor's progress.
#include "transcription/queue/internal/job_queue.h"

#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "model_resources/model_resource_catalog.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;

using ModelWaitTest = QueueTest;

// The job becomes active before its models are there and then waits without calling the processor.
// A new revision only prompts another check; it is the readiness found by that check that lets the
// job run.
TEST_F(ModelWaitTest, MissingModelsShowWaitingUntilARevisionFindsThemReady) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord();
  release();
  ASSERT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activityOf(*record)->value));
  EXPECT_TRUE(processor->calls.empty());
  ASSERT_FALSE(checkedConfigurations.empty());
  EXPECT_EQ(checkedConfigurations[0].finalEngine(), FullAudioTranscriptionEngineID::whisperCppSondrel);
  EXPECT_EQ(checkedConfigurations[0].finalWhisperCppModel(), WhisperModel::largeV3TurboQ8_0);
  // Taken after the first check, so the count below covers just the checks that the revisions
  // cause.
  auto before = checkedConfigurations.size();

  // A burst of revisions during one check gives one further check.
  onReadinessCheck = [&] {
    onReadinessCheck = nullptr;
    for (std::uint64_t r = 2; r < 6; ++r) revisions->yield(r);
  };
  revisions->yield(2);
  settle();
  // One check for the revision yielded above, and one for the four (2 to 5) that arrive during it:
  // before + 2, where a check per revision would give before + 5.
  EXPECT_EQ(checkedConfigurations.size(), before + 2);

  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(9);
  settle();
  EXPECT_EQ(processor->calls.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value));
  // The lock hands over the stored wake action, and the cast tells whether one is set. Once the
  // wait is over none may remain, or a later signal would wake a wait that no longer exists.
  EXPECT_FALSE(processor->calls[0]->control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }))
      << "the wake action is removed";
}

// The window's rows read the wait through the queue's port: an activity
// that does no work until the models are there.
TEST_F(ModelWaitTest, TheRowsTellAWaitFromWork) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord();
  release();
  // Reads through the narrow interface, so the test depends on what a row can see and not on the
  // queue's own methods.
  const RecordJobActivity& rows = *queue;
  EXPECT_TRUE(rows.hasActivity(record->id()));
  EXPECT_TRUE(rows.isWaitingForModels(record->id()));
  // An id the queue does not know answers false instead of failing.
  EXPECT_FALSE(rows.isWaitingForModels(Uuid::random()));

  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(2);
  settle();
  EXPECT_TRUE(rows.hasActivity(record->id()));
  EXPECT_FALSE(rows.isWaitingForModels(record->id())) << "processing";
}

// A job queued behind a model wait needs the same models: it shows that
// wait, and may be cancelled, where a plain queued entry would say it is
// about to be processed for as long as the models are missing.
TEST_F(ModelWaitTest, AJobQueuedBehindAWaitForItsModelsShowsTheWait) {
  using Activity = PostRecordingProcessingActivity;
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto waiting = queuedRecord("Recorded");
  release();
  ASSERT_TRUE(std::holds_alternative<Activity::WaitingForModels>(activityOf(*waiting)->value));

  auto imported = queuedRecord("Imported");
  auto other = pendingRecord("Other models");
  PostRecordingJobSnapshot otherSnapshot = snapshotOf(*other);
  // The only change from the record's own snapshot. This model differs from the one the waiting
  // job needs, so the two configurations do not match and the wait must not spread to this job.
  otherSnapshot.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
  PostRecordingQueueSteps::enqueue(*queue, other, otherSnapshot, false);
  settle();
  const auto* shown = std::get_if<Activity::WaitingForModels>(&activityOf(*imported)->value);
  ASSERT_NE(shown, nullptr) << "the queued job shows the wait for its models";
  // The queued job shows the very configuration the active job waits for; sharing it is what makes
  // the wait apply to both.
  EXPECT_EQ(shown->configuration,
            std::get<Activity::WaitingForModels>(activityOf(*waiting)->value).configuration);
  EXPECT_TRUE(std::holds_alternative<Activity::Queued>(activityOf(*other)->value))
      << "other models may be there: it only waits its turn";
  const RecordJobActivity& rows = *queue;
  EXPECT_TRUE(rows.isWaitingForModels(imported->id()));
  EXPECT_FALSE(rows.isWaitingForModels(other->id()));
  const RecordJobReadout& detail = *queue;
  EXPECT_TRUE(detail.isFinalizing(imported->id())) << "its Cancel is offered";
  EXPECT_FALSE(detail.isFinalizing(other->id()));

  // The models come: the active job runs, and the queued one waits its turn.
  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(2);
  settle();
  // Readiness is now found for the active job alone. With no wait left to share, the queued job
  // falls back to its plain queued entry and its Cancel goes away.
  ASSERT_TRUE(isActive(*waiting));
  EXPECT_TRUE(std::holds_alternative<Activity::Queued>(activityOf(*imported)->value));
  EXPECT_FALSE(detail.isFinalizing(imported->id()));

  // Missing again for the next run: the queued one shows the wait at once.
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  // The commit result ends the first job's run, and the next in line becomes active. Its models
  // are checked afresh, so the earlier Ready answer does not carry over to it.
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  ASSERT_TRUE(isActive(*imported));
  EXPECT_TRUE(std::holds_alternative<Activity::WaitingForModels>(activityOf(*imported)->value));

  // A cancel of the queued waiting job takes it out as the user asked.
  auto late = queuedRecord("Late import");
  ASSERT_TRUE(std::holds_alternative<Activity::WaitingForModels>(activityOf(*late)->value));
  // The job is still queued, so no run has to be stopped: the cancel removes its entry and leaves
  // the user's reason on the record.
  EXPECT_EQ(run([&] { return queue->cancel(late->id()); }), nullptr);
  EXPECT_FALSE(activityOf(*late));
  EXPECT_EQ(reasonOf(*late), ReasonCase::cancelledByUser);
}

// Two progressive jobs name an engine but no model. The configuration sent to the readiness check
// must fill in that engine's default and leave the other engine's model empty.
TEST_F(ModelWaitTest, AnAbsentStoredModelWaitsForTheEnginesDefault) {
  // Progressive jobs never take the journal short cut, so their own values decide.
  for (auto engine : {FullAudioTranscriptionEngineID::whisperCppSondrel, FullAudioTranscriptionEngineID::lomarindTessivane}) {
    auto record = pendingRecord(engine == FullAudioTranscriptionEngineID::whisperCppSondrel ? "Whisper" : "Lomarind");
    // Built by hand and appended through the test access, because the snapshot must lack a model
    // and the job must have neither feed nor hand-off.
    JobQueue::Job job;
    job.identity = *record->postRecordingJobIdentity();
    job.record = record;
    ProgressivePostRecordingJobSnapshot progressive;
    progressive.recordID = record->id();
    progressive.jobIdentity = job.identity;
    progressive.fullAudioTranscriptionEngineID = engine;
    job.progressiveSnapshot = progressive;
    JobQueueTestAccess::appendProgressiveJob(*queue, job);
  }
  release();
  // Two checks mean the first job ended and made way for the second. The checks follow queue
  // order, so index 0 is the first engine of the loop and index 1 the second.
  ASSERT_EQ(checkedConfigurations.size(), 2u);
  EXPECT_EQ(checkedConfigurations[0].finalWhisperCppModel(), WhisperModel::largeV3TurboF16);
  EXPECT_FALSE(checkedConfigurations[0].finalLomarindModel());
  EXPECT_EQ(checkedConfigurations[1].finalEngine(), FullAudioTranscriptionEngineID::lomarindTessivane);
  EXPECT_EQ(checkedConfigurations[1].finalLomarindModel(), LomarindModel::legacyTurbo626MB);
  EXPECT_FALSE(checkedConfigurations[1].finalWhisperCppModel());
  EXPECT_TRUE(processor->calls.empty()) << "no feed or hand-off: neither entry fits";
}

// Deferring for power saving sends a waiting job back to the queue: it is neither failed nor left
// in the active place until the next revision.
TEST_F(ModelWaitTest, DeferralWakesTheWaitAtOnce) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto record = queuedRecord();
  release();
  // Readiness stays Missing and no revision is yielded, so only the deferral itself can end the
  // wait.
  auto checks = checkedConfigurations.size();
  queue->setTranscriptionDeferredForPowerSaving(true);
  settle();
  EXPECT_EQ(checkedConfigurations.size(), checks) << "no further readiness check";
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // The job keeps its control when it returns to the queue, so the wake action of the ended wait
  // must be gone from it.
  EXPECT_FALSE(queue->queuedJobs()[0].control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));
  // With no active wait left to share, the job shows as queued although its models are still
  // missing.
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));
}

// Two ways out of a wait without the models: the stream of revisions ends, or the user cancels.
// Both fail the record, clear the wake action and never reach the processor.
TEST_F(ModelWaitTest, EndedStreamOrUserCancelEndsTheWait) {
  readiness = Readiness{Readiness::Missing{{"whisper"}}};
  auto ended = queuedRecord("Ended");
  auto cancelled = queuedRecord("Cancelled");
  release();
  // Kept here because the job leaves the active place when its wait ends, and its control is
  // inspected after that.
  auto control = queue->activeJob()->control;
  revisions.reset();  // the installer's stream ends
  settle();
  EXPECT_FALSE(isActive(*ended));
  EXPECT_EQ(ended->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_FALSE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));

  // The first job's failure does not stop the queue: the second becomes active and is cancelled
  // there. Its control replaces the first one, which has been checked by now.
  ASSERT_TRUE(isActive(*cancelled));
  control = queue->activeJob()->control;
  EXPECT_EQ(run([&] {
              return queue->cancelActiveJob(cancelled->id(), JobQueue::CancellationDisposition::user);
            }),
            nullptr);
  EXPECT_EQ(reasonOf(*cancelled), ReasonCase::cancelledByUser);
  EXPECT_EQ(cancelled->postRecordingStatus(), PostRecordingStatus::failed);
  // The identity outlives the cancel although the status is failed; a retry needs it to queue the
  // same record again.
  EXPECT_EQ(cancelled->postRecordingJobIdentityRawValue().has_value(), true);
  EXPECT_FALSE(control->withLock([](bool, auto& wake) { return static_cast<bool>(wake); }));
  EXPECT_TRUE(processor->calls.empty());
}

// An invalid resource is not a missing one: no revision is awaited, and the job fails at its first
// check with a single diagnostic.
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
  const RecordJobReadout& view = *queue;
  EXPECT_TRUE(view.hasModelResourceFailure(record->id()));
  // A diagnostic was reported, yet the view must keep the two apart: the model failure is shown
  // and no feedback is offered.
  EXPECT_FALSE(view.hasFeedbackIssue(record->id())) << "the user's models, not a fault to report";
}

// --- Progress ----------------------------------------------------------------------

using ProgressTest = QueueTest;

TEST_F(ProgressTest, ReportsBecomeTheActivityOnlyWhileTheJobIsActive) {
  auto record = queuedRecord();
  release();
  // A fraction above 1 is sent on purpose, to show that the queue neither clamps nor rejects what
  // the processor reports.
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
  // The range and the values 1 and 4 come straight from the report. The first member stays empty
  // and the last stays 0, as the report carries nothing for them.
  EXPECT_EQ(*activity.progressive, (ProgressiveRecordingActivity{{}, RecognitionAudioRange{2, 10, 20}, 1, 4, 0}));

  // A report that arrives for a job that is no longer active changes nothing.
  JobQueue::Job stale = *queue->activeJob();
  stale.identity = Uuid::random();
  JobQueueTestAccess::applyProcessingProgress(
      *queue, PostRecordingProcessingProgress{PostRecordingProcessingStage::saving, 0.9, std::nullopt}, stale);
  EXPECT_EQ(std::get<PostRecordingProcessingActivity::Processing>(activityOf(*record)->value).stage,
            PostRecordingProcessingStage::recognizing);
}

// The job has an identity and a record but no snapshot, regular or progressive, so there is
// nothing to tell the processor what to run. The error must come out of the call itself.
TEST_F(ProgressTest, JobWithoutSnapshotsFailsBeforeTheProcessor) {
  auto record = pendingRecord();
  JobQueue::Job job;
  job.identity = *record->postRecordingJobIdentity();
  job.record = record;
  auto error = run([&]() -> Task<void> {
    Task<PostRecordingCommitResult> call = JobQueueTestAccess::runProcessor(*queue, job);
    co_await std::move(call);
  });
  // run hands the exception back as a pointer, so it is rethrown here to check its type.
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), FullAudioProgressiveRecognitionError);
  EXPECT_TRUE(processor->calls.empty());
}

}  // namespace
}  // namespace korvello
