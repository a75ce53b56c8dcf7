// The processor over the real parts: the mono normalizer, the artifact
// publisher, the progressive feed and the whisper.cpp engine on the tiny
// random-weight model (installed by the real installer from a test
// catalog), on espeak-ng speech in an m4a made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "model_resources/model_installer.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/processor/testing/whisper_end_to_end.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;

// Runs a post-recording job over synthesized speech in two ways, on a finished file and through a
// progressive feed, and checks that the transcript, speaker data and record files reach the disk.
// SetUp puts the test engine into the harness before the processor is built, and recordSpeech
// writes the audio file the harness snapshot points at. Both tests hand their job to drive, which
// runs the main loop until the job ends, and pass the result to expectPublished. The progressive
// test also decodes that file to samples, appends them to the feed and seals it before the job
// starts.
class ProcessorEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    installer = testing::useWhisperTestEngine(
        harness,
        {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
         FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
        FileURL::directory(scratch.path()), loop);
    harness.makeProcessor();
  }

  // A failed ASSERT returns from this helper alone, not from the test that called it, so callers
  // check HasFailure() before they go on to use the file.
  void recordSpeech() {
    ASSERT_TRUE(testing::writeSpeechRecording(harness.snapshot.audioURL, FileURL::directory(scratch.path())));
  }

  // Runs a job from the main actor while the test drives the loop; its
  // outcome is written on the main thread, which reads it.
  PostRecordingCommitResult drive(const std::function<Task<PostRecordingCommitResult>()>& job) {
    std::optional<PostRecordingCommitResult> result;
    std::exception_ptr failure;
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        result = co_await job();
      } catch (...) {
        // The exception is kept rather than let out of the coroutine, so that done is still set
        // and the loop stops at once instead of running into the 120 s limit; it is rethrown below
        // in the test's own call stack.
        failure = std::current_exception();
      }
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(120)));
    if (failure) std::rethrow_exception(failure);
    return *result;
  }

  void expectPublished(const PostRecordingCommitResult& result) {
    for (const std::string& path : {harness.snapshot.transcriptURL.fileSystemPath(), harness.snapshot.speakerDataURL.fileSystemPath(),
                                    harness.snapshot.recordURL.fileSystemPath()}) {
      EXPECT_TRUE(pathExists(path)) << path;
    }
    // An incomplete result still publishes its files, but it must also leave a checkpoint behind
    // that is marked as confirmed incomplete.
    if (std::holds_alternative<PostRecordingCommitResult::Incomplete>(result.value)) {
      std::optional<Checkpoint> stored = harness.storedCheckpoint();
      ASSERT_TRUE(stored);
      EXPECT_TRUE(stored->isConfirmedIncomplete());
    }
    // Both working directories must be empty after a publication, whichever kind of result came
    // back.
    EXPECT_TRUE(harness.directoryEntries(harness.stagingRoot.fileSystemPath()).empty());
    EXPECT_TRUE(harness.directoryEntries(harness.temporaryDirectory.fileSystemPath()).empty());
  }

  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("processor-e2e");
  // Declared after scratch because its initializer reads scratch.path(); members are destroyed in
  // reverse, so the harness goes before the directory it works in.
  testing::ProcessorTestHarness harness{scratch.path()};
  std::shared_ptr<ModelInstaller> installer;
};

TEST_F(ProcessorEndToEnd, FinishedRecordingIsPublished) {
  recordSpeech();
  ASSERT_FALSE(HasFailure());
  auto processor = harness.processor;
  const PostRecordingJobSnapshot job = harness.snapshot;
  const PostRecordingJobContext context = harness.newContext();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  PostRecordingCommitResult result = drive([=]() { return processor->process(job, context, control, {}); });
  expectPublished(result);
}

TEST_F(ProcessorEndToEnd, ProgressiveRunOverTheRealFeedIsPublished) {
  recordSpeech();
  ASSERT_FALSE(HasFailure());
  // Set before progressiveJob() and the ready copy are taken below, so that the snapshot handed
  // over describes a captured recording.
  harness.snapshot.audioOrigin = RecordAudioOrigin::captured;
  harness.snapshot.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;

  // The feed receives what the recorder wrote: the file's own decoded samples.
  const std::string raw = scratch.path() + "/captured.f32";
  ASSERT_TRUE(testing::run("ffmpeg -y -i " + harness.snapshot.audioURL.fileSystemPath() + " -f f32le -ac 1 -ar 48000 " + raw));
  const std::string bytes = readFileContents(raw);
  // Whole 4-byte samples are counted, so a file of 4002 bytes would give 1000 floats; copying the
  // bytes avoids reading floats through a misaligned char pointer.
  std::vector<float> mono(bytes.size() / sizeof(float));
  std::memcpy(mono.data(), bytes.data(), mono.size() * sizeof(float));

  const ProgressivePostRecordingJobSnapshot job = harness.progressiveJob();
  const PostRecordingJobContext context{job.recordID, job.jobIdentity, job.recordingAttemptID};
  auto feed = std::make_shared<ProgressiveAudioFeed>(job.recordID, job.recordingAttemptID,
                                                     joinPath(harness.directory, ".progressive-asr"),
                                                     FileURL::directory(harness.directory));
  auto handoff = std::make_shared<ProgressiveRecordingHandoff>();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  const PostRecordingJobSnapshot ready = harness.snapshot;
  auto processor = harness.processor;

  PostRecordingCommitResult result = drive([=]() -> Task<PostRecordingCommitResult> {
    // Appends 0.1 s at a time at 48 kHz, with a shorter last piece: 10000 samples go in as 4800,
    // 4800 and 400.
    for (std::size_t at = 0; at < mono.size(); at += 4800) {
      const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
      AudioPCMBuffer buffer = testing::stereoBuffer(mono.data() + at, frames);
      co_await feed->append(buffer);
    }
    // The feed is sealed and the record marked ready before the job is called, so the job finds
    // the whole recording and has no hand-off to wait for.
    co_await feed->seal();
    co_await handoff->markReady(ready);
    co_return co_await processor->processProgressive(job, context, feed, handoff, std::nullopt, control, {});
  });
  expectPublished(result);
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
}

}  // namespace
}  // namespace korvello
