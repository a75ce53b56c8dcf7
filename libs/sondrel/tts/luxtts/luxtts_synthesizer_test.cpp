// The LuxTTS synthesizer over the stand-in models: the output reader on
// wrapped arrays, the validation order (no model runs before the text
// encoder is due), bucket choice, full runs with their sample counts and
// seeds, and the loudness rule through test-made constant vocoders.
#include "libs/sondrel/tts/luxtts/luxtts_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// A 24 kHz tone of the given length and rms.
std::vector<float> luxTtsSynthTone(std::size_t samples, float rms) {
  std::vector<float> tone(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // A sine's peak is √2 times its rms, hence the factor. At 300 Hz a cycle is 80 samples, so
    // 24000 samples hold whole cycles and the measured rms matches the request.
    tone[i] = rms * std::numbers::sqrt2_v<float> *
              static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / 24000.0));
  }
  return tone;
}

// Samples giving exactly `frames` mel frames.
std::size_t luxTtsSamplesFor(std::int64_t frames) { return static_cast<std::size_t>(frames * 256 - 128); }

// Ids run from 1 to 170 and then repeat, so none is 0, the value that fills the unused token
// positions.
std::vector<std::int64_t> luxTtsIds(std::size_t count) {
  std::vector<std::int64_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int64_t>(1 + i % 170);
  return ids;
}

// Shares the set-up of the tests that run the synthesizer. Offline mode and the stage observer are
// both process-wide, so the destructor resets them to keep one test from affecting the next.
class LuxTtsSynthesizerTest : public ::testing::Test {
protected:
  LuxTtsSynthesizerTest() { ModelHub::setOfflineMode(true); }
  ~LuxTtsSynthesizerTest() override {
    ModelHub::setOfflineMode(false);
    // A test's observer may capture its local variables by reference, so it must not stay
    // installed after the test body ends.
    LuxTtsSynthesizer::TEST_setStageObserver(nullptr);
  }

  static std::shared_ptr<LuxTtsModelStore> loadedStore(const fs::path& base) {
    auto store = std::make_shared<LuxTtsModelStore>(base, "gpu", std::nullopt);
    korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(nullptr); });
    return store;
  }
  // Builds a new synthesizer for each call, so equal results from two runs can't come from state
  // kept in the object.
  static LuxTtsSynthesisResult run(const std::shared_ptr<LuxTtsModelStore>& store, std::size_t prompt,
                                   std::size_t text, std::vector<float> samples, float speed = 1.0f,
                                   std::uint64_t seed = 42) {
    LuxTtsSynthesizer synthesizer(store);
    return korvello::testing::blockingWait([&]() -> korvello::Task<LuxTtsSynthesisResult> {
      co_return co_await synthesizer.synthesize(luxTtsIds(prompt), luxTtsIds(text), std::move(samples), speed, seed);
    });
  }
  // Returns the error text, or "ran" when synthesis succeeds, so a missing failure shows up as a
  // plain string mismatch. Exceptions other than LuxTtsError pass through and fail the test.
  static std::string failure(const std::shared_ptr<LuxTtsModelStore>& store, std::vector<std::int64_t> prompt,
                             std::vector<std::int64_t> text, std::vector<float> samples, float speed) {
    LuxTtsSynthesizer synthesizer(store);
    try {
      korvello::testing::blockingWait([&]() -> korvello::Task<LuxTtsSynthesisResult> {
        co_return co_await synthesizer.synthesize(std::move(prompt), std::move(text), std::move(samples), speed, 42);
      });
    } catch (const LuxTtsError& error) {
      return error.errorDescription();
    }
    return "ran";
  }
};

