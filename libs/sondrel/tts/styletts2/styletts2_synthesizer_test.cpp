/*
 * Runs syntheses through a loaded model store and checks what passes between the stages: shapes,
 * padding, cropping, noise, trimming, error texts and cancellation. A recording synthesizer copies
 * the inputs and outputs of the predictions as they happen, and a store subclass lets a test put a
 * fixed-output model in place of a stage's own. The loaded store is shared by the fixture's tests,
 * so swaps are cleared around each of them, while the recorder is new for each. Calls block the
 * test thread until the task ends, and only then are the recorded calls read.
 */
#include "libs/sondrel/tts/styletts2/styletts2_synthesizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/tts/styletts2/styletts2_model_store.h"
#include "libs/sondrel/tts/styletts2/styletts2_signal_helpers.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxType;
using StyleSynthModel = std::shared_ptr<korvello::MLModel>;

// A feature as the test reads it back: its shape and its values as floats.
struct StyleSynthArray {
  // Dimensions as the model's array reports them; `values` holds the same elements flattened, so a
  // test computes offsets from this shape itself.
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};
using StyleSynthFeatures = std::map<std::string, StyleSynthArray>;

// Copies the values out, so a recorded call stays readable after the provider is gone. Token ids
// and masks become floats too, which is why the tests compare them with float vectors. A feature
// without a multi-array value is left out, so looking it up with `at` throws.
StyleSynthFeatures styleSynthCopy(const korvello::MLFeatureProvider& provider) {
  StyleSynthFeatures features;
  for (const std::string& name : provider.featureNames()) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) continue;
    const korvello::MLMultiArray& array = *value->multiArrayValue();
    features[name] = {StyleTTS2MultiArray::shape(array), StyleTTS2MultiArray::extractFloats(array)};
  }
  return features;
}

// Sees every prediction (stage, model, inputs and outputs) and can answer a
// stage with no outputs at all or cancel the running task after a stage.
class StyleSynthRecorder : public StyleTTS2Synthesizer {
public:
  // One prediction as the recorder saw it. `output` stays empty when the stage was blanked or the
  // model threw. The model pointer is kept so that a test can tell which of the store's models
  // served the stage.
  struct Call {
    std::string stage;
    StyleSynthModel model;
    StyleSynthFeatures input;
    StyleSynthFeatures output;
  };

  using StyleTTS2Synthesizer::StyleTTS2Synthesizer;

  // Wraps the real prediction, so the surrounding glue runs unchanged. A blanked stage returns an
  // empty provider without running its model, which drives the glue into its missing-output paths.
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predict(
      StyleSynthModel model, std::shared_ptr<const korvello::MLFeatureProvider> input, std::string stage) override {
    // Recorded before the model runs, so a stage that throws still appears in `calls`; the refusal
    // tests rely on this when they assert that a stage was not reached.
    calls.push_back({stage, model, styleSynthCopy(*input), {}});
    if (blankStages.count(stage) != 0) co_return std::make_unique<korvello::MLDictionaryFeatureProvider>();
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running =
        StyleTTS2Synthesizer::predict(model, input, stage);
    std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    // `back()` is still this call's entry after the await because the stages run strictly in
    // order; two overlapping predictions would write to the wrong entry.
    calls.back().output = styleSynthCopy(*output);
    // Runs after the output is recorded and before the synthesizer gets it back, so a cancel made
    // here lands between this stage and the next.
    if (afterStage) afterStage(stage);
    co_return output;
  }

  // Returns the first record of the stage, not the latest. A test that synthesizes more than once
  // must clear `calls` in between, or it reads the earlier run. A stage that was not recorded
  // throws and so fails the test by name.
  const Call& call(const std::string& stage) const {
    for (const Call& c : calls) {
      if (c.stage == stage) return c;
    }
    throw std::runtime_error("no prediction of " + stage);
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.stage);
    return names;
  }

  // Actor state: written on the synthesizer's executor, read after the call ended.
  std::vector<Call> calls;
  // Stages named here answer with no outputs; the names are the `stage` strings passed to
  // `predict`.
  std::set<std::string> blankStages;
  std::function<void(const std::string&)> afterStage;
};

