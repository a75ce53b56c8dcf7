/*
 * Tests how the coordinator runs a job that transcribes a recording while it is still being
 * captured. A test makes a record with its feed and session snapshot, registers them through
 * `start`, pushes audio with `capture`, and then either reports a failure or hands the finished
 * file over with `markReady`. Registered jobs stay queued until `release` lets the pump run, so
 * what is asserted before and after that call differs. Results are read from the record, the
 * queue, the feed's state and the fixture's shared lists of diagnostics and contexts. The last
 * part swaps the fixture's processor for the real one and follows a recording through to its
 * published files.
 */
#include "transcription/queue/post_recording_processing_coordinator.h"

#include <fstream>
#include <future>
#include <unistd.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "records/artifact_original_snapshot.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/processor/local_post_recording_processor.h"
#include "transcription/processor/testing/fake_post_recording_audio_normalizer.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = PostRecordingFailureDiagnostic::Step;
using Activity = PostRecordingProcessingActivity;
using FeedState = ProgressiveAudioFeed::State;
using HandoffState = ProgressiveRecordingHandoff::State;

// A recording under way: its record, its feed and the session's snapshot.
struct Recording {
  std::shared_ptr<Record> record;
  std::shared_ptr<ProgressiveAudioFeed> feed;
  // Names this one attempt at recording. The feed is built with it and the job context carries it,
  // and a failure report with a different value is ignored.
  Uuid attempt;
  // Tests change this copy to make a recording unfit for a progressive job; the record itself
  // stays as it was.
  RecordingRecordSnapshot snapshot;
};

// Adds the recording side to the queue fixture. The helpers drive coroutines through `run`, which
// hands back the exception a task ended with, or null, so a test can go on in plain sequential
// code.
class ProgressiveJobTest : public QueueTest {
protected:
  // A saved record about to record, without a durable intent yet.
  Recording recording(std::string_view title = "Standup") {
    Recording made;
    made.record = library.makeRecord(title);
    // Completed jobs write speaker data to this path, and the end-to-end test looks for the file
    // there.
    made.record->setSpeakerDataFilePath(testing::TemporaryRecordLibrary::recordDirectory(*made.record) + "/speaker-data.json");
    library.context().save();
    made.attempt = Uuid::random();
    // The feed must get the same attempt that `start` later passes to the queue.
    made.feed = newFeed(*made.record, made.attempt);
    auto file = snapshotOf(*made.record);
    // Engine, models, language and format are copied from the record's own snapshot so that the
    // session and the record agree. The id has to match too: a snapshot with another id does not
    // qualify.
    made.snapshot.id = made.record->id();
    made.snapshot.recordLanguage = file.language;
    made.snapshot.transcriptFormat = file.transcriptFormat;
    // This mode and the capture engine set below are both needed for a progressive job. Changing
    // either one makes registration drop the feed and leave the record alone.
    made.snapshot.recordTranscriptionMode = RecordTranscriptionMode::postRecordingLocal;
    made.snapshot.fullAudioTranscriptionEngineID = file.fullAudioTranscriptionEngineID;
    made.snapshot.fullAudioWhisperCppModel = file.fullAudioWhisperCppModel;
    made.snapshot.fullAudioLomarindModel = file.fullAudioLomarindModel;
    made.snapshot.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
    return made;
  }

  std::shared_ptr<ProgressiveAudioFeed> newFeed(const Record& record, const Uuid& attempt) {
    // No failure callback is given, so a broken feed does not report itself. The queue learns of
    // it when a test reports it, synchronizes the feed, registers it or stops the recording.
    return std::make_shared<ProgressiveAudioFeed>(record.id(), attempt, staging, library.recordsDirectory());
  }

  void start(const Recording& r) { start(r, r.feed); }
  // Takes the feed apart from the recording, so that a test can offer a second feed for a record
  // that already has a job.
  void start(const Recording& r, const std::shared_ptr<ProgressiveAudioFeed>& feed) {
    run([&] { return queue->startProgressiveJob(r.record, r.snapshot, r.attempt, feed); });
  }

  // Seconds of a tone as the mixer delivers it, in tenth-of-a-second chunks.
  void capture(ProgressiveAudioFeed& feed, double seconds) {
    auto mono = testing::toneWithPauses(seconds, 48000, {});
    // At 48 kHz a tenth of a second is 4800 samples, so half a second, 24000 samples, goes in as
    // five chunks.
    for (std::size_t at = 0; at < mono.size(); at += 4800) {
      // A length that is no multiple of 4800 ends in a shorter chunk; without the minimum the
      // buffer would read past the end of the samples.
      auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
      AudioPCMBuffer chunk = testing::stereoBuffer(mono.data() + at, frames);
      run([&]() -> Task<void> { co_await feed.append(chunk); });
    }
  }

