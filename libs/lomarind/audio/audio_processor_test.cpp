/*
 * Exercises the offline side of `AudioProcessor`: channel modes, sample windows, resampling,
 * channel reduction, waveform images and file loading. The in-memory tests build buffers with
 * `processorTestBuffer` and read results back with `processorTestSamples`. The file tests share
 * one set of generated fixtures and compare a load with the file's raw frames, with another load,
 * or with one conversion of the whole buffer. Where log lines matter, a `CapturedLog` is in scope
 * before the call, so its scope decides which messages count.
 */
#include "libs/lomarind/audio/audio_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unordered_set>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "platform/media/media_error.h"

namespace lomarind {
namespace {

using korvello::AudioFileReader;
using korvello::AudioFormat;
using korvello::AudioPCMBuffer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- Channel modes ----

TEST(ChannelModeTest, JsonFormsReadBackAndBadObjectsAreRefused) {
  // `json` serves as the expected output and as the input, so each row checks writing and reading.
  struct Case {
    ChannelMode mode;
    const char* json;
  };
  // The last two rows keep an empty list and an absent one apart: the first writes `"_0":[]`, the
  // second leaves `_0` out. Reading must bring back the same difference.
  const Case cases[] = {
      {ChannelMode::specificChannel(3), R"({"specificChannel":{"_0":3}})"},
      {ChannelMode::sumChannels(std::vector<std::int64_t>{0, 2}), R"({"sumChannels":{"_0":[0,2]}})"},
      {ChannelMode::sumChannels(std::vector<std::int64_t>{}), R"({"sumChannels":{"_0":[]}})"},
      {ChannelMode::sumChannels(), R"({"sumChannels":{}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvello::dumpCompact(toJson(c.mode)), c.json);
    EXPECT_EQ(channelModeFromJson(korvello::parseJson(c.json)), c.mode) << c.json;
  }
  // A mode is an object with exactly one member, whose value is itself an object.
  // `specificChannel` needs its payload, whereas `{"sumChannels":{}}` is accepted above as the
  // absent list.
  const char* refused[] = {
      R"({"specificChannel":{"_0":1},"sumChannels":{}})",  // two members
      R"({})",                                             // none
      R"({"specificChannel":{}})",                         // no payload
      R"({"sumChannels":3})",                              // not an object
      R"([1])",
  };
  for (const char* json : refused) {
    EXPECT_THROW(channelModeFromJson(korvello::parseJson(json)), korvello::JsonError) << json;
  }
  // The loop above has already shown that `{}` throws, so this block needs no failure line of its
  // own and only checks the text.
  try {
    channelModeFromJson(korvello::parseJson("{}"));
  } catch (const korvello::JsonError& error) {
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
}

TEST(ChannelModeTest, AnAbsentListDiffersFromAnEmptyOneInEqualityAndHashing) {
  const ChannelMode absent = ChannelMode::sumChannels();
  const ChannelMode empty = ChannelMode::sumChannels(std::vector<std::int64_t>{});
  EXPECT_NE(absent, empty);
  // The same number 0 under the two kinds must not compare equal.
  EXPECT_NE(ChannelMode::specificChannel(0), ChannelMode::sumChannels(std::vector<std::int64_t>{0}));
  // Five entries go in, `absent` twice, and four stay. That holds only if the hash and the
  // equality agree on the repeated value while the other modes remain distinct.
  const std::unordered_set<ChannelMode> modes{absent, empty, ChannelMode::specificChannel(0),
                                              ChannelMode::sumChannels(std::vector<std::int64_t>{0}), absent};
  EXPECT_EQ(modes.size(), 4u);
  // Pins the default arguments of `incremental()` at 120.0 and 2.
  EXPECT_EQ(AudioLoadingMode::incremental(), AudioLoadingMode::incremental(120.0, 2));
  EXPECT_NE(AudioLoadingMode::incremental(), AudioLoadingMode::fullFile());
}

// ---- Buffers and windows ----

AudioPCMBuffer processorTestBuffer(double rate, const std::vector<std::vector<float>>& channels) {
  // The first channel sets the frame count for the whole buffer. There must be at least one
  // channel, and no later one may be longer, or the copy below would run past the capacity.
  const auto frames = static_cast<std::uint32_t>(channels.front().size());
  AudioPCMBuffer buffer = *AudioPCMBuffer::create(
      AudioFormat::float32NonInterleaved(rate, static_cast<std::uint32_t>(channels.size())), frames);
  // The capacity alone does not make frames count as present; `processorTestSamples` goes by the
  // frame length set here.
  buffer.setFrameLength(frames);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    std::copy(channels[c].begin(), channels[c].end(), buffer.floatChannelData()[c]);
  }
  return buffer;
}

// Copies `frameLength()` samples, not the capacity, so a converted buffer that is only partly
// filled yields just its real frames. `channel` must be below the buffer's channel count.
std::vector<float> processorTestSamples(const AudioPCMBuffer& buffer, std::uint32_t channel = 0) {
  const float* data = buffer.floatChannelData()[channel];
  return std::vector<float>(data, data + buffer.frameLength());
}

TEST(PadOrTrimTest, CutsAndPadsWindowsAndRefusesStartsOutsideTheSamples) {
  const std::vector<float> samples = {1, 2, 3};
  struct Case {
    std::int64_t start;
    std::int64_t length;
    std::vector<float> window;  // empty: no array
  };
  // Start 1 with length 4 takes 2 and 3, then pads two zeros; length 2 takes them with no padding.
  // Start 3 equals the sample count and is already outside, and a length of 0 is refused even at a
  // valid start.
  const Case cases[] = {
      {1, 4, {2, 3, 0, 0}}, {1, 2, {2, 3}}, {0, 1, {1}}, {3, 4, {}}, {-1, 4, {}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    // A fresh log for each case keeps the message of a refused start from showing up under a later
    // window that must log nothing.
    testing::CapturedLog log;
    auto window = AudioProcessor::padOrTrimAudio(samples, c.start, c.length, true);
    // An empty `window` marks a refusal, so the case ends here, before the result is dereferenced.
    if (c.window.empty()) {
      EXPECT_FALSE(window) << c.start << " " << c.length;
      continue;
    }
    ASSERT_TRUE(window);
    EXPECT_EQ(window->shape(), (std::vector<std::int64_t>{c.length}));
    EXPECT_EQ(window->dataType(), korvello::MLMultiArrayDataType::float32);
    const auto* data = static_cast<const float*>(window->dataPointer());
    EXPECT_EQ(std::vector<float>(data, data + c.length), c.window);
    EXPECT_TRUE(log.messages.empty());
  }
  testing::CapturedLog log;
  EXPECT_FALSE(AudioProcessor::padOrTrimAudio(samples, 3, 4));
  EXPECT_THAT(log.messages, ElementsAre("startIndex is outside the buffer size"));

  AudioProcessor processor;
  // The instance method hands back a wrapped value that `stageMultiArray` opens. Its count of 5 is
  // the three samples plus two zeros.
  auto value = processor.padOrTrim(samples, 0, 5);
  ASSERT_TRUE(value);
  EXPECT_EQ(stageMultiArray(value.get())->count(), 5);
  // With no samples even start 0 lies outside, so there is nothing to pad.
  EXPECT_FALSE(processor.padOrTrim({}, 0, 5));
}

TEST(BufferCopyTest, CopiesTheFirstChannelInChunksAndClearsIt) {
  // 2500 is no multiple of 1024: the copy needs two full chunks and a last one of 452. The values
  // start at 1, so no original sample can be mistaken for a cleared one.
  std::vector<float> left(2500);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = static_cast<float>(i) + 1;
  AudioPCMBuffer buffer = processorTestBuffer(16000, {left, std::vector<float>(2500, 9.0f)});
  EXPECT_EQ(AudioProcessor::convertBufferToArray(buffer, 1024), left);
  // The conversion empties its source as it goes: the caller's first channel holds zeros
  // afterwards, so the samples can be taken from a buffer only once.
  EXPECT_EQ(processorTestSamples(buffer, 0), std::vector<float>(2500, 0.0f));
  EXPECT_EQ(processorTestSamples(buffer, 1), std::vector<float>(2500, 9.0f));  // only the first channel is read

  // A 16-bit integer buffer has no float channel data to copy, and the result is an empty array
  // despite its 8 frames.
  AudioPCMBuffer noFloats = *AudioPCMBuffer::create({korvello::AudioCommonFormat::int16, 16000, 1, false}, 8);
  noFloats.setFrameLength(8);
  EXPECT_TRUE(AudioProcessor::convertBufferToArray(noFloats, 1024).empty());
}

TEST(CapacityRoundingTest, AFractionalCapacityIsRoundedHalfToEvenAndLogged) {
  struct Case {
    std::uint32_t frames;
    double inputRate;
    double outputRate;
    std::uint32_t capacity;
    bool logged;
  };
  // The exact capacity is frames * outputRate / inputRate, and a message is due only when that is
  // not whole. 2.5 giving 2 tells half-to-even from half-up, which would give 3. Zero frames stay
  // at 0; the minimum of 1 applies only when there is input.
  const Case cases[] = {
      {1000, 44100, 16000, 363, true},    // 362.81...
      {4800, 48000, 16000, 1600, false},  // exact
      {3, 48000, 16000, 1, false},        // exact 1
      {1, 48000, 16000, 1, true},         // 0.33 rounds to 0, at least 1
      {3, 32000, 16000, 2, true},         // 1.5: half to even
      {5, 32000, 16000, 2, true},         // 2.5: half to even
      {0, 44100, 16000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    testing::CapturedLog log;
    auto converter = AudioConverter::make(AudioFormat::float32NonInterleaved(c.inputRate, 1),
                                          AudioFormat::float32NonInterleaved(c.outputRate, 1));
    ASSERT_TRUE(converter);
    const AudioPCMBuffer converted = AudioProcessor::resampleBuffer(
        processorTestBuffer(c.inputRate, {std::vector<float>(c.frames, 0.1f)}), *converter);
    EXPECT_EQ(converted.frameCapacity(), c.capacity);
    // Only an upper bound: a converter may hold back some frames, so the length can stay below the
    // capacity.
    EXPECT_LE(converted.frameLength(), c.capacity);
    EXPECT_EQ(log.messages.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_THAT(log.messages[0], ::testing::StartsWith("Rounding buffer frame capacity from "));
    }
  }
  // A whole buffer is one stream: the new converter is drained into the rounded capacity.
  testing::CapturedLog log;
  // Here the call makes its own converter from the target rate and channel count, and the output
  // must fill all 363 frames, not merely fit in them.
  auto resampled =
      AudioProcessor::resampleAudio(processorTestBuffer(44100, {std::vector<float>(1000, 0.1f)}), 16000, 1);
  ASSERT_TRUE(resampled);
  EXPECT_EQ(resampled->frameLength(), 363u);
  EXPECT_THAT(log.messages, ElementsAre("Rounding buffer frame capacity from 362.81179138321994 to 363.0 to better "
                                        "fit new sample rate"));
  // Going from two channels to one is not a resampling job: the call returns nothing, and mixing
  // down is left to `convertToMono`.
  EXPECT_FALSE(AudioProcessor::resampleAudio(processorTestBuffer(44100, {{0.1f}, {0.1f}}), 16000, 1));
}

TEST(ChannelReductionTest, SelectsOrSumsChannelsToTheLoudestChannelsPeak) {
  const std::vector<float> left = {0.5f, -0.25f, 0.1f, 0.0f};
  const std::vector<float> right = {0.1f, 0.2f, -0.3f, 0.05f};
  const AudioPCMBuffer stereo = processorTestBuffer(44100, {left, right});
  const auto reduce = [&](const ChannelMode& mode) {
    return processorTestSamples(*AudioProcessor::convertToMono(stereo, mode));
  };
  // The plain sums are 0.6, -0.05, -0.2 and 0.05. Scaled by 0.5 / 0.6 the first becomes 0.5 again,
  // so the mix is no louder than its loudest source channel.
  const float sumScale = 0.5f / 0.6f;  // the loudest peak 0.5 over the sum's peak |0.5 + 0.1|
  std::vector<float> summed;
  for (std::size_t i = 0; i < left.size(); ++i) summed.push_back((left[i] + right[i]) * sumScale);

  struct Case {
    const char* name;
    ChannelMode mode;
    std::vector<float> expected;
    std::vector<std::string> log;
  };
  // Channel 0 listed twice sums to a peak of 1.0, which the scale of 0.5 / 1.0 turns back into
  // `left`. A bad index falls back to channel 0 in both kinds, but only the list form logs it.
  const Case cases[] = {
      {"right channel", ChannelMode::specificChannel(1), right, {}},
      {"an index outside the file is channel 0", ChannelMode::specificChannel(5), left, {}},
      {"all, absent list", ChannelMode::sumChannels(), summed, {}},
      {"all, empty list", ChannelMode::sumChannels(std::vector<std::int64_t>{}), summed, {}},
      {"left twice, halved back", ChannelMode::sumChannels(std::vector<std::int64_t>{0, 0}), left, {}},
      {"no valid index",
       ChannelMode::sumChannels(std::vector<std::int64_t>{7}),
       left,
       {"No valid channel indices provided, defaulting to first channel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    const std::vector<float> mono = reduce(c.mode);
    ASSERT_EQ(mono.size(), c.expected.size());
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_NEAR(mono[i], c.expected[i], 1e-6f) << i;
    // Compared as a whole list, so the rows with no messages also prove that nothing was logged.
    EXPECT_EQ(log.messages, c.log);
  }
  // Silence sums to silence: the divisor gives way to 0.0001.
  const AudioPCMBuffer silent = processorTestBuffer(44100, {std::vector<float>(4, 0.0f), std::vector<float>(4, 0.0f)});
  EXPECT_EQ(processorTestSamples(*AudioProcessor::convertToMono(silent, ChannelMode::sumChannels())),
            std::vector<float>(4, 0.0f));
  // One channel stays as it is.
  const AudioPCMBuffer mono = processorTestBuffer(44100, {left});
  EXPECT_EQ(processorTestSamples(*AudioProcessor::convertToMono(mono, ChannelMode::specificChannel(3))), left);
}

TEST(WaveformImageTest, TheSamplesBytesBecomeThePixels) {
  const std::vector<float> samples = {1.0f, -2.0f, 0.5f, 4.0f, 8.0f};
  // Two pixels of 4 bytes make a row of 8 bytes, and two rows need 16. The five samples hold 20,
  // so the last one, 8.0, is left out.
  auto image = AudioProcessor::createWaveformImage(samples, 2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytesPerRow, 8);
  ASSERT_EQ(image->pixels.size(), 16u);
  EXPECT_EQ(std::memcmp(image->pixels.data(), samples.data(), 16), 0);
  EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, 3, 2));  // 24 bytes from 20
  // A width that is not a number or is 0 gives no image instead of a size computed from it.
  EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, std::nan(""), 1));
  EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, 0, 1));
}


// ---- Files ----

class AudioFileLoadingTest : public ::testing::Test {
protected:
  // Runs once before the suite's first test. `files_` has to be set first, since `file()` goes
  // through it, and `stereo.wav` has to exist before `left.wav` and `right.wav` are cut from it.
  static void SetUpTestSuite() {
    files_ = new testing::AudioFixtureFiles("lomarind-loading-test");
    files_->make("mono16k.wav", "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 -c:a pcm_f32le");
    const std::string noise = "anoisesrc=sample_rate=44100:duration=1:amplitude=0.3:seed=7";
    const std::string tone = "sine=frequency=1000:sample_rate=44100:duration=1";
    // Channel 0 is the tone and channel 1 the noise, so picking the wrong channel cannot pass
    // unnoticed. The fixed seed keeps the noise from being drawn at random for each run.
    files_->make("stereo.wav", "-f lavfi -i " + tone + " -f lavfi -i " + noise +
                                   " -filter_complex '[0][1]amerge=inputs=2' -c:a pcm_f32le");
    // Its two channels alone, copied exactly.
    files_->make("left.wav", "-i '" + file("stereo.wav") + "' -af 'pan=mono|c0=c0' -c:a pcm_f32le");
    files_->make("right.wav", "-i '" + file("stereo.wav") + "' -af 'pan=mono|c0=c1' -c:a pcm_f32le");
    files_->make("silence.wav", "-f lavfi -i anullsrc=sample_rate=44100:channel_layout=stereo -t 1 -c:a pcm_f32le");
    files_->make("tone.m4a", "-f lavfi -i " + tone + " -ac 2 -c:a aac");
    // A file that states twice the frames it holds.
    const std::string full = files_->make("full.wav", "-f lavfi -i " + tone + " -ac 2 -c:a pcm_f32le");
    // Two channels of 4-byte floats make 8 bytes a frame. Cutting 22050 * 8 = 176400 bytes off the
    // end leaves 22050 frames behind a header that still states 44100.
    std::filesystem::copy_file(full, file("truncated.wav"));
    // The header, then half the frames (8 bytes each).
    std::filesystem::resize_file(file("truncated.wav"), std::filesystem::file_size(full) - 22050 * 8);
    // This file exists but holds no audio, which separates a failure to open the media from a
    // missing path.
    std::FILE* text = std::fopen(files_->path("not-audio.wav").c_str(), "w");
    std::fputs("not audio", text);
    std::fclose(text);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string file(const std::string& name) { return files_->path(name); }

  // The file's own frames, one vector per channel.
  static std::vector<std::vector<float>> rawChannels(const std::string& name) {
    // Reads through `AudioFileReader` directly, with no resampling or channel reduction, so the
    // result can serve as the reference for what `AudioProcessor` loads. One read is sized to the
    // file's stated length.
    auto reader = AudioFileReader::open(file(name));
    AudioPCMBuffer buffer =
        *AudioPCMBuffer::create(reader->processingFormat(), static_cast<std::uint32_t>(reader->length()));
    reader->read(buffer, buffer.frameCapacity());
    std::vector<std::vector<float>> channels;
    for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c)
      channels.push_back(processorTestSamples(buffer, c));
    return channels;
  }

