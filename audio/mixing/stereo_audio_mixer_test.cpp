/*
 * Checks `StereoAudioMixer` by feeding it buffers built from known values or sines and comparing
 * the chunks that reach its writer and sink. The fixture tests use in-memory doubles:
 * `RecordingWriter`, which can fail or stall an append, and `RecordingSink`, which counts calls.
 * Test code runs on a plain thread, so each coroutine goes through `blockingWait`, and results are
 * read once the call has completed. Expected levels follow from the half-and-half mix, and
 * expected lengths from 1024-frame chunks plus what a mode change or `finish` flushes. The last
 * test swaps in the production AAC writer and reads the file back.
 */
#include "audio/mixing/stereo_audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>

#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_sample_rate_converter.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;
using Mode = RecordingInputMode;
using Source = AudioInputSource;

struct Chunk {
  std::vector<float> left, right;
};

// Copies the samples because the buffer is guaranteed to live only until the append completes.
// Reads channels 0 and 1 unconditionally, so the buffer must be planar float with at least two
// channels.
Chunk copyChunk(const AudioPCMBuffer& buffer) {
  const float* const* channels = buffer.floatChannelData();
  return Chunk{std::vector<float>(channels[0], channels[0] + buffer.frameLength()),
               std::vector<float>(channels[1], channels[1] + buffer.frameLength())};
}

// Keeps every chunk; fails the append numbered `failAt` (1-based), and can
// hold its first append until released.
class RecordingWriter final : public AudioRecordingWriting {
public:
  Task<void> prepare() override { co_return; }
  Task<void> finish() override { co_return; }
  Task<void> discard() override { co_return; }
  // Stores the chunk before it holds or throws, so a failed append still shows up in `snapshot`.
  // The number is the count after the push, at least 1, which is why `failAt` = 0 means no
  // failure.
  Task<void> append(const AudioPCMBuffer& buffer) override {
    std::size_t number = 0;
    {
      // The lock ends with this block: the append may suspend below, and the continuation body
      // locks the same mutex.
      std::lock_guard lock(mutex);
      chunks.push_back(copyChunk(buffer));
      number = chunks.size();
    }
    if (holdFirst && number == 1) {
      firstArrived.set();
      co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) {
        std::lock_guard lock(mutex);
        held = std::move(c);
        // Signalled after `held` is stored, so a test that wakes on it finds a continuation to
        // resume. `firstArrived` comes earlier and does not promise that.
        heldReady.set();
      });
    }
    if (number == failAt) throw AudioRecordingFailure("disk full");
  }
  // Returns a copy taken under the lock, so a test can inspect chunks while an append runs on
  // another thread.
  std::vector<Chunk> snapshot() {
    std::lock_guard lock(mutex);
    return chunks;
  }

  std::mutex mutex;
  std::vector<Chunk> chunks;
  std::size_t failAt = 0;
  bool holdFirst = false;
  korvello::testing::Event firstArrived, heldReady;
  std::optional<CheckedContinuation<void>> held;
};

// Has no lock, unlike the writer: tests read its fields after the mixer call that changed them has
// been waited for.
class RecordingSink final : public StereoAudioMixedOutputSink {
public:
  Task<void> append(const AudioPCMBuffer& buffer) override {
    // Counted before the possible throw, so a failed append raises `appends` but adds nothing to
    // `chunks`.
    ++appends;
    if (failAppends) throw std::runtime_error("feed failed");
    chunks.push_back(copyChunk(buffer));
    co_return;
  }
  Task<void> seal() override {
    ++seals;
    co_return;
  }
  Task<void> detach() override {
    ++detaches;
    co_return;
  }
  std::vector<Chunk> chunks;
  int appends = 0, seals = 0, detaches = 0;
  bool failAppends = false;
};