  // Ends the feed with a terminal error at the append step.
  void breakFeed(ProgressiveAudioFeed& feed) {
    // One channel, where `capture` delivers stereo. The feed refuses the format and is finished
    // for good, with the cause code "feed.invalidInputFormat".
    AudioPCMBuffer mono = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 1), 8));
    mono.setFrameLength(8);
    // A null result would mean that the append went through and the feed is still usable.
    EXPECT_NE(run([&]() -> Task<void> { co_await feed.append(mono); }), nullptr);
  }

  // Leaves the feed with only a spool clean-up error: its spool path names
  // another file when it is detached.
  void spoilCleanup(ProgressiveAudioFeed& feed) {
    // The file is removed and a new one made under the same name, so the path exists but is no
    // longer the feed's own spool. A failed ASSERT here leaves this helper, not the calling test.
    ASSERT_EQ(::unlink(feed.spoolPath().c_str()), 0);
    std::ofstream(feed.spoolPath()) << "someone else's";
    // The detach throws but still ends the feed. What stays behind is the clean-up error that
    // registration and the stop must notice.
    EXPECT_NE(run([&]() -> Task<void> { co_await feed.detach(); }), nullptr);
  }

  ProgressiveAudioFeedActivitySnapshot feedSnapshotOf(ProgressiveAudioFeed& feed) {
    ProgressiveAudioFeedActivitySnapshot snapshot;
    // The task itself returns nothing; the value comes out through the captured reference, which
    // is sound because `run` finishes the task before this function returns.
    run([&]() -> Task<void> { snapshot = co_await feed.activitySnapshot(); });
    return snapshot;
  }

  FeedState stateOf(ProgressiveAudioFeed& feed) {
    FeedState state = FeedState::active;
    run([&]() -> Task<void> { state = co_await feed.state(); });
    return state;
  }
  HandoffState stateOf(ProgressiveRecordingHandoff& handoff) {
    HandoffState state = HandoffState::waiting;
    run([&]() -> Task<void> { state = co_await handoff.state(); });
    return state;
  }

  bool markReady(const Recording& r) {
    bool taken = false;
    // Taken before the call, as the recorder would hand it over. The queue compares it with the
    // record and refuses a snapshot of another one.
    auto snapshot = snapshotOf(*r.record);
    run([&]() -> Task<void> { taken = co_await queue->markProgressiveRecordingReady(r.record, snapshot); });
    return taken;
  }

  // For tests that care where a failure was placed and not about its cause code.
  std::vector<Step> steps() const {
    std::vector<Step> result;
    for (const auto& diagnostic : diagnostics) result.push_back(diagnostic.step);
    return result;
  }

  // A failed job's run ends on its own, after hops through the feed and the
  // hand-off that the main loop does not see.
  void awaitRunEnd() {
    // The wait is on the active job and not on the record's status, because the status can already
    // be failed while the run is still unwinding.
    EXPECT_TRUE(loop.runUntil([&] { return !queue->activeJob(); }));
    settle();
  }

  bool awaitsStop(const Record& record) const { return queue->progressiveFailuresAwaitingStop().contains(record.id()); }

  // Depends on `library` from the base class, which is built before this member.
  std::string staging = joinPath(library.recordsDirectory(), ".recording-staging");
};

// --- Registration ---------------------------------------------------------------

TEST_F(ProgressiveJobTest, RegistrationQueuesTheJobWithItsFeedHandoffAndContext) {
  auto r = recording();
  // Captured before registration, so the job must pick up a count that is already above zero
  // instead of starting from nothing.
  capture(*r.feed, 0.5);
  // An earlier failed start is forgotten by a successful registration.
  queue->recordProgressiveStartFailure(r.record, ProgressiveAudioFeedError::conversionFailed("no converter"));
  settle();
  // A start failure reported without a job fails the record and notes that its stop is still to
  // come. No identity appears, since no intent has been stored for the record yet.
  EXPECT_TRUE(awaitsStop(*r.record));
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_FALSE(r.record->postRecordingJobIdentity());
  EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing);
  EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedStart, "feed.conversionFailed"}));

  start(r);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  // Read only before `release`, which takes the job out of the queued list.
  const auto& job = queue->queuedJobs()[0];
  ASSERT_TRUE(r.record->postRecordingJobIdentity());
  const Uuid identity = *r.record->postRecordingJobIdentity();
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_EQ(job.identity, identity);
  // The finished file does not exist yet, so the job carries the progressive snapshot alone until
  // the stop.
  EXPECT_FALSE(job.fileSnapshot);
  ASSERT_TRUE(job.progressiveSnapshot);
  EXPECT_EQ(job.progressiveSnapshot->recordID, r.record->id());
  EXPECT_EQ(job.progressiveSnapshot->jobIdentity, identity);
  EXPECT_EQ(job.progressiveSnapshot->recordingAttemptID, r.attempt);
  EXPECT_EQ(job.progressiveSnapshot->fullAudioTranscriptionEngineID, r.snapshot.fullAudioTranscriptionEngineID);
  EXPECT_EQ(job.progressiveFeed, r.feed);
  ASSERT_TRUE(job.progressiveHandoff);
  // Stays waiting until the stop makes it ready or a failure makes it failed; the processor can
  // wait on it for the finished file.
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::waiting);
  EXPECT_FALSE(job.control->isDeferred());
  EXPECT_FALSE(job.suppressesAutomaticSummary);
  EXPECT_THAT(registeredContexts, ElementsAre(PostRecordingJobContext{r.record->id(), identity, r.attempt}));

  auto activity = activityOf(*r.record);
  ASSERT_TRUE(activity);
  auto* queued = std::get_if<Activity::Queued>(&activity->value);
  ASSERT_TRUE(queued && queued->progressive);
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  // 0.5 s is 24000 samples at 48 kHz and 8000 at the feed's 16 kHz. The bound lies below that so
  // the test does not depend on the exact number the conversion has put out.
  EXPECT_GT(captured, 7000) << "about half a second at 16 kHz";
  EXPECT_EQ(queued->progressive->capturedFrameCount, captured);
  EXPECT_FALSE(queued->progressive->currentRange);
  EXPECT_EQ(queued->progressive->publishedTranscriptRevision, 0);

  // The successful registration clears both marks left by the failed start above.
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
  EXPECT_EQ(processing->progressive->capturedFrameCount, captured) << "the progressive side is carried over";
}

