// Voice cloning over a computed stand-in of the Mimi encoder (float32 and
// float16 outputs), the row reader on strided views, the speaker
// projection, audio loading through FFmpeg, and the cloned-voice file.
#include "libs/sondrel/tts/pocket/pocket_tts_voice_cloner.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <random>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

namespace Cloner = PocketTtsVoiceCloner;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Frame f of the window maps to row f: column c holds the frame's mean
// times (c % 7 + 1) plus its first sample times c / 1024. No bias, so a
// silent frame gives a zero row.
class ClonerStandInEncoder final : public korvello::MLModelComputation {
public:
  // The type must be the one named in the model description; `clonerEncoder` passes the same value
  // to both.
  explicit ClonerStandInEncoder(MLMultiArrayDataType outputType) : outputType_(outputType) {}
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const override {
    const float* audio = static_cast<const float*>(inputs.at("audio")->dataPointer());
    auto out = MLMultiArray::make({1, 125, 1024}, outputType_);
    for (int f = 0; f < 125; ++f) {
      // Summed in double, so that 1920 additions do not pile up float rounding.
      double sum = 0;
      for (int i = 0; i < 1920; ++i) sum += audio[f * 1920 + i];
      const float mean = static_cast<float>(sum / 1920);
      for (int c = 0; c < 1024; ++c) {
        // Both terms change with the column, so a row or column read from the wrong place shows
        // up. Column 5, for example, holds 6 × mean + first sample × 5 / 1024.
        const float value = mean * static_cast<float>(c % 7 + 1) + audio[f * 1920] * static_cast<float>(c) / 1024.0f;
        const std::size_t at = static_cast<std::size_t>(f) * 1024 + static_cast<std::size_t>(c);
        // The value is worked out in float for both types, so the half output differs from the
        // float one by its rounding alone.
        if (outputType_ == MLMultiArrayDataType::float16) {
          static_cast<std::uint16_t*>(out->dataPointer())[at] = korvello::accelerate::floatToHalf(value);
        } else {
          static_cast<float*>(out->dataPointer())[at] = value;
        }
      }
    }
    return {{"conditioning", out}};
  }

private:
  MLMultiArrayDataType outputType_;
};

// Each dimension gets a range from its size to the same size, which describes an array of one
// fixed shape.
korvello::MLFeatureDescription clonerFeature(const std::string& name, std::vector<std::int64_t> shape,
                                            MLMultiArrayDataType type) {
  korvello::MLMultiArrayConstraint constraint{shape, type, {}};
  for (std::int64_t size : shape) constraint.shapeConstraint.sizeRangeForDimension.emplace_back(size, size);
  return korvello::MLFeatureDescription{name, korvello::MLFeatureType::multiArray, constraint};
}

// Builds a model around the computed encoder, with the input and output names and shapes that
// `cloneVoice` works with, so the tests run through the real `prediction` call without a model
// file.
std::shared_ptr<korvello::MLModel> clonerEncoder(MLMultiArrayDataType outputType) {
  korvello::MLModelDescription description;
  description.inputDescriptionsByName["audio"] = clonerFeature("audio", {1, 1, 240000}, MLMultiArrayDataType::float32);
  description.outputDescriptionsByName["conditioning"] = clonerFeature("conditioning", {1, 125, 1024}, outputType);
  return korvello::MLModel::computed(description, std::make_shared<ClonerStandInEncoder>(outputType));
}

// A sine around 0.1 instead of 0, so a frame's mean does not cancel out and a frame with audio can
// be told from a silent one. A period is about 628 samples, roughly three to a frame.
std::vector<float> clonerTone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f) + 0.1f;
  return samples;
}

// Returns the message of a `PocketTTSError`, or "no error" if the call went through. Other
// exceptions are not caught and fail the test.
std::string clonerFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const PocketTTSError& error) {
    return error.what();
  }
  return "no error";
}