  // Reports the single largest difference rather than one failure per sample. A size mismatch
  // leaves only this helper; the calling test carries on.
  static void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    EXPECT_LE(worst, tolerance);
  }

  // Owned by the suite: made in `SetUpTestSuite` and deleted in `TearDownTestSuite`. It is static
  // because those hooks and `file()` run without a fixture object.
  static testing::AudioFixtureFiles* files_;
};

testing::AudioFixtureFiles* AudioFileLoadingTest::files_ = nullptr;

TEST_F(AudioFileLoadingTest, SixteenKilohertzMonoIsReadUnconvertedWhateverTheChannelMode) {
  testing::CapturedLog log;
  const std::vector<float> raw = rawChannels("mono16k.wav")[0];
  ASSERT_EQ(raw.size(), 16000u);
  // Compared exactly, with no tolerance: samples already at 16 kHz mono must come through bit for
  // bit, and the next load shows that an index the file lacks changes nothing.
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(file("mono16k.wav")), raw);
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(file("mono16k.wav"), ChannelMode::specificChannel(4)), raw);
  for (const std::string& message : log.messages) EXPECT_THAT(message, Not(HasSubstr("Resampling"))) << message;
  EXPECT_THAT(log.messages, Contains("Audio source details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: "
                                     "16000, Duration: 1.0s"));

  // A range is the same stretch of the whole.
  const std::vector<float> middle =
      AudioProcessor::loadAudioAsFloatArray(file("mono16k.wav"), ChannelMode::sumChannels(), 0.25, 0.75);
  // 0.25 s * 16000 = 4000 and 0.75 s * 16000 = 12000, with the end left out, so 8000 samples.
  EXPECT_EQ(middle, std::vector<float>(raw.begin() + 4000, raw.begin() + 12000));
}