// The stand-in store, with any stage's model replaced by one the test wrote.
class StyleSynthSwapStore : public StyleTTS2ModelStore {
public:
  using StyleTTS2ModelStore::StyleTTS2ModelStore;
  using StyleTTS2ModelStore::bertModel;

  // The keys given to `pick` match the stage names passed to `predict`, so a test uses one name
  // both to swap a model and to look up its call.
  korvello::Task<ModelPointer> textEncoder() override { return pick("text_encoder", StyleTTS2ModelStore::textEncoder()); }
  korvello::Task<ModelPointer> refEncoder() override { return pick("ref_encoder", StyleTTS2ModelStore::refEncoder()); }
  korvello::Task<ModelPointer> durationPredictor() override {
    return pick("duration_predictor", StyleTTS2ModelStore::durationPredictor());
  }
  korvello::Task<ModelPointer> fusedF0nHarSource() override {
    return pick("fused_f0n_har_source", StyleTTS2ModelStore::fusedF0nHarSource());
  }
  korvello::Task<ModelPointer> decoderPre() override { return pick("decoder_pre", StyleTTS2ModelStore::decoderPre()); }
  korvello::Task<ModelPointer> decoderUpsample() override {
    return pick("decoder_upsample", StyleTTS2ModelStore::decoderUpsample());
  }
  // Overriding this overload hides the base's `bertModel()` without arguments, which the bucket
  // test calls; the using-declaration above brings it back. One swap key covers all token counts,
  // so a swapped BERT also answers for the larger buckets.
  korvello::Task<ModelPointer> bertModel(int tokenCount) override {
    return pick("bert", StyleTTS2ModelStore::bertModel(tokenCount));
  }

  // Looked up on each request, so a test can change it between two syntheses on the same loaded
  // store.
  std::map<std::string, ModelPointer> swaps;

private:
  // A coroutine, so `stage` is taken by value: its frame keeps a copy that outlives the caller's
  // temporary. Without a swap the store's own task is awaited, and its errors pass through
  // unchanged.
  korvello::Task<ModelPointer> pick(std::string stage, korvello::Task<ModelPointer> original) {
    const auto found = swaps.find(stage);
    if (found != swaps.end()) co_return found->second;
    co_return co_await std::move(original);
  }
};

// A model that takes the named inputs (every dimension open) and answers
// fixed outputs.
struct StyleSynthFixedOutput {
  std::string name;
  std::vector<std::int64_t> shape;
};

// Writes a model whose outputs are constants wired through Identity nodes, so the shapes it
// returns do not depend on what it is fed. That lets a test hand the glue a wrong size on purpose.
// The folder is written to, so each model needs a folder of its own. An input name without an
// entry in `ranks` throws from `at`.
StyleSynthModel styleSynthFixedModel(const fs::path& folder, const std::vector<std::string>& inputs,
                                     const std::vector<StyleSynthFixedOutput>& outputs) {
  korvello::testing::OnnxModelSpec spec;
  // The rank of each input the synthesizer feeds.
  const std::map<std::string, int> ranks = {{"tokens", 2}, {"attention_mask", 2}, {"input_lengths", 1},
                                            {"text_mask", 2}, {"mel", 4}, {"d_en", 3}, {"s", 2}, {"en", 3},
                                            {"asr", 3}, {"f0_pred", 2}, {"n_pred", 2}, {"ref", 2},
                                            {"x_pre", 3}, {"har_source", 3}, {"harmonics", 3}};
  for (const std::string& name : inputs) {
    const bool ids = name == "tokens" || name == "attention_mask" || name == "input_lengths";
    std::vector<std::variant<int64_t, std::string>> dims;
    // Each dimension gets its own symbolic name, such as `mel_0` to `mel_3`, so no two are tied to
    // the same size and any length is accepted.
    for (int d = 0; d < ranks.at(name); ++d) dims.emplace_back(name + "_" + std::to_string(d));
    spec.inputs.push_back({name, ids ? OnnxType::int32 : OnnxType::float32, dims});
  }
  for (const StyleSynthFixedOutput& output : outputs) {
    std::int64_t count = 1;
    for (std::int64_t d : output.shape) count *= d;
    std::vector<float> values(static_cast<std::size_t>(count));
    // A repeating ramp from -0.05 to 0.05: index 0 gives -0.05, index 100 gives 0.05 and index 101
    // starts over.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.001f * static_cast<float>(i % 101) - 0.05f;
    spec.initializers.push_back({output.name + "_value", OnnxType::float32, output.shape, values, {}});
    spec.nodes.push_back({"Identity", {output.name + "_value"}, {output.name}, {}});
    std::vector<std::variant<int64_t, std::string>> dims(output.shape.begin(), output.shape.end());
    spec.outputs.push_back({output.name, OnnxType::float32, dims});
  }
  korvello::testing::writeCompiledModel(folder, spec);
  return korvello::MLModel::load(folder);
}

