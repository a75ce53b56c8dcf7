/*
 * Runs a progressive transcription job on one thread while the test plays the recorder on another,
 * and checks commits, deferrals, cancellation, refusals and failed saves. start launches the job,
 * record appends tone to the feed they share, and stopRecording seals that feed and marks the
 * hand-off ready, which lets the job finish. Outcomes come from the job's future and from the
 * engine calls, checkpoint saves, progress values and diagnostics the harness keeps. A deferral
 * arrives as an exception carrying a checkpoint, which a second start can resume from.
 */
#include "transcription/processor/local_post_recording_processor.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/processor/testing/processor_test_harness.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::ProcessorTestHarness;
using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Engine = testing::ScriptedFullAudioTranscriptionEngine;
using Progress = PostRecordingProcessingProgress;
using Stage = PostRecordingProcessingStage;
using Step = PostRecordingFailureDiagnostic::Step;

class ProgressiveTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The job comes first because the context and the feed both take their record and attempt
    // identifiers from it; a context that differs is refused by the processor.
    job = harness.progressiveJob();
    context = {job.recordID, job.jobIdentity, job.recordingAttemptID};
    feed = std::make_shared<ProgressiveAudioFeed>(job.recordID, job.recordingAttemptID, feedDirectory(),
                                                  FileURL::directory(harness.directory));
    harness.makeProcessor();
  }

  std::string feedDirectory() const { return joinPath(harness.directory, ".progressive-asr"); }

  // Starts the job on another thread.
  std::future<PostRecordingCommitResult> start(std::optional<Checkpoint> resume = std::nullopt,
                                               std::shared_ptr<PostRecordingProcessingControl> control = nullptr) {
    // The parameter hides the member of the same name, hence this->control; a caller that passes
    // nothing gets the fixture's control, the one the tests defer through.
    if (!control) control = this->control;
    auto processor = harness.processor;
    // The async policy is needed: under the default one the job might not begin until get(), and a
    // test that waits for the job to reach some point would wait forever. The members job,
    // context, feed and handoff are read through this on the new thread, so a test changes them
    // before calling start.
    return std::async(std::launch::async, [=, this] {
      return harness.runJob([=, this]() {
        return processor->processProgressive(job, context, feed, handoff, resume, control,
                                             [this](Progress value) -> Task<void> {
                                               // Called before the lock is taken, so a hook may
                                               // touch the harness without deadlocking on its
                                               // mutex, and it runs before the value shows up in
                                               // harness.progress.
                                               if (onProgress) onProgress(value);
                                               std::lock_guard lock(harness.mutex);
                                               harness.progress.push_back(value);
                                               co_return;
                                             });
      });
    });
  }

  // Records `seconds` of a tone in the feed, as the recorder would.
  void record(double seconds) {
    const std::vector<float> tone = testing::toneWithPauses(seconds, 48000, {});
    for (std::size_t at = 0; at < tone.size(); at += 4800) {
      const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, tone.size() - at));
      AudioPCMBuffer buffer = testing::stereoBuffer(tone.data() + at, frames);
      // Waits for this append to finish before the next begins, which keeps the audio in order and
      // the buffer alive while it is in use.
      blockingWait([&]() -> Task<void> { co_await feed->append(buffer); });
    }
  }

  // Ends the recording and hands the finished record over.
  void stopRecording() {
    blockingWait([&]() -> Task<void> { co_await feed->seal(); });
    // Read after the seal, when no more audio can come in, so the count covers the whole
    // recording.
    auto activity = blockingWait([&]() -> Task<ProgressiveAudioFeedActivitySnapshot> { co_return co_await feed->activitySnapshot(); });
    // The normalized audio has to be as long as what the feed published at 16 kHz: 560000 frames,
    // for instance, make 35 s of tone.
    harness.normalizer->samples = testing::toneWithPauses(static_cast<double>(activity.publishedFrameCount) / 16000, 16000, {});
    // Turning the count into seconds and back can round to a sample more or less; this restores
    // the exact length.
    harness.normalizer->samples.resize(static_cast<std::size_t>(activity.publishedFrameCount), 0.1f);
    PostRecordingJobSnapshot ready = harness.snapshot;
    // Comes last, because a job waiting on the hand-off may wake at once and go on to the
    // normalizer, whose samples must be in place by then.
    blockingWait([&]() -> Task<void> { co_await handoff->markReady(ready); });
  }

  // Polls until the job is waiting for the finished record, so that what the test does next hits
  // it at that known point. There is no time limit, so it is for jobs that do get that far, which
  // takes a sealed feed and no hand-off yet.
  void waitForHandoffWaiter() {
    while (!blockingWait([&]() -> Task<bool> { co_return co_await handoff->hasWaiterForTesting(); })) std::this_thread::yield();
  }

  ProgressiveAudioFeed::State feedState() {
    return blockingWait([&]() -> Task<ProgressiveAudioFeed::State> { co_return co_await feed->state(); });
  }

  // Call it once the job's future has been collected: while the job runs, the processor is still
  // busy and its working files may exist. It is expected to hold after failures and deferrals as
  // well as commits.
  void expectCleanExit() {
    EXPECT_TRUE(harness.directoryEntries(harness.temporaryDirectory.fileSystemPath()).empty());
    EXPECT_TRUE(harness.directoryEntries(harness.stagingRoot.fileSystemPath()).empty());
    EXPECT_FALSE(blockingWait([&]() -> Task<bool> { co_return co_await harness.processor->isBusyForTesting(); }));
  }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("progressive-test");
  ProcessorTestHarness harness{scratch.path()};
  ProgressivePostRecordingJobSnapshot job;
  PostRecordingJobContext context;
  std::shared_ptr<ProgressiveAudioFeed> feed;
  std::shared_ptr<ProgressiveRecordingHandoff> handoff = std::make_shared<ProgressiveRecordingHandoff>();
  std::shared_ptr<PostRecordingProcessingControl> control = std::make_shared<PostRecordingProcessingControl>();
  // Optional hook run on the job's side for each progress value; set it before start, since the
  // job reads it without a lock.
  std::function<void(const Progress&)> onProgress;
};

