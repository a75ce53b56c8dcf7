// A progressive job over the real processor and the real feed, with a
// scripted engine and a normalizer that writes what the recording captured.
#include "transcription/queue/internal/job_queue.h"

#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/local_post_recording_processor.h"
#include "transcription/processor/testing/fake_post_recording_audio_normalizer.h"
#include "transcription/processor/testing/fake_post_recording_job_record_access.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/queue/testing/progressive_job_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveJobTest;
using testing::Recording;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The real processor over the real feed, with a scripted engine and a
// normalizer that writes what the recording captured.
class ProgressiveJobEndToEnd : public ProgressiveJobTest {
protected:
  void SetUp() override {
    // The recording comes first because makeProcessor() reads r.record, and configure must be set
    // before make() so that the new queue gets the real processor instead of the fixture's own.
    r = recording();
    configure = [this](JobQueue::Dependencies& d) { d.processor = makeProcessor(); };
    queue = make();
  }

  std::shared_ptr<LocalPostRecordingProcessor> makeProcessor() {
    LocalPostRecordingProcessor::Dependencies d;
    d.audioNormalizer = normalizer;
    d.artifactPublisher = std::make_shared<PostRecordingArtifactPublisher>(
        DurableFileSystem::production(), hiddenSiblings);
    // The factory captures a copy of the shared pointer, not the fixture. Engines created later
    // land in the same vector, so the test can count them and read their calls after the run.
    auto engines = this->engines;
    d.engineRegistry = std::make_shared<FullAudioTranscriptionEngineRegistry>(
        [engines](WhisperModel) -> std::shared_ptr<FullAudioTranscriptionEngine> {
          auto engine = std::make_shared<testing::ScriptedFullAudioTranscriptionEngine>();
          engines->push_back(engine);
          return engine;
        },
        [](LomarindModel) -> std::shared_ptr<FullAudioTranscriptionEngine> { return nullptr; });
    // Record and root are captured by value and the snapshot is built anew on each call, so the
    // processor sees the record's fields as they stand at that moment.
    auto record = r.record;
    const FileURL root = FileURL::directory(library.recordsDirectory());
    d.recordAccess = std::make_shared<testing::FakePostRecordingJobRecordAccess>(
        [record, root] { return PostRecordingJobSnapshot::fromRecord(*record, root); },
        *r.record->transcriptFilePath());
    d.inputStagingRoot = FileURL::directory(joinPath(library.recordsDirectory(), ".post-recording-input-staging"));
    d.temporaryDirectory = FileURL::directory(joinPath(library.recordsDirectory(), "tmp"));
    createDirectories(d.temporaryDirectory.fileSystemPath(), 0700);
    return std::make_shared<LocalPostRecordingProcessor>(std::move(d));
  }

  ArtifactHiddenSiblings hiddenSiblings;
  Recording r;
  // Shared with the processor: the test fills in the samples after the processor has been built,
  // once the length of the recording is known.
  std::shared_ptr<testing::FakePostRecordingAudioNormalizer> normalizer =
      std::make_shared<testing::FakePostRecordingAudioNormalizer>();
  std::shared_ptr<std::vector<std::shared_ptr<testing::ScriptedFullAudioTranscriptionEngine>>> engines =
      std::make_shared<std::vector<std::shared_ptr<testing::ScriptedFullAudioTranscriptionEngine>>>();
};

TEST_F(ProgressiveJobEndToEnd, RecordingTranscribedWhileItRunsIsPublishedAfterTheStop) {
  // The queue is released before the recording registers, so the job becomes active straight from
  // start() and works while audio is still arriving.
  release();
  start(r);
  ASSERT_TRUE(isActive(*r.record));
  // A 30 s fragment is cut and recognized while the recording goes on.
  capture(*r.feed, 35);
  // Ordinals count from 0, so a published ordinal of 0 means the first fragment is done. The feed
  // is not sealed yet, which proves that recognition did not wait for the stop.
  ASSERT_TRUE(loop.runUntil([&] {
    auto progressive = queue->progressiveActivity(r.record->id());
    return progressive && progressive->publishedThroughOrdinal == 0;
  }));
  // The captured count in the activity is a mirror of the feed, so it is renewed before it is
  // read. 35 s at 16 kHz is about 560000 frames, well past the 480000 of one fragment.
  run([&] { return queue->syncProgressiveFeedState(r.record->id()); });
  EXPECT_GT(queue->progressiveActivity(r.record->id())->capturedFrameCount, 30 * 16000);

  // The stop: the recorder seals the feed, the finished file is handed over.
  run([&]() -> Task<void> { co_await r.feed->seal(); });
  // Read after the seal, when the count can no longer grow. The finished audio built below must
  // have this same length.
  const auto captured = feedSnapshotOf(*r.feed).publishedFrameCount;
  normalizer->samples = testing::toneWithPauses(static_cast<double>(captured) / 16000, 16000, {});
  // The length went through seconds as a double and may come back a frame off. The resize restores
  // the exact count, padding with 0.1 if the tone came out short.
  normalizer->samples.resize(static_cast<std::size_t>(captured), 0.1f);
  EXPECT_TRUE(markReady(r));
  // The real processor still has the tail to recognize and the artifacts to publish, hence the
  // longer limit of 30 s.
  ASSERT_TRUE(loop.runUntil([&] { return !queue->activeJob(); }, std::chrono::seconds(30)));
  settle();

  EXPECT_EQ(r.record->postRecordingStatus(), PostRecordingStatus::completed);
  // Completion clears the stored identity; a failed job keeps it.
  EXPECT_FALSE(r.record->postRecordingJobIdentity());
  EXPECT_FALSE(reasonOf(*r.record));
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(completed, ElementsAre(r.record->id()));
  EXPECT_THAT(releasedContexts, ElementsAre(r.record->id()));
  // A single engine serves the fragment and the tail. A second one would mean that the stop had
  // restarted the job.
  ASSERT_EQ(engines->size(), 1u);
  // The tail starts at 30 s x 16000 = 480000 frames, where the first fragment ended. A second 0 in
  // this list would mean that finished work was recognized again.
  EXPECT_EQ((*engines)[0]->recognizedStartFrames(), (std::vector<std::int64_t>{0, 480000}))
      << "the first fragment while recording, the tail after the stop";
  const std::string transcript = readFileContents(r.record->transcriptFilePath()->fileSystemPath());
  // The two marks are looked up separately, so a transcript that kept just the fragment or just
  // the tail fails.
  EXPECT_NE(transcript.find("f0"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("f1"), std::string::npos) << transcript;
  EXPECT_TRUE(pathExists(r.record->speakerDataFilePath()->fileSystemPath()));
  EXPECT_FALSE(pathExists(joinPath(parentPath(r.record->transcriptFilePath()->fileSystemPath()),
                                   ".transcription-progress.json")))
      << "the progress checkpoint goes with the completed job";
  // The spool serves the running job and must not outlive it.
  EXPECT_FALSE(pathExists(r.feed->spoolPath().fileSystemPath()));
}

}  // namespace
}  // namespace korvello