// Builds a planar buffer with one inner vector per channel. The first channel's length sizes the
// buffer, so there must be at least one channel and the others must not be longer. Empty input
// still gets a capacity of one frame, with the frame length set to 0.
std::shared_ptr<AudioPCMBuffer> planar(double rate, std::vector<std::vector<float>> channels) {
  const auto frames = static_cast<std::uint32_t>(channels.front().size());
  auto buffer = std::make_shared<AudioPCMBuffer>(*AudioPCMBuffer::create(
      AudioFormat::float32NonInterleaved(rate, static_cast<std::uint32_t>(channels.size())), std::max(frames, 1u)));
  buffer->setFrameLength(frames);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData()[c]);
  }
  return buffer;
}

// The number of values sets the channel count: {0.2f, 0.8f} gives two channels, each holding its
// own value in all frames.
std::shared_ptr<AudioPCMBuffer> constant(double rate, std::uint32_t frames, std::vector<float> values) {
  std::vector<std::vector<float>> channels;
  for (float v : values) channels.emplace_back(frames, v);
  return planar(rate, channels);
}

class MixerTest : public ::testing::Test {
protected:
  // The lambdas here may capture by reference because `blockingWait` does not return before the
  // task ends. A failure inside the task is rethrown to the caller, which `failureOf` relies on.
  void mode(Mode m) { blockingWait([&]() -> Task<void> { return mixer->setInputMode(m); }); }
  void append(const std::shared_ptr<AudioPCMBuffer>& buffer, Source source, std::optional<AudioTime> time = {}) {
    blockingWait([&]() -> Task<void> { return mixer->append(*buffer, source, time); });
  }
  void finish() { blockingWait([&]() -> Task<void> { return mixer->finish(); }); }
  std::int64_t emitted() { return blockingWait([&]() -> Task<std::int64_t> { return mixer->emittedFrameCount(); }); }
  // Returns the failure's message, or a text that matches no expected message when nothing was
  // thrown. Other exception types pass through and fail the test.
  template <typename F>
  std::string failureOf(F&& f) {
    try {
      f();
    } catch (const AudioRecordingFailure& failure) {
      return failure.message();
    }
    return "no failure";
  }

  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Must stay declared after `writer` and `sink`, since members are initialized in declaration
  // order and this one is built from both. GoogleTest creates a new fixture per test, so a stored
  // failure or mode does not carry over.
  std::shared_ptr<StereoAudioMixer> mixer = std::make_shared<StereoAudioMixer>(writer, sink);
};

// The first 4096 frames would fill four chunks, so an emitted count of 0 shows they were
// discarded, not queued. Later 1000 + 24 microphone frames make exactly one chunk.
TEST_F(MixerTest, IgnoresBuffersUntilAModeIsSetAndMixesHalfOfEachSource) {
  append(constant(48000, 4096, {0.5f}), Source::microphone);
  EXPECT_EQ(emitted(), 0);

  mode(Mode::microphoneOnly);
  append(constant(48000, 1000, {0.5f}), Source::microphone);
  append(constant(48000, 1000, {0.9f, 0.9f}), Source::systemAudio);  // not mixed in this mode
  EXPECT_TRUE(writer->snapshot().empty());
  append(constant(48000, 24, {0.5f}), Source::microphone);
  ASSERT_EQ(writer->snapshot().size(), 1u);
  const Chunk chunk = writer->snapshot()[0];
  ASSERT_EQ(chunk.left.size(), 1024u);
  EXPECT_FLOAT_EQ(chunk.left[10], 0.25f);
  // Frame 1023 comes from the 24-frame buffer, so this also checks the join between the two
  // appends. The microphone goes to both sides at half level: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(chunk.right[1023], 0.25f);
  EXPECT_EQ(sink->chunks.size(), 1u);
}