// A recording that is not meant for progressive work is no failure: the feed goes away and the
// record shows no trace of the attempt. Its file can still be processed in the usual way later.
TEST_F(ProgressiveJobTest, RecordingThatDoesNotQualifyOnlyLosesItsFeed) {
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
    c.change(r.snapshot);
    // Read after the recording is set up, so that the comparison covers what registration itself
    // saves.
    const int saves = statusSaves;
    start(r);
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_FALSE(pathExists(r.feed->spoolPath()));
    EXPECT_EQ(statusSaves, saves);
    // Still the status of a record that was never queued, which shows that no durable intent was
    // written.
    EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::notRequired);
    EXPECT_FALSE(r.record->postRecordingJobIdentity());
    EXPECT_FALSE(reasonOf(*r.record));
    EXPECT_FALSE(awaitsStop(*r.record));
    EXPECT_FALSE(queue->hasActivity(r.record->id()));
  }
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(registeredContexts, IsEmpty());
  EXPECT_EQ(registrations, 0);
}

// Registration is idempotent for a record whose stored identity names its present job. The
// repeated call returns before it touches the feed it was given, so that feed stays the caller's
// to close.
TEST_F(ProgressiveJobTest, SameIdentityRegisteredAgainLeavesTheSecondFeedAlone) {
  auto r = recording();
  start(r);
  // Built with an attempt of its own, so the second feed cannot be mistaken for the one the job
  // already holds.
  auto second = newFeed(*r.record, Uuid::random());
  start(r, second);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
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
  // The queue never took this feed over, so the test has to end it.
  run([&]() -> Task<void> { co_await second->detach(); });
}

