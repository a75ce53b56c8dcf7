// A progressive job's recording fails while the job waits or runs.
#include "transcription/queue/internal/job_queue.h"

#include <future>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/progressive_job_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveJobTest;
using testing::Recording;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = PostRecordingFailureDiagnostic::Step;
using FeedState = ProgressiveAudioFeed::State;
using HandoffState = ProgressiveRecordingHandoff::State;

// Both ways of reporting a failure, by the feed and by the recording, must clean up a queued job
// alike: fail the hand-off, detach the feed, release the context and mark the record as awaiting
// its stop. Only the diagnostic's step differs.
TEST_F(ProgressiveJobTest, FailureOfAQueuedJobRemovesItAndStartsTheNextJob) {
  struct Case {
    const char* name;
    std::function<Task<void>(const Recording&)> fail;
    Step step;
  };
  const Case cases[] = {
      {"feed failure",
       [this](const Recording& r) {
         // The feed names the attempt it belongs to, so that a late report cannot hit a newer
         // attempt. The other case names the record alone.
         return queue->handleProgressiveFeedFailure(r.record->id(), r.attempt,
                                                       ProgressiveAudioFeedError::conversionFailed("resampler"));
       },
       Step::feedRead},
      {"audio not finalized",
       [this](const Recording& r) {
         return queue->failProgressiveRecording(r.record->id(),
                                                  std::make_exception_ptr(std::runtime_error("writer failed")));
       },
       Step::audioFinalization},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue starts suspended, which keeps both jobs queued until the failure arrives. The
    // logs are cleared with it, so each case counts from zero.
    queue = make();
    diagnostics.clear();
    releasedContexts.clear();
    auto r = recording(c.name);
    start(r);
    const Uuid identity = *r.record->postRecordingJobIdentity();
    // Taken now because the failure removes the job from the queue, and the hand-off's final state
    // is checked after that. The recording was started first, so it is at index 0.
    auto handoff = queue->queuedJobs()[0].progressiveHandoff;
    auto next = queuedRecord("Next");

    // A report from an earlier attempt of the recording changes nothing.
    run([&] {
      // The record matches and the attempt does not: both jobs stay queued and nothing is
      // reported.
      return queue->handleProgressiveFeedFailure(r.record->id(), Uuid::random(), ProgressiveAudioFeedError::detached());
    });
    EXPECT_EQ(queue->queuedJobs().size(), 2u);
    EXPECT_THAT(diagnostics, IsEmpty());
    EXPECT_FALSE(awaitsStop(*r.record));

    // The suspension is lifted, but it is the failure that runs the pump.
    queue->setIsStartupSuspended(false);
    run([&] { return c.fail(r); });
    EXPECT_TRUE(isActive(*next));
    EXPECT_THAT(queue->queuedJobs(), IsEmpty());
    EXPECT_FALSE(queue->hasActivity(r.record->id()));
    EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
    // The record is failed but keeps the identity it had, so the job can still be retried.
    EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
    EXPECT_TRUE(reasonOf(*r.record));
    EXPECT_TRUE(awaitsStop(*r.record));
    EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_THAT(releasedContexts, ElementsAre(r.record->id()));
    EXPECT_THAT(steps(), ElementsAre(c.step));

    // A second report finds no job.
    run([&] { return c.fail(r); });
    EXPECT_EQ(diagnostics.size(), 1u);
    // The next job is still active; this ends the queue's work before the following case replaces
    // the queue.
    run([&] { return queue->prepareForTermination(); });
  }
}