// 2048 frames equal `leadLimit` and must still wait. One more frame exceeds it and releases a
// single chunk, leaving 1025 frames pending, which is within the limit again.
TEST_F(MixerTest, ALeadingSourceGoesOnAloneOnlyBeyondTheLeadLimit) {
  mode(Mode::microphoneAndSystemAudio);
  append(constant(48000, 2048, {0.4f}), Source::microphone);
  EXPECT_EQ(emitted(), 0);
  append(constant(48000, 1, {0.4f}), Source::microphone);  // 2049 real samples ahead
  ASSERT_EQ(writer->snapshot().size(), 1u);
  EXPECT_FLOAT_EQ(writer->snapshot()[0].right[0], 0.2f);  // silent system side
}

TEST_F(MixerTest, SystemAudioChannelsAndMicrophoneFirstChannel) {
  mode(Mode::microphoneAndSystemAudio);
  append(constant(48000, 1024, {0.2f, 0.8f}), Source::microphone);  // only its first channel
  append(constant(48000, 1024, {0.6f}), Source::systemAudio);       // mono: both sides
  ASSERT_EQ(writer->snapshot().size(), 1u);
  // 0.2 / 2 + 0.6 / 2. Averaging the two microphone channels would give 0.25 + 0.3 instead.
  EXPECT_FLOAT_EQ(writer->snapshot()[0].left[5], 0.1f + 0.3f);
  EXPECT_FLOAT_EQ(writer->snapshot()[0].right[5], 0.1f + 0.3f);
  // A silent microphone isolates the system audio, so each side must show half of its own channel
  // and a swap would be noticed.
  append(constant(48000, 1024, {0.0f}), Source::microphone);
  append(constant(48000, 1024, {0.2f, -0.4f}), Source::systemAudio);
  ASSERT_EQ(writer->snapshot().size(), 2u);
  EXPECT_FLOAT_EQ(writer->snapshot()[1].left[5], 0.1f);
  EXPECT_FLOAT_EQ(writer->snapshot()[1].right[5], -0.2f);

  korvello::testing::CapturingLogSink log;
  // The signal sits in the second channel, which the mono reduction drops. Two such buffers must
  // produce one log line, as the loss is reported once. Together they are 1024 frames, too few to
  // pass the lead limit without system audio.
  append(constant(48000, 512, {0.0f, 0.7f}), Source::microphone);
  append(constant(48000, 512, {0.0f, 0.7f}), Source::microphone);
  int lines = 0;
  for (const auto& line : log.lines()) {
    if (line.message.find("Non-silent microphone input was lost during mono conversion: converter returned only "
                          "silence, channels=2") != std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);

  // An unsupported channel count is a fatal failure, so it also detaches the sink and is logged.
  EXPECT_EQ(failureOf([&] { append(constant(48000, 64, std::vector<float>(6, 0.1f)), Source::systemAudio); }),
            "Stereo mixer does not support system audio with 6 channels");
  EXPECT_EQ(sink->detaches, 1);
  EXPECT_TRUE(log.contains("step=mixAudio cause=recording.failed"));
}

// Neither source can fill a chunk pair: 1500 microphone frames are within the lead limit and only
// 300 system frames exist. `finish` must then write 1024 + 476 = 1500 frames.
TEST_F(MixerTest, FinishDrainsPendingFramesInChunksAndSealsTheSink) {
  mode(Mode::microphoneAndSystemAudio);
  append(constant(48000, 1500, {0.2f}), Source::microphone);
  append(constant(48000, 300, {0.4f, 0.4f}), Source::systemAudio);
  EXPECT_EQ(emitted(), 0);
  finish();
  const auto chunks = writer->snapshot();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].left.size(), 1024u);
  EXPECT_EQ(chunks[1].left.size(), 476u);
  // Frame 299 is the last one with system audio, so the two checks pin the exact place where the
  // padding starts.
  EXPECT_FLOAT_EQ(chunks[0].left[299], 0.1f + 0.2f);
  EXPECT_FLOAT_EQ(chunks[0].left[300], 0.1f);  // system padded with silence
  EXPECT_EQ(sink->seals, 1);
  EXPECT_EQ(emitted(), 1500);
  append(constant(48000, 2048, {0.2f}), Source::microphone);  // ignored once finished
  // The 2048 frames alone would not pass the lead limit, so it takes this second `finish` to show
  // that they were not queued.
  finish();
  EXPECT_EQ(writer->snapshot().size(), 2u);
}

