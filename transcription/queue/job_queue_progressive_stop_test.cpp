// The recording's stop hands the finished recording to its progressive job;
// while it runs, the job mirrors the recording's feed.
#include "transcription/queue/internal/job_queue.h"

#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/progressive_job_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveJobTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = PostRecordingFailureDiagnostic::Step;
using Activity = PostRecordingProcessingActivity;
using FeedState = ProgressiveAudioFeed::State;
using HandoffState = ProgressiveRecordingHandoff::State;

TEST_F(ProgressiveJobTest, HandOffIsRefusedWithoutTheStoredIdentityOfTheJob) {
  struct Case {
    const char* name;
    std::optional<Uuid> stored;
  };
  const Case cases[] = {{"identity absent", std::nullopt}, {"another identity", Uuid::random()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = recording(c.name);
    start(r);
    // A copy of the job: its identity and shared hand-off can still be compared after the refused
    // stop.
    auto job = *queue->progressiveJob(r.record->id());
    // The stored fields change behind the queue's back. Both cases keep the status pending, so the
    // identity alone decides the refusal.
    savePostRecordingFields(*r.record, PostRecordingStatus::pending, c.stored);
    EXPECT_FALSE(markReady(r));
    EXPECT_FALSE(queue->isFinalizing(r.record->id())) << "no ready snapshot";
    // A refusal is not a failure: the hand-off keeps waiting and the same job stays in place, with
    // no ready snapshot stored for it.
    EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::waiting);
    EXPECT_EQ(queue->progressiveJob(r.record->id())->identity, job.identity);
  }
  // A snapshot of another record is refused too.
  auto r = recording("Other");
  start(r);
  auto other = recording("Stranger");
  // Starts as true so that the check below fails unless the step really returned false.
  bool taken = true;
  auto foreign = snapshotOf(*other.record);
  // Called directly because markReady() takes just the recording and leaves no way to pass the
  // snapshot of another record. The stored identity matches here, so the record ID is what gets
  // refused.
  run([&]() -> Task<void> { taken = co_await PostRecordingQueueSteps::markProgressiveRecordingReady(*queue, r.record, foreign); });
  EXPECT_FALSE(taken);
  EXPECT_FALSE(queue->isFinalizing(r.record->id()));
  EXPECT_THAT(diagnostics, IsEmpty());
}

TEST_F(ProgressiveJobTest, SecondHandOffOfTheSameJobIsRefused) {
  auto r = recording();
  start(r);
  auto job = *queue->progressiveJob(r.record->id());
  // Captured after registration, so the activity still shows the old count until the stop
  // refreshes it.
  capture(*r.feed, 0.3);
  EXPECT_TRUE(markReady(r));
  EXPECT_TRUE(queue->isFinalizing(r.record->id()));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  EXPECT_GT(captured, 0);
  EXPECT_EQ(queue->progressiveActivity(r.record->id())->capturedFrameCount, captured) << "refreshed at the stop";
  // The second call must neither replace the snapshot nor move the hand-off out of ready, since
  // the job may already be reading it.
  EXPECT_FALSE(markReady(r));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);

  // The job still runs from the hand-off once started, and reads the snapshot.
  release();
  ASSERT_TRUE(isActive(*r.record));
  PostRecordingJobSnapshot handed;
  // The hand-off became ready before the job started, so the wait finds the snapshot already
  // there. A stop that comes early is not lost.
  run([&]() -> Task<void> { handed = co_await job.progressiveHandoff->waitForReady(nullptr); });
  EXPECT_EQ(handed.recordID, r.record->id());
  // The scripted processor finishes only when it is sent a result; until then the job stays
  // active.
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_THAT(completed, ElementsAre(r.record->id()));
}

TEST_F(ProgressiveJobTest, StopWithOnlyACleanupErrorFailsTheJob) {
  auto r = recording();
  start(r);
  // Identity and hand-off are taken before the stop, because the failing stop removes the job from
  // the queue.
  const Uuid identity = *r.record->postRecordingJobIdentity();
  auto handoff = queue->queuedJobs()[0].progressiveHandoff;
  spoilCleanup(*r.feed);
  EXPECT_FALSE(markReady(r));
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  // The failed record keeps its identity, unlike a completed one.
  EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
  EXPECT_TRUE(awaitsStop(*r.record));
  // The hand-off ends as failed instead of staying in waiting, so whoever waits on it learns that
  // no recording will come.
  EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
  EXPECT_THAT(diagnostics,
              ElementsAre(PostRecordingFailureDiagnostic{Step::feedCleanup, "feed.fileOperationFailed(22)"}));
}

