/*
 * Checks the synthesis engine from its tensors up to a full run, offline and against small fixture
 * models. The tensor tests cover array building, random draws and the error mapping of single
 * predictions. The fixture then runs whole syntheses with a scripted random source and a hook that
 * records the inputs of each prediction, so that shapes, padding, noise and durations can be
 * compared with exact numbers. The last test swaps in a slow estimator and cancels it in the
 * middle of a step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"

#include "libs/sondrel/testing/supertonic3_scripted_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_multi_array.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_prediction.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_synthesizer.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

TEST(Supertonic3Tensors, MakersCheckTheCountAndExtractReadsInIndexOrder) {
  const auto made = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
  EXPECT_EQ(made->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*made), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // An empty shape describes a scalar: its element count is the empty product, 1, so a single
  // value passes the count check.
  EXPECT_EQ(Supertonic3MultiArray::makeInt32({-7}, {})->dataType(), MLMultiArrayDataType::int32);
  try {
    // The shape asks for 1 × 8 × 16 = 128 values, so 100 must be refused, and the message has to
    // name both counts.
    Supertonic3MultiArray::makeFloat32(std::vector<float>(100), {1, 8, 16});
    ADD_FAILURE() << "no error";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.errorDescription(),
              "Supertonic3 makeFloat32 tensor shape mismatch: expected 128 (shape [1, 8, 16]), got 100");
  }

  // A transposed view of a 2 × 3 buffer: index order follows the strides.
  std::vector<float> buffer = {0, 1, 2, 10, 11, 12};
  // Strides {1, 3} put element (i, j) at buffer[i + 3j]: row 0 reads buffer[0] and buffer[3], that
  // is 0 and 10. A plain copy of the memory would give 0, 1, 2 instead.
  const auto view = MLMultiArray::wrap(buffer.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3});
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*view), (std::vector<float>{0, 10, 1, 11, 2, 12}));
  // Covers the conversion from float64. Element 0 is not set, so the expected 0 also relies on a
  // new array starting out as zeros.
  const auto wide = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  wide->setFloatValue(1, 0.5f);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*wide), (std::vector<float>{0, 0.5f}));
}

TEST(Supertonic3Tensors, RandomSources) {
  Supertonic3SystemRandomSource system;
  std::vector<float> first(4096), second(4096);
  system.fill(first);
  system.fill(second);
  EXPECT_NE(first, second);
  std::set<float> distinct(first.begin(), first.end());
  // With 2^24 possible values, 4096 draws hold about half a colliding pair on average (4096² / 2 /
  // 2^24), so the bound of 4000 leaves ample room for chance.
  EXPECT_GT(distinct.size(), 4000u);
  for (float value : first) {
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    // 24 bits: each value is a whole multiple of 2^-24.
    ASSERT_EQ(value * 16777216.0f, static_cast<float>(static_cast<int>(value * 16777216.0f)));
  }

  // The script wraps round and its position carries over between fills: four draws end on 0.25
  // again, and the fifth, in the next fill, is 0.5.
  testing::ScriptedSupertonic3RandomSource scripted({0.25f, 0.5f, 0.75f});
  std::vector<float> drawn(4);
  scripted.fill(drawn);
  EXPECT_EQ(drawn, (std::vector<float>{0.25f, 0.5f, 0.75f, 0.25f}));
  scripted.fill(std::span(drawn).first(1));
  EXPECT_EQ(drawn[0], 0.5f);
  EXPECT_EQ(scripted.drawn(), 5u);
  // In this mode the one-value fill writes 0.25 over the 0.25 already in place, so the whole
  // vector is expected to stay as the first fill left it.
  testing::ScriptedSupertonic3RandomSource stateless({0.25f, 0.5f}, true);
  stateless.fill(drawn);
  stateless.fill(std::span(drawn).first(1));
  EXPECT_EQ(drawn, (std::vector<float>{0.25f, 0.5f, 0.25f, 0.5f}));
}

// Uses a model that copies x to y, which makes the good result known in advance, and then provokes
// one model error and one cancellation.
TEST(Supertonic3Tensors, PredictionsTagModelErrorsButNotCancellation) {
  using korvello::testing::OnnxType;
  auto scratch = korvello::PrivateScratchDirectory::create("sondrel-supertonic3-predict");
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"x", OnnxType::float32, {2}}};
  spec.outputs = {{"y", OnnxType::float32, {2}}};
  spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "Identity.mlmodelc";
  korvello::testing::writeCompiledModel(folder, spec);
  const auto model = korvello::MLModel::load(folder);
  const auto input = korvello::MLFeatureValue::multiArray(Supertonic3MultiArray::makeFloat32({3, 4}, {2}));

  const auto predictOnce = [&](Supertonic3Inputs inputs) {
    return korvello::testing::blockingWait([&]() -> korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> {
      korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting =
          predictSupertonic3Stage("vocoder", *model, inputs);
      co_return co_await std::move(predicting);
    });
  };
  const auto output = predictOnce({{"x", input}});
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*output->featureValue("y")->multiArrayValue()),
            (std::vector<float>{3, 4}));
  try {
    // The model has no input called "latent" and lacks its "x", so the run fails inside the stage
    // wrapper. Only the start of the message is compared, since the rest is the model's own text.
    predictOnce({{"latent", input}});
    ADD_FAILURE() << "no error";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::inferenceFailed);
    EXPECT_TRUE(error.errorDescription().starts_with("Supertonic3 vocoder inference failed: ")) << error.what();
  }
  // Taken after the two runs above, so that the final comparison covers the cancelled task alone.
  const auto before = korvello::MLModel::TEST_predictionCount();
  // The task is cancelled before it predicts: the model never runs.
  std::latch cancelled(1);
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 auto handle = korvello::spawn(korvello::TaskPriority::utility, [&]() -> korvello::Task<void> {
                   // Blocks its thread until the cancellation has been requested, so the
                   // prediction cannot win the race. The task must therefore run on another thread
                   // than the code that cancels it.
                   cancelled.wait();
                   korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting =
                       predictSupertonic3Stage("vocoder", *model, {{"x", input}});
                   co_await std::move(predicting);
                 });
                 // Has to come before the count_down: released first, the task could start its
                 // prediction while it is not yet cancelled.
                 handle.cancel();
                 cancelled.count_down();
                 co_await handle.value();
               }),
               korvello::CancellationError);
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), before);
}

// The generated stand-in set, read in place and offline: it is never written.
class Supertonic3SynthesizerTest : public ::testing::Test {
protected:
  // Offline mode is a process-wide switch, so the previous value is remembered here and put back
  // by the destructor. The style is loaded anew for each test, which lets a test change it without
  // affecting the next.
  Supertonic3SynthesizerTest() : wasOffline_(ModelHub::offlineMode()) {
    ModelHub::setOfflineMode(true);
    style_ = Supertonic3VoiceStyle::load(std::string(KORVELLO_SUPERTONIC3_MODELS) + "/supertonic-3/voice_styles/M1.json");
  }
  ~Supertonic3SynthesizerTest() override { ModelHub::setOfflineMode(wasOffline_); }

  // One recorded prediction. The arrays are held by shared pointer, so they outlive the synthesis
  // that made them.
  struct Seen {
    std::string stage;
    std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>> inputs;
  };

  // Runs one complete synthesis of a fixed text and blocks until it is done. Each call builds its
  // own store and synthesizer, so calls share only the style and whatever random source is passed
  // in. Entries in `seen` are appended in the order the stages run and are read after the wait, so
  // they need no lock.
  Supertonic3Synthesis run(Supertonic3VectorEstimator option, std::shared_ptr<Supertonic3RandomSource> random,
                           int totalSteps, float speed, std::vector<Seen>* seen = nullptr) {
    auto store = std::make_shared<Supertonic3ModelStore>(std::filesystem::path(KORVELLO_SUPERTONIC3_MODELS),
                                                         korvello::MLComputeUnits::cpuOnly, option);
    return korvello::testing::blockingWait([&]() -> korvello::Task<Supertonic3Synthesis> {
      // The store is loaded first, and the text processor is then built from the indexer file that
      // the store points to.
      co_await store->loadIfNeeded();
      const auto indexer = Supertonic3UnicodeProcessor::loadIndexer((co_await store->unicodeIndexerURL()).string());
      Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor(indexer), random);
      if (seen) {
        synthesizer.setPredictionHook([seen](std::string_view stage, const Supertonic3Inputs& inputs) {
          Seen entry{std::string(stage), {}};
          for (const auto& [name, value] : inputs) entry.inputs[name] = value.multiArrayValue();
          seen->push_back(std::move(entry));
        });
      }
      co_return co_await synthesizer.synthesize("Hello there.", "en", style_, totalSteps, speed);
    });
  }
  // The duration law of the stand-ins: base + rate × tagged scalars.
  void setDurationLaw(float base, float rate) {
    // A rate of 0 makes the predicted duration equal to the base whatever the text, which is what
    // gives the tests exact sample counts.
    style_.dpValues[0] = base;
    style_.dpValues[1] = rate;
  }
  // Makes a new source each time, so every run begins at the first value. Each noise element takes
  // two draws and the script has five, so the pairs shift: (0.3, 0.7), (0.9, 0.1), (0.5, 0.3) and
  // so on.
  static std::shared_ptr<Supertonic3RandomSource> scripted() {
    return std::make_shared<testing::ScriptedSupertonic3RandomSource>(std::vector<float>{0.3f, 0.7f, 0.9f, 0.1f, 0.5f});
  }
  // Returns the engine error's text, or "no error" when nothing is thrown. Other exception types
  // pass through and fail the test.
  static std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Supertonic3Error& error) {
      return error.errorDescription();
    }
    return "no error";
  }

  bool wasOffline_;
  Supertonic3VoiceStyle style_;
};

// Follows one second of sound through the bucketed estimator: 44100 samples need 15 latent frames,
// which are padded to 128 for the steps and cut back to 15 for the vocoder.
TEST_F(Supertonic3SynthesizerTest, OneSecondFillsTheFirstBucketAndIsCutToItsSamples) {
  setDurationLaw(1.0f, 0.0f);
  std::vector<Seen> seen;
  const auto result = run(defaultVectorEstimator(), scripted(), 2, 1.0f, &seen);
  EXPECT_EQ(result.samples.size(), 44100u);
  EXPECT_EQ(result.duration, 1.0f);
  // One duration prediction, one text encoding, two estimator steps and one vocoder run.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].stage, "duration_predictor");
  EXPECT_EQ(seen[1].stage, "text_encoder");
  EXPECT_EQ(seen[4].stage, "vocoder");
  for (int step = 0; step < 2; ++step) {
    const auto& inputs = seen[2 + step].inputs;
    EXPECT_EQ(seen[2 + step].stage, "vector_estimator");
    EXPECT_EQ(inputs.at("noisy_latent")->shape(), (std::vector<std::int64_t>{1, 144, 128}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*inputs.at("current_step")), (std::vector<float>{float(step)}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*inputs.at("total_step")), (std::vector<float>{2}));
    const auto mask = Supertonic3MultiArray::extractFloats(*inputs.at("latent_mask"));
    // Ones mark the 15 real frames and zeros the remaining 128 - 15 = 113.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 15);
    EXPECT_EQ(std::count(mask.begin() + 15, mask.end(), 0.0f), 113);
    const auto latent = Supertonic3MultiArray::extractFloats(*inputs.at("noisy_latent"));
    for (int c = 0; c < 144; ++c) {
      // Channels lie one after another, so channel c starts at c × 128 and its padding covers
      // offsets 15 to 127. The check also holds for step 1, whose input is the output of step 0.
      ASSERT_TRUE(std::all_of(latent.begin() + c * 128 + 15, latent.begin() + c * 128 + 128, [](float v) { return v == 0; }))
          << "channel " << c;
    }
  }
  EXPECT_EQ(seen[4].inputs.at("latent")->shape(), (std::vector<std::int64_t>{1, 144, 15}));
  for (float v : result.samples) ASSERT_TRUE(v > -1.0f && v < 1.0f);
}

// With zero steps the estimator is looked up but does not run, so the vocoder's input is the
// starting noise itself and can be compared with the formula.
TEST_F(Supertonic3SynthesizerTest, WithoutStepsTheVocoderGetsTheGaussianNoiseOfTheDrawsInOrder) {
  // 0.05 s: 2205 samples, one latent frame.
  setDurationLaw(0.05f, 0.0f);
  std::vector<Seen> seen;
  const auto result = run(supertonic3_estimator::Dynamic{Supertonic3Quantization::int4}, scripted(), 0, 1.0f, &seen);
  EXPECT_EQ(result.samples.size(), 2205u);
  ASSERT_EQ(seen.size(), 3u);
  const auto latent = Supertonic3MultiArray::extractFloats(*seen[2].inputs.at("latent"));
  ASSERT_EQ(latent.size(), 144u);
  const std::vector<float> script = {0.3f, 0.7f, 0.9f, 0.1f, 0.5f};
  for (std::size_t e = 0; e < latent.size(); ++e) {
    // Element e uses draws 2e and 2e + 1. For e = 2 these are draws 4 and 5, and the second wraps
    // round: 0.5 and 0.3.
    const float u1 = script[(2 * e) % 5], u2 = script[(2 * e + 1) % 5];
    // Compared for exact equality, so the constants, the float type and the order of operations
    // must match those in the synthesizer.
    ASSERT_EQ(latent[e], std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)))) << e;
  }
}

TEST_F(Supertonic3SynthesizerTest, SpeedRuleAndTheDecidedErrors) {
  // d = max(d / max(speed, 0.05), 0.05) on a 0.5 s prediction.
  setDurationLaw(0.5f, 0.0f);
  // At speeds 0 and -1 the divisor is raised to 0.05, giving 0.5 / 0.05 = 10 s or 441000 samples.
  // At speed 20 the quotient 0.025 s is raised to 0.05 s, or 2205 samples.
  const std::pair<float, std::size_t> rows[] = {{1.0f, 22050}, {0.0f, 441000}, {-1.0f, 441000}, {20.0f, 2205}};
  for (const auto& [speed, samples] : rows) {
    EXPECT_EQ(run(defaultVectorEstimator(), scripted(), 0, speed).samples.size(), samples) << speed;
  }
  setDurationLaw(0.001f, 0.0f);
  EXPECT_EQ(run(defaultVectorEstimator(), scripted(), 0, 1.0f).duration, 0.05f);

  // NaN passes both max calls, because comparisons with it are false and the first argument is
  // kept. It is the sample count check that stops it.
  EXPECT_EQ(failureOf([&] { run(defaultVectorEstimator(), scripted(), 0, std::nanf("")); }),
            "Supertonic3 duration_predictor inference failed: duration nan s gives no sample count at 44100 Hz");
  std::vector<Seen> seen;
  // The step count is checked before the first prediction, which is why nothing may have been
  // recorded.
  EXPECT_EQ(failureOf([&] { run(defaultVectorEstimator(), scripted(), -1, 1.0f, &seen); }),
            "Supertonic3 vector_estimator inference failed: totalSteps must not be negative (got -1)");
  EXPECT_TRUE(seen.empty());
  // 36 s are 1587600 samples, which come to 517 frames, five more than the largest bucket holds.
  setDurationLaw(36.0f, 0.0f);
  EXPECT_EQ(failureOf([&] { run(defaultVectorEstimator(), scripted(), 0, 1.0f); }),
            "Supertonic3 vector_estimator inference failed: latent length 517 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  // The dimensions still say 8 × 16 while only 100 values remain. The tensor maker's message is
  // expected in brackets within the engine's, so a change to either text shows up here.
  style_.dpValues.resize(100);
  EXPECT_EQ(failureOf([&] { run(defaultVectorEstimator(), scripted(), 0, 1.0f); }),
            "Supertonic3 tensor tensor shape mismatch: expected [1, 8, 16], got len=100 (Supertonic3 makeFloat32 tensor "
            "shape mismatch: expected 128 (shape [1, 8, 16]), got 100)");
}

// Padding must not alter the sound. Both runs begin with the same noise, as it is drawn for the
// real frames before any padding, and the samples may differ only by float rounding.
TEST_F(Supertonic3SynthesizerTest, BucketedAndDynamicEstimatorsAgree) {
  const auto bucketed = run(defaultVectorEstimator(), scripted(), 3, 1.0f);
  const auto dynamic = run(supertonic3_estimator::Dynamic{Supertonic3Quantization::int4}, scripted(), 3, 1.0f);
  ASSERT_EQ(bucketed.samples.size(), dynamic.samples.size());
  // (0.25 + 1/64 × n) / 1 with n tagged scalars.
  EXPECT_EQ(bucketed.duration, dynamic.duration);
  for (std::size_t i = 0; i < bucketed.samples.size(); ++i) {
    ASSERT_NEAR(bucketed.samples[i], dynamic.samples[i], 1e-5f) << i;
  }
  // Both runs share this one unseeded source, so equal samples would mean that the noise does not
  // reach the output.
  const auto system = std::make_shared<Supertonic3SystemRandomSource>();
  EXPECT_NE(run(defaultVectorEstimator(), system, 1, 1.0f).samples, run(defaultVectorEstimator(), system, 1, 1.0f).samples);
}

// A dynamic estimator with the stand-ins' inputs that returns its noisy
// latent after 200 chained products of a 1024 × 1024 matrix: seconds of
// work the runtime cannot fold away, as the chain starts from the input.
korvello::testing::OnnxModelSpec supertonic3SlowEstimator() {
  using korvello::testing::OnnxType;
  korvello::testing::OnnxModelSpec spec;
  // A name in place of a number leaves the frame axis open, so the model accepts any latent
  // length.
  const std::string p = "P";
  spec.inputs = {{"noisy_latent", OnnxType::float32, {int64_t{1}, int64_t{144}, p}},
                 {"text_emb", OnnxType::float32, {int64_t{1}, int64_t{256}, int64_t{128}}},
                 {"style_ttl", OnnxType::float32, {int64_t{1}, int64_t{50}, int64_t{256}}},
                 {"latent_mask", OnnxType::float32, {int64_t{1}, int64_t{1}, p}},
                 {"text_mask", OnnxType::float32, {int64_t{1}, int64_t{1}, int64_t{128}}},
                 {"current_step", OnnxType::float32, {int64_t{1}}},
                 {"total_step", OnnxType::float32, {int64_t{1}}}};
  spec.outputs = {{"denoised_latent", OnnxType::float32, {int64_t{1}, int64_t{144}, p}}};
  spec.initializers = {{"nought", OnnxType::float32, {}, {0.0f}, {}},
                       {"square", OnnxType::int64, {2}, {}, {1024, 1024}},
                       {"big", OnnxType::float32, {1024, 1024}, std::vector<float>(1024 * 1024, 0.001f), {}}};
  // The smallest latent value times 0 is spread over a 1024 × 1024 matrix: all zeros for finite
  // input, yet still computed from it.
  spec.nodes = {{"ReduceMin", {"noisy_latent"}, {"lo"}, {{"keepdims", 0}}},
                {"Mul", {"lo", "nought"}, {"z"}, {}},
                {"Expand", {"z", "square"}, {"m0"}, {}}};
  // Each product feeds the next, m0 to m200, so none can be skipped or run side by side.
  for (int i = 0; i < 200; ++i) {
    spec.nodes.push_back({"MatMul", {"m" + std::to_string(i), "big"}, {"m" + std::to_string(i + 1)}, {}});
  }
  // The sum of an all-zero matrix is 0, so adding it returns the latent unchanged while the output
  // still depends on the whole chain.
  spec.nodes.push_back({"ReduceSum", {"m200"}, {"chain"}, {{"keepdims", 0}}});
  spec.nodes.push_back({"Add", {"noisy_latent", "chain"}, {"denoised_latent"}, {}});
  return spec;
}

TEST(Supertonic3Cancellation, CancellingARunningEstimatorStepEndsTheSynthesis) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-supertonic3-cancel");
  const std::filesystem::path root(scratch.path());
  // Works on a private copy, because the estimator is about to be replaced and the shared fixture
  // models must stay as they are.
  std::filesystem::copy(std::filesystem::path(KORVELLO_SUPERTONIC3_MODELS) / "supertonic-3", root / "supertonic-3",
                        std::filesystem::copy_options::recursive);
  const auto estimator = root / "supertonic-3" / "VectorEstimatorVariants" / "VectorEstimator_int4.mlmodelc";
  std::filesystem::remove_all(estimator);
  korvello::testing::writeCompiledModel(estimator, supertonic3SlowEstimator());
  const bool wasOffline = ModelHub::offlineMode();
  ModelHub::setOfflineMode(true);
  // The dynamic int4 choice makes the store pick the estimator folder rewritten above.
  auto store = std::make_shared<Supertonic3ModelStore>(root, korvello::MLComputeUnits::cpuOnly,
                                                       supertonic3_estimator::Dynamic{Supertonic3Quantization::int4});
  korvello::testing::blockingWait([&]() -> korvello::Task<void> { co_await store->loadIfNeeded(); });
  ModelHub::setOfflineMode(wasOffline);
  const auto indexer = Supertonic3UnicodeProcessor::loadIndexer((root / "supertonic-3" / "unicode_indexer.json").string());
  Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor(indexer),
                                     std::make_shared<Supertonic3SystemRandomSource>());
  // Carries the model run count from the synthesis to the test thread. The other two are atomic
  // because the hook writes them on the synthesis's thread.
  std::promise<std::int64_t> firstStep;
  std::atomic<int> steps{0};
  std::atomic<bool> vocoded{false};
  synthesizer.setPredictionHook([&](std::string_view stage, const Supertonic3Inputs&) {
    if (stage == "vocoder") vocoded = true;
    // The hook fires before the model is called, so this count does not yet include the step's own
    // run. The stage test comes first so that only estimator steps are counted, and the promise is
    // set once, as a second set_value would throw.
    if (stage == "vector_estimator" && ++steps == 1) firstStep.set_value(korvello::MLModel::TEST_predictionCount());
  });
  const auto style =
      Supertonic3VoiceStyle::load((root / "supertonic-3" / "voice_styles" / "M1.json").string());
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() -> korvello::Task<Supertonic3Synthesis> {
    co_return co_await synthesizer.synthesize("Stop me.", "en", style, 8, 1.0f);
  });
  const std::int64_t runsBefore = firstStep.get_future().get();
  // The step's run counts itself just before the runtime starts it.
  while (korvello::MLModel::TEST_predictionCount() == runsBefore) std::this_thread::yield();
  // The clock starts once the step's run is counted, so it measures the time to stop a prediction
  // and not the time to reach it.
  const auto cancelled = std::chrono::steady_clock::now();
  handle.cancel();
  // Waiting here also keeps the locals that the hook and the task capture by reference alive until
  // the task has ended.
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<Supertonic3Synthesis> {
                 co_return co_await handle.value();
               }),
               korvello::CancellationError);
  // A full step takes seconds, so ending within one second shows that the run itself was
  // interrupted.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
  // Eight steps were requested; the second must not begin, nor the vocoder run on an unfinished
  // latent.
  EXPECT_EQ(steps.load(), 1);
  EXPECT_FALSE(vocoded.load());
}

}  // namespace
}  // namespace sondrel