TEST_F(AudioFileLoadingTest, StereoChannelsAreSelectedOrSummedAt16Kilohertz) {
  // The separately cut mono files go through the same 44100 to 16000 Hz conversion, which makes
  // them the expected result for each channel of the stereo file.
  const std::vector<float> left = AudioProcessor::loadAudioAsFloatArray(file("left.wav"));
  const std::vector<float> right = AudioProcessor::loadAudioAsFloatArray(file("right.wav"));
  ASSERT_EQ(left.size(), 16000u);
  ASSERT_EQ(right.size(), 16000u);
  const std::string stereo = file("stereo.wav");
  expectNear(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::specificChannel(1)), right, 1e-6f);
  expectNear(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::specificChannel(5)), left, 1e-6f);
  // The tolerance is wider here because the samples are added and scaled before conversion, which
  // costs some float rounding.
  expectNear(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels(std::vector<std::int64_t>{0, 0})),
             left, 1e-5f);
  {
    // The inner scope limits the log to this one load, in which the notice must appear exactly
    // once.
    testing::CapturedLog log;
    expectNear(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels(std::vector<std::int64_t>{7})),
               left, 1e-6f);
    EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(),
                         "No valid channel indices provided, defaulting to first channel"),
              1);
  }
  // The sum is scaled (before resampling, which is linear) to the louder channel's peak.
  const auto raw = rawChannels("stereo.wav");
  // Both peaks come from the raw 44100 Hz frames, not from the resampled ones, whose peaks can
  // differ.
  float peak = 0;
  float summedPeak = 0;
  for (std::size_t i = 0; i < raw[0].size(); ++i) {
    peak = std::max({peak, std::fabs(raw[0][i]), std::fabs(raw[1][i])});
    summedPeak = std::max(summedPeak, std::fabs(raw[0][i] + raw[1][i]));
  }
  std::vector<float> summed;
  for (std::size_t i = 0; i < left.size(); ++i) summed.push_back((left[i] + right[i]) * peak / summedPeak);
  const std::vector<float> absent = AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels());
  expectNear(absent, summed, 1e-5f);
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels(std::vector<std::int64_t>{})),
            absent);

  // Silence has a peak of 0, and the load must still give exact zeros rather than the outcome of 0
  // / 0.
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(file("silence.wav")), std::vector<float>(16000, 0.0f));
  // AAC encoding pads the stream, yet one second of sound must load as exactly 16000 samples.
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(file("tone.m4a")).size(), 16000u);
}

