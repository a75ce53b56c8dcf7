/*
 * Checks the reader against real files written to a scratch directory: WAV data is generated in
 * memory, saved, and read back as windows or clips. At 16 kHz mono the reader must return the
 * source samples bit for bit, so those tests compare exactly; the resampling test compares with an
 * ffmpeg conversion within a tolerance. Small helpers run the coroutines to completion on the test
 * thread. Counting callbacks show how many chunks a sequence announced, which also reveals reads
 * that should not have happened.
 */
#include "audio/support/bounded_mono_audio_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>

#include "audio/support/bounded_mono_audio_reader_error.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"

namespace korvello {
namespace {

using testing::blockingWait;

// Writes 32-bit float WAV; `channels[c][i]` is sample i of channel c.
void writeFloatWav(const std::string& path, int rate, const std::vector<std::vector<float>>& channels) {
  // Needs at least one channel, and every channel as long as the first, whose size sets the frame
  // count. Values are written in the host's byte order, which must be little-endian to match the
  // WAV format.
  const auto channelCount = static_cast<std::uint16_t>(channels.size());
  const auto frames = static_cast<std::uint32_t>(channels[0].size());
  const std::uint32_t dataBytes = frames * channelCount * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8 byte header: 4 bytes for "WAVE", 24 for the format chunk
  // and 8 for the data header make 36, plus the samples.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(channelCount);
  u32(static_cast<std::uint32_t>(rate));
  // Bytes per second, followed by bytes per frame: 48 kHz stereo gives 384000 and 8.
  u32(static_cast<std::uint32_t>(rate) * channelCount * 4);
  u16(static_cast<std::uint16_t>(channelCount * 4));
  u16(32);
  out.write("data", 4);
  u32(dataBytes);
  // WAV stores samples interleaved, so the outer loop runs over frames and the inner one over
  // channels.
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) out.write(reinterpret_cast<const char*>(&channel[i]), 4);
  }
}

// A signal whose every sample is distinct enough to show a misplaced window.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  // The pattern repeats every 997 samples, which divides neither the chunk size nor the window
  // steps used here. A shift by one second, 16000 samples, lands 48 places further in the pattern
  // and so shows up as a mismatch.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 997) / 997.0f - 0.5f;
  return samples;
}

std::vector<float> tone(std::size_t count, int rate, double frequency, float amplitude) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
  }
  return samples;
}

// Drains the sequence until it returns no window; an error from any step reaches the caller.
std::vector<MonoAudioWindow> collect(MonoAudioWindowSequence next) {
  return blockingWait([next]() -> Task<std::vector<MonoAudioWindow>> {
    std::vector<MonoAudioWindow> windows;
    while (auto window = co_await next()) windows.push_back(std::move(*window));
    co_return windows;
  });
}

std::optional<MonoAudioWindow> nextOnce(const MonoAudioWindowSequence& next) {
  // The copied function shares its state with the original, so each call goes on where the last
  // one stopped.
  return blockingWait([next]() -> Task<std::optional<MonoAudioWindow>> { co_return co_await next(); });
}

std::vector<float> interval(const BoundedMonoAudioReader& reader, const std::string& path, double start, double end) {
  return blockingWait([&]() -> Task<std::vector<float>> {
    Task<std::vector<float>> reading = reader.readInterval(path, start, end);
    co_return co_await std::move(reading);
  });
}

class BoundedMonoAudioReaderTest : public ::testing::Test {
protected:
  std::string file(const std::string& name) { return scratch_.path() + "/" + name; }
  // The test framework creates a new fixture object per test, so file names can repeat between
  // tests without clashing.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("bounded-reader-test");
};