TEST_F(ProgressiveJobTest, StopWhilePowerSavingDefersTheJobConvertsItToAFileJob) {
  // The second argument turns power saving on, as the paused state below confirms.
  queue = make(false, true);
  auto r = recording();
  start(r);
  ASSERT_EQ(queue->powerSavingState(r.record->id()), PostRecordingPowerSavingState::paused);
  // Copied before the stop, because the conversion replaces the queued job and the old hand-off
  // could no longer be reached through it.
  auto job = *queue->progressiveJob(r.record->id());
  EXPECT_TRUE(markReady(r));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);
  // The conversion writes one checkpoint, which lets the file job continue the same cycle.
  ASSERT_EQ(checkpointSaves.size(), 1u);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  const auto& converted = queue->queuedJobs()[0];
  // The identity survives the conversion, so the intent stored on the record still names the
  // queued job.
  EXPECT_EQ(converted.identity, job.identity);
  EXPECT_FALSE(converted.isProgressive());
  // The new job takes over the deferral. Without it the conversion would start work that power
  // saving is holding back.
  EXPECT_TRUE(converted.control->isDeferred());
  // The file job reads the finished recording, so the feed and its spool have no further use.
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_FALSE(pathExists(r.feed->spoolPath().fileSystemPath()));
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_FALSE(queue->activeJob());
}

// --- Mirroring the feed -------------------------------------------------------------

TEST_F(ProgressiveJobTest, FeedSynchronizationRenewsOnlyWhatTheFeedKnows) {
  auto r = recording();
  start(r);
  release();
  ASSERT_TRUE(isActive(*r.record));
  const RecognitionAudioRange reading{0, 0, 16000};
  // Range, ordinal 3 and revision 7 are known only to the processor. They do not match the feed,
  // so a synchronization that overwrote them would be noticed.
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.4,
                                                  ProgressiveTranscriptionProgress{reading, 3, 7}});
  settle();
  // 31 s is about 496000 frames, just past the 480000 at which a fragment is cut, so the feed has
  // a queued range to mirror.
  capture(*r.feed, 31);
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });

  auto running = activityOf(*r.record);
  ASSERT_TRUE(running);
  auto* processing = std::get_if<Activity::Processing>(&running->value);
  ASSERT_TRUE(processing && processing->progressive);
  // Stage, fraction, current range, ordinal and revision belong to the processor and must survive;
  // the captured count and the queued ranges below come from the feed.
  EXPECT_EQ(processing->stage, PostRecordingProcessingStage::recognizing);
  EXPECT_EQ(processing->fractionCompleted, 0.4);
  EXPECT_EQ(processing->progressive->currentRange, reading);
  EXPECT_EQ(processing->progressive->publishedThroughOrdinal, 3);
  EXPECT_EQ(processing->progressive->publishedTranscriptRevision, 7);
  const auto feed = feedSnapshotOf(*r.feed);
  EXPECT_GT(feed.publishedFrameCount, 30 * 16000);
  EXPECT_EQ(processing->progressive->capturedFrameCount, feed.publishedFrameCount);
  // Checked first, because comparing two empty lists would prove nothing.
  ASSERT_FALSE(feed.queuedRanges.empty()) << "a fragment was cut";
  EXPECT_EQ(processing->progressive->queuedRanges, feed.queuedRanges);

  // A feed that ended with an error fails the job through synchronization.
  breakFeed(*r.feed);
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });
  // Failing the job only asks the run to end; the record's final state is read once the run is
  // over.
  awaitRunEnd();
  EXPECT_FALSE(queue->activeJob());
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_THAT(steps(), ElementsAre(Step::feedAppend));
}

TEST_F(ProgressiveJobTest, FeedSynchronizationWithoutAFeedOrAProgressiveJobChangesNothing) {
  auto file = queuedRecord("File");
  auto bare = pendingRecord("Bare");
  // A progressive job without a feed, placed in the queue by test access because a normal
  // registration attaches one.
  JobQueue::Job job;
  job.identity = *bare->postRecordingJobIdentity();
  job.record = bare;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = bare->id();
  progressive.jobIdentity = job.identity;
  job.progressiveSnapshot = progressive;
  JobQueueTestAccess::appendProgressiveJob(*queue, job);
  settle();
  const auto before = queue->activities();
  // Covers three ways of having nothing to mirror: a file job, a progressive job without a feed,
  // and a record unknown to the queue.
  for (const Uuid& id : {file->id(), bare->id(), Uuid::random()}) {
    run([&] { return queue->syncProgressiveFeedState(id); });
  }
  EXPECT_EQ(queue->activities(), before);
  EXPECT_EQ(queue->queuedJobs().size(), 2u);
  EXPECT_THAT(diagnostics, IsEmpty());
}

}  // namespace
}  // namespace korvello