// Ids lie between 1 and 150 and are never 0, so a real token can't be mistaken for the zero
// padding. Neighbours differ: the first ids are 1, 8, 15, and index 22 wraps to 1 + 154 % 150 = 5.
std::vector<std::int32_t> styleSynthIds(int count) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = 1 + (i * 7) % 150;
  return ids;
}

// Fills 80 × frames values with a ramp from -1.5 to -1.14 that repeats every 37 values. As 37 does
// not divide 80, the bands do not all hold the same numbers.
std::vector<float> styleSynthMel(std::int64_t frames) {
  std::vector<float> mel(static_cast<std::size_t>(80 * frames));
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = -1.5f + 0.01f * static_cast<float>(i % 37);
  return mel;
}

// Turns the outcome into text that a test can compare in one line. A cancellation gets its own
// word, and a body that does not throw gives "no error", so an expected failure that never came
// shows up as a readable mismatch.
template <class F>
std::string styleSynthFailure(F body) {
  try {
    body();
  } catch (const korvello::CancellationError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Loading the models once per suite keeps the tests quick, at the price of shared state: whatever
// a test changes in the store must be undone in `TearDown`.
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
  // One loaded store for the whole suite, released on the test's thread.
  static void SetUpTestSuite() {
    // The stand-ins are complete: any hub request would be a fault.
    ModelHub::setOfflineMode(true);
    sharedStore_ = std::make_shared<StyleSynthSwapStore>(fs::path(KORVELLO_STYLETTS2_MODELS),
                                                         korvello::MLComputeUnits::cpuOnly);
    korvello::testing::blockingWait([] { return sharedStore_->loadIfNeeded(); });
    ModelHub::setOfflineMode(false);
  }
  static void TearDownTestSuite() { sharedStore_.reset(); }
  void SetUp() override {
    ModelHub::setOfflineMode(true);
    store_ = sharedStore_;
    // A swap left behind would replace a stage in a test that expects the store's own model.
    store_->swaps.clear();
    synthesizer_ = std::make_shared<StyleSynthRecorder>(store_);
  }
  void TearDown() override {
    // Drops the swapped models while the scratch directory they were written to is still a live
    // member.
    store_->swaps.clear();
    ModelHub::setOfflineMode(false);
  }

  // The frame count is passed on as given, even with a mel of another length, so a test can make
  // the two disagree. The lambda may capture by reference because `blockingWait` returns only
  // after the task has ended.
  std::vector<float> synthesize(std::vector<std::int32_t> ids, std::uint64_t seed = 42,
                                std::int64_t frames = 20, std::optional<std::vector<float>> mel = std::nullopt) {
    std::vector<float> reference = mel ? *mel : styleSynthMel(frames);
    return korvello::testing::blockingWait([&] {
      return synthesizer_->synthesize(ids, reference, frames, StyleTTS2Constants::defaultAlpha,
                                      StyleTTS2Constants::defaultBeta, seed);
    });
  }
  fs::path scratch() const { return fs::path(scratch_.path()); }

  static inline std::shared_ptr<StyleSynthSwapStore> sharedStore_;
  // Declared before the store and the synthesizer, so it is destroyed after them: the recorded
  // calls, which hold model pointers, go first.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("styletts2-synthesizer");
  std::shared_ptr<StyleSynthSwapStore> store_;
  std::shared_ptr<StyleSynthRecorder> synthesizer_;
};

// Follows the token axis through the pipeline. The row of 58 ids is the one with padding, six
// positions in a bucket of 64; the others fill their bucket exactly and pin its edges.
TEST_F(StyleTTS2SynthesizerTest, PadsToTheBucketMasksThePaddingAndCropsTheProjection) {
  struct Row {
    int count;
    int bucket;
  };
  for (const Row row : {Row{57, 57}, Row{58, 64}, Row{64, 64}, Row{256, 256}}) {
    SCOPED_TRACE(row.count);
    // `call` returns the first match, so the previous row's records must go.
    synthesizer_->calls.clear();
    const std::vector<std::int32_t> ids = styleSynthIds(row.count);
    // The length must follow the token count and not the bucket: 58 ids give 900 × 58 - 50 = 52150
    // samples, where the padded 64 would give 57550.
    const std::vector<float> audio = synthesize(ids);
    // Three frames per token, 300 samples per frame, then the tail trim.
    EXPECT_EQ(audio.size(), static_cast<std::size_t>(900 * row.count - 50));
    EXPECT_EQ(synthesizer_->stages(),
              (std::vector<std::string>{"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler",
                                        "duration_predictor", "fused_f0n_har_source", "decoder_pre",
                                        "decoder_upsample"}));

    // The text encoder takes the ids unpadded, so its shape and length carry the token count; only
    // BERT and the sampler see the bucket size.
    const auto& text = synthesizer_->call("text_encoder").input;
    EXPECT_EQ(text.at("tokens").shape, (std::vector<std::int64_t>{1, row.count}));
    EXPECT_EQ(text.at("input_lengths").values, (std::vector<float>{static_cast<float>(row.count)}));

    const auto& bert = synthesizer_->call("bert");
    // Both start as zeros over the whole bucket, and just the first `count` places are filled, so
    // the comparison also proves that the tail is zero in the ids and in the mask.
    std::vector<float> paddedIds(static_cast<std::size_t>(row.bucket), 0.0f);
    std::vector<float> mask(static_cast<std::size_t>(row.bucket), 0.0f);
    for (int i = 0; i < row.count; ++i) {
      paddedIds[static_cast<std::size_t>(i)] = static_cast<float>(ids[static_cast<std::size_t>(i)]);
      mask[static_cast<std::size_t>(i)] = 1.0f;
    }
    EXPECT_EQ(bert.input.at("tokens").values, paddedIds);
    EXPECT_EQ(bert.input.at("attention_mask").values, mask);
    // The sampler gets the sequence output uncropped, with the padded positions still in it,
    // unlike the projection below.
    const auto& sampler = synthesizer_->call("fused_diffusion_sampler");
    EXPECT_EQ(sampler.input.at("embedding").shape, (std::vector<std::int64_t>{1, row.bucket, 32}));
    // Up to the default count the store's single models serve; above it the model must come from
    // the per-bucket maps, and BERT and the sampler must agree on the bucket.
    if (row.count > StyleTTS2Constants::defaultBertTokens) {
      EXPECT_EQ(bert.model, store_->bucketBertModels().at(row.bucket));
      EXPECT_EQ(sampler.model, store_->bucketSamplerModels().at(row.bucket));
    } else {
      EXPECT_EQ(bert.model, store_->bertModel());
      EXPECT_EQ(sampler.model, store_->fusedDiffusionSamplerModel());
    }

    // The duration predictor sees the first N columns of every channel.
    const StyleSynthArray& projection = bert.output.at("d_en");
    const StyleSynthArray& cropped = synthesizer_->call("duration_predictor").input.at("d_en");
    ASSERT_EQ(cropped.shape, (std::vector<std::int64_t>{1, 16, row.count}));
    // Rows are `bucket` apart in the source and `count` apart in the result. With 58 ids, channel
    // 1 starts at 64 in the projection and at 58 after the crop. Copying the first 16 × 58 values
    // straight through would match in channel 0 and fail from channel 1 on.
    for (int c = 0; c < 16; ++c) {
      for (int n = 0; n < row.count; ++n) {
        ASSERT_EQ(cropped.values[static_cast<std::size_t>(c * row.count + n)],
                  projection.values[static_cast<std::size_t>(c * row.bucket + n)])
            << c << ", " << n;
      }
    }
    // Three frames per token here and two decoder steps per frame after it: 58 ids give 174
    // columns, then 348.
    EXPECT_EQ(synthesizer_->call("fused_f0n_har_source").input.at("en").shape,
              (std::vector<std::int64_t>{1, 24, 3 * row.count}));
    EXPECT_EQ(synthesizer_->call("decoder_upsample").input.at("x_pre").shape,
              (std::vector<std::int64_t>{1, 512, 6 * row.count}));
  }
}

// 257 is one past the largest bucket. The empty call list shows that the bucket is chosen before
// the text encoder runs, although that stage needs no bucket.
TEST_F(StyleTTS2SynthesizerTest, MoreTokensThanTheLargestBucketAreRefusedBeforeAnyModel) {
  EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(257)); }),
            "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  EXPECT_TRUE(synthesizer_->calls.empty());
}

