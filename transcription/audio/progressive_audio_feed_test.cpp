/*
 * Drives real feeds against a private scratch directory and checks the fragments, the errors and
 * what is left on disk. The test thread enters the feed's coroutines through `blockingWait`, while
 * readers that must suspend run in detached tasks and are polled until they wait. Input is 48 kHz
 * audio but fragment and range positions count 16 kHz frames, so one second is 48,000 samples in
 * and 16,000 frames out. The retry reader is checked alongside, since it has to cut the same audio
 * at the same places.
 */
#include "transcription/audio/progressive_audio_feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/posix_file.h"
#include "domain/paths/app_paths.h"
#include "platform/media/mono_wav_file_writer.h"
#include "transcription/audio/progressive_retry_audio_reader.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"

namespace korvello {
namespace {

using testing::blockingWait;
using Fragment = std::optional<RecognitionAudioFragment>;

// The scratch directory serves as the records directory and `recovery` lies directly inside it, as
// the feed requires. The IDs are fixed for one test, so its feeds share one spool name: another
// feed can be made only once the earlier spool is gone.
class ProgressiveAudioFeedTest : public ::testing::Test {
protected:
  std::shared_ptr<ProgressiveAudioFeed> makeFeed(ProgressiveAudioFeed::TerminalFailureHandler handler = {}) {
    return std::make_shared<ProgressiveAudioFeed>(recordID, attemptID, recovery, FileURL::directory(scratch.path()),
                                                  std::move(handler));
  }
  // Feeds `mono` in pieces of `chunk` frames, the last one shorter if need be. `chunk` must not be
  // 0, or the loop would not advance; an empty `mono` appends nothing.
  void appendMono(ProgressiveAudioFeed& feed, const std::vector<float>& mono, std::uint32_t chunk) {
    for (std::size_t at = 0; at < mono.size(); at += chunk) {
      auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, mono.size() - at));
      AudioPCMBuffer buffer = testing::stereoBuffer(mono.data() + at, frames);
      blockingWait([&]() -> Task<void> { co_await feed.append(buffer); });
    }
  }
  // A detached reader suspends at a moment the test thread cannot know. Polling until it has done
  // so makes the next step wake a waiting reader instead of finding its result already there.
  // There is no time limit, so the reader must already be started and nothing may be queued for
  // it.
  void awaitWaitingReader(ProgressiveAudioFeed& feed) {
    while (!blockingWait([&feed]() -> Task<bool> { co_return co_await feed.hasWaitingReaderForTesting(); })) {
      std::this_thread::yield();
    }
  }
  // Blocks the test thread until the feed answers. On an unsealed feed with nothing queued and no
  // other reader it would wait for good, since no one else is left to append.
  Fragment next(ProgressiveAudioFeed& feed, std::shared_ptr<PostRecordingProcessingControl> control = nullptr) {
    return blockingWait([&feed, control]() -> Task<Fragment> {
      Fragment fragment = co_await feed.nextFragment(control);
      co_return fragment;
    });
  }

  // Declared before `recovery`, whose initializer reads its path; members are initialized in order
  // of declaration.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("feed-test");
  std::string recovery = joinPath(scratch.path(), ".recovery");
  Uuid recordID = Uuid::random();
  Uuid attemptID = Uuid::random();
};