TEST(PocketTtsVoiceClonerTest, TheWindowKeepsOnlyTheFramesThatHoldAudio) {
  const auto encoder = clonerEncoder(MLMultiArrayDataType::float32);
  // One sample short of a second is refused, though the rounded duration in the message reads
  // 1.0s.
  EXPECT_EQ(clonerFailure([&] { Cloner::cloneVoice(clonerTone(23999), *encoder); }),
            "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  EXPECT_EQ(clonerFailure([&] { Cloner::cloneVoice(clonerTone(21600), *encoder); }),
            "Processing failed: Audio too short for voice cloning: 0.9s (minimum 1.0s required)");

  const std::vector<float> second = clonerTone(24000);
  const PocketTtsVoiceData voice = Cloner::cloneVoice(second, *encoder);
  // 24000 / 1920 is 12.5, rounded up to 13 frames.
  EXPECT_EQ(voice.promptLength, 13);
  EXPECT_FALSE(voice.cacheSnapshot.has_value());
  // The encoder's own rows on the padded window.
  auto window = MLMultiArray::make({1, 1, 240000}, MLMultiArrayDataType::float32);
  std::memcpy(window->dataPointer(), second.data(), second.size() * sizeof(float));
  const auto direct = encoder->prediction(
      korvello::MLDictionaryFeatureProvider({{"audio", korvello::MLFeatureValue::multiArray(window)}}));
  const float* rows = static_cast<const float*>(direct->featureValue("conditioning")->multiArrayValue()->dataPointer());
  ASSERT_EQ(voice.audioPrompt.size(), 13u * 1024);
  // Exact equality holds because both runs see the same window and float rows are copied, not
  // converted.
  EXPECT_TRUE(std::equal(voice.audioPrompt.begin(), voice.audioPrompt.end(), rows));
  // Row 12 covers samples 23040 to 24959, of which only the first 960 are audio. A value other
  // than zero shows that this half-filled frame is kept with its content.
  EXPECT_NE(voice.audioPrompt[12 * 1024 + 5], 0.0f);

  // 12.5 seconds are cut to the window of 240000 samples, which is 125 frames.
  const PocketTtsVoiceData full = Cloner::cloneVoice(clonerTone(300000), *encoder);
  EXPECT_EQ(full.promptLength, 125);

  const auto halfEncoder = clonerEncoder(MLMultiArrayDataType::float16);
  const PocketTtsVoiceData half = Cloner::cloneVoice(second, *halfEncoder);
  ASSERT_EQ(half.audioPrompt.size(), voice.audioPrompt.size());
  for (std::size_t i = 0; i < half.audioPrompt.size(); ++i) {
    // A half float keeps 11 significant bits, so rounding is off by at most 1/2048 of the value;
    // the bound allows twice that. The small constant covers values near zero, where half floats
    // have a fixed spacing of about 6e-8.
    ASSERT_NEAR(half.audioPrompt[i], voice.audioPrompt[i], std::abs(voice.audioPrompt[i]) / 1024 + 1e-7f) << i;
  }
}