TEST_F(AudioFileLoadingTest, RangesAreClippedAndBadRangesEndTheLoad) {
  const std::string stereo = file("stereo.wav");
  // The end of 5.0 is clipped to the file's one second, which leaves 0.5 s * 16000 = 8000 samples.
  // Two lines down, an absent start means the beginning.
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::specificChannel(0), 0.5, 5.0).size(), 8000u);
  EXPECT_EQ(AudioProcessor::loadAudio(stereo, ChannelMode::specificChannel(0), 0.25, 0.75).frameLength(), 8000u);
  EXPECT_EQ(AudioProcessor::loadAudio(stereo, ChannelMode::specificChannel(0), std::nullopt, 9.0).frameLength(),
            16000u);
  // Nothing left after the clipped end: empty, once the file is open.
  EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels(), 1.0, 3.0).empty());
  // A start equal to the end is a valid, empty range; only a start after the end is an error.
  EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(stereo, ChannelMode::sumChannels(), 0.5, 0.5).empty());
  // The range is inverted as well, but the error is the one from opening the file: the open comes
  // before the range is judged.
  EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(file("not-audio.wav"), ChannelMode::sumChannels(), 1.0, 0.5),
               korvello::MediaError);
  EXPECT_EQ(AudioProcessor::loadAudio(file("mono16k.wav"), ChannelMode::sumChannels(), 0.5, 0.5).frameLength(), 0u);

  struct Case {
    const char* name;
    std::optional<double> start;
    std::optional<double> end;
  };
  // A start of 2.0 lies past the one-second file and is refused, while a start of exactly 1.0
  // above gave an empty result. The last two rows have no frame position that a 64-bit integer
  // could hold.
  const Case refused[] = {
      {"inverted", 0.8, 0.2},
      {"starts after the end", 2.0, std::nullopt},
      {"before the file", -1.0, 0.5},
      {"not a number", std::nan(""), std::nullopt},
      {"beyond 64-bit frames", 1e300, std::nullopt},
  };
  for (const Case& c : refused) {
    // One file needs conversion and the other is already 16 kHz mono, so the refusal is checked
    // for both kinds of source.
    for (const char* name : {"stereo.wav", "mono16k.wav"}) {
      try {
        AudioProcessor::loadAudio(file(name), ChannelMode::sumChannels(), c.start, c.end);
        ADD_FAILURE() << c.name << " loaded from " << name;
      } catch (const WhisperError& error) {
        // Any other exception type would escape this handler and fail the test, so the kind of
        // error is checked along with its code.
        EXPECT_EQ(error.errorCode(), WhisperError::Code::loadAudioFailed) << c.name;
      }
    }
  }
  try {
    AudioProcessor::loadAudio(file("missing.wav"));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const WhisperError& error) {
    // The whole error is compared, so the path in the message counts too.
    EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " + file("missing.wav")));
  }
  // An existing file that cannot be decoded keeps its media error; it is not turned into a
  // `WhisperError`.
  EXPECT_THROW(AudioProcessor::loadAudio(file("not-audio.wav")), korvello::MediaError);
}