TEST_F(ProgressiveTest, RecognizesWhileRecordingAndCommitsOnceHandedOver) {
  auto running = start();
  record(35);  // one 30 s fragment is cut while recording
  stopRecording();
  PostRecordingCommitResult result = running.get();
  ASSERT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(result.value));

  const auto engine = harness.lastEngine();
  // The second fragment begins at 30 s × 16000 = 480000 frames; it is the 5 s tail, cut when the
  // feed is sealed.
  EXPECT_EQ(engine->recognizedStartFrames(), (std::vector<std::int64_t>{0, 480000}));
  // The engine is let go through its cancel call even after a successful finish.
  EXPECT_EQ(engine->count("cancel"), 1);
  EXPECT_EQ(engine->count("finish"), 1);
  const std::string transcript = harness.readFile(harness.snapshot.transcriptURL.fileSystemPath());
  EXPECT_NE(transcript.find("f0"), std::string::npos);
  EXPECT_NE(transcript.find("f1"), std::string::npos);

  // Start, then per fragment its range and after it the published ordinal and revision.
  const ProgressiveTranscriptionProgress none{std::nullopt, std::nullopt, 0};
  // One start value, two for each of the two fragments, then diarizing and saving: 1 + 4 + 2 = 7.
  ASSERT_EQ(harness.progress.size(), 7u);
  EXPECT_EQ(harness.progress[0], (Progress{Stage::recognizing, std::nullopt, none}));
  EXPECT_EQ(harness.progress[1].progressive->currentRange, (RecognitionAudioRange{0, 0, 480000}));
  // Publishing a fragment clears the current range and raises the revision by one, so ordinal 0
  // comes with revision 1 and ordinal 1 with revision 2.
  EXPECT_EQ(harness.progress[2].progressive, (ProgressiveTranscriptionProgress{std::nullopt, 0, 1}));
  EXPECT_EQ(harness.progress[4].progressive, (ProgressiveTranscriptionProgress{std::nullopt, 1, 2}));
  EXPECT_EQ(harness.progress[5], (Progress{Stage::diarizing, std::nullopt, std::nullopt}));
  EXPECT_EQ(harness.progress[6], (Progress{Stage::saving, 1.0, std::nullopt}));

  // Saves: the start, reserve and resolve (with its append) per fragment cut
  // while recording, the tail's reserve, and the seal, which carries the
  // tail's resolve and append: one record edit fewer after the stop.
  ASSERT_EQ(harness.saves.size(), 5u);
  EXPECT_FALSE(harness.saves[0].update);
  EXPECT_FALSE(harness.saves[1].update);
  ASSERT_TRUE(harness.saves[2].update);
  EXPECT_EQ(harness.saves[2].update->kind, ProgressiveTranscriptUpdate::Kind::append);
  EXPECT_FALSE(harness.saves[3].update);
  EXPECT_TRUE(harness.saves[4].checkpoint.sealedFrameCount.has_value());
  ASSERT_TRUE(harness.saves[4].update);
  EXPECT_EQ(harness.saves[4].update->kind, ProgressiveTranscriptUpdate::Kind::append);

  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::detached);
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
  EXPECT_TRUE(harness.diagnostics.empty());
  expectCleanExit();
}

