// A progressive job from the recording's start to its end, over the real
// processor and the real feed: what the record shows on the way, the
// whisper.cpp engine on the tiny random-weight model with spoken audio, and
// a feed that breaks while the recording runs.
#include "transcription/queue/post_recording_processing_coordinator.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "platform/store/observation.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/processor/testing/whisper_end_to_end.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Activity = PostRecordingProcessingActivity;
using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Step = PostRecordingFailureDiagnostic::Step;

class ProgressiveRunEndToEnd : public testing::QueueTest {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    harness.stagingRoot = joinPath(library.recordsDirectory(), ".post-recording-input-staging");
  }

  // The queue over the harness's processor; call after choosing the engine.
  void makeQueue() {
    harness.makeProcessor();
    configure = [this](Coordinator::Dependencies& d) { d.processor = harness.processor; };
    queue = make();
  }

  // A saved record in English for the test catalog's model, and a feed that
  // tells the queue of its terminal failure as the recorder's hook does.
  void prepareRecording() {
    record = library.makeRecord("Standup");
    record->setRecordLanguageRawValue(RecordLanguage::locale(AppLanguage::en).rawValue());
    record->setFullAudioWhisperCppModelRawValue(std::string(rawValue(WhisperModel::largeV3TurboQ5_0)));
    record->setSpeakerDataFilePath(testing::TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json");
    library.context().save();
    attempt = Uuid::random();
    std::weak_ptr<Coordinator> weakQueue = queue;
    const Uuid id = record->id();
    const Uuid recordingAttempt = attempt;
    feed = std::make_shared<ProgressiveAudioFeed>(
        id, attempt, joinPath(library.recordsDirectory(), ".recording-staging"), library.recordsDirectory(),
        [weakQueue, id, recordingAttempt](ProgressiveAudioFeedError error) -> Task<void> {
          co_await hopTo(MainActor::executor());
          if (std::shared_ptr<Coordinator> coordinator = weakQueue.lock()) {
            Task<void> handled = coordinator->handleProgressiveFeedFailure(id, recordingAttempt, error);
            co_await std::move(handled);
          }
        });
    const PostRecordingJobSnapshot file = snapshotOf(*record);
    harness.snapshot = file;
    session.id = record->id();
    session.recordLanguage = file.language;
    session.transcriptFormat = file.transcriptFormat;
    session.recordTranscriptionMode = RecordTranscriptionMode::postRecordingLocal;
    session.fullAudioTranscriptionEngineID = file.fullAudioTranscriptionEngineID;
    session.fullAudioWhisperCppModel = file.fullAudioWhisperCppModel;
    session.fullAudioLomarindModel = file.fullAudioLomarindModel;
    session.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
  }

  void startRecording() {
    run([&] { return queue->startProgressiveJob(record, session, attempt, feed); });
  }

  // Mono samples at 48 kHz as the mixer delivers them: stereo, in
  // tenth-of-a-second chunks.
  void capture(const std::vector<float>& mono) {
    for (std::size_t at = 0; at < mono.size(); at += 4800) {
      auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
      AudioPCMBuffer chunk = testing::stereoBuffer(mono.data() + at, frames);
      run([&]() -> Task<void> { co_await feed->append(chunk); });
    }
  }

  std::int64_t capturedFrames() {
    std::int64_t frames = 0;
    run([&]() -> Task<void> { frames = (co_await feed->activitySnapshot()).publishedFrameCount; });
    return frames;
  }

  // The stop: the recorder seals the feed and the finished file is handed over.
  bool stopRecording() {
    run([&]() -> Task<void> { co_await feed->seal(); });
    bool taken = false;
    const PostRecordingJobSnapshot finished = snapshotOf(*record);
    run([&]() -> Task<void> { taken = co_await queue->markProgressiveRecordingReady(record, finished); });
    return taken;
  }

  // Notes the record's activity at every change: its case, the stage while
  // processing, and how far the published transcript got.
  void watchActivity() {
    watching = queue->observationRegistrar().observe(Coordinator::kActivities, [this] {
      std::optional<Activity> activity = activityOf(*record);
      std::string shown = describe(activity);
      if (seen.empty() || seen.back() != shown) seen.push_back(std::move(shown));
    });
  }

  static std::string describe(const std::optional<Activity>& activity) {
    if (!activity) return "none";
    std::ostringstream out;
    const std::optional<ProgressiveRecordingActivity>* progressive = nullptr;
    if (auto* queued = std::get_if<Activity::Queued>(&activity->value)) {
      out << "queued";
      progressive = &queued->progressive;
    } else if (auto* waiting = std::get_if<Activity::WaitingForModels>(&activity->value)) {
      out << "waitingForModels";
      progressive = &waiting->progressive;
    } else {
      auto& processing = std::get<Activity::Processing>(activity->value);
      static const char* const stages[] = {"preparing", "recognizing", "diarizing", "saving"};
      out << stages[static_cast<int>(processing.stage)];
      if (processing.fractionCompleted) out << " " << *processing.fractionCompleted;
      progressive = &processing.progressive;
    }
    if (!*progressive) return out.str();
    const ProgressiveRecordingActivity& p = **progressive;
    out << " [";
    if (p.currentRange) out << "reading " << p.currentRange->ordinal << ", ";
    out << "through ";
    if (p.publishedThroughOrdinal) out << *p.publishedThroughOrdinal; else out << "-";
    out << ", revision " << p.publishedTranscriptRevision << "]";
    return out.str();
  }

  // Drives the main loop until the queue is idle, checking its invariants
  // on the way.
  void runQueueToIdle(std::chrono::seconds limit) {
    std::vector<std::string> violations;
    EXPECT_TRUE(loop.runUntil(
        [&] {
          for (std::string& violation : queue->invariantViolationsForTesting()) violations.push_back(violation);
          return !queue->hasActiveOrQueuedJobs();
        },
        limit));
    EXPECT_THAT(violations, IsEmpty());
    settle();
  }

  // The samples of an audio file, mono at 48 kHz.
  std::vector<float> decodeMono(const std::string& audio) {
    const std::string raw = joinPath(scratch.path(), "decoded.f32");
    EXPECT_TRUE(testing::run("ffmpeg -y -i '" + audio + "' -f f32le -ac 1 -ar 48000 '" + raw + "'"));
    std::vector<float> samples(static_cast<std::size_t>(std::filesystem::file_size(raw)) / sizeof(float));
    std::ifstream(raw, std::ios::binary)
        .read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
  }

  // Nothing of the recording or of the job is left behind in the feed's
  // spool, the processor's input staging or its temporary directory.
  void expectNoLeftovers() {
    EXPECT_FALSE(pathExists(feed->spoolPath()));
    EXPECT_THAT(harness.directoryEntries(harness.stagingRoot), IsEmpty());
    EXPECT_THAT(harness.directoryEntries(harness.temporaryDirectory), IsEmpty());
  }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("queue-progressive-e2e");
  testing::ProcessorTestHarness harness{scratch.path()};
  std::shared_ptr<Record> record;
  Uuid attempt;
  std::shared_ptr<ProgressiveAudioFeed> feed;
  RecordingRecordSnapshot session;
  store::ObservationToken watching;
  std::vector<std::string> seen;
};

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