// Every way a registration fails leaves no job, a detached feed, a failed
// record that waits for its stop, and one diagnostic.
TEST_F(ProgressiveJobTest, RefusedRegistrationFailsTheRecordAndDetachesTheFeed) {
  // `none` means that the record ends without a stored identity, `fresh` that registration stored
  // a new one before it was refused.
  enum class Identity { none, fresh };
  struct Case {
    const char* name;
    std::function<void(Recording&)> arrange;
    PostRecordingStatus status;
    Identity identity;
    ReasonCase reason;
    PostRecordingFailureDiagnostic diagnostic;
    // Tells refusals before the job context is registered from those after it. Of these cases only
    // the termination gets that far.
    bool contextRegistered;
  };
  // Where the intent cannot be saved, the failed status cannot be saved either, so the record
  // keeps `notRequired` and has no identity. In the other cases the intent is stored first and the
  // refusal comes later, which leaves a failed record with an identity.
  const Case cases[] = {
      {"durable intent cannot be saved", [this](Recording&) { failStatusSaves = true; },
       PostRecordingStatus::notRequired, Identity::none, ReasonCase::statusSave,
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
    diagnostics.clear();
    registeredContexts.clear();
    failStatusSaves = false;
    allowsStart = true;
    c.arrange(r);
    start(r);
    // Switched off at once because the next turn calls `recording` before it reaches its own
    // reset.
    failStatusSaves = false;
    EXPECT_THAT(queue->queuedJobs(), IsEmpty());
    EXPECT_FALSE(queue->hasActivity(r.record->id()));
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_EQ(r.record->postRecordingStatus(), c.status);
    EXPECT_EQ(r.record->postRecordingJobIdentity().has_value(), c.identity == Identity::fresh);
    EXPECT_EQ(reasonOf(*r.record), c.reason);
    // Holds even where the status could not be saved: this mark is kept by the queue and does not
    // rest on the stored record.
    EXPECT_TRUE(awaitsStop(*r.record));
    EXPECT_THAT(diagnostics, ElementsAre(c.diagnostic));
    if (c.contextRegistered) {
      EXPECT_THAT(registeredContexts,
                  ElementsAre(PostRecordingJobContext{r.record->id(), *r.record->postRecordingJobIdentity(), r.attempt}));
    } else {
      EXPECT_THAT(registeredContexts, IsEmpty());
    }
  }
  // No refused registration may leave the termination hook behind, since there is no job that
  // would give it back.
  EXPECT_FALSE(queue->terminationCleanupRegisteredForTesting());
}

// A record can have one job at a time. The file job that came first stays untouched, and the
// progressive registration is refused although it has already stored a new identity.
TEST_F(ProgressiveJobTest, RecordWithAnotherJobKeepsThatJob) {
  auto r = recording();
  queue->persistDurableIntent(r.record);
  queue->enqueue(r.record, snapshotOf(*r.record), false);
  settle();
  const Uuid fileIdentity = queue->queuedJobs()[0].identity;
  // The stored intent no longer names the queued job, so a new one is made.
  savePostRecordingFields(*r.record, PostRecordingStatus::failed, fileIdentity);
  // The stored status is now failed, so registration does not take the queued job for its own. It
  // stores a new identity, then finds the record occupied and fails.
  start(r);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  EXPECT_EQ(queue->queuedJobs()[0].identity, fileIdentity);
  EXPECT_TRUE(queue->queuedJobs()[0].fileSnapshot);
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  // The stored identity is the one made by the refused registration, so from here on it no longer
  // matches the job left in the queue.
  EXPECT_NE(r.record->postRecordingJobIdentity(), fileIdentity);
  EXPECT_EQ(reasonOf(*r.record), ReasonCase::statusSave);
  EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedStart, "coordinator.failed"}));
  EXPECT_THAT(registeredContexts, IsEmpty());
}

// --- Failures while recording ---------------------------------------------------