TEST(PocketTtsVoiceClonerTest, TheRowReaderFollowsStridesAndElementTypes) {
  // Two rows of a [1, 3, 1024] view with strides (1030, 1), then (2048, 2).
  std::vector<float> storage(3 * 2048, -1.0f);
  std::vector<std::uint16_t> halfStorage(3 * 2048);
  for (std::size_t i = 0; i < storage.size(); ++i) {
    // Each index has its own value, and quarters of this size are exact in float, so a wrong
    // offset cannot pass.
    storage[i] = static_cast<float>(i) * 0.25f;
    // Kept below 512 because whole numbers of that size are exact in half precision and can be
    // compared without a tolerance.
    halfStorage[i] = korvello::accelerate::floatToHalf(static_cast<float>(i % 512));
  }
  // The first layout leaves 6 unused elements after each row; the second also skips every other
  // element. Neither is dense, so both go through the loops that follow the strides. The storage
  // of 6144 elements covers the larger one exactly.
  for (const std::vector<std::int64_t>& strides : {std::vector<std::int64_t>{3090, 1030, 1},
                                                  std::vector<std::int64_t>{6144, 2048, 2}}) {
    const auto view = MLMultiArray::wrap(storage.data(), {1, 3, 1024}, MLMultiArrayDataType::float32, strides);
    const auto halfView =
        MLMultiArray::wrap(halfStorage.data(), {1, 3, 1024}, MLMultiArrayDataType::float16, strides);
    // Asks for two of the three rows, so the size check below also shows that the count is
    // respected.
    const std::vector<float> rows = Cloner::readConditioningRows(*view, 2);
    const std::vector<float> halfRows = Cloner::readConditioningRows(*halfView, 2);
    ASSERT_EQ(rows.size(), 2048u);
    for (std::int64_t r = 0; r < 2; ++r) {
      for (std::int64_t c = 0; c < 1024; ++c) {
        // The place in the storage worked out from the strides, while the result is packed with
        // 1024 per row.
        const std::size_t at = static_cast<std::size_t>(r * strides[1] + c * strides[2]);
        ASSERT_EQ(rows[static_cast<std::size_t>(r * 1024 + c)], storage[at]);
        ASSERT_EQ(halfRows[static_cast<std::size_t>(r * 1024 + c)], static_cast<float>(at % 512));
      }
    }
  }
  std::vector<std::int32_t> integers(1024, -3);
  const auto intView = MLMultiArray::wrap(integers.data(), {1, 1, 1024}, MLMultiArrayDataType::int32, {1024, 1024, 1});
  EXPECT_EQ(Cloner::readConditioningRows(*intView, 1).front(), -3.0f);  // by value, not by bits

  // The right number of dimensions with the wrong width.
  const auto narrow = MLMultiArray::make({1, 4, 512}, MLMultiArrayDataType::float32);
  EXPECT_EQ(clonerFailure([&] { Cloner::readConditioningRows(*narrow, 4); }),
            "Processing failed: Encoder conditioning output has shape [1, 4, 512]; expected [1, frames, 1024]");
  // The right width, but without the leading dimension; it must be refused, not read as four
  // frames.
  const auto flat = MLMultiArray::make({4, 1024}, MLMultiArrayDataType::float32);
  EXPECT_EQ(clonerFailure([&] { Cloner::readConditioningRows(*flat, 4); }),
            "Processing failed: Encoder conditioning output has shape [4, 1024]; expected [1, frames, 1024]");
}

