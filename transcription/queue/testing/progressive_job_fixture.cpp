/*
 * Plays the recorder's part against the fixture's queue: `recording` makes the record, feed and
 * session snapshot that `start` hands to the queue, and other helpers push audio, break the feed
 * or hand the finished recording over. The coroutines among these steps are driven to their end by
 * `run`, which also settles the main loop, so a helper returns with its effects in place. `run`
 * returns a thrown error instead of raising it; `breakFeed` and `spoilCleanup` expect one.
 */
#include "transcription/queue/testing/progressive_job_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"

namespace korvello::testing {

Recording ProgressiveJobTest::recording(std::string_view title) {
  Recording made;
  made.record = library.makeRecord(title);
  made.record->setSpeakerDataFilePath(FileURL::file(TemporaryRecordLibrary::recordDirectory(*made.record) + "/speaker-data.json"));
  library.context().save();
  made.attempt = Uuid::random();
  made.feed = newFeed(*made.record, made.attempt);
  // The session's settings are copied from a job snapshot of the same record. `markReady` takes a
  // new one later, so start and hand-off agree on language, engine and models unless the test
  // changes the record in between.
  auto file = snapshotOf(*made.record);
  made.snapshot.id = made.record->id();
  made.snapshot.recordLanguage = file.language;
  made.snapshot.transcriptFormat = file.transcriptFormat;
  made.snapshot.recordTranscriptionMode = RecordTranscriptionMode::postRecordingLocal;
  made.snapshot.fullAudioTranscriptionEngineID = file.fullAudioTranscriptionEngineID;
  made.snapshot.fullAudioWhisperCppModel = file.fullAudioWhisperCppModel;
  made.snapshot.fullAudioLomarindModel = file.fullAudioLomarindModel;
  made.snapshot.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
  return made;
}

std::shared_ptr<ProgressiveAudioFeed> ProgressiveJobTest::newFeed(const Record& record, const Uuid& attempt) {
  return std::make_shared<ProgressiveAudioFeed>(record.id(), attempt, staging,
                                                FileURL::directory(library.recordsDirectory()));
}

void ProgressiveJobTest::start(const Recording& r) { start(r, r.feed); }

void ProgressiveJobTest::start(const Recording& r, const std::shared_ptr<ProgressiveAudioFeed>& feed) {
  run([&] { return queue->startProgressiveJob(r.record, r.snapshot, r.attempt, feed); });
}

void ProgressiveJobTest::capture(ProgressiveAudioFeed& feed, double seconds) {
  auto mono = toneWithPauses(seconds, 48000, {});
  // At 48 kHz, 4800 frames are a tenth of a second. The last chunk carries the remainder: 0.25
  // seconds go out as 4800, 4800 and 2400 frames.
  for (std::size_t at = 0; at < mono.size(); at += 4800) {
    auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
    AudioPCMBuffer chunk = stereoBuffer(mono.data() + at, frames);
    // Each append finishes before the next chunk is made, so the reference to `chunk` stays valid
    // and the frames arrive in order.
    run([&]() -> Task<void> { co_await feed.append(chunk); });
  }
}

void ProgressiveJobTest::breakFeed(ProgressiveAudioFeed& feed) {
  // One channel, where `capture` delivers stereo: this is the append the feed is expected to
  // refuse.
  AudioPCMBuffer mono = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 1), 8));
  mono.setFrameLength(8);
  EXPECT_NE(run([&]() -> Task<void> { co_await feed.append(mono); }), nullptr);
}

void ProgressiveJobTest::spoilCleanup(ProgressiveAudioFeed& feed) {
  // ASSERT_EQ returns from this helper alone, so a missing spool file marks the test as failed but
  // the calling test goes on.
  ASSERT_EQ(::unlink(feed.spoolPath().fileSystemPath().c_str()), 0);
  std::ofstream(feed.spoolPath().fileSystemPath()) << "someone else's";
  EXPECT_NE(run([&]() -> Task<void> { co_await feed.detach(); }), nullptr);
}

ProgressiveAudioFeedActivitySnapshot ProgressiveJobTest::feedSnapshotOf(ProgressiveAudioFeed& feed) {
  ProgressiveAudioFeedActivitySnapshot snapshot;
  run([&]() -> Task<void> { snapshot = co_await feed.activitySnapshot(); });
  return snapshot;
}

ProgressiveAudioFeed::State ProgressiveJobTest::stateOf(ProgressiveAudioFeed& feed) {
  ProgressiveAudioFeed::State state = ProgressiveAudioFeed::State::active;
  run([&]() -> Task<void> { state = co_await feed.state(); });
  return state;
}

ProgressiveRecordingHandoff::State ProgressiveJobTest::stateOf(ProgressiveRecordingHandoff& handoff) {
  ProgressiveRecordingHandoff::State state = ProgressiveRecordingHandoff::State::waiting;
  run([&]() -> Task<void> { state = co_await handoff.state(); });
  return state;
}

bool ProgressiveJobTest::markReady(const Recording& r) {
  bool taken = false;
  auto snapshot = snapshotOf(*r.record);
  run([&]() -> Task<void> { taken = co_await PostRecordingQueueSteps::markProgressiveRecordingReady(*queue, r.record, snapshot); });
  return taken;
}

std::vector<PostRecordingFailureDiagnostic::Step> ProgressiveJobTest::steps() const {
  std::vector<PostRecordingFailureDiagnostic::Step> result;
  for (const auto& diagnostic : diagnostics) result.push_back(diagnostic.step);
  return result;
}

void ProgressiveJobTest::awaitRunEnd() {
  // Waits until no job at all is active, so a further job that starts directly afterwards is
  // waited for too.
  EXPECT_TRUE(loop.runUntil([&] { return !queue->activeJob(); }));
  settle();
}

bool ProgressiveJobTest::awaitsStop(const Record& record) const {
  return queue->progressiveFailuresAwaitingStop().contains(record.id());
}

}  // namespace korvello::testing
