// The music filter while the scripted classifier calls it from its own
// thread: a file classified and copied, a held analysis cancelled from the
// test thread, and a stream of fragments whose windows arrive meanwhile.
#include "transcription/lomarind/music_filter.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/mono_wav_file_writer.h"
#include "platform/soundclassifier/testing/scripted_sound_classifier.h"

namespace korvello {
namespace {

// Writes the whole signal from one buffer of `frames` frames, unlike a chunked writer, so the
// length must be at least one frame to be useful.
std::string writeMusicThreadsWav(const std::string& path, std::uint32_t frames) {
  auto writer = MonoWavFileWriter::create(path, 16000, WavSampleFormat::float32);
  auto buffer = AudioPCMBuffer::create(writer->processingFormat(), frames);
  for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[0][i] = static_cast<float>(i % 100) / 100.0f;
  buffer->setFrameLength(frames);
  writer->write(*buffer);
  writer->close();
  return path;
}

ScriptedSoundScript musicThreadsScript(bool holds) {
  ScriptedSoundScript script;
  // Music from 4 s to 16 s of 20 s leaves sound without music at both ends.
  script.stretches.push_back({4, 16, {{"music", 0.9}, {"speech", 0.0}, {"whispering", 0.0}}});
  script.fileDuration = 20;
  script.holdsResults = holds;
  return script;
}

// Runs one filter through three stages on the same classifier: a full file, a file cancelled while
// its results are held, and a stream. The script is swapped between stages, so each must leave the
// filter usable for the next.
TEST(MusicFilterThreadsTest, ResultsFromTheClassifierThreadReachFileAndStream) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("music-threads");
  const std::string path = writeMusicThreadsWav(joinPath(scratch.path(), "in.wav"), 320'000);

  auto classifier = std::make_shared<ScriptedSoundClassifier>(musicThreadsScript(false));
  MusicFilter filter(classifier, scratch.path());
  MusicFilter::PreparedFile file =
      testing::blockingWait([&]() -> Task<MusicFilter::PreparedFile> { co_return co_await filter.prepare(path); });
  ASSERT_TRUE(file.temporaryDirectory);
  // Checks only that something was cut, not where.
  EXPECT_LT(file.timeline.joinedFrameCount(), 320'000);
  removeTree(*file.temporaryDirectory);

  classifier->setScript(musicThreadsScript(true));
  auto handle = spawn(TaskPriority::medium,
                      [&]() -> Task<MusicFilter::PreparedFile> { co_return co_await filter.prepare(path); });
  // Waits until the analysis is really pending, so the cancellation hits it midway and not before
  // its start.
  classifier->waitUntilHolding();
  handle.cancel();
  EXPECT_THROW(testing::blockingWait([&]() -> Task<MusicFilter::PreparedFile> { co_return co_await handle.value(); }),
               CancellationError);

  classifier->setScript(musicThreadsScript(false));
  std::vector<float> fragment(32'000, 0.1f);
  std::int64_t removed = 0;
  // Ten contiguous fragments of 2 s each cover the 20 s of the script.
  for (std::int64_t start = 0; start < 320'000; start += 32'000) {
    MusicTimeline timeline = filter.timeline(fragment, start, start + 32'000);
    // Windows may arrive with a later fragment, so the cut frames are summed over the whole stream
    // and no single fragment is checked.
    removed += timeline.frameCount() - timeline.joinedFrameCount();
  }
  EXPECT_GT(removed, 0);
  // The file stages use file analyzers, so the one stream analyzer counted here served all ten
  // fragments.
  EXPECT_EQ(classifier->streamAnalyzersMade(), 1);
}

}  // namespace
}  // namespace korvello