TEST_F(ProgressiveJobTest, FailureOfAQueuedJobRemovesItAndStartsTheNextJob) {
  struct Case {
    const char* name;
    std::function<Task<void>(const Recording&)> fail;
    Step step;
  };
  const Case cases[] = {
      {"feed failure",
       [this](const Recording& r) {
         // The error comes in through the failure report and not from the feed's own state, so it
         // is filed under `feedRead`.
         return queue->handleProgressiveFeedFailure(r.record->id(), r.attempt,
                                                       ProgressiveAudioFeedError::conversionFailed("resampler"));
       },
       Step::feedRead},
      {"audio not finalized",
       [this](const Recording& r) {
         // An error from outside the feed, as when the audio writer fails. No attempt is passed
         // here, so the record's id alone selects the job.
         return queue->failProgressiveRecording(r.record->id(),
                                                  std::make_exception_ptr(std::runtime_error("writer failed")));
       },
       Step::audioFinalization},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The turn before ended its queue with `prepareForTermination`, so each case needs a new one.
    queue = make();
    diagnostics.clear();
    releasedContexts.clear();
    auto r = recording(c.name);
    start(r);
    const Uuid identity = *r.record->postRecordingJobIdentity();
    // Kept apart because the job that owns it is about to be removed.
    auto handoff = queue->queuedJobs()[0].progressiveHandoff;
    auto next = queuedRecord("Next");

    // A report from an earlier attempt of the recording changes nothing.
    run([&] {
      // The record matches but the attempt does not. Without that check a late report from an
      // earlier recording would end the current job.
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
    // The identity survives the failure, unlike after a completed job, where it is removed.
    EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
    EXPECT_TRUE(reasonOf(*r.record));
    EXPECT_TRUE(awaitsStop(*r.record));
    // Failing the hand-off releases whoever waits for the finished file; left waiting, such a run
    // would never end.
    EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_THAT(releasedContexts, ElementsAre(r.record->id()));
    EXPECT_THAT(steps(), ElementsAre(c.step));

    // A second report finds no job.
    run([&] { return c.fail(r); });
    EXPECT_EQ(diagnostics.size(), 1u);
    // "Next" is still running, so its job is ended before the following turn replaces the queue.
    run([&] { return queue->prepareForTermination(); });
  }
}

// An active job cannot simply be removed as a queued one can: its run has to be cancelled and must
// then report the feed's error. Both points at which a run can be caught are covered.
TEST_F(ProgressiveJobTest, FailureOfTheActiveJobForcesItsReasonAndCancelsTheRun) {
  // The processor is asked to cancel only when it runs the job, not while
  // the job still waits for its models.
  for (bool modelsReady : {true, false}) {
    SCOPED_TRACE(modelsReady ? "processor running" : "waiting for models");
    queue = make();
    // The same processor serves both turns, so its counter is set back.
    processor->cancelProgressiveCalls = 0;
    diagnostics.clear();
    readiness = modelsReady ? Readiness{Readiness::Ready{}} : Readiness{Readiness::Missing{{"whisper"}}};
    auto r = recording(modelsReady ? "Running" : "Waiting");
    start(r);
    release();
    ASSERT_TRUE(isActive(*r.record));
    const Uuid identity = *r.record->postRecordingJobIdentity();
    auto handoff = queue->activeJob()->progressiveHandoff;
    // Counted once the job is active. An equal count at the end shows that the failure did not
    // send the job to the processor again.
    const auto calls = processor->calls.size();
    EXPECT_EQ(queue->processorJobIdentityForTesting().has_value(), modelsReady);

    run([&] {
      return queue->handleProgressiveFeedFailure(r.record->id(), r.attempt, ProgressiveAudioFeedError::invalidInputFormat());
    });
    awaitRunEnd();
    EXPECT_EQ(processor->cancelProgressiveCalls, modelsReady ? 1 : 0);
    EXPECT_EQ(processor->calls.size(), calls);
    EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
    EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
    EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing) << "the forced reason, not a cancellation";
    EXPECT_TRUE(awaitsStop(*r.record));
    EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
    EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
    EXPECT_THAT(diagnostics, ElementsAre(PostRecordingFailureDiagnostic{Step::feedRead, "feed.invalidInputFormat"}))
        << "one report per attempt";
    EXPECT_EQ(completions, registrations) << "the idle queue gave its cleanup back";
  }
}

// Covers the race between two paths that both want to finish the job: the run, which ends on the
// failed hand-off, and the failure, which is still waiting for the feed. Whichever comes first,
// the record must be settled once and with the failure's reason.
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
  // The processor reaches the hand-off after hops that the main loop does not see, so the test
  // asks again up to 200 times. Failing the job any earlier would miss the race.
  for (int tries = 0; tries < 200 && !waiting; ++tries) {
    run([&]() -> Task<void> { waiting = co_await handoff->hasWaiterForTesting(); });
  }
  ASSERT_TRUE(waiting);
  const int savesBefore = statusSaves;
  const auto contextsBefore = releasedContexts.size();

  // Hold the feed's actor so that the detach cannot end before the run does.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Blocks the feed's executor until the gate opens. The failure can fail the hand-off but then
  // hangs in the detach, which needs that executor.
  auto holder = spawn(TaskPriority::medium, r.feed->executor(), [opened]() -> Task<void> {
    opened.wait();
    co_return;
  });
  bool failed = false;
  auto failing = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<void> failure = queue->failProgressiveRecording(
        r.record->id(), std::make_exception_ptr(ProgressiveAudioFeedError::invalidInputFormat()));
    co_await std::move(failure);
    failed = true;
  });
  // The job is gone while `failed` is still false, which proves the order this test depends on.
  EXPECT_TRUE(loop.runUntil([&] { return !queue->activeJob(); })) << "the run ends on the failed hand-off";
  EXPECT_FALSE(failed);
  // Must come before the wait for `failed`, because the detach cannot finish while the gate is
  // shut.
  gate.set_value();
  EXPECT_TRUE(loop.runUntil([&] { return failed; }));
  settle();

  EXPECT_EQ(reasonOf(*r.record), ReasonCase::recognizing) << "the failure's reason, not a cancellation";
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
  // Both paths reach the end of the job. A second save would show that each of them had settled
  // the record for itself.
  EXPECT_EQ(statusSaves, savesBefore + 1) << "the failed status is saved once";
  EXPECT_EQ(releasedContexts.size(), contextsBefore + 1);
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_TRUE(awaitsStop(*r.record));
}

// --- The stop ---------------------------------------------------------------------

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
    // A copy, so the identity and the hand-off can still be compared after the queue has changed.
    auto job = *queue->progressiveJob(r.record->id());
    // Overwrites the identity after registration, as if the stored intent now belonged to no job
    // or to another one.
    savePostRecordingFields(*r.record, PostRecordingStatus::pending, c.stored);
    EXPECT_FALSE(markReady(r));
    EXPECT_FALSE(queue->isFinalizing(r.record->id())) << "no ready snapshot";
    // A refusal has no side effects: the job stays in place and can still receive a proper
    // hand-off.
    EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::waiting);
    EXPECT_EQ(queue->progressiveJob(r.record->id())->identity, job.identity);
  }
  // A snapshot of another record is refused too.
  auto r = recording("Other");
  start(r);
  auto other = recording("Stranger");
  // Starts out true, so the false below can only come from the queue's answer.
  bool taken = true;
  auto foreign = snapshotOf(*other.record);
  run([&]() -> Task<void> { taken = co_await queue->markProgressiveRecordingReady(r.record, foreign); });
  EXPECT_FALSE(taken);
  EXPECT_FALSE(queue->isFinalizing(r.record->id()));
  EXPECT_THAT(diagnostics, IsEmpty());
}