// Reads back the noise that was really fed to the sampler, so the draw order is checked as well as
// the seed.
TEST_F(StyleTTS2SynthesizerTest, TheSeedAloneDecidesTheSamplerNoise) {
  const auto noiseFor = [&](std::uint64_t seed) {
    synthesizer_->calls.clear();
    synthesize(styleSynthIds(5), seed);
    const auto& input = synthesizer_->call("fused_diffusion_sampler").input;
    // The initial noise comes first and the auxiliary blocks are appended, 256 + 4 × 256 = 1280
    // values, in the order in which one generator is expected to draw them.
    std::vector<float> noise = input.at("noise_init").values;
    const std::vector<float>& aux = input.at("noises_aux").values;
    EXPECT_EQ(input.at("noises_aux").shape, (std::vector<std::int64_t>{4, 1, 1, 256}));
    noise.insert(noise.end(), aux.begin(), aux.end());
    return noise;
  };
  const std::vector<float> seven = noiseFor(7);
  EXPECT_EQ(noiseFor(7), seven);
  EXPECT_NE(noiseFor(8), seven);
  // One generator runs on through the initial noise and the four blocks.
  StyleTTS2NoiseSource source(7);
  EXPECT_EQ(seven, source.nextGaussianArray(5 * 256));
  // Seed 0 has to give the same noise as this constant, so the two count as one seed.
  EXPECT_EQ(noiseFor(0), noiseFor(0xDEADBEEFCAFEBABEULL));
  EXPECT_EQ(synthesize(styleSynthIds(5), 7), synthesize(styleSynthIds(5), 7));
}