// The engine readies its model as the recording starts, while the first
// fragment's audio comes in, not when that fragment is cut.
TEST_F(ProgressiveTest, TheEngineIsPreparedBeforeTheFirstFragmentIsCut) {
  auto running = start();
  std::shared_ptr<Engine> engine;
  // The job creates its engine on another thread, so lastEngine() may be null at first; this polls
  // for at least 5 s in 1 ms steps before giving up.
  for (int i = 0; i < 5000 && !(engine && engine->prepareCount() > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine = harness.lastEngine();
  }
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->prepareCount(), 1);
  // Nothing has been recorded yet, so the preparation cannot have been set off by a fragment.
  EXPECT_TRUE(engine->recognizedStartFrames().empty());
  record(35);
  stopRecording();
  ASSERT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(running.get().value));
  // Still one: cutting the two fragments did not prepare the engine again.
  EXPECT_EQ(engine->prepareCount(), 1);
  EXPECT_EQ(engine->recognizedStartFrames(), (std::vector<std::int64_t>{0, 480000}));
}

TEST_F(ProgressiveTest, DeferralWithAFragmentInHandRequeuesItAndKeepsTheFeed) {
  bool deferOnce = true;
  onProgress = [&](const Progress& value) {
    // A progress value with a current range means that a fragment has been taken from the feed but
    // not yet published, which is the moment this test needs.
    if (deferOnce && value.progressive && value.progressive->currentRange) {
      deferOnce = false;
      // Joining the thread makes sure the deferral is in force before the progress callback
      // returns to the job.
      std::thread([this] { control->setDeferred(true); }).join();
    }
  };
  auto running = start();
  record(31);
  std::optional<Checkpoint> working;
  try {
    running.get();
    FAIL() << "expected a deferral";
  } catch (const PostRecordingProcessingDeferred& deferred) {
    ASSERT_NE(deferred.checkpoint(), nullptr);
    // Copied out because the exception, and the checkpoint with it, may be gone once the handler
    // ends.
    working = *deferred.checkpoint();
  }
  EXPECT_TRUE(working->entries.empty()) << "the fragment was never reserved";
  EXPECT_EQ(working->cycleID, context.jobIdentity);
  // A deferral must leave the feed attached, or the recording could not go on and the job could
  // not be resumed from it.
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::active);
  EXPECT_TRUE(harness.diagnostics.empty());
  EXPECT_EQ(harness.lastEngine()->count("cancel"), 1);
  expectCleanExit();

  // Resumed: the same fragment comes again and the job completes.
  control->setDeferred(false);
  harness.resetObservations();
  // The feed still holds the 31 s recorded earlier, so the resumed job needs no new audio. With no
  // entries in the checkpoint it starts again at frame 0, and the seal releases the 1 s tail at
  // frame 480000.
  auto resumed = start(working);
  stopRecording();
  EXPECT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(resumed.get().value));
  EXPECT_EQ(harness.lastEngine()->recognizedStartFrames(), (std::vector<std::int64_t>{0, 480000}));
}