// The hand-off happens once per job. A second stop must neither replace the snapshot already given
// nor disturb the job, which still has to run from the first one.
TEST_F(ProgressiveJobTest, SecondHandOffOfTheSameJobIsRefused) {
  auto r = recording();
  start(r);
  auto job = *queue->progressiveJob(r.record->id());
  // Captured after registration, so the job's own count is out of date until the stop reads the
  // feed again.
  capture(*r.feed, 0.3);
  EXPECT_TRUE(markReady(r));
  EXPECT_TRUE(queue->isFinalizing(r.record->id()));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  EXPECT_GT(captured, 0);
  EXPECT_EQ(queue->progressiveActivity(r.record->id())->capturedFrameCount, captured) << "refreshed at the stop";
  EXPECT_FALSE(markReady(r));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);

  // The job still runs from the hand-off once started, and reads the snapshot.
  release();
  ASSERT_TRUE(isActive(*r.record));
  PostRecordingJobSnapshot handed;
  // The hand-off was made ready before the job started, so the wait returns the stored snapshot at
  // once. A late reader misses nothing.
  run([&]() -> Task<void> { handed = co_await job.progressiveHandoff->waitForReady(nullptr); });
  EXPECT_EQ(handed.recordID, r.record->id());
  processor->send(PostRecordingCommitResult::committed(false, false));
  settle();
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_THAT(completed, ElementsAre(r.record->id()));
}

// A feed whose sole error is a failed clean-up still counts as failed. The stop reports it at the
// clean-up step and hands nothing over, even though audio may have been captured.
TEST_F(ProgressiveJobTest, StopWithOnlyACleanupErrorFailsTheJob) {
  auto r = recording();
  start(r);
  const Uuid identity = *r.record->postRecordingJobIdentity();
  auto handoff = queue->queuedJobs()[0].progressiveHandoff;
  spoilCleanup(*r.feed);
  EXPECT_FALSE(markReady(r));
  EXPECT_THAT(queue->queuedJobs(), IsEmpty());
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(r.record->postRecordingJobIdentity(), identity);
  EXPECT_TRUE(awaitsStop(*r.record));
  EXPECT_EQ(stateOf(*handoff), HandoffState::failed);
  EXPECT_THAT(diagnostics,
              ElementsAre(PostRecordingFailureDiagnostic{Step::feedCleanup, "feed.fileOperationFailed(22)"}));
}

// A deferred job cannot use its feed while it is paused. Once the finished file exists, the queue
// turns it into a plain file job, which needs neither the feed nor its spool.
TEST_F(ProgressiveJobTest, StopWhilePowerSavingDefersTheJobConvertsItToAFileJob) {
  queue = make(false, true);
  auto r = recording();
  start(r);
  ASSERT_EQ(queue->powerSavingState(r.record->id()), PostRecordingPowerSavingState::paused);
  // Copied before the stop, because the queued job is replaced during the conversion and its
  // hand-off is checked afterwards.
  auto job = *queue->progressiveJob(r.record->id());
  EXPECT_TRUE(markReady(r));
  EXPECT_EQ(stateOf(*job.progressiveHandoff), HandoffState::ready);
  // The conversion saves the checkpoint once, before the feed it belongs to is given up.
  ASSERT_EQ(checkpointSaves.size(), 1u);
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  const auto& converted = queue->queuedJobs()[0];
  // The identity stays the same, so the intent stored in the record still names the converted job.
  EXPECT_EQ(converted.identity, job.identity);
  EXPECT_FALSE(converted.isProgressive());
  EXPECT_TRUE(converted.control->isDeferred());
  EXPECT_EQ(stateOf(*r.feed), FeedState::detached);
  EXPECT_FALSE(pathExists(r.feed->spoolPath()));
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
  // The values 3 and 7 come from the processor alone. Synchronization must leave them, the stage
  // and the fraction as they are, and renew just the captured count and the queued ranges.
  processor->send(PostRecordingProcessingProgress{PostRecordingProcessingStage::recognizing, 0.4,
                                                  ProgressiveTranscriptionProgress{reading, 3, 7}});
  settle();
  // 31 s gives about 496000 frames at 16 kHz, past the 480000 at which a 30 s fragment is cut, so
  // the feed has a queued range to show.
  capture(*r.feed, 31);
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });

  auto running = activityOf(*r.record);
  ASSERT_TRUE(running);
  auto* processing = std::get_if<Activity::Processing>(&running->value);
  ASSERT_TRUE(processing && processing->progressive);
  EXPECT_EQ(processing->stage, PostRecordingProcessingStage::recognizing);
  EXPECT_EQ(processing->fractionCompleted, 0.4);
  EXPECT_EQ(processing->progressive->currentRange, reading);
  EXPECT_EQ(processing->progressive->publishedThroughOrdinal, 3);
  EXPECT_EQ(processing->progressive->publishedTranscriptRevision, 7);
  const auto feed = feedSnapshotOf(*r.feed);
  EXPECT_GT(feed.publishedFrameCount, 30 * 16000);
  EXPECT_EQ(processing->progressive->capturedFrameCount, feed.publishedFrameCount);
  ASSERT_FALSE(feed.queuedRanges.empty()) << "a fragment was cut";
  EXPECT_EQ(processing->progressive->queuedRanges, feed.queuedRanges);

  // A feed that ended with an error fails the job through synchronization.
  breakFeed(*r.feed);
  // Nothing has told the queue about the broken feed, so this call is what finds the error and
  // fails the job.
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });
  awaitRunEnd();
  EXPECT_FALSE(queue->activeJob());
  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::failed);
  // Found in the feed's own state, the error keeps the step at which it arose. The same kind of
  // error passed to `handleProgressiveFeedFailure` is filed under `feedRead`.
  EXPECT_THAT(steps(), ElementsAre(Step::feedAppend));
}

