/*
 * Checks how an AudioStream cuts written samples into timed, possibly overlapping chunks, and how
 * it hands them to a bound consumer or to a caller that pulls them. Several tests write numbered
 * samples, so a chunk's content shows which part of the input it holds, and its start time can be
 * worked out as the stream's start plus the first sample's index divided by 16,000. Synchronous
 * consumers have run by the time a write returns, so results are checked right after it; the
 * asynchronous case is steered with events. The closing probe looks at the streams' locks instead
 * of their samples.
 */
#include "libs/sondrel/audio/audio_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <shared_mutex>
#include <stdexcept>

#include "core/concurrency/testing/event.h"
#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;
using ErrorCase = AudioStreamError::Case;

// NaN makes every ordered comparison false, so a range check written as "value <= 0" would let it
// through. The table of invalid parameters uses it to show that such values are refused as well.
constexpr double kStreamNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStreamInf = std::numeric_limits<double>::infinity();

// 0, 1, 2, ...: every sample says where it came from.
std::vector<float> countingSamples(std::size_t count, float first = 0) {
  // A float holds every whole number up to 16,777,216 exactly, so the counts used here, all below
  // 50,000, can be compared with plain equality.
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

// What a stream delivered to its synchronous consumer.
struct ReceivedChunks {
  std::vector<AudioStreamChunk> chunks;
  // The lambda captures this object's address, so the object must stay alive and in place for as
  // long as the stream may call the consumer.
  AudioStream::Consumer consumer() {
    return [this](std::vector<float> chunk, double start) { chunks.push_back({std::move(chunk), start}); };
  }
};

// Chunks of 16,000 samples that advance by 8,000, in a stream that starts at 10 s. Start times
// then fall on halves and eighths of a second, which a double holds exactly, so the tests can
// compare them without a tolerance.
AudioStream halfSecondSteps(Chunking chunking, Startup startup) {
  return AudioStream(1.0, 0.5, 10.0, chunking, startup, 16000);
}

TEST(AudioStream, SizesAndInvalidParameters) {
  const AudioStream plain(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  EXPECT_EQ(plain.chunkSize(), 16000);
  EXPECT_EQ(plain.skipSize(), 16000);
  // With no capacity given, the buffer holds one chunk plus one skip: 16,000 + 16,000 here, and
  // 16,000 + 8,000 = 24,000 for the half-second steps below.
  EXPECT_EQ(plain.capacity(), 32000);
  EXPECT_EQ(plain.overlapSize(), 0);
  EXPECT_DOUBLE_EQ(plain.chunkOverlap(), 0.0);
  // Overlap is the chunk less the skip: 16,000 - 8,000 = 8,000 samples. Without a skip, as above,
  // the skip equals the chunk and the overlap is 0.
  const AudioStream halves = halfSecondSteps(Chunking::useMostRecent, Startup::startSilent);
  EXPECT_EQ(halves.overlapSize(), 8000);
  EXPECT_EQ(halves.capacity(), 24000);

  struct InvalidStream {
    const char* name;
    double duration;
    std::optional<double> skip;
    double rate;
    std::optional<double> capacity;
    ErrorCase expected;
  };
  // Each row breaks one rule, apart from the rows that pin the order of the checks by breaking
  // several at once. A negative rate times a negative duration gives a plausible +16,000 samples,
  // so testing the product alone would miss it. A capacity of 0.9 s is 14,400 samples, less than
  // the 16,000 of one chunk. An infinite capacity is reported under the same case as one that is
  // too small.
  const InvalidStream cases[] = {
      {"no duration", 0, std::nullopt, 16000, std::nullopt, ErrorCase::invalidChunkDuration},
      {"NaN duration", kStreamNaN, 0.5, 16000, std::nullopt, ErrorCase::invalidChunkDuration},
      {"infinite duration", kStreamInf, 0.5, 16000, std::nullopt, ErrorCase::invalidChunkDuration},
      {"duration beyond 64-bit counts", 1e300, 0.5, 16000, std::nullopt, ErrorCase::invalidChunkDuration},
      {"NaN rate", 1, 0.5, kStreamNaN, std::nullopt, ErrorCase::invalidChunkDuration},
      {"infinite rate", 1, 0.5, kStreamInf, std::nullopt, ErrorCase::invalidChunkDuration},
      {"rate 0", 1, 0.5, 0, std::nullopt, ErrorCase::invalidChunkDuration},
      {"negative rate and duration", -1, -0.5, -16000, std::nullopt, ErrorCase::invalidChunkDuration},
      {"skip of 0", 1, 0, 16000, std::nullopt, ErrorCase::invalidChunkSkip},
      {"skip longer than the chunk", 1, 1.5, 16000, std::nullopt, ErrorCase::invalidChunkSkip},
      {"NaN skip", 1, kStreamNaN, 16000, std::nullopt, ErrorCase::invalidChunkSkip},
      {"capacity below the chunk", 1, 0.5, 16000, 0.9, ErrorCase::bufferTooSmall},
      {"infinite capacity", 1, 0.5, 16000, kStreamInf, ErrorCase::bufferTooSmall},
      {"duration tested before skip and capacity", 0, 0, 16000, 0.0, ErrorCase::invalidChunkDuration},
      {"skip tested before capacity", 1, 0, 16000, 0.0, ErrorCase::invalidChunkSkip},
  };
  for (const InvalidStream& c : cases) {
    try {
      AudioStream stream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, c.rate, c.capacity);
      // Reached when the constructor accepts the parameters. The failure is not fatal, so the
      // remaining rows still run, and the name tells which row it was.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AudioStreamError& e) {
      EXPECT_EQ(e.errorCase(), c.expected) << c.name;
    }
  }
  EXPECT_STREQ(AudioStreamError(ErrorCase::bufferTooSmall).what(), "bufferTooSmall");
  EXPECT_STREQ(AudioStreamError(ErrorCase::invalidChunkSkip).what(), "invalidChunkSkip");
  EXPECT_STREQ(AudioStreamError(ErrorCase::invalidChunkDuration).what(), "invalidChunkDuration");
}

TEST(AudioStream, ChunksOfEachStrategyAndStart) {
  {  // Fixed skip, waiting for a full chunk.
    // The first 16,000 samples make one chunk at 10.0 s. Its second half is kept, so 8,000 more
    // complete samples 8,000 to 23,999, which start at 10 + 8,000 / 16,000 = 10.5 s.
    AudioStream stream = halfSecondSteps(Chunking::useFixedSkip, Startup::waitForFullChunk);
    ReceivedChunks received;
    stream.bind(received.consumer());
    stream.write(countingSamples(16000));
    // Fatal on a wrong count, because the next line indexes the vector and would read past its
    // end.
    ASSERT_EQ(received.chunks.size(), 1u);
    EXPECT_EQ(received.chunks[0], (AudioStreamChunk{countingSamples(16000), 10.0}));
    stream.write(countingSamples(8000, 16000));
    ASSERT_EQ(received.chunks.size(), 2u);
    EXPECT_EQ(received.chunks[1], (AudioStreamChunk{countingSamples(16000, 8000), 10.5}));
  }
  {  // Starting silent: the first chunk is zeros and then the first step.
    AudioStream stream = halfSecondSteps(Chunking::useFixedSkip, Startup::startSilent);
    ReceivedChunks received;
    stream.bind(received.consumer());
    // Counting starts at 1 so that the first real sample differs from the silence in front of it.
    stream.write(countingSamples(8000, 1));
    ASSERT_EQ(received.chunks.size(), 1u);
    std::vector<float> expected(8000, 0.0f);
    const std::vector<float> step = countingSamples(8000, 1);
    expected.insert(expected.end(), step.begin(), step.end());
    // The 8,000 zeros stand for the half second before the stream's start, hence 10.0 - 0.5 = 9.5
    // s.
    EXPECT_EQ(received.chunks[0], (AudioStreamChunk{expected, 9.5}));
  }
  {  // Ramping up: one step, then a full chunk, both from the start.
    // The second chunk grows to full size by reaching back to sample 0, so it shares its start
    // time with the first. From the third chunk on, the start moves by one skip.
    AudioStream stream = halfSecondSteps(Chunking::useFixedSkip, Startup::rampUpChunkSize);
    ReceivedChunks received;
    stream.bind(received.consumer());
    stream.write(countingSamples(8000));
    stream.write(countingSamples(8000, 8000));
    stream.write(countingSamples(8000, 16000));
    ASSERT_EQ(received.chunks.size(), 3u);
    EXPECT_EQ(received.chunks[0], (AudioStreamChunk{countingSamples(8000), 10.0}));
    EXPECT_EQ(received.chunks[1], (AudioStreamChunk{countingSamples(16000), 10.0}));
    EXPECT_EQ(received.chunks[2], (AudioStreamChunk{countingSamples(16000, 8000), 10.5}));
  }
  {  // The most recent samples: a long block keeps only its last chunk.
    AudioStream stream = halfSecondSteps(Chunking::useMostRecent, Startup::waitForFullChunk);
    ReceivedChunks received;
    stream.bind(received.consumer());
    // 40,000 samples in one write exceed even the 24,000 the buffer holds. The chunk is samples
    // 24,000 to 39,999, and the skipped ones still count as time: 10 + 24,000 / 16,000 = 11.5 s.
    stream.write(countingSamples(40000));
    ASSERT_EQ(received.chunks.size(), 1u);
    EXPECT_EQ(received.chunks[0], (AudioStreamChunk{countingSamples(16000, 24000), 11.5}));
    // It keeps the overlap: one more step delivers the next chunk.
    stream.write(countingSamples(8000, 40000));
    ASSERT_EQ(received.chunks.size(), 2u);
    EXPECT_EQ(received.chunks[1], (AudioStreamChunk{countingSamples(16000, 32000), 12.0}));
  }
}

TEST(AudioStream, StampedBlocksFillGapsWithSilenceAndOverwriteOverlaps) {
  // A stamp gives the time at which a block ends. The second block ends at 0.75 s, sample 12,000,
  // and so begins at 8,000, while the stream has reached 4,000; the difference becomes silence.
  // The third ends at sample 16,000 and begins at 8,000, replacing the second block completely.
  AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  stream.write(std::vector<float>(4000, 1.0f), 0.25);  // ends where it should: no gap
  stream.write(std::vector<float>(4000, 2.0f), 0.75);  // 0.25 s late: 4,000 zeros first
  // 12,000 samples are present, silence included, and a chunk needs 16,000.
  EXPECT_FALSE(stream.hasNewChunk());
  stream.write(std::vector<float>(8000, 3.0f), 1.0);  // 0.25 s early: overwrites the last 4,000
  std::optional<AudioStreamChunk> chunk = stream.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  std::vector<float> expected(4000, 1.0f);
  expected.resize(8000, 0.0f);
  expected.resize(16000, 3.0f);
  EXPECT_EQ(chunk->chunk, expected);
  EXPECT_EQ(chunk->chunkStartTime, 0.0);

  // Stamps that are not finite, or beyond every sample position, count as absent.
  AudioStream plain(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  // Four blocks of 2,000 samples add up to exactly one chunk of 8,000. Had any stamp moved its
  // block, silence would show among the ones or the chunk would not be complete.
  for (double stamp : {kStreamNaN, kStreamInf, -kStreamInf, 1e300}) plain.write(std::vector<float>(2000, 1.0f), stamp);
  chunk = plain.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk, std::vector<float>(8000, 1.0f));
}

TEST(AudioStream, PullingWithoutAConsumerAndOtherCollections) {
  AudioStream stream = halfSecondSteps(Chunking::useFixedSkip, Startup::waitForFullChunk);
  int calls = 0;
  stream.bind([&](std::vector<float>, double) { ++calls; });
  // An empty write does not reach the consumer.
  stream.write(std::vector<float>{});
  EXPECT_EQ(calls, 0);
  stream.unbind();

  // Up to the capacity the chunks wait, then come out one at a time.
  stream.write(countingSamples(30000));
  EXPECT_FALSE(stream.isBound());
  const auto first = stream.readChunkIfAvailable();
  ASSERT_TRUE(first);
  // Beyond the capacity (24,000 samples) the oldest were dropped: the
  // buffer starts at sample 6,000, 0.375 s into the stream.
  EXPECT_EQ(first->chunkStartTime, 10.375);
  EXPECT_EQ(first->chunk.front(), 6000.0f);
  // The same pull, but with the chunk delivered as a deque and the callback's result returned in
  // an optional. This chunk begins one skip after the first: 6,000 + 8,000 = 14,000.
  const auto second = stream.withChunkIfAvailable<std::deque<float>>(
      [](std::deque<float> chunk, double start) { return std::make_pair(chunk.front(), start); });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 14000.0f);
  EXPECT_EQ(second->second, 10.5 + 6000.0 / 16000.0);
  // Two pulls used up 16,000 of the 24,000 buffered samples. The 8,000 left are just the overlap,
  // half a chunk.
  EXPECT_FALSE(stream.readChunkIfAvailable());

  // A collection that is neither an array nor a span is copied in.
  const std::deque<double> more(16000, 0.5);
  // The doubles are converted to float on the way in. Together with the 8,000 samples left over
  // they make 24,000, enough for a chunk.
  stream.write(more);
  EXPECT_TRUE(stream.hasNewChunk());
  std::deque<float> delivered;
  stream.bind<std::deque<float>>([&](std::deque<float> chunk, double) { delivered = std::move(chunk); });
  // One sample is no chunk by itself; the consumer gets the chunk that was already waiting.
  stream.write(std::vector<float>{0.5f});
  EXPECT_EQ(delivered.size(), 16000u);
}