TEST_F(BoundedMonoAudioReaderTest, WindowsStepThroughTheFileInChunksOf8192Frames) {
  struct Case {
    double fileSeconds, duration, overlap;
    std::vector<double> starts;
    std::vector<std::size_t> lengths;
  };
  // Starts are in seconds, lengths in samples. In the third row the windows step by 0.75 s and the
  // last one ends at 1.5 + 1 = 2.5 s, so the overlap left behind it must not come out as a further
  // window.
  const std::vector<Case> cases = {
      // 30 s windows with 5 s overlap: steps of 400000 samples, a short tail window.
      {70.0, 30.0, 5.0, {0, 25, 50}, {480000, 480000, 320000}},
      // The last full window ends at the last sample: no extra short window.
      {2.0, 1.0, 0.0, {0, 1}, {16000, 16000}},
      {2.5, 1.0, 0.25, {0, 0.75, 1.5}, {16000, 16000, 16000}},
      // Shorter than one window: everything in one window.
      {0.5, 30.0, 0.0, {0}, {8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fileSeconds << " s, window " << c.duration << ", overlap " << c.overlap);
    const auto count = static_cast<std::size_t>(c.fileSeconds * 16000);
    const std::vector<float> source = ramp(count);
    const std::string path = file("mono.wav");
    writeFloatWav(path, 16000, {source});
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The callback is copied into the sequence, so it shares ownership of the counter.
    BoundedMonoAudioReader reader([reads] { ++*reads; });
    auto next = reader.windows(path, c.duration, c.overlap);
    // Creating a sequence must not read anything yet.
    EXPECT_EQ(*reads, 0);
    std::vector<MonoAudioWindow> windows = collect(next);
    ASSERT_EQ(windows.size(), c.starts.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      EXPECT_EQ(windows[i].sampleRate, 16000);
      EXPECT_DOUBLE_EQ(windows[i].startTime, c.starts[i]) << i;
      ASSERT_EQ(windows[i].samples.size(), c.lengths[i]) << i;
      const auto first = static_cast<std::size_t>(std::llround(c.starts[i] * 16000));
      // Exact equality is possible because 16 kHz mono input is neither mixed nor resampled.
      EXPECT_TRUE(std::equal(windows[i].samples.begin(), windows[i].samples.end(), source.begin() + first)) << i;
      if (i > 0) {
        EXPECT_GE(windows[i].progress, windows[i - 1].progress);
      }
    }
    EXPECT_DOUBLE_EQ(windows.back().progress, 1.0);
    // The chunk count rounded up: 70 s are 1120000 samples, and 1120000 / 8192 = 136.7 makes 137
    // reads. Overlap adds none, since shared samples are kept rather than read again.
    EXPECT_EQ(*reads, static_cast<int>((count + 8191) / 8192));
    EXPECT_FALSE(nextOnce(next).has_value());
  }
}

TEST_F(BoundedMonoAudioReaderTest, UnusableWindowConfigurationsFailOnceAndThenEndTheSequence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // In order: overlap equal to the window, negative overlap, empty window, and then values that
  // are not finite.
  const std::vector<std::pair<double, double>> cases = {{1, 1}, {1, -0.1}, {0, 0}, {nan, 0}, {1, inf}, {inf, 0}};
  for (const auto& [duration, overlap] : cases) {
    SCOPED_TRACE(::testing::Message() << duration << " / " << overlap);
    int reads = 0;
    BoundedMonoAudioReader reader([&reads] { ++reads; });
    // The file does not exist: the configuration is judged before opening.
    auto next = reader.windows(file("absent.wav"), duration, overlap);
    try {
      nextOnce(next);
      ADD_FAILURE() << "no error";
    } catch (const BoundedMonoAudioReaderError& error) {
      EXPECT_EQ(error, BoundedMonoAudioReaderError::invalidWindowConfiguration());
    }
    // The failed first call has ended the sequence, so the second one reports the end instead of
    // the same error.
    EXPECT_FALSE(nextOnce(next).has_value());
    EXPECT_EQ(reads, 0);
  }
}

TEST_F(BoundedMonoAudioReaderTest, AFileThatCannotBeOpenedFailsWithItsPath) {
  const std::string path = file("absent.wav");
  BoundedMonoAudioReader reader;
  auto next = reader.windows(path, 1, 0);
  try {
    nextOnce(next);
    ADD_FAILURE() << "no error";
  } catch (const BoundedMonoAudioReaderError& error) {
    EXPECT_EQ(error.errorCase(), BoundedMonoAudioReaderError::Case::audioOpenFailed);
    EXPECT_EQ(error.path(), path);
    EXPECT_FALSE(error.reason().empty());
  }
  EXPECT_FALSE(nextOnce(next).has_value());
  // The clip opens the file on its own, so its failure is checked separately.
  EXPECT_THROW(interval(reader, path, 0, 1), BoundedMonoAudioReaderError);
}

TEST_F(BoundedMonoAudioReaderTest, ChannelsAreSummedScaledByRootOfTheirCountAndClipped) {
  std::vector<float> left(1600, 0.5f), right(1600, 0.25f), third(1600, 0.0f);
  // The first half of each channel stays quiet enough not to clip; the second half is loud, which
  // puts both behaviours into one file.
  std::fill(left.begin() + 800, left.end(), 0.9f);
  std::fill(right.begin() + 800, right.end(), 0.9f);
  std::fill(third.begin() + 800, third.end(), -0.9f);
  const std::string stereo = file("stereo.wav");
  writeFloatWav(stereo, 16000, {left, right});
  // The file lasts 0.1 s, so the 1 s window comes back as a single short tail.
  std::vector<MonoAudioWindow> windows = collect(BoundedMonoAudioReader().windows(stereo, 1, 0));
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_EQ(windows[0].samples.size(), 1600u);
  EXPECT_NEAR(windows[0].samples[0], 0.75f / std::sqrt(2.0f), 1e-6);
  EXPECT_EQ(windows[0].samples[1599], 1.0f);  // 1.8 / sqrt(2) clipped

  const std::string three = file("three.wav");
  writeFloatWav(three, 16000, {left, right, third});
  std::vector<float> clip = interval(BoundedMonoAudioReader(), three, 0, 0.1);
  ASSERT_EQ(clip.size(), 1600u);
  EXPECT_NEAR(clip[0], 0.75f / std::sqrt(3.0f), 1e-6);
  // 0.9 + 0.9 - 0.9 = 0.9, and 0.9 / sqrt(3) is about 0.52. The clip is applied to the scaled sum,
  // so this loud passage is not cut.
  EXPECT_NEAR(clip[1599], 0.9f / std::sqrt(3.0f), 1e-6);
}

TEST_F(BoundedMonoAudioReaderTest, FortyEightKilohertzStereoMatchesAWholeFileConversion) {
  const int rate = 48000;
  // 144123 frames are 17 full chunks and a partial one of 4859, so the short last read is covered
  // too.
  const std::size_t frames = 3 * rate + 123;
  const std::string source = file("source.wav");
  writeFloatWav(source, rate, {tone(frames, rate, 440, 0.3f), tone(frames, rate, 1230, 0.2f)});
  const std::string reference = file("reference.f32");
  // The pan factors are 1 / sqrt(2), the scale the reader uses for two channels. The tones peak at
  // 0.3 and 0.2, so clipping plays no part in the comparison.
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + source +
                              "' -af 'pan=mono|c0=0.70710678118654752*c0+0.70710678118654752*c1,aresample=16000:filter_size=128:cutoff=0.94' "
                              "-f f32le -acodec pcm_f32le '" + reference + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(reference, std::ios::binary | std::ios::ate);
  std::vector<float> expected(static_cast<std::size_t>(in.tellg()) / 4);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 4));

  std::vector<float> read;
  // Windows of 0.7 s hold 11200 samples and do not line up with the chunks. Without overlap,
  // joining them gives the whole converted signal, and each start time must equal the samples
  // collected so far.
  for (const MonoAudioWindow& window : collect(BoundedMonoAudioReader().windows(source, 0.7, 0))) {
    EXPECT_DOUBLE_EQ(window.startTime, static_cast<double>(read.size()) / 16000);
    read.insert(read.end(), window.samples.begin(), window.samples.end());
  }
  // The reference resamples with the reader's own low-pass. One converter
  // across all chunks: only the filter's tail, never flushed, is missing.
  ASSERT_LE(read.size(), expected.size());
  EXPECT_GE(read.size() + 128, expected.size());  // at most the filter's length
  double worst = 0;
  // The largest single deviation is checked, so a jump at one chunk border cannot vanish in an
  // average.
  for (std::size_t i = 0; i < read.size(); ++i) worst = std::max(worst, std::fabs(double(read[i]) - expected[i]));
  EXPECT_LT(worst, 1e-4);

  const std::vector<float> clip = interval(BoundedMonoAudioReader(), source, 1.0, 3.0);
  // Two seconds make at most 32000 samples. The clip has a fresh converter that is not flushed, so
  // up to 100 fewer are accepted.
  EXPECT_LE(clip.size(), 32000u);
  EXPECT_GE(clip.size(), 31900u);
}