TEST_F(StyleTTS2SynthesizerTest, TheTailTrimDropsFiftySamples) {
  // 50 is the edge where the trim leaves nothing, and the result must be an empty vector, not an
  // error; 51 leaves one sample.
  for (const std::int64_t length : {50, 51}) {
    SCOPED_TRACE(length);
    store_->swaps["decoder_upsample"] =
        styleSynthFixedModel(scratch() / ("upsample" + std::to_string(length) + ".mlmodelc"),
                             {"x_pre", "ref", "har_source"}, {{"audio", {1, length}}});
    EXPECT_EQ(synthesize(styleSynthIds(4)).size(), static_cast<std::size_t>(length - 50));
  }
}

// Each row breaks one size and leaves the stage's other outputs valid, so the expected message can
// come only from the check under test.
TEST_F(StyleTTS2SynthesizerTest, SizesTheGlueReliesOnAreCheckedWhereRead) {
  struct Row {
    std::string what;
    int count;
    std::string stage;  // replaced by a fixed-output model, or none
    std::vector<std::string> inputs;
    std::vector<StyleSynthFixedOutput> outputs;
    std::string expected;
  };
  const std::vector<std::string> berts = {"tokens", "attention_mask"};
  // The first row shows why the shape itself is compared: 512 × 63 = 32256 values divide evenly by
  // 64, so a test on the value count alone would accept them as 504 channels. In the sequence row
  // 56 × 32 = 1792 is no multiple of 57, the bucket that serves 5 ids. The decoder row expects 30
  // columns because 5 ids become 15 frames at two steps each.
  const std::vector<Row> rows = {
      {"a projection one column short of the bucket", 60, "bert", berts,
       {{"bert_out", {1, 64, 32}}, {"d_en", {1, 512, 63}}},
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 63]"},
      {"a sequence output that is no multiple of the bucket", 5, "bert", berts,
       {{"bert_out", {1, 56, 32}}, {"d_en", {1, 16, 57}}},
       "StyleTTS2 bert tensor shape mismatch: expected [1, 57, H], got [1, 56, 32]"},
      {"text features that are no multiple of the tokens", 5, "text_encoder",
       {"tokens", "input_lengths", "text_mask"}, {{"t_en", {1, 16, 4}}},
       "StyleTTS2 text_encoder tensor shape mismatch: expected [1, Ct, 5], got [1, 16, 4]"},
      {"a 255-value reference style", 5, "ref_encoder", {"mel"}, {{"ref_s", {1, 255}}},
       "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 256], got [1, 255]"},
      {"durations for another token count", 5, "duration_predictor", {"d_en", "s", "text_mask"},
       {{"d_features", {1, 5, 24}}, {"duration_logits", {1, 4, 3}}},
       "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 5, C], got [1, 4, 3]"},
      {"duration logits of rank 2", 5, "duration_predictor", {"d_en", "s", "text_mask"},
       {{"d_features", {1, 5, 24}}, {"duration_logits", {5, 3}}},
       "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [5, 3]"},
      {"duration features that are no multiple of the tokens", 5, "duration_predictor",
       {"d_en", "s", "text_mask"}, {{"d_features", {1, 4, 24}}, {"duration_logits", {1, 5, 3}}},
       "StyleTTS2 duration_predictor tensor shape mismatch: expected [1, 5, Cd], got [1, 4, 24]"},
      {"two of three curves", 5, "fused_f0n_har_source", {"en", "s"},
       {{"F0_pred", {1, 30}}, {"N_pred", {1, 30}}},
       "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
      {"decoder features one frame short", 5, "decoder_pre", {"asr", "f0_pred", "n_pred", "ref"},
       {{"x_pre", {1, 512, 29}}},
       "StyleTTS2 decoder_pre tensor shape mismatch: expected [1, 512, 30], got [1, 512, 29]"},
      {"one output of two", 5, "bert", berts, {{"bert_out", {1, 57, 32}}},
       "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    store_->swaps.clear();
    // The row's index names the folder. The subtraction works because the loop variable is a
    // reference into the vector; a copy would give a meaningless offset.
    store_->swaps[row.stage] = styleSynthFixedModel(
        scratch() / (std::to_string(&row - rows.data()) + ".mlmodelc"), row.inputs, row.outputs);
    EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(row.count)); }), row.expected);
  }
}

