// Registering a recording's progressive job when the recording starts.
#include "transcription/queue/internal/job_queue.h"

#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/progressive_job_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveJobTest;
using testing::Recording;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = PostRecordingFailureDiagnostic::Step;
using Activity = PostRecordingProcessingActivity;
using FeedState = ProgressiveAudioFeed::State;
using HandoffState = ProgressiveRecordingHandoff::State;

TEST_F(ProgressiveJobTest, RegistrationQueuesTheJobWithItsFeedHandoffAndContext) {
  auto r = recording();
  // Audio arrives before registration, so the activity of the new job has a count other than zero
  // to mirror.
  capture(*r.feed, 0.5);
  // An earlier failed start is forgotten by a successful registration.
  queue->recordProgressiveStartFailure(r.record, ProgressiveAudioFeedError::conversionFailed("no converter"));
  settle();
  // The failed start marks the record but creates no job: there is a reason and a wait for the
  // stop, yet no identity. Registration below has to replace this state completely.
  EXPECT_TRUE(awaitsStop(*r.record));
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_FALSE(r.record->postRecordingJobIdentity());
  EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing);
  EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedStart, "feed.conversionFailed"}));

  start(r);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // Checks through this reference come before release(), which takes the job out of the queue.
  const auto& job = queue->queuedJobs()[0];
  ASSERT_TRUE(r.record->postRecordingJobIdentity());
  const Uuid identity = *r.record->postRecordingJobIdentity();
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(job.identity, identity);
  // The snapshots tell the two kinds of job apart: a progressive job starts without a file
  // snapshot, because the finished file does not exist yet.
  EXPECT_FALSE(job.fileSnapshot);
  ASSERT_TRUE(job.progressiveSnapshot);
  EXPECT_EQ(job.progressiveSnapshot->recordID, r.record->id());
  EXPECT_EQ(job.progressiveSnapshot->jobIdentity, identity);
  EXPECT_EQ(job.progressiveSnapshot->recordingAttemptID, r.attempt);
  EXPECT_EQ(job.progressiveSnapshot->fullAudioTranscriptionEngineID, r.snapshot.fullAudioTranscriptionEngineID);
  EXPECT_EQ(job.progressiveFeed, r.feed);
  ASSERT_TRUE(job.progressiveHandoff);
  // The hand-off stays in waiting until the stop delivers the finished recording.
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::waiting);
  EXPECT_FALSE(job.control->isDeferred());
  EXPECT_FALSE(job.suppressesAutomaticSummary);
  // The context carries the recording attempt, which a plain file job leaves empty.
  EXPECT_THAT(registeredContexts, ElementsAre(PostRecordingJobContext{r.record->id(), identity, r.attempt}));

  auto activity = activityOf(*r.record);
  ASSERT_TRUE(activity);
  auto* queued = std::get_if<Activity::Queued>(&activity->value);
  ASSERT_TRUE(queued && queued->progressive);
  // Half a second is nominally 8000 frames at 16 kHz. The bound of 7000 leaves room for samples
  // that have not been published yet, and the activity is then compared with the feed's exact
  // count.
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  EXPECT_GT(captured, 7000) << "about half a second at 16 kHz";
  EXPECT_EQ(queued->progressive->capturedFrameCount, captured);
  EXPECT_FALSE(queued->progressive->currentRange);
  EXPECT_EQ(queued->progressive->publishedTranscriptRevision, 0);

  // Successful registration also takes back the marks of the failed start, or the record would
  // show a failure while its job is queued.
  EXPECT_FALSE(awaitsStop(*r.record));
  EXPECT_FALSE(reasonOf(*r.record));
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(stateOf(*r.feed), FeedState::active);

  // The pump runs it through the progressive entry while the recording goes on.
  release();
  EXPECT_TRUE(isActive(*r.record));
  ASSERT_EQ(processor->calls.size(), 1u);
  EXPECT_TRUE(processor->calls[0]->progressiveSnapshot);
  EXPECT_EQ(processor->calls[0]->context.recordingAttemptID, r.attempt);
  auto running = activityOf(*r.record);
  ASSERT_TRUE(running);
  auto* processing = std::get_if<Activity::Processing>(&running->value);
  ASSERT_TRUE(processing && processing->progressive);
  // No synchronization has run since registration, so this count can come only from the queued
  // activity. Moving to processing must not reset it.
  EXPECT_EQ(processing->progressive->capturedFrameCount, captured) << "the progressive side is carried over";
}