// Synchronization is harmless for a file job, for a progressive job that has no feed and for an id
// the queue does not know. Comparing the whole activity map also catches a stray entry made for
// the unknown id.
TEST_F(ProgressiveJobTest, FeedSynchronizationWithoutAFeedOrAProgressiveJobChangesNothing) {
  auto file = queuedRecord("File");
  auto bare = pendingRecord("Bare");
  Coordinator::Job job;
  job.identity = *bare->postRecordingJobIdentity();
  job.record = bare;
  ProgressivePostRecordingJobSnapshot progressive;
  progressive.recordID = bare->id();
  progressive.jobIdentity = job.identity;
  // The progressive snapshot is set but no feed is, a state that the normal registration does not
  // produce; hence the direct append below.
  job.progressiveSnapshot = progressive;
  queue->appendProgressiveJobForTesting(job);
  settle();
  const auto before = queue->activities();
  for (const Uuid& id : {file->id(), bare->id(), Uuid::random()}) {
    run([&] { return queue->syncProgressiveFeedState(id); });
  }
  EXPECT_EQ(queue->activities(), before);
  EXPECT_EQ(queue->queuedJobs().size(), 2u);
  EXPECT_THAT(diagnostics, IsEmpty());
}

// --- End to end --------------------------------------------------------------------

// The real processor over the real feed, with a scripted engine and a
// normalizer that writes what the recording captured.
class ProgressiveJobEndToEnd : public ProgressiveJobTest {
protected:
  void SetUp() override {
    // Comes first, because `makeProcessor` reads the record and its transcript path. The queue is
    // then made anew, since `configure` has to be set before `make` runs.
    r = recording();
    configure = [this](Coordinator::Dependencies& d) { d.processor = makeProcessor(); };
    queue = make();
  }

  // Builds the real processor with real publishing to disk. The engine and the normalizer are
  // scripted, and the callbacks that the processor needs from outside are small versions that
  // write straight to the record's files.
  std::shared_ptr<LocalPostRecordingProcessor> makeProcessor() {
    LocalPostRecordingProcessor::Dependencies d;
    d.audioNormalizer = normalizer;
    d.artifactPublisher =
        std::make_shared<PostRecordingArtifactPublisher>(std::make_shared<ProductionArtifactPublishingFileSystem>());
    // A local copy of the pointer, so the factory holds the list itself and does not reach back
    // into the fixture.
    auto engines = this->engines;
    d.engineRegistry = std::make_shared<FullAudioTranscriptionEngineRegistry>(
        [engines](WhisperModel) -> std::shared_ptr<FullAudioTranscriptionEngine> {
          auto engine = std::make_shared<testing::ScriptedFullAudioTranscriptionEngine>();
          // Kept so that the test can see how many engines were made and what each was asked to
          // recognize.
          engines->push_back(engine);
          return engine;
        },
        [](LomarindModel) -> std::shared_ptr<FullAudioTranscriptionEngine> { return nullptr; });
    auto record = r.record;
    const std::string root = library.recordsDirectory();
    d.snapshotProvider = [record, root](PostRecordingJobContext, Uuid) -> Task<PostRecordingJobSnapshot> {
      // The record belongs to the main actor while the processor runs elsewhere, so the hop must
      // come before the record is read.
      co_await hopTo(MainActor::executor());
      co_return PostRecordingJobSnapshot::fromRecord(*record, root);
    };
    // Acquire and release do nothing: no models have to be held for a scripted engine.
    d.readyAcquire = [](PostRecordingJobContext) -> Task<void> { co_return; };
    d.readyRelease = [](PostRecordingJobContext) -> Task<void> { co_return; };
    d.checkpointLoader = [](PostRecordingJobContext,
                            PostRecordingJobSnapshot current) -> Task<std::optional<ProgressiveTranscriptionCheckpoint>> {
      // Reads back what the publishers below wrote, so the processor resumes from the files and
      // not from memory.
      co_return ProgressiveTranscriptionCheckpoint::load(current);
    };
    const std::string transcript = *r.record->transcriptFilePath();
    d.preliminaryPublisher = [transcript](PostRecordingJobContext, std::optional<ProgressiveTranscriptUpdate>,
                                          ProgressiveTranscriptionCheckpoint checkpoint)
        -> Task<ProgressiveTranscriptionCheckpoint> {
      // Cleared before the write, so the file and the returned checkpoint agree that nothing is
      // outstanding. The processor goes on from the returned value.
      checkpoint.pendingChanges.clear();
      checkpoint.write(transcript);
      co_return checkpoint;
    };
    d.finalCheckpointPublisher = [transcript](PostRecordingJobContext, ProgressiveTranscriptionCheckpoint checkpoint,
                                              PostRecordingJobSnapshot) -> Task<void> {
      checkpoint.pendingChanges.clear();
      checkpoint.write(transcript);
      co_return;
    };
    d.inputStagingRoot = joinPath(library.recordsDirectory(), ".post-recording-input-staging");
    d.temporaryDirectory = joinPath(library.recordsDirectory(), "tmp");
    // Mode 0700 limits the directory to its owner.
    createDirectories(d.temporaryDirectory, 0700);
    return std::make_shared<LocalPostRecordingProcessor>(std::move(d));
  }

