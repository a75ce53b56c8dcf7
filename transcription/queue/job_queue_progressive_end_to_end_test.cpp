// A progressive job from the recording's start to its end, over the real
// processor and the real feed: what the record shows on the way, and a feed
// that breaks while the recording runs.
#include "transcription/queue/internal/job_queue.h"

#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/queue/testing/progressive_run_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveRunEndToEnd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = PostRecordingFailureDiagnostic::Step;

TEST_F(ProgressiveRunEndToEnd, RecordShowsEachStepOfTheJobFromStartToCompletion) {
  makeQueue();
  prepareRecording();
  watchActivity();
  readiness = Readiness{Readiness::Missing{{"whisper"}}};

  // Registered while the queue still waits for start-up, then held back
  // by a missing model, then running while the recording goes on.
  startRecording();
  release();
  ASSERT_TRUE(isActive(*record));
  readiness = Readiness{Readiness::Ready{}};
  revisions->yield(++revision);
  settle();
  // A 30 s fragment is cut and recognized while the recording goes on.
  capture(testing::toneWithPauses(35, 48000, {}));
  ASSERT_TRUE(loop.runUntil([&] {
    auto progressive = queue->progressiveActivity(record->id());
    return progressive && progressive->publishedThroughOrdinal == 0;
  }));
  run([&] { return queue->syncProgressiveFeedState(record->id()); });

  const std::int64_t captured = capturedFrames();
  harness.normalizer->samples = testing::toneWithPauses(static_cast<double>(captured) / 16000, 16000, {});
  harness.normalizer->samples.resize(static_cast<std::size_t>(captured), 0.1f);
  EXPECT_TRUE(stopRecording());
  runQueueToIdle(std::chrono::seconds(30));

  // The pump shows the started job as recognizing before its run finds the
  // model missing; the processor reports only the end of saving.
  EXPECT_THAT(seen, ElementsAre("queued [through -, revision 0]",
                                "recognizing [through -, revision 0]",
                                "waitingForModels [through -, revision 0]",
                                "recognizing [through -, revision 0]",
                                "recognizing [reading 0, through -, revision 0]",
                                "recognizing [through 0, revision 1]",
                                "recognizing [reading 1, through 0, revision 1]",
                                "recognizing [through 1, revision 2]",
                                "diarizing",
                                "saving 1",
                                "none"));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(completed, ElementsAre(record->id()));
  expectNoLeftovers();
}

TEST_F(ProgressiveRunEndToEnd, FeedBrokenWhileRecordingFailsTheRecordAtTheFeedStep) {
  makeQueue();
  prepareRecording();
  release();
  startRecording();
  ASSERT_TRUE(isActive(*record));
  const Uuid identity = *record->postRecordingJobIdentity();
  capture(testing::toneWithPauses(35, 48000, {}));
  ASSERT_TRUE(loop.runUntil([&] {
    auto progressive = queue->progressiveActivity(record->id());
    return progressive && progressive->publishedThroughOrdinal == 0;
  }));

  // The mixer hands over a buffer of the wrong format: the feed fails for
  // good and tells the queue through its own hook. The processor waiting
  // on the feed may meet the failure first; the record ends the same.
  AudioPCMBuffer mono = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 1), 8));
  mono.setFrameLength(8);
  EXPECT_NE(run([&]() -> Task<void> { co_await feed->append(mono); }), nullptr);
  runQueueToIdle(std::chrono::seconds(30));

  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(record->postRecordingJobIdentity(), identity) << "kept for a retry";
  EXPECT_EQ(reasonOf(*record), ReasonCase::recognizing);
  EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedAppend, "feed.invalidInputFormat"}));
  EXPECT_TRUE(queue->progressiveFailuresAwaitingStop().contains(record->id()));
  EXPECT_FALSE(activityOf(*record));
  EXPECT_THAT(completed, IsEmpty());
  // The stop no longer hands the recording to a job.
  EXPECT_FALSE(stopRecording());
  EXPECT_FALSE(queue->hasActiveOrQueuedJobs());
  expectNoLeftovers();
}

}  // namespace
}  // namespace korvello