// The whisper.cpp engine on the tiny random-weight model over espeak-ng
// speech. Random weights may leave ranges unresolved, so the job ends either
// completed or failed with a confirmed incomplete journal.
TEST_F(ProgressiveRunEndToEnd, SpokenRecordingIsTranscribedByWhisperWhileAndAfterItIsRecorded) {
#if defined(__SANITIZE_THREAD__)
  // Three minutes of whisper under the thread sanitizer; there the
  // processor's progressive run and the file job's run cover the same road.
  GTEST_SKIP() << "too slow under the thread sanitizer";
#endif
  testing::useWhisperTestEngine(harness,
                                {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
                                 KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization"},
                                scratch.path(), loop);
  ASSERT_FALSE(HasFailure());
  makeQueue();
  prepareRecording();
  // The recorder's file: the sentence said over and over for more than a
  // fragment's length, so that recognition starts while it is recorded.
  const std::string audio = *record->audioFilePath();
  ASSERT_TRUE(testing::writeSpeechRecording(audio, scratch.path()));
  std::vector<float> sentence = decodeMono(audio);
  std::vector<float> repeated;
  while (repeated.size() < 35u * 48000) repeated.insert(repeated.end(), sentence.begin(), sentence.end());
  const std::string raw = joinPath(scratch.path(), "repeated.f32");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(repeated.data()), static_cast<std::streamsize>(repeated.size() * sizeof(float)));
  ASSERT_TRUE(testing::run("ffmpeg -y -f f32le -ar 48000 -ac 1 -i '" + raw + "' -ac 2 -c:a aac '" + audio + ".m4a'"));
  std::filesystem::rename(audio + ".m4a", audio);
  // What the mixer delivered while the file was written.
  const std::vector<float> speech = decodeMono(audio);
  ASSERT_GT(speech.size(), 48000u * 35);
  const std::string originalTranscript = testing::TemporaryRecordLibrary::readFile(*record->transcriptFilePath());
  const PostRecordingJobSnapshot snapshot = snapshotOf(*record);

  release();
  startRecording();
  ASSERT_TRUE(isActive(*record));
  const Uuid identity = *record->postRecordingJobIdentity();
  capture(speech);
  ASSERT_TRUE(loop.runUntil(
      [&] {
        auto progressive = queue->progressiveActivity(record->id());
        return progressive && progressive->publishedThroughOrdinal == 0;
      },
      std::chrono::seconds(120)));
  run([&] { return queue->syncProgressiveFeedState(record->id()); });
  EXPECT_EQ(queue->progressiveActivity(record->id())->capturedFrameCount, capturedFrames());
  EXPECT_TRUE(stopRecording());
  runQueueToIdle(std::chrono::seconds(180));

  EXPECT_FALSE(activityOf(*record));
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(feedbackIssues, IsEmpty());
  EXPECT_EQ(completions, registrations) << "the idle queue gave its cleanup back";
  // Published as one unit: the transcript replaces the preliminary one and
  // the speaker data is written.
  EXPECT_NE(testing::TemporaryRecordLibrary::readFile(snapshot.transcriptURL), originalTranscript);
  EXPECT_NE(testing::TemporaryRecordLibrary::readFile(snapshot.recordURL).find(rawValue(WhisperModel::largeV3TurboQ5_0)),
            std::string::npos);
  EXPECT_TRUE(pathExists(snapshot.speakerDataURL));
  expectNoLeftovers();

  expectCompletedOrConfirmedIncomplete(*record, snapshot, identity);
}

}  // namespace
}  // namespace korvello