TEST_F(StyleTTS2SynthesizerTest, AMelOfAnotherSizeIsRefusedBeforeTheReferenceEncoder) {
  const std::string expected = "StyleTTS2 ref_encoder tensor shape mismatch: expected 80 × frames values with frames "
                               "≥ 1, got ";
  // Three frames of mel are 240 values, which contradict the stated 2 frames.
  EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(3), 1, 2, styleSynthMel(3)); }),
            expected + "240 values for 2 frames");
  // Zero values do equal 80 × 0, so the product check alone would pass; the rule of at least one
  // frame has to catch it. The empty vector is passed explicitly, as leaving it out would build a
  // default mel.
  EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(3), 1, 0, std::vector<float>{}); }),
            expected + "0 values for 0 frames");
  // Covers the records of both syntheses. Earlier stages may have run by then; just the reference
  // encoder must not have.
  for (const auto& call : synthesizer_->calls) EXPECT_NE(call.stage, "ref_encoder");
}

TEST_F(StyleTTS2SynthesizerTest, MissingOutputsAndFailedRunsNameTheirStage) {
  // A stage read for one output and a stage read for several report a missing value in different
  // words, so one of each is blanked.
  synthesizer_->blankStages = {"ref_encoder"};
  EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(3)); }),
            "StyleTTS2 ref_encoder inference failed: no output value");
  synthesizer_->blankStages = {"duration_predictor"};
  EXPECT_EQ(styleSynthFailure([&] { synthesize(styleSynthIds(3)); }),
            "StyleTTS2 duration_predictor inference failed: missing output value(s)");
  synthesizer_->blankStages.clear();

  // A vocoder that wants an input the synthesizer does not give.
  store_->swaps["decoder_upsample"] =
      styleSynthFixedModel(scratch() / "wrong_input.mlmodelc", {"x_pre", "ref", "harmonics"}, {{"audio", {1, 60}}});
  // Just the prefix and the input's name are checked, since the text between them comes from the
  // model runtime.
  const std::string failure = styleSynthFailure([&] { synthesize(styleSynthIds(3)); });
  EXPECT_TRUE(failure.starts_with("StyleTTS2 decoder_upsample inference failed: ")) << failure;
  EXPECT_NE(failure.find("harmonics"), std::string::npos) << failure;
}

