// The incremental loader and its slot controller, where the reader, the
// consumer and the completion signals meet on different threads.
#include "libs/lomarind/audio/incremental_loading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;
using ::testing::ElementsAreArray;

// The tests wait for this log line to learn that a caller has found no free slot, so they need no
// sleeps to order the threads.
constexpr const char* kSlotWaitingLine = "Waiting for a free chunk slot";

// ---- The controller ----

TEST(IncrementalLoadControllerTest, SlotsAreTakenUpToTheLimitAndAWaiterTakesTheFreedOne) {
  testing::SharedCapturedLog log;
  auto controller = std::make_shared<IncrementalLoadController>(2);
  // Had the return at 0 lowered the count to -1, the two requests would bring it to 1 and the
  // check below for 2 would fail.
  blockingWait([controller]() -> Task<void> {
    co_await controller->returnChunkSlot();  // at 0: nothing changes
    co_await controller->requestChunkSlot();
    co_await controller->requestChunkSlot();
  });
  EXPECT_EQ(blockingWait([controller]() { return controller->activeChunks(); }), 2);

  // This request cannot finish until a slot is returned, so it runs as its own task; waiting for
  // it on the test's thread would hang before the return.
  auto waiter = korvello::spawnDetached(korvello::TaskPriority::medium,
                                        [controller]() -> Task<void> { co_await controller->requestChunkSlot(); });
  // The slot is returned only after the third request is known to wait. Returned earlier, it would
  // simply be free, and the hand-over to a waiter would go untested.
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine));
  blockingWait([controller]() { return controller->returnChunkSlot(); });
  blockingWait([waiter]() { return waiter.value(); });
  EXPECT_EQ(blockingWait([controller]() { return controller->activeChunks(); }), 2);  // the waiter took the slot
}

TEST(IncrementalLoadControllerTest, TerminationReleasesEveryWaiterWithoutASlot) {
  testing::SharedCapturedLog log;
  auto controller = std::make_shared<IncrementalLoadController>(1);
  blockingWait([controller]() { return controller->requestChunkSlot(); });
  auto first = korvello::spawnDetached(korvello::TaskPriority::medium,
                                       [controller]() -> Task<void> { co_await controller->requestChunkSlot(); });
  // The second request starts only after the first has logged its wait, so that two separate
  // callers are known to be waiting when the end comes.
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine, 1));
  auto second = korvello::spawnDetached(korvello::TaskPriority::medium,
                                        [controller]() -> Task<void> { co_await controller->requestChunkSlot(); });
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine, 2));
  blockingWait([controller]() { return controller->terminate(); });
  blockingWait([first]() { return first.value(); });
  blockingWait([second]() { return second.value(); });
  // The 1 is the slot taken at the start. Had the two released waiters each taken one as well, the
  // count would be 3.
  EXPECT_EQ(blockingWait([controller]() { return controller->activeChunks(); }), 1);
  EXPECT_TRUE(blockingWait([controller]() { return controller->isTerminated(); }));
  // The one slot is still held, so before the end this call would have waited forever.
  blockingWait([controller]() { return controller->requestChunkSlot(); });  // no waiting after the end
  EXPECT_EQ(blockingWait([controller]() { return controller->activeChunks(); }), 1);
}

// ---- The loader ----

class IncrementalLoadingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Generated once and shared by every test of the suite, which is why the pointer is static;
    // the tests only read the files.
    files_ = new testing::AudioFixtureFiles("lomarind-incremental-test");
    // 300 s of 16 kHz tone with silences at [20, 22), [50, 51), [100, 100.5),
    // [150, 151), [200, 200.5) and [280, 281) seconds.
    std::string gate;
    // Each pair adds a factor that is 0 inside its range and 1 outside. At t = 21 the pair 20, 22
    // gives lt = 0 and gte = 0, which silences the tone; at t = 22 gte gives 1 again. The commas
    // are escaped because a bare comma separates filters in FFmpeg's filter syntax.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"20", "22"}, {"50", "51"}, {"100", "100.5"}, {"150", "151"}, {"200", "200.5"}, {"280", "281"}}) {
      gate += std::string("*(lt(t\\,") + from + ")+gte(t\\," + to + "))";
    }
    files_->make("long.wav",
                 "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)" + gate + "':s=16000:d=300\" -c:a pcm_s16le");
    files_->make("short.wav", "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=20 -c:a pcm_s16le");
    files_->make("empty.wav", "-f lavfi -i anullsrc=sample_rate=16000:channel_layout=mono -t 0 -c:a pcm_s16le");
    // The file exists, so it passes the check for missing files and fails only when the reader
    // tries to decode it.
    std::FILE* text = std::fopen(files_->path("not-audio.wav").c_str(), "w");
    std::fputs("not audio", text);
    std::fclose(text);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string file(const std::string& name) { return files_->path(name); }

  // 480,000 samples are 30 s at 16 kHz, the longest chunk, and 120 is the stretch in seconds
  // decoded at a time, so one stretch gives several chunks.
  static IncrementalChunkStream open(const std::string& name, std::int64_t bufferSize = 2) {
    return AudioProcessor::incrementalChunks(file(name), ChannelMode::specificChannel(0), bufferSize, 480000,
                                             defaultVoiceActivityDetector(), 120);
  }

  // Reads every chunk, completing each once it is read.
  static std::vector<AudioChunk> readAll(IncrementalChunkStream& stream) {
    return blockingWait([&stream]() -> Task<std::vector<AudioChunk>> {
      std::vector<AudioChunk> chunks;
      // An empty optional ends the loop; an error of the reader is thrown out of `next` and on
      // through `blockingWait` to the test.
      while (std::optional<IncrementalFileChunk> chunk = co_await stream.next()) {
        chunks.push_back(std::move(chunk->audioChunk));
        // Moving the audio out leaves the signal in place. Without this call the reader would run
        // out of slots after `bufferSize` chunks and `next` would wait forever.
        chunk->completionSignal();
      }
      co_return chunks;
    });
  }

  // Reads `count` chunks and keeps them, never completing one.
  static std::vector<IncrementalFileChunk> readWithoutCompleting(IncrementalChunkStream& stream, std::size_t count) {
    // `count` must not exceed the free slots: no signal is fired here, so a further `next` would
    // wait for a chunk that cannot come.
    return blockingWait([&stream, count]() -> Task<std::vector<IncrementalFileChunk>> {
      std::vector<IncrementalFileChunk> chunks;
      while (chunks.size() < count) {
        std::optional<IncrementalFileChunk> chunk = co_await stream.next();
        if (!chunk) break;
        chunks.push_back(std::move(*chunk));
      }
      co_return chunks;
    });
  }

  static testing::AudioFixtureFiles* files_;
};

testing::AudioFixtureFiles* IncrementalLoadingTest::files_ = nullptr;

TEST_F(IncrementalLoadingTest, ChunksCoverTheFileContiguouslyWithCutsInItsSilences) {
  testing::SharedCapturedLog log;
  IncrementalChunkStream stream = open("long.wav");
  const std::vector<AudioChunk> chunks = readAll(stream);
  // Worked out by hand: each cut is the middle frame of the longest silence
  // in the second half of its 30 s range. The first 120 s stretch gives four
  // chunks (the fifth, cut over a short range, waits for more audio and is
  // cut again), the second five, the rest of the file three.
  const std::vector<std::int64_t> starts = {0,       336000,  808000,  1288000, 1603200, 2083200,
                                            2408000, 2888000, 3203200, 3683200, 4163200, 4488000};
  // An example with rounding: the chunk from 1,288,000 has its second half from 1,528,000, where
  // the silence at 100 s covers frames 45 to 50. The middle, 47.5, is rounded down to 47, and
  // 1,528,000 + 47 × 1,600 = 1,603,200.
  std::vector<std::int64_t> offsets;
  for (const AudioChunk& chunk : chunks) offsets.push_back(chunk.seekOffsetIndex);
  EXPECT_THAT(offsets, ElementsAreArray(starts));

  // The file loaded in one go is the reference: the chunks must match it sample for sample, also
  // where one decoded stretch meets the next.
  const std::vector<float> whole = AudioProcessor::loadAudioAsFloatArray(file("long.wav"));
  ASSERT_EQ(whole.size(), 4800000u);
  std::int64_t next = 0;
  for (const AudioChunk& chunk : chunks) {
    EXPECT_EQ(chunk.seekOffsetIndex, next);
    EXPECT_LE(chunk.audioSamples.size(), 480000u);
    EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(), whole.begin() + next))
        << "chunk at " << chunk.seekOffsetIndex;
    next += static_cast<std::int64_t>(chunk.audioSamples.size());
  }
  EXPECT_EQ(next, 4800000);  // through the last sample
  // The reader runs apart from the consumer, so its closing line is waited for rather than
  // expected to be there already.
  EXPECT_TRUE(log.waitFor("Incremental loading finished after 12 chunks"));
}