TEST_F(ProgressiveAudioFeedTest, CutsAStereoRecordingAtItsPausesAndSealsTheTail) {
  // 75 s with pauses at 23-24 s and 47-48 s: cuts near 23.5 s and 47.5 s, then a tail.
  std::vector<float> mono = testing::toneWithPauses(75, 48000, {{23, 24}, {47, 48}});
  // Cuts are sought 20 s to 30 s into a fragment. The first finds the pause at 23-24 s and ends at
  // 23.5 s, frame 376,000. The second then searches 43.5 s to 53.5 s and ends at 47.5 s, frame
  // 760,000. The remaining 27.5 s are too short for a cut and wait for the seal.
  auto feed = makeFeed();
  struct stat status {};
  ASSERT_EQ(::stat(feed->spoolPath().fileSystemPath().c_str(), &status), 0);
  // The mask drops the file type bits, which `st_mode` also carries.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(lastPathComponent(feed->spoolPath().fileSystemPath()),
            "progressive-asr-" + recordID.lowercaseString() + "-" + attemptID.lowercaseString() + ".pcm");

  // The fixed seed repeats the same sizes from run to run. Most such sizes are no multiple of 3,
  // the ratio of 48 kHz to 16 kHz, so the converter has to carry its position across chunks.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> sizes(1, 20000);
  for (std::size_t at = 0; at < mono.size();) {
    auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(sizes(random), mono.size() - at));
    AudioPCMBuffer buffer = testing::stereoBuffer(mono.data() + at, frames);
    blockingWait([&]() -> Task<void> { co_await feed->append(buffer); });
    at += frames;
  }
  auto snapshot = blockingWait([&]() -> Task<ProgressiveAudioFeedActivitySnapshot> { co_return co_await feed->activitySnapshot(); });
  ASSERT_EQ(snapshot.queuedRanges.size(), 2u);
  // 160 frames are 10 ms, half a segmenter window.
  EXPECT_NEAR(snapshot.queuedRanges[0].endFrame, 376000, 160);
  EXPECT_NEAR(snapshot.queuedRanges[1].endFrame, 760000, 160);
  EXPECT_EQ(snapshot.queuedRanges[1].startFrame, snapshot.queuedRanges[0].endFrame);

  blockingWait([&]() -> Task<void> { co_await feed->seal(); });
  // Sealing comes first: only a sealed feed answers none once drained, which ends this loop.
  // Before that, the fourth call would suspend.
  std::vector<RecognitionAudioFragment> fragments;
  while (Fragment fragment = next(*feed)) fragments.push_back(std::move(*fragment));
  ASSERT_EQ(fragments.size(), 3u);
  auto tail = blockingWait([&]() -> Task<std::optional<std::int64_t>> { co_return co_await feed->sealedTailOrdinal(); });
  EXPECT_EQ(tail, 2);
  // 3,600,000 input frames divided by 3 are exactly 1,200,000, so the seal must also bring out
  // what the converter still held.
  EXPECT_EQ(fragments[2].endFrame, 75 * 16000);
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    EXPECT_EQ(fragments[i].ordinal, static_cast<std::int64_t>(i));
    EXPECT_EQ(static_cast<std::int64_t>(fragments[i].samples.size()), fragments[i].endFrame - fragments[i].startFrame);
  }

  // The retry reader re-reads the same audio, written as a 16 kHz WAV, at the same cuts.
  std::string wav = joinPath(scratch.path(), "normalized.wav");
  {
    auto writer = MonoWavFileWriter::create(wav);
    // The fragments adjoin, so writing them one after another puts each frame at the position it
    // had in the feed, and the cuts can be compared directly.
    for (const auto& fragment : fragments) {
      AudioPCMBuffer buffer = std::move(*AudioPCMBuffer::create(writer->processingFormat(),
                                                                static_cast<std::uint32_t>(fragment.samples.size())));
      buffer.setFrameLength(static_cast<std::uint32_t>(fragment.samples.size()));
      std::copy(fragment.samples.begin(), fragment.samples.end(), buffer.floatChannelData()[0]);
      writer->write(buffer);
    }
    // Closed before the reader opens the same path, so that it finds a finished file.
    writer->close();
  }
  ProgressiveRetryAudioReader reader(wav, 0, 0);
  for (const auto& expected : fragments) {
    Fragment again = reader.nextFragment();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ordinal, expected.ordinal);
    EXPECT_EQ(again->startFrame, expected.startFrame);
    EXPECT_EQ(again->endFrame, expected.endFrame);
    // One sample per fragment is enough to show a shift in the audio; the tolerance allows for
    // small rounding on the way through the WAV.
    EXPECT_NEAR(again->samples[1000], expected.samples[1000], 1.0 / 16000);
  }
  EXPECT_FALSE(reader.nextFragment());
  RecognitionAudioFragment single = reader.readFragment(1, fragments[1].startFrame, fragments[1].endFrame);
  EXPECT_EQ(single.samples.size(), fragments[1].samples.size());
  EXPECT_FALSE(reader.nextFragment()) << "readFragment must not move the read position";

  blockingWait([&]() -> Task<void> { co_await feed->detach(); });
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
  EXPECT_FALSE(pathExists(recovery)) << "the empty recovery folder goes with the spool";
}