TEST(LuxTtsOutputReader, ReadsRowsOrNamesTheLayout) {
  std::vector<float> values(2 * 3 * 4);
  // Each value equals its offset in the buffer, so the expected vectors below show directly which
  // elements were read.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const auto wrapped = korvello::MLMultiArray::wrap(values.data(), {2, 3, 4}, korvello::MLMultiArrayDataType::float32,
                                                    {12, 4, 1});
  // The second row starts at offset 4, not 3: the fourth column is skipped by the stride. The
  // second 3×4 block is never reached.
  EXPECT_EQ(luxTtsReadRows(*wrapped, 2, 3, "s"), (std::vector<float>{0, 1, 2, 4, 5, 6}));
  const auto rank1 = korvello::MLMultiArray::wrap(values.data(), {24}, korvello::MLMultiArrayDataType::float32, {1});
  EXPECT_EQ(luxTtsReadRows(*rank1, 1, 3, "s"), (std::vector<float>{0, 1, 2}));

  // Gives back the reason of the error, or "read" if the layout was accepted, and checks on the
  // way that the stage name is carried in the error.
  auto layoutError = [](const korvello::MLMultiArray& array, std::int64_t rows, std::int64_t columns) {
    try {
      luxTtsReadRows(array, rows, columns, "FmDecoder step 0");
    } catch (const LuxTtsError& error) {
      EXPECT_EQ(error.text(), "FmDecoder step 0");
      return error.reason();
    }
    return std::string("read");
  };
  // The shape and strides would fit this read; the element type alone makes it fail.
  const auto half = korvello::MLMultiArray::make({1, 3, 4}, korvello::MLMultiArrayDataType::float16);
  EXPECT_EQ(layoutError(*half, 1, 4), "unexpected output layout: shape [1, 3, 4] strides [12, 4, 1] dtype 65552 for "
                                      "1×4 read");
  // Only the last stride is wrong here: with 2, neighbouring columns are not neighbouring floats.
  const auto strided = korvello::MLMultiArray::wrap(values.data(), {1, 3, 4}, korvello::MLMultiArrayDataType::float32,
                                                    {12, 8, 2});
  EXPECT_NE(layoutError(*strided, 1, 4), "read");
  // The buffer has a fourth row in memory, at the start of the second block, but the row dimension
  // is 3, so the read is refused.
  EXPECT_NE(layoutError(*wrapped, 4, 3), "read") << "too few rows";
  EXPECT_NE(layoutError(*wrapped, 1, 5), "read") << "too few columns";
  // The 24 values could fill two rows of three, yet a rank-1 array counts as a single row.
  EXPECT_NE(layoutError(*rank1, 2, 3), "read");
  const auto decoder = korvello::MLMultiArray::make({1, 200, 100}, korvello::MLMultiArrayDataType::float32);
  // One row more than the array has, which pins the full message for a decoder-shaped output.
  EXPECT_EQ(layoutError(*decoder, 201, 100),
            "unexpected output layout: shape [1, 200, 100] strides [20000, 100, 1] dtype 65568 for 201×100 read");
}