TEST(AudioStream, ConsumersThatThrowUnbindOrBlock) {
  {  // The error ends the write; what was not taken can still be pulled.
    AudioStream stream(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.0);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
      ++calls;
      throw std::runtime_error("consumer failed");
    });
    // The write holds three chunks of 4,000 samples. The throw passes through write to the caller,
    // and the chunk whose consumer failed counts as delivered: the next pull starts at sample
    // 4,000, not 0.
    EXPECT_THROW(stream.write(countingSamples(12000)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    stream.unbind();
    const auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkStartTime, 0.25);
    EXPECT_EQ(second->chunk.front(), 4000.0f);
    EXPECT_TRUE(stream.readChunkIfAvailable());
    EXPECT_FALSE(stream.readChunkIfAvailable());
  }
  {  // A consumer that unbinds itself gets no further chunk.
    AudioStream stream(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.0);
    int calls = 0;
    // Calling unbind from inside the consumer must not deadlock, and it takes effect within the
    // same write: of three chunks one is delivered and the others stay in the buffer.
    stream.bind([&](std::vector<float>, double) {
      ++calls;
      stream.unbind();
    });
    stream.write(countingSamples(12000));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.readChunkIfAvailable());
  }
  {  // A blocked asynchronous consumer does not hold up the writer.
    AudioStream stream(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.0);
    // The events and the counter are shared pointers captured by value, so the consumer does not
    // refer to this block's locals.
    auto release = std::make_shared<korvello::testing::Event>();
    auto finished = std::make_shared<korvello::testing::Event>();
    auto started = std::make_shared<std::atomic<int>>(0);
    stream.bind(korvello::TaskPriority::utility,
                [release, finished, started](std::vector<float> chunk, double) -> korvello::Task<void> {
                  // Two chunks are written, so the consumer can run twice. The counter lets just
                  // the run that comes first wait and report; the other returns at once.
                  if (started->fetch_add(1) == 0) {
                    release->wait();
                    EXPECT_EQ(chunk.size(), 4000u);
                    finished->set();
                  }
                  co_return;
                });
    stream.write(countingSamples(8000));  // returns although the first consumer waits
    // Still unset because nothing has released the waiting run. If write waited for its consumer,
    // the line above would never return.
    EXPECT_FALSE(finished->isSet());
    release->set();
    EXPECT_TRUE(finished->wait());
  }
}