// 100,000 frames are below the 480,000 a cut needs, so the end of the file closes the single
// fragment, much as a seal does for the feed.
TEST_F(ProgressiveAudioFeedTest, RetryReaderRefusesBadRangesAndFormats) {
  std::string wav = joinPath(scratch.path(), "short.wav");
  {
    auto writer = MonoWavFileWriter::create(wav);
    AudioPCMBuffer buffer = std::move(*AudioPCMBuffer::create(writer->processingFormat(), 100000));
    buffer.setFrameLength(100000);
    writer->write(buffer);
    writer->close();
  }
  ProgressiveRetryAudioReader reader(wav, 0, 0);
  Fragment whole = reader.nextFragment();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->endFrame, 100000);
  EXPECT_FALSE(reader.nextFragment());
  // In turn: empty, reversed, one frame past the end, and a negative start.
  for (auto [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 10}, {20, 10}, {0, 100001}, {-1, 5}}) {
    EXPECT_THROW(reader.readFragment(0, start, end), FullAudioProgressiveRecognitionError) << start << "-" << end;
  }
  EXPECT_THROW(ProgressiveRetryAudioReader(wav, 100001, 0), FullAudioProgressiveRecognitionError);
  // Starting exactly at the end is valid and simply leaves nothing to read; one frame further, as
  // above, is an error.
  EXPECT_FALSE(ProgressiveRetryAudioReader(wav, 100000, 0).nextFragment());
  std::string stereo = joinPath(scratch.path(), "stereo.wav");
  // The rate is the accepted 16 kHz, so the second channel is what gets refused. The assertion
  // stops the test if ffmpeg fails, as a missing file could otherwise pass for a refused format.
  ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=frequency=300:duration=1:sample_rate=16000 -ac 2 " + stereo));
  EXPECT_THROW(ProgressiveRetryAudioReader(stereo, 0, 0), FullAudioProgressiveRecognitionError);
}

// One feed goes through the ways a waiting reader ends, so the steps depend on each other: the
// fragment cut first is the one requeued later, and what remains after it becomes the tail.
TEST_F(ProgressiveAudioFeedTest, WaitingReaderWakesOnAudioSealDetachAndDeferral) {
  auto feed = makeFeed();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  // Woken by audio that cuts a fragment.
  TaskHandle<Fragment> waiting = spawnDetached(TaskPriority::medium, [feed, control]() -> Task<Fragment> {
    Fragment fragment = co_await feed->nextFragment(control);
    co_return fragment;
  });
  // A second reader is refused while the first waits.
  awaitWaitingReader(*feed);
  // The refusal is not a terminal failure: the first reader goes on waiting and the append below
  // still works.
  try {
    next(*feed);
    FAIL() << "second reader accepted";
  } catch (const ProgressiveAudioFeedError& error) {
    EXPECT_EQ(error, ProgressiveAudioFeedError::concurrentReader());
  }
  // 31 s give 496,000 frames, enough for a cut at 480,000 even if the converter holds some back,
  // and leave about one second for the tail.
  appendMono(*feed, std::vector<float>(31 * 48000, 0.3f), 48000);
  Fragment first = blockingWait([waiting]() -> Task<Fragment> { co_return co_await waiting.value(); });
  ASSERT_TRUE(first);
  // The level never drops, so the latest window counts as the quietest: it starts at 479,680 and
  // ends 320 later, at 480,000.
  EXPECT_EQ(first->endFrame, 480000);

  // A deferral set under the control's lock, then told to the feed, wakes the reader.
  TaskHandle<Fragment> deferred = spawnDetached(TaskPriority::medium, [feed, control]() -> Task<Fragment> {
    Fragment fragment = co_await feed->nextFragment(control);
    co_return fragment;
  });
  awaitWaitingReader(*feed);
  // Set before the feed is told, so that a reader asking again after being woken is refused as
  // well.
  control->setDeferred(true);
  blockingWait([&]() -> Task<void> { co_await feed->deferWaitingReader(); });
  EXPECT_THROW(blockingWait([deferred]() -> Task<Fragment> { co_return co_await deferred.value(); }),
               PostRecordingProcessingDeferred);

  // With fragments queued, a deferred control still hands out nothing; requeue goes to the head.
  blockingWait([&]() -> Task<void> { co_await feed->requeueFragment(0, 0, 480000); });
  EXPECT_THROW(next(*feed, control), PostRecordingProcessingDeferred);
  control->setDeferred(false);
  // The refused call above did not use up the requeued fragment.
  Fragment again = next(*feed, control);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ordinal, 0);
  // The end lies far beyond the 496,000 frames the feed can have published.
  EXPECT_THROW(blockingWait([&]() -> Task<void> { co_await feed->requeueFragment(0, 0, 10000000); }),
               FullAudioProgressiveRecognitionError);

  // Sealing wakes a waiting reader with the tail.
  TaskHandle<Fragment> tailReader = spawnDetached(TaskPriority::medium, [feed]() -> Task<Fragment> {
    Fragment fragment = co_await feed->nextFragment(nullptr);
    co_return fragment;
  });
  awaitWaitingReader(*feed);
  blockingWait([&]() -> Task<void> { co_await feed->seal(); });
  Fragment tail = blockingWait([tailReader]() -> Task<Fragment> { co_return co_await tailReader.value(); });
  ASSERT_TRUE(tail);
  // Requeuing fragment 0 took no new ordinal, so the tail follows it as 1.
  EXPECT_EQ(tail->ordinal, 1);
  // Sealed and drained, the feed answers none at once instead of suspending.
  EXPECT_FALSE(next(*feed));
  EXPECT_THROW(appendMono(*feed, std::vector<float>(10, 0.0f), 10), ProgressiveAudioFeedError);
  blockingWait([&]() -> Task<void> { co_await feed->detach(); });
}