TEST_F(AudioFileLoadingTest, AFileShorterThanItStatesEndsWhereItsFramesEnd) {
  auto reader = AudioFileReader::open(file("truncated.wav"));
  // Confirms the fixture: the reader reports the stated 44100 frames although only 22050 are
  // there.
  ASSERT_EQ(reader->length(), 44100);
  // About half a second is there; reads of 1,000 frames that waited for the rest would never end.
  const AudioPCMBuffer samples =
      AudioProcessor::loadAudio(file("truncated.wav"), ChannelMode::sumChannels(), std::nullopt, std::nullopt, 1000);
  // 22050 * 16000 / 44100 = 8000, the length of the frames really read and not the 16000 that the
  // header promises.
  EXPECT_EQ(samples.frameLength(), 8000u);
}

TEST_F(AudioFileLoadingTest, ManyFilesLoadInPathOrderWithEachFailureInItsOwnResult) {
  // The missing file sits in the middle, so a failure that stopped the batch or shifted the
  // results would show in the third entry.
  const std::vector<std::string> paths = {file("left.wav"), file("missing.wav"), file("mono16k.wav")};
  const std::vector<AudioLoadResult> results = korvello::testing::blockingWait(
      [paths]() { return AudioProcessor::loadAudio(paths, ChannelMode::specificChannel(0)); });
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(*results[0], AudioProcessor::loadAudioAsFloatArray(paths[0]));
  ASSERT_FALSE(results[1]);
  try {
    // The result carries an exception pointer, and rethrowing it is the way to reach the typed
    // error for comparison.
    std::rethrow_exception(results[1].error());
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " + paths[1]));
  }
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(*results[2], rawChannels("mono16k.wav")[0]);

  const AudioPCMBuffer whole =
      korvello::testing::blockingWait([path = file("stereo.wav")]() { return AudioProcessor::loadAudioAsync(path); });
  // With default arguments the 44100 Hz stereo file arrives whole, as one channel of 16 kHz
  // floats.
  EXPECT_EQ(whole.frameLength(), 16000u);
  EXPECT_EQ(whole.format(), AudioFormat::float32NonInterleaved(16000, 1));
}