TEST(AudioStream, BuffersAreConvertedAndAFailedConversionStoresNothing) {
  AudioStream stream(0.25, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  // It claims 4,000 samples but has neither a format description nor planes, so the conversion has
  // nothing to work from.
  korvello::AudioSampleBuffer broken;
  broken.numSamples = 4000;
  EXPECT_THROW(stream.write(broken), AudioConverterError);
  EXPECT_FALSE(stream.hasNewChunk());

  // A stereo sample buffer at the stream's rate: the channel average.
  korvello::AudioSampleBuffer stereo;
  stereo.numSamples = 4000;
  stereo.formatDescription = korvello::AudioFormatDescription{
      korvello::MediaType::audio, korvello::AudioStreamBasicDescription{korvello::kAudioFormatLinearPCM, 16000,
                                                                        korvello::kAudioFormatFlagIsFloat, 2, 32}};
  std::vector<float> interleaved;
  for (int i = 0; i < 4000; ++i) interleaved.insert(interleaved.end(), {0.5f, 0.25f});
  stereo.planes = {interleaved};
  stereo.channelsPerPlane = {2};
  stream.write(stereo);
  auto chunk = stream.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  // (0.5 + 0.25) / 2 = 0.375 for each frame. The 4,000 frames make exactly one chunk, since 0.25 s
  // at 16,000 Hz is 4,000 samples.
  EXPECT_THAT(chunk->chunk, ::testing::Each(::testing::FloatEq(0.375f)));

  // A buffer in the stream's own format is taken as it is.
  auto mono = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1), 4000);
  ASSERT_TRUE(mono);
  mono->setFrameLength(4000);
  std::fill_n(mono->floatChannelData()[0], 4000, 0.75f);
  stream.write(*mono);
  chunk = stream.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk, std::vector<float>(4000, 0.75f));
  // One chunk of 4,000 samples came before this one. Had the failed write taken up any time, the
  // start would lie later than 0.25 s.
  EXPECT_EQ(chunk->chunkStartTime, 0.25);
}

}  // namespace