TEST_F(ProgressiveTest, DeferredAtTheCallHandsBackAFreshCheckpointAndTouchesNothing) {
  control->setDeferred(true);
  try {
    // The deferral is thrown inside the job's thread and reaches the test through the future's
    // get().
    start().get();
    FAIL() << "expected a deferral";
  } catch (const PostRecordingProcessingDeferred& deferred) {
    ASSERT_NE(deferred.checkpoint(), nullptr);
    const Checkpoint& fresh = *deferred.checkpoint();
    EXPECT_EQ(fresh.version, 2);
    EXPECT_EQ(fresh.revision, 0);
    EXPECT_EQ(fresh.cycleID, context.jobIdentity);
    EXPECT_EQ(fresh.recordID, job.recordID);
    EXPECT_EQ(fresh.whisperCppModel, std::string("large_v3_turbo_q5_0"));
    EXPECT_TRUE(fresh.entries.empty());
  }
  // Deferral is checked before the job does any work: no engine is made, no checkpoint saved, and
  // the feed stays active for a later start.
  EXPECT_TRUE(harness.engines.empty());
  EXPECT_TRUE(harness.saves.empty());
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::active);
  expectCleanExit();
}

TEST_F(ProgressiveTest, DeferralWhileWaitingForTheHandOffCarriesTheWorkingCheckpoint) {
  auto running = start();
  record(31);
  // Sealed without marking the record ready: the job can recognize the 30 s fragment and the 1 s
  // tail, then has to wait for the hand-off.
  blockingWait([&]() -> Task<void> { co_await feed->seal(); });
  waitForHandoffWaiter();
  // The flag goes up before the waiter is released, so that the job finds the deferral already in
  // force when it wakes.
  control->setDeferred(true);
  blockingWait([&]() -> Task<void> { co_await handoff->deferWaiter(); });
  try {
    running.get();
    FAIL() << "expected a deferral";
  } catch (const PostRecordingProcessingDeferred& deferred) {
    ASSERT_NE(deferred.checkpoint(), nullptr);
    // One entry for the 30 s fragment and one for the tail; the sealed frame count is still unset
    // because the finished audio was not handed over.
    EXPECT_EQ(deferred.checkpoint()->entries.size(), 2u);
    EXPECT_FALSE(deferred.checkpoint()->sealedFrameCount.has_value());
  }
  // The tail, held for the finished audio's edit that never came, was saved
  // with its text all the same.
  ASSERT_FALSE(harness.saves.empty());
  EXPECT_FALSE(harness.saves.back().checkpoint.sealedFrameCount.has_value());
  ASSERT_TRUE(harness.saves.back().update);
  EXPECT_EQ(harness.saves.back().update->kind, ProgressiveTranscriptUpdate::Kind::append);
  EXPECT_NE(feedState(), ProgressiveAudioFeed::State::detached);
  EXPECT_TRUE(harness.diagnostics.empty());
  expectCleanExit();
}