TEST_F(MixerTest, AWriterFailureIsFatalAndDetachesTheSink) {
  writer->failAt = 2;
  mode(Mode::microphoneOnly);
  append(constant(48000, 1024, {0.2f}), Source::microphone);
  EXPECT_EQ(failureOf([&] { append(constant(48000, 1024, {0.2f}), Source::microphone); }), "disk full");
  EXPECT_EQ(sink->detaches, 1);
  // 16 frames cannot fill a chunk, so the writer is not reached and the error has to be the stored
  // first failure. The mode change and both `finish` calls must throw that same failure.
  EXPECT_EQ(failureOf([&] { append(constant(48000, 16, {0.2f}), Source::microphone); }), "disk full");
  EXPECT_EQ(failureOf([&] { mode(Mode::systemAudioOnly); }), "disk full");
  EXPECT_EQ(failureOf([&] { finish(); }), "disk full");
  EXPECT_EQ(failureOf([&] { finish(); }), "disk full");
}

TEST_F(MixerTest, AFailingSinkIsDroppedWhileTheWriterGetsEveryChunk) {
  sink->failAppends = true;
  mode(Mode::microphoneOnly);
  // The sink throws on the first chunk and is detached, so the other two chunks reach the writer
  // alone and `appends` stays at 1.
  for (int i = 0; i < 3; ++i) append(constant(48000, 1024, {0.2f}), Source::microphone);
  EXPECT_EQ(writer->snapshot().size(), 3u);
  EXPECT_EQ(sink->appends, 1);
  EXPECT_EQ(sink->detaches, 1);
  EXPECT_EQ(emitted(), 3 * 1024);
  finish();
  EXPECT_EQ(sink->seals, 0);
}

// The first append is stalled inside the writer while it holds the turn, and two more queue behind
// it. Chunk levels 0.05, 0.1 and 0.15, half of each input, then reveal the order in which they
// ran.
TEST_F(MixerTest, ConcurrentAppendsRunInTheOrderTheyAskedForTheTurn) {
  writer->holdFirst = true;
  mode(Mode::microphoneOnly);
  auto buffers = std::vector{constant(48000, 1024, {0.1f}), constant(48000, 1024, {0.2f}),
                             constant(48000, 1024, {0.3f})};
  std::vector<TaskHandle<void>> tasks;
  auto start = [&](std::size_t i) {
    // The task gets its own shared pointers because `append` takes the buffer by reference, and
    // both buffer and mixer must live until it completes.
    auto m = mixer;
    auto b = buffers[i];
    tasks.push_back(spawn(TaskPriority::medium, [m, b]() -> Task<void> { co_await m->append(*b, Source::microphone, {}); }));
  };
  start(0);
  ASSERT_TRUE(writer->heldReady.wait());
  for (std::size_t i = 1; i < 3; ++i) {
    start(i);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until task `i` is queued before starting the next, which fixes the arrival order. The
    // count can be read during the stall because this call does not wait for the turn. The
    // deadline turns a hang into a test failure.
    while (blockingWait([&]() -> Task<std::size_t> { return mixer->waitingOperationCount(); }) < i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
  }
  {
    std::lock_guard lock(writer->mutex);
    writer->held->resume();
  }
  for (auto& task : tasks) blockingWait([&]() -> Task<void> { return task.value(); });
  const auto chunks = writer->snapshot();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_FLOAT_EQ(chunks[0].left[0], 0.05f);
  EXPECT_FLOAT_EQ(chunks[1].left[0], 0.1f);
  EXPECT_FLOAT_EQ(chunks[2].left[0], 0.15f);
}

std::vector<float> sine(std::size_t frames, double rate, double frequency, double amplitude) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
  }
  return out;
}