namespace testing {
// Hands out the lock itself by reference, so that the probe can compare addresses and try to take
// it. It sits outside the unnamed namespaces, which gives it a name that other files can refer to.
struct AudioStreamInspection {
  static std::shared_mutex& queue(AudioStream& stream) { return stream.queue_; }
};
}  // namespace testing

namespace {

KORVELLO_STARTING_VALUE_PROBE("sondrel", "AudioStream", answers) {
  AudioStream first(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  AudioStream second(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  answers.state("callback", korvello::testing::absence(first.isBound()));
  // Two streams, two locks, each free: one is taken while the other is held.
  std::shared_mutex& a = testing::AudioStreamInspection::queue(first);
  std::shared_mutex& b = testing::AudioStreamInspection::queue(second);
  // The addresses are compared first, because trying to lock a std::shared_mutex that the same
  // thread already holds is undefined behaviour. With one shared lock, the second try is therefore
  // not made.
  const bool taken = &a != &b && a.try_lock();
  const bool independent = taken && b.try_lock();
  // Each lock is released just if it was taken, since unlocking a mutex one does not hold is
  // undefined as well.
  if (independent) b.unlock();
  if (taken) a.unlock();
  answers.object("queue", independent, "two streams hold two free reader-writer locks");
}

}  // namespace
}  // namespace sondrel