TEST_F(ProgressiveJobTest, FailureOfTheActiveJobForcesItsReasonAndCancelsTheRun) {
  // The processor is asked to cancel only when it runs the job, not while
  // the job still waits for its models.
  for (bool modelsReady : {true, false}) {
    SCOPED_TRACE(modelsReady ? "processor running" : "waiting for models");
    queue = make();
    // The same processor serves both rounds, so its count would otherwise carry over from the
    // first.
    processor->cancelProgressiveCalls = 0;
    diagnostics.clear();
    readiness = modelsReady ? Readiness{Readiness::Ready{}} : Readiness{Readiness::Missing{{"whisper"}}};
    auto r = recording(modelsReady ? "Running" : "Waiting");
    start(r);
    release();
    ASSERT_TRUE(isActive(*r.record));
    const Uuid identity = *r.record->postRecordingJobIdentity();
    auto handoff = queue->activeJob()->progressiveHandoff;
    // Compared after the failure to show that it starts no further run. With the models missing,
    // no call for this job may appear at all.
    const auto calls = processor->calls.size();
    // The queue notes an identity for the processor only while the processor has the job. This
    // tells the two rounds apart although the job is active in both.
    EXPECT_EQ(JobQueueTestAccess::processorJobIdentity(*queue).has_value(), modelsReady);

    run([&] {
      return queue->handleProgressiveFeedFailure(r.record->id(), r.attempt, ProgressiveAudioFeedError::invalidInputFormat());
    });
    // The failure only asks the run to stop, so the run's own end is awaited before the record is
    // read.
    awaitRunEnd();
    EXPECT_EQ(processor->cancelProgressiveCalls, modelsReady ? 1 : 0);
    EXPECT_EQ(processor->calls.size(), calls);
    EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
    EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
    EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing) << "the forced reason, not a cancellation";
    EXPECT_TRUE(awaitsStop(*r.record));
    EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    // The cancelled run ends with an error of its own, which must not add a second diagnostic to
    // the one from the feed.
    EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedRead, "feed.invalidInputFormat"}))
        << "one report per attempt";
    EXPECT_EQ(completions, registrations) << "the idle queue gave its cleanup back";
  }
}

// Forces one order of events: the hand-off fails, the run ends, and only then does the failure
// finish detaching the feed. Both paths could settle the job, so the test checks that the reason
// survives and the settling happens once.
TEST_F(ProgressiveJobTest, RunEndedByTheFailedHandOffStillShowsTheForcedReasonAndSettlesOnce) {
  // The processor waits on the hand-off and ends its run the moment it
  // fails, while the failure itself is still detaching the feed.
  processor->waitsForHandoff = true;
  auto r = recording();
  start(r);
  release();
  ASSERT_TRUE(isActive(*r.record));
  const Uuid identity = *r.record->postRecordingJobIdentity();
  auto handoff = queue->activeJob()->progressiveHandoff;
  bool waiting = false;
  // The processor reaches the hand-off in its own time, so this asks up to 200 times. Failing the
  // recording before it waits there would miss the order under test.
  for (int tries = 0; tries < 200 && !waiting; ++tries) {
    run([&]() -> Task<void> { waiting = co_await handoff->hasWaiterForTesting(); });
  }
  ASSERT_TRUE(waiting);
  const int savesBefore = statusSaves;
  const auto contextsBefore = releasedContexts.size();

  // Hold the feed's actor so that the detach cannot end before the run does.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Blocks the feed's executor instead of suspending on it, so nothing else runs there until the
  // gate opens. It is spawned before the failure so that it is ahead of the detach.
  auto holder = spawn(TaskPriority::medium, r.feed->executor(), [opened]() -> Task<void> {
    opened.wait();
    co_return;
  });
  bool failed = false;
  // Spawned, not run to its end, because it cannot finish while the feed is held and the test must
  // go on to open the gate.
  auto failing = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<void> failure = queue->failProgressiveRecording(
        r.record->id(), std::make_exception_ptr(ProgressiveAudioFeedError::invalidInputFormat()));
    co_await std::move(failure);
    failed = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return !queue->activeJob(); })) << "the run ends on the failed hand-off";
  // The run is over and the failure is still pending, which proves the intended order took place.
  EXPECT_FALSE(failed);
  gate.set_value();
  EXPECT_TRUE(loop.runUntil([&] { return failed; }));
  settle();

  EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing) << "the failure's reason, not a cancellation";
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
  // Baselines were taken while the job was running, so one more save and one more released context
  // mean that only one of the two paths settled it.
  EXPECT_EQ(statusSaves, savesBefore + 1) << "the failed status is saved once";
  EXPECT_EQ(releasedContexts.size(), contextsBefore + 1);
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_TRUE(awaitsStop(*r.record));
}

}  // namespace
}  // namespace korvello