TEST_F(AudioFileLoadingTest, SmallReadsConvertAsOneStreamToTheExactLength) {
  // The 1 kHz tone read 1,000 frames at a time goes through one converter:
  // no seam at the reads and no repeated input, so it matches the whole
  // buffer converted at once.
  auto reader = AudioFileReader::open(file("left.wav"));
  AudioPCMBuffer whole = *AudioPCMBuffer::create(reader->processingFormat(), 44100);
  reader->read(whole, 44100);
  const auto oneShot = AudioProcessor::resampleAudio(whole, 16000, 1);
  ASSERT_TRUE(oneShot);
  const AudioPCMBuffer stepped =
      AudioProcessor::loadAudio(file("left.wav"), ChannelMode::specificChannel(0), std::nullopt, std::nullopt, 1000);
  // Each read of 1,000 frames is worth 362.81 output frames. Rounded one by one, 44 reads of 363
  // and a last one of 36 would add up to 16008, so the exact 16000 shows that the fractions are
  // carried over.
  EXPECT_EQ(stepped.frameLength(), 16000u);
  expectNear(processorTestSamples(stepped), processorTestSamples(*oneShot), 1e-3f);

  // The same through the stereo file's pieces of 999 frames (no read lands on a 1,000 boundary).
  const AudioPCMBuffer odd =
      AudioProcessor::loadAudio(file("stereo.wav"), ChannelMode::specificChannel(0), 0.1, 0.9, 999);
  // 0.1 s to 0.9 s is 0.8 s * 16000 = 12800 frames.
  EXPECT_EQ(odd.frameLength(), 12800u);
  const std::vector<float> oneShotSamples = processorTestSamples(*oneShot);
  // The range starts a new stream; away from its first filter length it matches the whole.
  const std::vector<float> oddSamples = processorTestSamples(odd);
  float worst = 0;
  // The range starts 0.1 s * 16000 = 1600 samples into the whole, hence the offset. Skipping 64
  // samples at both ends avoids the filter's edges, and the largest index, 12735 + 1600 = 14335,
  // stays inside the 16000. Writing `i + 64 < size` avoids an unsigned subtraction that could
  // wrap.
  for (std::size_t i = 64; i + 64 < oddSamples.size(); ++i) {
    worst = std::max(worst, std::fabs(oddSamples[i] - oneShotSamples[i + 1600]));
  }
  EXPECT_LE(worst, 1e-3f);
}

}  // namespace
}  // namespace lomarind