// Resamples the whole input in one call and then flushes, giving the reference for streamed
// conversion. Multiplying before dividing keeps the integer size exact: 44100 frames at 44100 Hz
// give 48000, plus 4096 spare frames for the converter's tail.
std::vector<float> oneShot(const std::vector<float>& input, int rate) {
  auto converter = AudioSampleRateConverter::create(rate, 48000);
  std::vector<float> out(input.size() * 48000 / rate + 4096);
  std::int64_t n = converter->convert(input.data(), static_cast<std::int64_t>(input.size()), out.data(),
                                      static_cast<std::int64_t>(out.size()));
  n += converter->flush(out.data() + n, static_cast<std::int64_t>(out.size()) - n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST_F(MixerTest, RandomBuffersOfASineMatchOneShotResamplingWithTheTailKept) {
  const std::vector<float> input = sine(44100, 44100, 440, 0.5);
  const std::vector<float> reference = oneShot(input, 44100);
  mode(Mode::microphoneOnly);
  // The fixed seed repeats the same buffer sizes, from 1 to 1500 frames, on each run.
  std::mt19937 random(7);
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t n = std::min<std::size_t>(input.size() - done, 1 + random() % 1500);
    append(planar(44100, {std::vector<float>(input.begin() + done, input.begin() + done + n)}), Source::microphone);
    done += n;
  }
  finish();
  std::vector<float> mixed;
  for (const Chunk& c : writer->snapshot()) mixed.insert(mixed.end(), c.left.begin(), c.left.end());
  // Equal lengths show that `finish` flushed the converter's tail and that no frames were lost or
  // added at buffer borders.
  ASSERT_EQ(mixed.size(), reference.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) ASSERT_NEAR(mixed[i], 0.5f * reference[i], 1e-5) << i;
}

TEST_F(MixerTest, AModeChangeKeepsTheConverterTail) {
  const std::vector<float> input = sine(4410, 44100, 440, 0.5);
  const std::vector<float> reference = oneShot(input, 44100);
  mode(Mode::microphoneOnly);
  append(planar(44100, {input}), Source::microphone);
  mode(Mode::microphoneAndSystemAudio);
  // No `finish` is called, so the mode change itself must flush the tail and write the last short
  // chunk. 4410 input frames become about 4800, between four and five full chunks.
  EXPECT_EQ(emitted(), static_cast<std::int64_t>(reference.size()));
  const auto chunks = writer->snapshot();
  ASSERT_FALSE(chunks.empty());
  EXPECT_NEAR(chunks.back().left.back(), 0.5f * reference.back(), 1e-5);
}

// Runs both sources with time stamps through the real encoder. The sink captures the same mix
// before encoding, so samples can be compared to 1e-4, which lossy AAC would not allow; the file
// is checked for format and length.
TEST(StereoAudioMixerRecording, TimeStampedSourcesMixIntoAnM4aOfTheEmittedLength) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-mixer");
  const std::string path = joinPath(scratch.path(), "mix.m4a");
  auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(path), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
  auto sink = std::make_shared<RecordingSink>();
  auto mixer = std::make_shared<StereoAudioMixer>(writer, sink);
  blockingWait([&]() -> Task<void> { return writer->prepare(); });
  blockingWait([&]() -> Task<void> { return mixer->setInputMode(Mode::microphoneAndSystemAudio); });

  const std::vector<float> microphone = sine(5 * 44100, 44100, 300, 0.4);
  const std::vector<float> left = sine(5 * 48000, 48000, 500, 0.3);
  const std::vector<float> right = sine(5 * 48000, 48000, 700, 0.2);
  // Sample time counts in the source's own rate, while host time is nanoseconds from a base both
  // sources share. Sample 22050 at 44100 Hz and sample 24000 at 48000 Hz both give 1'500'000'000,
  // so the sources line up.
  auto timeOf = [](double sampleTime, double rate) {
    AudioTime time;
    time.sampleRate = rate;
    time.audioTimeStamp.sampleTime = sampleTime;
    time.audioTimeStamp.hostTime = 1'000'000'000ull + static_cast<std::uint64_t>(sampleTime / rate * 1e9);
    time.audioTimeStamp.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
    return time;
  };
  std::mt19937 random(11);
  std::size_t mic = 0, sys = 0;
  while (mic < microphone.size() || sys < left.size()) {
    // Whichever source is behind in time sends its next buffer.
    const bool sendMicrophone = sys >= left.size() ||
                                (mic < microphone.size() && mic / 44100.0 <= sys / 48000.0);
    // 64 to 963 frames. As the source that is behind goes next, neither gets more than about one
    // buffer ahead, well under the 2048-frame lead limit, so no silence replaces late audio.
    const std::size_t n = 64 + random() % 900;
    if (sendMicrophone) {
      const std::size_t take = std::min(n, microphone.size() - mic);
      auto buffer = planar(44100, {std::vector<float>(microphone.begin() + mic, microphone.begin() + mic + take)});
      const AudioTime time = timeOf(static_cast<double>(mic), 44100);
      blockingWait([&]() -> Task<void> { return mixer->append(*buffer, Source::microphone, time); });
      mic += take;
    } else {
      const std::size_t take = std::min(n, left.size() - sys);
      auto buffer = planar(48000, {std::vector<float>(left.begin() + sys, left.begin() + sys + take),
                                   std::vector<float>(right.begin() + sys, right.begin() + sys + take)});
      const AudioTime time = timeOf(static_cast<double>(sys), 48000);
      blockingWait([&]() -> Task<void> { return mixer->append(*buffer, Source::systemAudio, time); });
      sys += take;
    }
  }
  // The mixer finishes first because it still hands its last chunks to the writer, which must be
  // open to take them.
  blockingWait([&]() -> Task<void> { return mixer->finish(); });
  blockingWait([&]() -> Task<void> { return writer->finish(); });
  const std::int64_t emitted = blockingWait([&]() -> Task<std::int64_t> { return mixer->emittedFrameCount(); });

  auto reader = AudioFileReader::open(path);
  EXPECT_EQ(reader->processingFormat().sampleRate, 48000);
  EXPECT_EQ(reader->processingFormat().channelCount, 2u);
  std::int64_t decoded = 0;
  auto buffer = *AudioPCMBuffer::create(reader->processingFormat(), 4096);
  // A read that leaves the frame length at 0 marks the end of the file.
  for (reader->read(buffer, 4096); buffer.frameLength() > 0; reader->read(buffer, 4096)) decoded += buffer.frameLength();
  EXPECT_EQ(decoded, emitted);

  const std::vector<float> micReference = oneShot(microphone, 44100);
  std::vector<float> mixedLeft, mixedRight;
  for (const Chunk& c : sink->chunks) {
    mixedLeft.insert(mixedLeft.end(), c.left.begin(), c.left.end());
    mixedRight.insert(mixedRight.end(), c.right.begin(), c.right.end());
  }
  EXPECT_EQ(static_cast<std::int64_t>(mixedLeft.size()), emitted);
  EXPECT_EQ(sink->seals, 1);
  // The mix may run past the 240000 system frames when the microphone's converted tail is longer,
  // so the comparison covers just the system audio's length.
  ASSERT_GE(mixedLeft.size(), left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Past the end of the converted microphone the mix must hold half the system audio alone.
    const float m = i < micReference.size() ? micReference[i] : 0.0f;
    ASSERT_NEAR(mixedLeft[i], 0.5f * m + 0.5f * left[i], 1e-4) << i;
    ASSERT_NEAR(mixedRight[i], 0.5f * m + 0.5f * right[i], 1e-4) << i;
  }
}

}  // namespace
}  // namespace korvello