TEST_F(IncrementalLoadingTest, ShortAndEmptyFilesAndFilesThatAreNotAudio) {
  IncrementalChunkStream shortStream = open("short.wav");
  const std::vector<AudioChunk> shortChunks = readAll(shortStream);
  ASSERT_EQ(shortChunks.size(), 1u);
  EXPECT_EQ(shortChunks[0].seekOffsetIndex, 0);
  EXPECT_EQ(shortChunks[0].audioSamples.size(), 320000u);

  // No audio means no chunk at all here, although the chunker by itself answers empty audio with
  // one empty chunk.
  IncrementalChunkStream emptyStream = open("empty.wav");
  EXPECT_TRUE(readAll(emptyStream).empty());

  testing::SharedCapturedLog log;
  // Opening succeeds, since decoding happens in the reader; the failure reaches the consumer
  // through its first read.
  IncrementalChunkStream broken = open("not-audio.wav");
  EXPECT_THROW(readAll(broken), korvello::Error);
  EXPECT_EQ(log.count("Error loading audio file incrementally: "), 1u);
}

TEST_F(IncrementalLoadingTest, BadArgumentsFailTheCallAtOnce) {
  struct Case {
    const char* name;
    std::string path;
    double duration;
    std::int64_t buffer;
    std::string message;
  };
  const std::string missing = file("missing.wav");
  const Case cases[] = {
      {"zero duration", file("short.wav"), 0, 2, "Incremental chunk duration must be greater than 0"},
      {"negative duration", file("short.wav"), -1, 2, "Incremental chunk duration must be greater than 0"},
      {"infinite duration", file("short.wav"), INFINITY, 2, "Incremental chunk duration must be greater than 0"},
      {"duration not a number", file("short.wav"), NAN, 2, "Incremental chunk duration must be greater than 0"},
      {"no buffer", file("short.wav"), 120, 0, "Incremental chunk buffer size must be greater than 0"},
      {"missing file", missing, 120, 2, "Audio file not found at path: " + missing},
  };
  // Apart from the missing file, the path is a good one, so the bad argument alone can be the
  // cause. NaN has its own case because it compares false with everything, and a plain test for
  // "at most 0" would let it pass.
  for (const Case& c : cases) {
    try {
      AudioProcessor::incrementalChunks(c.path, ChannelMode::sumChannels(), c.buffer, 480000, nullptr, c.duration);
      ADD_FAILURE() << c.name << " made a stream";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error, WhisperError::loadAudioFailed(c.message)) << c.name;
    }
  }
  EXPECT_THROW(AudioProcessor::incrementalChunks(file("short.wav"), ChannelMode::sumChannels(), 2, 0, nullptr, 120),
               WhisperError);
}

TEST_F(IncrementalLoadingTest, AConsumerThatNeverCompletesGetsTwoChunksAndAbandoningStopsTheReaderQuietly) {
  testing::SharedCapturedLog log;
  // Held in an optional so that the stream can be destroyed in mid-test while the kept chunks and
  // their signals live on.
  std::optional<IncrementalChunkStream> stream = open("long.wav", 2);
  std::vector<IncrementalFileChunk> kept = readWithoutCompleting(*stream, 2);
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine));  // the reader holds a third chunk and waits for a slot
  stream.reset();
  // Only the start of the line is waited for; a wrong chunk count then shows up in the next check
  // instead of as a timeout.
  ASSERT_TRUE(log.waitFor("Incremental loading stopped after "));
  EXPECT_EQ(log.count("Incremental loading stopped after 2 chunks"), 1u);
  EXPECT_EQ(log.count("Error loading audio file incrementally"), 0u);
  // Late signals after the end find nothing waiting.
  kept[0].completionSignal();
  kept[1].completionSignal();
}

TEST_F(IncrementalLoadingTest, ASignalCalledTwiceFreesOneSlot) {
  testing::SharedCapturedLog log;
  std::optional<IncrementalChunkStream> stream = open("long.wav", 2);
  std::vector<IncrementalFileChunk> kept = readWithoutCompleting(*stream, 2);
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine, 1));
  kept[0].completionSignal();
  kept[0].completionSignal();
  // One freed slot: one more chunk, then the reader waits again.
  std::vector<IncrementalFileChunk> more = readWithoutCompleting(*stream, 1);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].audioChunk.seekOffsetIndex, 808000);
  // The fourth chunk finds no slot. Had the repeated signal freed a second one, the reader would
  // have handed out that chunk too, and the count below would not be 3.
  ASSERT_TRUE(log.waitFor(kSlotWaitingLine, 2));
  stream.reset();
  ASSERT_TRUE(log.waitFor("Incremental loading stopped after "));
  EXPECT_EQ(log.count("Incremental loading stopped after 3 chunks"), 1u);
}

}  // namespace
}  // namespace lomarind