TEST(PocketTtsVoiceClonerTest, TheProjectionMapsDownToThirtyTwoAndBack) {
  // P picks columns 0, 32, 64, ... into the latent; T = 2I on them.
  Cloner::SpeakerProjection sparse{std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
  // Sets row 32j, column j: the index is 32j × 32 + j. Latent value j is then simply column 32j of
  // the input.
  for (int j = 0; j < 32; ++j) sparse.encoderRecoverPinv[static_cast<std::size_t>(j * 32 * 32 + j)] = 1.0f;
  // Sets row j, column j, so output column j is twice latent value j and the columns from 32 on
  // stay zero.
  for (int j = 0; j < 32; ++j) sparse.targetProj[static_cast<std::size_t>(j * 32 + j)] = 2.0f;
  std::vector<float> conditioning(2 * 1024);
  // Column c holds c + 1 in both rows.
  for (std::size_t i = 0; i < conditioning.size(); ++i) conditioning[i] = static_cast<float>(i % 1024) + 1.0f;
  const std::vector<float> projected = Cloner::project(conditioning, 2, sparse);
  ASSERT_EQ(projected.size(), 2048u);
  for (int r = 0; r < 2; ++r) {
    // Column 32j of the input holds 32j + 1, so j = 2 expects 2 × 65 = 130. These are small whole
    // numbers, exact in float.
    for (int j = 0; j < 32; ++j) EXPECT_EQ(projected[static_cast<std::size_t>(r * 1024 + j)], 2.0f * (32 * j + 1));
    for (int c = 32; c < 1024; ++c) ASSERT_EQ(projected[static_cast<std::size_t>(r * 1024 + c)], 0.0f);
  }

  // A fixed seed, so that each run multiplies the same dense matrices. They bring out a swapped
  // row and column that the sparse case could let through.
  std::mt19937 random(120);
  std::normal_distribution<float> normal;
  Cloner::SpeakerProjection seeded{std::vector<float>(32768), std::vector<float>(32768)};
  for (float& v : seeded.encoderRecoverPinv) v = normal(random);
  for (float& v : seeded.targetProj) v = normal(random);
  std::vector<float> rows(3 * 1024);
  for (float& v : rows) v = normal(random);
  const std::vector<float> fast = Cloner::project(rows, 3, seeded);
  for (int r = 0; r < 3; ++r) {
    // The same two products written as plain loops in double, as a reference for the float result.
    // The second matrix is read as [c × 32 + j], which is its transposed use.
    double latent[32] = {};
    for (int j = 0; j < 32; ++j) {
      for (int k = 0; k < 1024; ++k) latent[j] += double(rows[r * 1024 + k]) * seeded.encoderRecoverPinv[k * 32 + j];
    }
    // Relative to the row's largest value: single values may cancel to near zero.
    std::vector<double> expected(1024, 0.0);
    // The largest value of the row sets the scale of the tolerance below.
    double largest = 0;
    for (int c = 0; c < 1024; ++c) {
      for (int j = 0; j < 32; ++j) expected[c] += latent[j] * seeded.targetProj[c * 32 + j];
      largest = std::max(largest, std::abs(expected[c]));
    }
    for (int c = 0; c < 1024; ++c) {
      ASSERT_NEAR(fast[static_cast<std::size_t>(r * 1024 + c)], expected[c], 1e-4 * largest);
    }
  }

  // One wrong matrix is enough for a refusal, and the message names both sizes.
  const Cloner::SpeakerProjection small{std::vector<float>(100), std::vector<float>(32768)};
  EXPECT_EQ(clonerFailure([&] { Cloner::project(rows, 3, small); }),
            "Processing failed: Speaker projection needs 32768 values per matrix (got 100 and 32768)");
}

// GoogleTest builds a new fixture object for each test, so each one starts in a scratch directory
// of its own and files cannot leak from one test to the next.
class PocketClonerFilesTest : public ::testing::Test {
protected:
  PocketClonerFilesTest() : scratch_(korvello::PrivateScratchDirectory::create("pocket-cloner")) {}
  std::filesystem::path at(const std::string& name) const { return std::filesystem::path(scratch_.path()) / name; }
  korvello::PrivateScratchDirectory scratch_;
};

TEST_F(PocketClonerFilesTest, AudioFilesAreResampledOrTheirFailureIsWrapped) {
  // Stereo at 44100 Hz, so that both the mixing to mono and the change of rate are used: 3 seconds
  // must give 72000 samples, with one sample of leeway for the resampler.
  testing::writeToneWav(at("tone.wav"), 44100, 2, 3 * 44100, 440.0);
  const std::vector<float> samples = Cloner::loadAudio(at("tone.wav"));
  EXPECT_NEAR(static_cast<double>(samples.size()), 72000.0, 1.0);
  const auto encoder = clonerEncoder(MLMultiArrayDataType::float32);
  // 72000 / 1920 is 37.5, so 38 frames; one sample more or less does not change that.
  EXPECT_EQ(Cloner::cloneVoice(at("tone.wav"), *encoder).promptLength, 38);

  // A valid file with no samples, which decodes without an error and must be caught by the check
  // for emptiness.
  testing::writePcm16Wav(at("empty.wav"), 24000, 1, 0, [](std::int64_t, int) { return 0.0f; });
  // The prefix stands twice because the emptiness error is itself caught and wrapped by
  // `loadAudio`.
  EXPECT_EQ(clonerFailure([&] { Cloner::loadAudio(at("empty.wav")); }),
            "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
  korvello::writeFileContents(at("garbage.wav").string(), "not audio at all, not even close");
  // Just the start of the message is compared, since the rest is the text of the underlying error.
  for (const char* name : {"garbage.wav", "missing.wav"}) {
    EXPECT_TRUE(clonerFailure([&] { Cloner::loadAudio(at(name)); })
                    .starts_with("Processing failed: Failed to load audio file: "))
        << name;
  }
  // 21600 samples at 24000 Hz are 0.9 seconds: the file loads well, and the refusal comes from the
  // length check in `cloneVoice`.
  testing::writeToneWav(at("short.wav"), 24000, 1, 21600, 440.0);
  EXPECT_EQ(clonerFailure([&] { Cloner::cloneVoice(at("short.wav"), *encoder); }),
            "Processing failed: Audio too short for voice cloning: 0.9s (minimum 1.0s required)");
}

TEST_F(PocketClonerFilesTest, VoiceFilesAreCheckedByTheirSize) {
  struct ClonerSizeRow {
    std::size_t bytes;
    std::string failure;  // empty: loads
    std::int64_t frames;
  };
  // The sizes sit around the borders. 4097 bytes still load as one frame, because the odd byte is
  // dropped in the division by 4; 4100 bytes hold one float too many. 512000 bytes are exactly 125
  // frames, and 516096 are one frame more.
  for (const ClonerSizeRow& row : std::vector<ClonerSizeRow>{
           {4096, "", 1},
           {4097, "", 1},
           {4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)", 0},
           {512000, "", 125},
           {516096, "Processing failed: Voice file too large: 126 frames (max 125)", 0},
           {3, "Processing failed: Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)", 0},
           {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)", 0}}) {
    std::string bytes(row.bytes, '\0');
    const float marker = 1.5f;
    // A first value other than zero shows that the content is really read. Files under 4 bytes
    // have no room for it.
    if (row.bytes >= 4) std::memcpy(bytes.data(), &marker, 4);
    korvello::writeFileContents(at("v.bin").string(), bytes);
    if (row.failure.empty()) {
      const PocketTtsVoiceData voice = Cloner::loadVoice(at("v.bin"));
      EXPECT_EQ(voice.promptLength, row.frames) << row.bytes;
      EXPECT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(row.frames) * 1024);
      EXPECT_EQ(voice.audioPrompt.front(), 1.5f);
    } else {
      EXPECT_EQ(clonerFailure([&] { Cloner::loadVoice(at("v.bin")); }), row.failure) << row.bytes;
    }
  }

  // Three frames with the matching count and no snapshot: the file keeps only the values, so a
  // voice with a snapshot would not come back equal.
  PocketTtsVoiceData voice{clonerTone(3 * 1024), 3, std::nullopt};
  Cloner::saveVoice(voice, at("me.voice"));
  EXPECT_EQ(Cloner::loadVoice(at("me.voice")), voice);
}

TEST_F(PocketClonerFilesTest, AFailedSaveKeepsTheVoiceAlreadyThere) {
  const PocketTtsVoiceData old{std::vector<float>(1024, 0.5f), 1, std::nullopt};
  Cloner::saveVoice(old, at("me.voice"));
  // The size limit is set in a child process, because it could not be raised again without
  // privileges and would hit the writes of the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the save can report.
    signal(SIGXFSZ, SIG_IGN);
    // Three frames are 12288 bytes, over the limit of 8192, so the write breaks off part way.
    const rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      Cloner::saveVoice(PocketTtsVoiceData{std::vector<float>(3 * 1024, 2.0f), 3, std::nullopt}, at("me.voice"));
    } catch (const korvello::FileError&) {
      // `_exit` skips destructors and exit handlers, so the child does not clean up the fixture or
      // print test results that belong to the parent.
      _exit(0);
    } catch (...) {
      _exit(2);
    }
    _exit(1);
  }
  int status = 0;
  // Waits for the child to end, so the checks below see the directory as the failed save left it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status below has a meaning only if the child ended by itself and was not killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded, 2: another error";
  EXPECT_EQ(Cloner::loadVoice(at("me.voice")), old);
  // The voice is the only entry, so the failed save left no partial file beside it.
  EXPECT_EQ(korvello::directoryEntryNames(scratch_.path()), std::vector<std::string>{"me.voice"});
}

// The values belong together: 240000 samples at 24000 per second are the ten-second window, and
// the minimum is one second of it.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "PocketTtsVoiceCloner", answers) {
  answers.value("encoderInputSamples", Cloner::encoderInputSamples);
  answers.value("minDurationSeconds", Cloner::minDurationSeconds);
  answers.value("sampleRate", Cloner::sampleRate);
}

}  // namespace
}  // namespace sondrel