// One bad append has to reach three places: its own caller, the waiting reader and the handler. It
// also removes the spool without a `detach`.
TEST_F(ProgressiveAudioFeedTest, FirstTerminalFailureIsKeptAndReportedOnce) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto reported = std::make_shared<testing::Event>();
  auto feed = makeFeed([calls, reported](ProgressiveAudioFeedError error) -> Task<void> {
    EXPECT_EQ(error, ProgressiveAudioFeedError::invalidInputFormat());
    // Counted before the event is set, so the test sees the call once its wait returns.
    ++*calls;
    reported->set();
    co_return;
  });
  TaskHandle<Fragment> waiting = spawnDetached(TaskPriority::medium, [feed]() -> Task<Fragment> {
    Fragment fragment = co_await feed->nextFragment(nullptr);
    co_return fragment;
  });
  awaitWaitingReader(*feed);
  // Rate and sample type are right; only the channel count is wrong.
  AudioPCMBuffer mono = std::move(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 1), 8));
  mono.setFrameLength(8);
  EXPECT_THROW(blockingWait([&]() -> Task<void> { co_await feed->append(mono); }), ProgressiveAudioFeedError);
  try {
    blockingWait([waiting]() -> Task<Fragment> { co_return co_await waiting.value(); });
    FAIL() << "the waiting reader was not failed";
  } catch (const ProgressiveAudioFeedError& error) {
    EXPECT_EQ(error, ProgressiveAudioFeedError::invalidInputFormat());
  }
  // Later calls see the first failure, not a new one.
  try {
    blockingWait([&]() -> Task<void> { co_await feed->seal(); });
    FAIL();
  } catch (const ProgressiveAudioFeedError& error) {
    EXPECT_EQ(error, ProgressiveAudioFeedError::invalidInputFormat());
  }
  // The handler runs in a task of its own and may come after the failed calls, so the count is
  // read only after this wait.
  ASSERT_TRUE(reported->wait());
  auto snapshot = blockingWait([&]() -> Task<ProgressiveAudioFeedActivitySnapshot> { co_return co_await feed->activitySnapshot(); });
  // Still the append, although the seal failed later: the step is kept together with the first
  // error.
  EXPECT_EQ(snapshot.terminalFailureStep, PostRecordingFailureDiagnostic::Step::feedAppend);
  EXPECT_EQ(snapshot.terminalError, ProgressiveAudioFeedError::invalidInputFormat());
  EXPECT_FALSE(snapshot.cleanupError);
  EXPECT_EQ(calls->load(), 1);
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
}