// Each row of the table pairs bad input with the exact message and the number of predictions made
// before it. Only the frames-per-token failure lets the text encoder run first.
TEST_F(LuxTtsSynthesizerTest, ValidationComesBeforeAnyModelRuns) {
  const auto store = loadedStore(KORVELLO_LUXTTS_MODELS);
  const std::vector<float> second = luxTtsSynthTone(24000, 0.2f);  // 94 frames
  struct SynthFailureRow {
    std::vector<std::int64_t> prompt;
    std::vector<std::int64_t> text;
    std::vector<float> samples;
    float speed;
    std::string expected;
    int predictions;  // models run before the failure
  };
  // Two ids, the second one being 2^31, the smallest positive value that int32 can't hold. The
  // token count stays small, so the range check is what fails.
  std::vector<std::int64_t> wide = luxTtsIds(1);
  wide.push_back(std::int64_t{1} << 31);
  // The first row has several faults and shows that the prompt tokens are checked first. 94 frames
  // over 94 tokens leave 1 frame for one text token; 139 frames per token times 4 give 556, one
  // above the largest bucket. 120000 samples make 469 frames, and 469 / 0.844 rounds up to 556, so
  // the sum is 1025. That row also exceeds the bucket, which shows that the frame limit is tested
  // before it.
  const std::vector<SynthFailureRow> rows{
      {{}, {}, {}, 1.0f, "LuxTTS tokenizer failure: prompt produced no tokens", 0},
      {luxTtsIds(1), {}, second, 1.0f, "LuxTTS tokenizer failure: text produced no tokens", 0},
      {luxTtsIds(1), luxTtsIds(1), {}, 1.0f, "LuxTTS prompt audio invalid: no samples", 0},
      {luxTtsIds(1), luxTtsIds(1), second, 0.0f, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)", 0},
      {luxTtsIds(1), luxTtsIds(1), second, std::numeric_limits<float>::quiet_NaN(),
       "LuxTTS prompt audio invalid: speed must be > 0 (got nan)", 0},
      {luxTtsIds(1), luxTtsIds(1), second, -1.5f, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)", 0},
      {luxTtsIds(1), luxTtsIds(1), std::vector<float>(24000, 0.0f), 1.0f,
       "LuxTTS prompt audio invalid: prompt audio is silent", 0},
      {luxTtsIds(1), luxTtsIds(1), luxTtsSynthTone(100, 0.2f), 1.0f,
       "LuxTTS prompt audio invalid: prompt too short for one mel frame", 0},
      {luxTtsIds(128), luxTtsIds(128), second, 1.0f,
       "LuxTTS input exceeds the fixed model shape bucket: prompt + text tokens 256 + pad slot > 256", 0},
      {luxTtsIds(1), wide, second, 1.0f, "LuxTTS tokenizer failure: token id 2147483648 does not fit in 32 bits", 0},
      {luxTtsIds(94), luxTtsIds(1), second, 1.0f,
       "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short", 0},
      {luxTtsIds(1), luxTtsIds(4), luxTtsSynthTone(luxTtsSamplesFor(139), 0.2f), 1.0f,
       "LuxTTS input exceeds the fixed model shape bucket: generated frames 556 exceed the largest vocoder bucket (555)",
       0},
      {luxTtsIds(1), luxTtsIds(1), luxTtsSynthTone(120000, 0.2f), 0.844f,
       "LuxTTS input exceeds the fixed model shape bucket: features length 1025 > 1024 frames (shorter text or "
       "shorter prompt required)",
       0},
      // 20 prompt frames for 100 + 100 tokens give 40 frames: fewer than one per token.
      {luxTtsIds(100), luxTtsIds(100), luxTtsSynthTone(luxTtsSamplesFor(20), 0.2f), 1.0f,
       "LuxTTS duration estimate is degenerate: features length 40 < token count 200 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)",
       1},
  };
  for (const SynthFailureRow& row : rows) {
    // The prediction counter covers the whole process and keeps growing, so each row compares the
    // difference.
    const std::int64_t before = korvello::MLModel::TEST_predictionCount();
    EXPECT_EQ(failure(store, row.prompt, row.text, row.samples, row.speed), row.expected);
    EXPECT_EQ(korvello::MLModel::TEST_predictionCount() - before, row.predictions) << row.expected;
  }
  // None of the failures gets as far as asking the store for a vocoder.
  EXPECT_TRUE(store->vocoderModels().empty());
}