  Recording r;
  // Shared with the processor, so a test can still set the samples after the processor has been
  // built, when the length of the recording is known.
  std::shared_ptr<testing::FakePostRecordingAudioNormalizer> normalizer =
      std::make_shared<testing::FakePostRecordingAudioNormalizer>();
  std::shared_ptr<std::vector<std::shared_ptr<testing::ScriptedFullAudioTranscriptionEngine>>> engines =
      std::make_shared<std::vector<std::shared_ptr<testing::ScriptedFullAudioTranscriptionEngine>>>();
};

// The whole path with one fragment recognized during the recording and the rest after it. 35 s at
// 16 kHz is about 560000 frames: 480000 in the first fragment and some 80000 left for the stop.
TEST_F(ProgressiveJobEndToEnd, RecordingTranscribedWhileItRunsIsPublishedAfterTheStop) {
  release();
  start(r);
  ASSERT_TRUE(isActive(*r.record));
  // A 30 s fragment is cut and recognized while the recording goes on.
  capture(*r.feed, 35);
  ASSERT_TRUE(loop.runUntil([&] {
    auto progressive = queue->progressiveActivity(r.record->id());
    return progressive && progressive->publishedThroughOrdinal == 0;
  }));
  // The captured count shown by the queue is a copy, so it has to be renewed before it is
  // compared.
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });
  EXPECT_GT(queue->progressiveActivity(r.record->id())->capturedFrameCount, 30 * 16000);

  // The stop: the recorder seals the feed, the finished file is handed over.
  run([&]() -> Task<void> { co_await r.feed->seal(); });
  // Read after the seal, when no more audio can be added.
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  normalizer->samples = testing::toneWithPauses(static_cast<double>(captured) / 16000, 16000, {});
  // Computing the length from seconds can be off by a sample through rounding, so the finished
  // file is set to exactly the number of frames the feed captured.
  normalizer->samples.resize(static_cast<std::size_t>(captured), 0.1f);
  EXPECT_TRUE(markReady(r));
  ASSERT_TRUE(loop.runUntil([&] { return !queue->activeJob(); }, std::chrono::seconds(30)));
  settle();

  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::completed);
  // A completed job gives up its identity, as there is nothing left to retry.
  EXPECT_FALSE(r.record->postRecordingJobIdentity());
  EXPECT_FALSE(reasonOf(*r.record));
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(completed, ElementsAre(r.record->id()));
  EXPECT_THAT(releasedContexts, ElementsAre(r.record->id()));
  // One engine served both the part during the recording and the tail, so the model was not set up
  // a second time.
  ASSERT_EQ(engines->size(), 1u);
  EXPECT_EQ((*engines)[0]->recognizedStartFrames(), (std::vector<std::int64_t>{0, 480000}))
      << "the first fragment while recording, the tail after the stop";
  const std::string transcript = readFileContents(*r.record->transcriptFilePath());
  EXPECT_NE(transcript.find("f0"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("f1"), std::string::npos) << transcript;
  EXPECT_TRUE(pathExists(*r.record->speakerDataFilePath()));
  EXPECT_FALSE(pathExists(joinPath(parentPath(*r.record->transcriptFilePath()), ".transcription-progress.json")))
      << "the progress checkpoint goes with the completed job";
  EXPECT_FALSE(pathExists(r.feed->spoolPath()));
}

}  // namespace
}  // namespace korvello