TEST_F(BoundedMonoAudioReaderTest, IntervalsAreBoundedTo30Point001Seconds) {
  const std::vector<float> source = ramp(31 * 16000);
  const std::string path = file("long.wav");
  writeFloatWav(path, 16000, {source});
  BoundedMonoAudioReader reader;

  const std::vector<float> longest = interval(reader, path, 0, 30.001);
  // 30.001 * 16000 = 480016, the longest clip allowed.
  ASSERT_EQ(longest.size(), 480016u);
  EXPECT_TRUE(std::equal(longest.begin(), longest.end(), source.begin()));
  const std::vector<float> middle = interval(reader, path, 1.0, 1.5);
  ASSERT_EQ(middle.size(), 8000u);
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), source.begin() + 16000));
  EXPECT_EQ(interval(reader, path, 30.5, 32).size(), 8000u);  // the file ends first

  // The second case is just 0.1 ms over the limit. The error is compared with its exact length, so
  // it has to carry the requested end minus start.
  for (auto [start, end, length] : std::vector<std::tuple<double, double, double>>{{10, 40.5, 30.5}, {0, 30.0011, 30.0011}}) {
    try {
      interval(reader, path, start, end);
      ADD_FAILURE() << start << " to " << end;
    } catch (const BoundedMonoAudioReaderError& error) {
      EXPECT_EQ(error, BoundedMonoAudioReaderError::intervalTooLong(length));
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal, reversed, negative and NaN bounds give an empty clip without an exception.
  for (auto [start, end] : std::vector<std::pair<double, double>>{{5, 5}, {3, 2}, {-1, 2}, {nan, 2}, {0, nan}}) {
    EXPECT_TRUE(interval(reader, path, start, end).empty()) << start << " to " << end;
  }
}

TEST_F(BoundedMonoAudioReaderTest, CancellationEndsTheSequenceAndTheClip) {
  const std::string path = file("cancel.wav");
  writeFloatWav(path, 48000, {tone(10 * 48000, 48000, 300, 0.2f)});

  // The callback has to cancel the very task that runs it, but the handle exists only after spawn
  // returns. The shared future makes the callback wait until the handle is published.
  std::promise<TaskHandle<void>> published;
  std::shared_future<TaskHandle<void>> self = published.get_future().share();
  int reads = 0;
  BoundedMonoAudioReader reader([&] {
    // At 48 kHz, 10 s of audio take 59 chunks and do not fill a 30 s window, so the cancellation
    // falls in the middle of the first window.
    if (++reads == 3) self.get().cancel();
  });
  auto next = reader.windows(path, 30, 0);
  TaskHandle<void> handle = spawn(TaskPriority::medium, [next]() -> Task<void> {
    while (co_await next()) {
    }
  });
  published.set_value(handle);
  EXPECT_THROW(blockingWait([handle]() -> Task<void> { co_await handle.value(); }), CancellationError);
  EXPECT_EQ(reads, 3);  // the chunk in hand is read, the next one never
  // This call comes from outside the cancelled task and still finds the sequence ended, because
  // the cancellation error finished it.
  EXPECT_FALSE(nextOnce(next).has_value());

  std::promise<TaskHandle<std::vector<float>>> clipPublished;
  auto clipSelf = clipPublished.get_future().share();
  TaskHandle<std::vector<float>> clip = spawn(TaskPriority::medium, [&, clipSelf]() -> Task<std::vector<float>> {
    // The task cancels itself before it asks for the clip, so the request is made in a task that
    // is already cancelled.
    clipSelf.get().cancel();
    Task<std::vector<float>> reading = reader.readInterval(path, 0, 5);
    co_return co_await std::move(reading);
  });
  clipPublished.set_value(clip);
  EXPECT_THROW(blockingWait([clip]() -> Task<std::vector<float>> { co_return co_await clip.value(); }),
               CancellationError);
}

}  // namespace
}  // namespace korvello