// Follows complete runs through stage order, bucket choice, sample counts and seeds. The last run
// has 255 tokens, the most that fit beside the pad slot: 94 / 90 × 165 rounds up to 173 new
// frames, 267 in all. That is one frame per token, with 12 left for the pad slot.
TEST_F(LuxTtsSynthesizerTest, RunsChooseTheBucketAndRepeatWithTheSeed) {
  const auto store = loadedStore(KORVELLO_LUXTTS_MODELS);
  std::vector<std::string> stages;
  LuxTtsSynthesizer::TEST_setStageObserver([&](std::string_view stage) { stages.emplace_back(stage); });

  // 94 prompt frames, 1 + 3 tokens: G = 282.
  const LuxTtsSynthesisResult small = run(store, 1, 3, luxTtsSynthTone(24000, 0.2f));
  EXPECT_EQ(stages, (std::vector<std::string>{"TextEncoder", "FmDecoder step 0", "FmDecoder step 1",
                                              "FmDecoder step 2", "FmDecoder step 3", "Vocoder282"}));
  EXPECT_EQ(small.sampleRate, 48000);
  EXPECT_EQ(small.promptFrames, 94);
  EXPECT_EQ(small.generatedFrames, 282);
  EXPECT_EQ(small.featuresLength, 376);
  // One hop of 512 samples fewer than the 282 generated frames. It is an ASSERT because the checks
  // after it say little about audio of the wrong length.
  ASSERT_EQ(small.samples.size(), 512u * 281u);
  EXPECT_TRUE(std::ranges::all_of(small.samples, [](float s) { return std::isfinite(s) && std::abs(s) <= 1.0f; }));
  EXPECT_TRUE(std::ranges::any_of(small.samples, [](float s) { return s != 0.0f; }));
  // The comparison is exact, not within a tolerance: the same seed must repeat every sample. The
  // next line changes only the seed.
  EXPECT_EQ(run(store, 1, 3, luxTtsSynthTone(24000, 0.2f)).samples, small.samples);
  EXPECT_NE(run(store, 1, 3, luxTtsSynthTone(24000, 0.2f), 1.0f, 7).samples, small.samples);

  // 283 prompt frames, 1 + 1 tokens: G = 283 takes the larger vocoder.
  stages.clear();
  const LuxTtsSynthesisResult larger = run(store, 1, 1, luxTtsSynthTone(luxTtsSamplesFor(283), 0.2f));
  EXPECT_EQ(larger.generatedFrames, 283);
  EXPECT_EQ(stages.back(), "Vocoder555");
  // A 5 s prompt at the frame limit.
  const LuxTtsSynthesisResult full = run(store, 1, 1, luxTtsSynthTone(200000, 0.2f), 0.8455f);
  // The 200000 samples are cut to 120000, which make 469 frames. 469 / 0.8455 rounds up to 555, so
  // the total is exactly 1024 and the largest bucket is full; 554 hops of 512 give the sample
  // count.
  EXPECT_EQ(full.promptFrames, 469);
  EXPECT_EQ(full.featuresLength, 1024);
  EXPECT_EQ(full.samples.size(), 283'648u);
  // T = 255 passes the token check: 90 + 165 tokens over 94 frames give F = 267.
  EXPECT_EQ(run(store, 90, 165, luxTtsSynthTone(24000, 0.2f)).featuresLength, 267);
}

// Vocoders with a constant output make the loudness steps visible: whatever the mel holds, each
// sample leaves the model at a known level.
TEST_F(LuxTtsSynthesizerTest, QuietPromptsGetTheirLevelBackAfterClipping) {
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-luxtts-loudness");
  const fs::path base(scratch.path());
  // The vocoder is replaced below, so the test works on its own copy and leaves the shared models
  // unchanged.
  fs::copy(fs::path(KORVELLO_LUXTTS_MODELS) / "luxtts", base / "luxtts", fs::copy_options::recursive);
  using korvello::testing::OnnxType;
  // Level 0.8 is below the clip point, so only the quiet prompt's factor of 0.5 shows. Level 2.0
  // tells the order apart: clipping first gives 1.0 and then 0.5, while scaling first would give
  // 1.0 for the quiet prompt as well.
  for (const auto& [level, quiet, loud] : {std::tuple{0.8f, 0.4f, 0.8f}, std::tuple{2.0f, 0.5f, 1.0f}}) {
    const fs::path vocoder = base / "luxtts/vocoder/Vocoder282.mlmodelc";
    fs::remove_all(vocoder);
    // The mean of the mel is multiplied by zero and added to the level, so the graph uses its
    // input but the output stays constant. The audio has the full 512 × 282 samples, one hop more
    // than the synthesizer keeps.
    korvello::testing::writeCompiledModel(
        vocoder, {.inputs = {{"mel", OnnxType::float32, {1, 100, 282}}},
                  .outputs = {{"audio", OnnxType::float32, {1, 512 * 282}}},
                  .nodes = {{"ReduceMean", {"mel"}, {"mean"}, {{"keepdims", 0}}},
                            {"Mul", {"mean", "zero"}, {"nothing"}, {}},
                            {"Add", {"nothing", "level"}, {"audio"}, {}}},
                  .initializers = {{"zero", OnnxType::float32, {}, {0.0f}, {}},
                                   {"level", OnnxType::float32, {1, 512 * 282},
                                    std::vector<float>(512 * 282, level), {}}},
                  .metadata = {},
                  .opsetVersion = 17});
    // A new store for each level, so that the vocoder just written is the one that gets loaded.
    const auto store = loadedStore(base);
    // The two prompt levels lie on either side of the target rms: 0.05 is raised and later scaled
    // back, 0.2 is left as it is.
    for (const auto& [rms, expected] : {std::pair{0.05f, quiet}, std::pair{0.2f, loud}}) {
      const LuxTtsSynthesisResult result = run(store, 1, 3, luxTtsSynthTone(24000, rms));
      ASSERT_FALSE(result.samples.empty());
      // The first and last samples are both checked, since the gain must reach the whole output.
      // The small tolerance allows for rounding in the measured rms.
      EXPECT_NEAR(result.samples.front(), expected, 2e-3) << level << " at rms " << rms;
      EXPECT_NEAR(result.samples.back(), expected, 2e-3);
    }
  }
}

}  // namespace
}  // namespace sondrel