TEST_F(ProgressiveTest, CancelFailsTheHandOffDetachesTheFeedAndCancelsTheEngine) {
  // Nothing active: nothing happens.
  blockingWait([&]() -> Task<void> { co_await harness.processor->cancelProgressive(); });

  auto running = start();
  // Two seconds are too short for a fragment to be cut while recording, so the seal turns them
  // into the single tail.
  record(2);
  blockingWait([&]() -> Task<void> { co_await feed->seal(); });
  waitForHandoffWaiter();
  blockingWait([&]() -> Task<void> { co_await harness.processor->cancelProgressive(); });
  EXPECT_THROW(running.get(), CancellationError);
  // The hand-off ends as failed, so a recorder that finishes later does not find it still waiting
  // for a record.
  EXPECT_EQ(blockingWait([&]() -> Task<ProgressiveRecordingHandoff::State> { co_return co_await handoff->state(); }),
            ProgressiveRecordingHandoff::State::failed);
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::detached);
  // Once by the cancellation, once more as the failed job lets go of it.
  EXPECT_EQ(harness.lastEngine()->count("cancel"), 2);
  EXPECT_TRUE(harness.diagnostics.empty()) << "a cancellation is not a failure";
  expectCleanExit();
}

TEST_F(ProgressiveTest, RefusalsAndFailuresDetachTheFeedAndNameTheStep) {
  // Another job's context changes nothing.
  PostRecordingJobContext other = context;
  // Only the attempt identifier differs from the job's, which is enough for a refusal.
  other.recordingAttemptID.reset();
  auto processor = harness.processor;
  // Calls the processor directly because start would pass the fixture's matching context.
  EXPECT_THROW(harness.runJob([=, this]() {
    return processor->processProgressive(job, other, feed, handoff, std::nullopt, control, {});
  }),
               FullAudioProgressiveRecognitionError);
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::active);

  // A missing model fails engine creation; a failed save fails its fragment.
  job.fullAudioWhisperCppModel.reset();
  EXPECT_THROW(start().get(), FullAudioTranscriptionEngineRegistryError);
  // One entry in all, so the refused call above reported nothing; the refusal also left the feed
  // active, which is why the same feed can serve this second job.
  ASSERT_EQ(harness.diagnostics.size(), 1u);
  EXPECT_EQ(harness.diagnostics[0].step, Step::createEngine);
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::detached);
  expectCleanExit();
}

TEST_F(ProgressiveTest, AFailedSaveIsReportedAsSuchAndEndsTheJob) {
  // Saves are counted from 1: the first is the job's start, the second reserves fragment 0.
  harness.failSaveAt = 2;  // the first reservation
  record(31);  // before the job: a detached feed refuses further audio
  auto running = start();
  EXPECT_THROW(running.get(), FileError);
  ASSERT_EQ(harness.diagnostics.size(), 1u);
  EXPECT_EQ(harness.diagnostics[0].step, Step::saveCheckpoint);
  EXPECT_EQ(feedState(), ProgressiveAudioFeed::State::detached);
  EXPECT_EQ(harness.lastEngine()->count("cancel"), 1);
  expectCleanExit();
}

// The tail rides with the sealed checkpoint in the finished audio's edit;
// when that save fails, the tail is saved alone, unsealed, as it would have
// been at once, and the job ends with the failure.
TEST_F(ProgressiveTest, ATailWhoseSealedSaveFailsIsSavedAlone) {
  // The count starts at 1 while harness.saves is indexed from 0, so the failing fifth save is
  // saves[4] below.
  harness.failSaveAt = 5;  // the start, reserve and resolve of fragment 0, the tail's reserve, the seal
  auto running = start();
  record(31);
  stopRecording();
  EXPECT_THROW(running.get(), FileError);
  // The failed save is listed too: four that succeeded, the sealed one that failed, and the tail
  // saved by itself.
  ASSERT_EQ(harness.saves.size(), 6u);
  EXPECT_TRUE(harness.saves[4].checkpoint.sealedFrameCount.has_value());
  ASSERT_TRUE(harness.saves[5].update);
  EXPECT_EQ(harness.saves[5].update->kind, ProgressiveTranscriptUpdate::Kind::append);
  EXPECT_FALSE(harness.saves[5].checkpoint.sealedFrameCount.has_value());
  ASSERT_EQ(harness.diagnostics.size(), 1u);
  EXPECT_EQ(harness.diagnostics[0].step, Step::saveCheckpoint);
  expectCleanExit();
}

}  // namespace
}  // namespace korvello