TEST_F(ProgressiveJobTest, RecordingThatDoesNotQualifyOnlyLosesItsFeed) {
  // Each case spoils one property of a snapshot that would otherwise qualify, so a case that
  // passes shows that its own condition is checked.
  struct Case {
    const char* name;
    std::function<void(RecordingRecordSnapshot&)> change;
  };
  const Case cases[] = {
      {"live transcription", [](auto& s) { s.recordTranscriptionMode = RecordTranscriptionMode::realtimeLocal; }},
      {"cloud transcription", [](auto& s) { s.recordTranscriptionMode = RecordTranscriptionMode::cloud; }},
      {"segmented capture", [](auto& s) { s.audioRecordingEngineID = AudioRecordingEngineID::segmentedCapture; }},
      {"another record's snapshot", [](auto& s) { s.id = Uuid::random(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = recording(c.name);
    // The snapshot given to start() is changed, not the record, so the decision rests on what was
    // captured for the recording.
    c.change(r.snapshot);
    // The counter runs on through the whole loop, so each case compares with its own starting
    // value.
    const int saves = statusSaves;
    start(r);
    // Not qualifying is no failure: the feed and its spool go away, but the record stays
    // notRequired, nothing is saved, and no reason or wait for the stop is left behind.
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_FALSE(pathExists(r.feed->spoolPath().fileSystemPath()));
    EXPECT_EQ(statusSaves, saves);
    EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::notRequired);
    EXPECT_FALSE(r.record->postRecordingJobIdentity());
    EXPECT_FALSE(reasonOf(*r.record));
    EXPECT_FALSE(awaitsStop(*r.record));
    EXPECT_FALSE(queue->hasActivity(r.record->id()));
  }
  // Checked after the loop because these lists collect across the cases; one stray entry from any
  // case shows up here.
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(registeredContexts, IsEmpty());
  EXPECT_EQ(registrations, 0);
}

TEST_F(ProgressiveJobTest, SameIdentityRegisteredAgainLeavesTheSecondFeedAlone) {
  auto r = recording();
  start(r);
  // The second feed belongs to the same record, whose stored identity already names the queued
  // job. That match makes the second registration a no-op.
  auto second = newFeed(*r.record, Uuid::random());
  start(r, second);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // The job keeps the feed it started with; swapping it would lose the audio captured so far.
  EXPECT_EQ(queue->queuedJobs()[0].progressiveFeed, r.feed);
  EXPECT_EQ(stateOf(*second), FeedState::active) << "neither attached nor detached";
  EXPECT_EQ(registeredContexts.size(), 1u);

  // The same holds while the job runs.
  release();
  ASSERT_TRUE(isActive(*r.record));
  start(r, second);
  EXPECT_TRUE(isActive(*r.record));
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_EQ(stateOf(*second), FeedState::active);
  EXPECT_EQ(registeredContexts.size(), 1u);
  EXPECT_THAT(diagnostics, IsEmpty());
  // The queue never took this feed, so the test has to detach it itself.
  run([&]() -> Task<void> { co_await second->detach(); });
}

// Every way a registration fails leaves no job, a detached feed, a failed
// record that waits for its stop, and one diagnostic.
TEST_F(ProgressiveJobTest, RefusedRegistrationFailsTheRecordAndDetachesTheFeed) {
  // Tells whether the durable intent was stored before the refusal: none if saving it failed,
  // fresh if a new identity had already been written.
  enum class Identity { none, fresh };
  struct Case {
    const char* name;
    std::function<void(Recording&)> arrange;
    PostRecordingStatus status;
    Identity identity;
    ReasonCase reason;
    PostRecordingFailureDiagnostic diagnostic;
    bool contextRegistered;
  };
  // The cases follow the order of registration. The intent is saved first, so a failed save leaves
  // status and identity untouched. Then the feed is checked, which fails the record under its
  // fresh identity but before a context exists. Permission to start comes last, so only that case
  // has registered its context.
  const Case cases[] = {
      {"durable intent cannot be saved", [this](Recording&) { failStatusSaves = true; },
       PostRecordingStatus::notRequired, Identity::none, ReasonCase::statusSave,
       {Step::saveStatus, "coordinator.failed"}, false},
      {"durable intent on a full disk", [this](Recording&) { statusSavesMeetAFullDisk = true; },
       PostRecordingStatus::notRequired, Identity::none, ReasonCase::diskFull,
       {Step::saveStatus, "coordinator.failed"}, false},
      {"feed already failed", [this](Recording& r) { breakFeed(*r.feed); }, PostRecordingStatus::failed,
       Identity::fresh, ReasonCase::recognizing, {Step::feedAppend, "feed.invalidInputFormat"}, false},
      {"feed with only a clean-up error", [this](Recording& r) { spoilCleanup(*r.feed); },
       PostRecordingStatus::failed, Identity::fresh, ReasonCase::recognizing,
       {Step::feedCleanup, "feed.fileOperationFailed(22)"}, false},
      {"termination under way", [this](Recording&) { allowsStart = false; }, PostRecordingStatus::failed,
       Identity::fresh, ReasonCase::statusSave, {Step::feedStart, "coordinator.failed"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = recording(c.name);
    // All cases share one queue and one fixture, so collected results and switches are reset
    // before each case is arranged.
    diagnostics.clear();
    registeredContexts.clear();
    failStatusSaves = false;
    statusSavesMeetAFullDisk = false;
    allowsStart = true;
    // Runs after the recording exists, because two of the cases damage its feed.
    c.arrange(r);
    start(r);
    // Save failures are lifted at once. The next pass calls recording() before it reaches the
    // resets at the top of the loop and would otherwise meet them.
    failStatusSaves = false;
    statusSavesMeetAFullDisk = false;
    EXPECT_THAT(queue->queuedJobs(), IsEmpty());
    EXPECT_FALSE(queue->hasActivity(r.record->id()));
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_EQ(r.record->postRecordingStatus(), c.status);
    EXPECT_EQ(r.record->postRecordingJobIdentity().has_value(), c.identity == Identity::fresh);
    EXPECT_EQ(reasonOf(*r.record), c.reason);
    EXPECT_TRUE(awaitsStop(*r.record));
    EXPECT_THAT(diagnostics, ElementsAre(c.diagnostic));
    if (c.contextRegistered) {
      // The identity may be dereferenced here because a context is registered only after the
      // intent has been stored.
      EXPECT_THAT(registeredContexts,
                  ElementsAre(PostRecordingJobContext{r.record->id(), *r.record->postRecordingJobIdentity(), r.attempt}));
    } else {
      EXPECT_THAT(registeredContexts, IsEmpty());
    }
  }
  // Refusals must not keep the queue registered for termination clean-up, not even the last case,
  // which got as far as registering a context.
  EXPECT_FALSE(JobQueueTestAccess::terminationCleanupRegistered(*queue));
}

TEST_F(ProgressiveJobTest, RecordWithAnotherJobKeepsThatJob) {
  auto r = recording();
  // Puts an ordinary file job for the same record into the queue before the progressive
  // registration is tried.
  PostRecordingQueueSteps::persistDurableIntent(*queue, r.record);
  PostRecordingQueueSteps::enqueue(*queue, r.record, snapshotOf(*r.record), false);
  settle();
  const Uuid fileIdentity = queue->queuedJobs()[0].identity;
  // The stored intent no longer names the queued job, so a new one is made.
  savePostRecordingFields(*r.record, PostRecordingStatus::failed, fileIdentity);
  start(r);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // A record has at most one job in the queue. The older file job wins and the newcomer gives up
  // its feed.
  EXPECT_EQ(queue->queuedJobs()[0].identity, fileIdentity);
  EXPECT_TRUE(queue->queuedJobs()[0].fileSnapshot);
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  // The new identity was stored before the conflict was found, so the record now names a different
  // job from the one that is queued.
  EXPECT_NE(r.record->postRecordingJobIdentity(), fileIdentity);
  EXPECT_EQ(reasonOf(*r.record), ReasonCase::statusSave);
  EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedStart, "coordinator.failed"}));
  // The conflict is found before the context is registered, so there is no context to release.
  EXPECT_THAT(registeredContexts, IsEmpty());
}

}  // namespace
}  // namespace korvello