// The unloaded store tells the two refusals apart: an empty list must give the shape error, which
// proves that the check comes before the store is asked for a model.
TEST_F(StyleTTS2SynthesizerTest, AnEmptyIdListIsRefusedBeforeAnyModel) {
  // Not loaded: any stage that ran would fail as not initialized instead.
  auto unloaded = std::make_shared<StyleTTS2ModelStore>(scratch(), korvello::MLComputeUnits::cpuOnly);
  auto synthesizer = std::make_shared<StyleSynthRecorder>(unloaded);
  const auto run = [&](std::vector<std::int32_t> ids) {
    return styleSynthFailure([&] {
      korvello::testing::blockingWait(
          [&] { return synthesizer->synthesize(ids, styleSynthMel(2), 2, 0.3f, 0.7f, 1); });
    });
  };
  // A process-wide count, so it is compared with its value from before the call and not with zero.
  const std::int64_t runs = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(run({}), "StyleTTS2 text_encoder tensor shape mismatch: expected [1, N] with N ≥ 1, got [1, 0]");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), runs);
  // With real ids the store is asked for a model and refuses. That happens before `predict`, so
  // the recorder stays empty here too.
  EXPECT_EQ(run({1, 2}), StyleTTS2Error::notInitialized().errorDescription());
  EXPECT_TRUE(synthesizer->calls.empty());
}

// Cancels from inside the running task, once the duration predictor has answered, and expects that
// no later stage is recorded.
TEST_F(StyleTTS2SynthesizerTest, ACancelBetweenStagesStopsBeforeTheNextModel) {
  // The hook needs the task's handle, which exists only after the spawn, when the task may already
  // be running. Waiting on the future closes that gap: if the stage ends first, the hook blocks
  // until the handle is set.
  std::promise<korvello::TaskHandle<std::vector<float>>> handlePromise;
  auto handle = handlePromise.get_future().share();
  synthesizer_->afterStage = [&](const std::string& stage) {
    if (stage == "duration_predictor") handle.get().cancel();
  };
  // The fixture keeps the synthesizer: the task, whose callable ends on a
  // pool thread after the waiter wakes, must not release the last models.
  auto running = korvello::spawnDetached(korvello::TaskPriority::medium, [synthesizer = synthesizer_.get()]() {
    return synthesizer->synthesize(styleSynthIds(4), styleSynthMel(3), 3, 0.3f, 0.7f, 5);
  });
  handlePromise.set_value(running);
  // Waiting here also keeps the promise and the future alive for the hook, which holds them by
  // reference.
  EXPECT_EQ(styleSynthFailure([&] { korvello::testing::blockingWait([&] { return running.value(); }); }),
            "cancelled");
  EXPECT_EQ(synthesizer_->stages().back(), "duration_predictor");
}

// Reports the logger's subsystem and category from a newly built synthesizer. Its store has no
// folder and is never loaded, as reading these needs no model.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StyleTTS2Synthesizer", answers) {
  auto store = std::make_shared<StyleTTS2ModelStore>(std::nullopt, korvello::MLComputeUnits::all);
  const StyleTTS2Synthesizer synthesizer(store);
  answers.text("logger.subsystem", synthesizer.logger().subsystem());
  answers.text("logger.category", synthesizer.logger().category());
}

}  // namespace
}  // namespace sondrel
