// A progressive job over the real processor, the real feed and the
// whisper.cpp engine on the tiny random-weight model, with spoken audio.
#include "transcription/queue/internal/job_queue.h"

#include <filesystem>
#include <fstream>

#include "core/file_system.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/testing/whisper_end_to_end.h"
#include "transcription/queue/testing/progressive_run_fixture.h"

namespace korvello {
namespace {

using testing::ProgressiveRunEndToEnd;
using ::testing::IsEmpty;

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
                                 FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
                                FileURL::directory(scratch.path()), loop);
  ASSERT_FALSE(HasFailure());
  makeQueue();
  prepareRecording();
  // The recorder's file: the sentence said over and over for more than a
  // fragment's length, so that recognition starts while it is recorded.
  const std::string audio = record->audioFilePath()->fileSystemPath();
  ASSERT_TRUE(testing::writeSpeechRecording(FileURL::file(audio), FileURL::directory(scratch.path())));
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
  const std::string originalTranscript = testing::TemporaryRecordLibrary::readFile(record->transcriptFilePath()->fileSystemPath());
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
  EXPECT_NE(testing::TemporaryRecordLibrary::readFile(snapshot.transcriptURL.fileSystemPath()), originalTranscript);
  EXPECT_NE(testing::TemporaryRecordLibrary::readFile(snapshot.recordURL.fileSystemPath())
                .find(rawValue(WhisperModel::largeV3TurboQ5_0)),
            std::string::npos);
  EXPECT_TRUE(pathExists(snapshot.speakerDataURL.fileSystemPath()));
  expectNoLeftovers();

  expectCompletedOrConfirmedIncomplete(*record, snapshot, identity);
}

}  // namespace
}  // namespace korvello