TEST_F(ProgressiveAudioFeedTest, CleanupKeepsOrRemovesTheSpoolByIdentity) {
  auto feed = makeFeed();
  appendMono(*feed, std::vector<float>(48000, 0.1f), 4800);
  blockingWait([&]() -> Task<void> { co_await feed->setRetainsSpoolForRecovery(true); });
  blockingWait([&]() -> Task<void> { co_await feed->detach(); });
  struct stat status {};
  ASSERT_EQ(::stat(feed->spoolPath().fileSystemPath().c_str(), &status), 0) << "kept for recovery";
  auto snapshot = blockingWait([&]() -> Task<ProgressiveAudioFeedActivitySnapshot> { co_return co_await feed->activitySnapshot(); });
  // One second is 16,000 frames, but without a seal the converter may still hold the last few.
  EXPECT_GT(snapshot.publishedFrameCount, 15000);
  // Each frame is one 4-byte float, so 15,900 frames would make 63,600 bytes.
  EXPECT_EQ(status.st_size, snapshot.publishedFrameCount * 4);
  // Changing the flag does not delete anything itself; the second `detach` runs the cleanup that
  // now removes the file.
  blockingWait([&]() -> Task<void> { co_await feed->setRetainsSpoolForRecovery(false); });
  blockingWait([&]() -> Task<void> { co_await feed->detach(); });
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
  EXPECT_FALSE(pathExists(recovery));

  // A path replaced by another file is left alone and reported.
  auto second = makeFeed();
  ASSERT_EQ(::unlink(second->spoolPath().fileSystemPath().c_str()), 0);
  // The new file has the same name but another inode: as long as the feed's descriptor is open,
  // the unlinked file's inode number cannot be given out again.
  std::ofstream(second->spoolPath().fileSystemPath()) << "someone else's";
  try {
    blockingWait([&]() -> Task<void> { co_await second->detach(); });
    FAIL();
  } catch (const ProgressiveAudioFeedError& error) {
    // The operation text takes part in equality, so this also tells the failure apart from the
    // "validate" of construction.
    EXPECT_EQ(error, ProgressiveAudioFeedError::fileOperationFailed("validate-cleanup", 22));
  }
  EXPECT_EQ(readFileContents(second->spoolPath().fileSystemPath()), "someone else's");
  // A spool that is already gone is no failure.
  ASSERT_EQ(::unlink(second->spoolPath().fileSystemPath().c_str()), 0);
  // The failed cleanup can be repeated. This one succeeds and also takes the empty folder with it,
  // as the next check shows.
  blockingWait([&]() -> Task<void> { co_await second->detach(); });

  // An existing spool name refuses creation.
  EXPECT_FALSE(pathExists(recovery));
  createDirectories(recovery, 0700);
  // The name follows from the two IDs alone, so the test can occupy it before the feed exists.
  std::ofstream(joinPath(recovery, ProgressiveAudioFeed::spoolFileName(recordID, attemptID))) << "x";
  try {
    makeFeed();
    FAIL();
  } catch (const ProgressiveAudioFeedError& error) {
    EXPECT_EQ(error, ProgressiveAudioFeedError::fileOperationFailed("open", EEXIST));
  }
}

TEST_F(ProgressiveAudioFeedTest, RefusesASpoolDirectoryOutsideTheRecordsDirectory) {
  const std::string other = joinPath(scratch.path(), "elsewhere");
  createDirectories(other, 0700);
  // `elsewhere` is itself inside the records directory, but its `.recovery` is one level too deep:
  // the folder must lie directly inside.
  EXPECT_THROW(ProgressiveAudioFeed(recordID, attemptID, joinPath(other, ".recovery"), FileURL::directory(scratch.path())),
               AppPaths::OwnedServiceDirectoryError);
  // The check must come before the folder is created, so a refusal leaves nothing behind.
  EXPECT_FALSE(pathExists(joinPath(other, ".recovery")));
}

}  // namespace
}  // namespace korvello
