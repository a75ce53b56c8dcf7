// The feature extractor and audio encoder over small hand-made models whose
// outputs are plain functions of their inputs, and the recognition
// configuration that carries them.
#include "libs/lomarind/models/feature_extractor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/scratch_files.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/lomarind_config.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace lomarind {
namespace {

using korvello::MLComputeUnits;
using korvello::MLMultiArray;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

// The input name and the output rank vary so that the same graph can also stand for a model
// without an "audio" input, or for one whose output has no dimension 1.
OnnxModelSpec melModelSpec(const std::string& inputName, bool rankOneOutput) {
  // The first 240,000 samples laid out as [1, 80, 1, 3000]: band m, frame t holds sample 3000 m + t.
  OnnxModelSpec spec;
  spec.inputs = {{inputName, OnnxType::float32, {480000}}};
  // Slice takes its bounds as tensors: elements 0 up to 240,000 along axis 0. That is 80 bands of
  // 3000 frames, so the Reshape below fits exactly, and the second half of the window is ignored.
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {240000}},
                       {"axes", OnnxType::int64, {1}, {}, {0}}};
  spec.nodes.push_back({"Slice", {inputName, "starts", "ends", "axes"}, {"head"}, {}});
  if (rankOneOutput) {
    // 10 is the ONNX type code for float16, and it has to agree with the type declared for the
    // output.
    spec.nodes.push_back({"Cast", {"head"}, {"melspectrogram_features"}, {{"to", 10}}});
    spec.outputs = {{"melspectrogram_features", OnnxType::float16, {240000}}};
  } else {
    spec.initializers.push_back({"shape", OnnxType::int64, {4}, {}, {1, 80, 1, 3000}});
    spec.nodes.push_back({"Reshape", {"head", "shape"}, {"bands"}, {}});
    spec.nodes.push_back({"Cast", {"bands"}, {"melspectrogram_features"}, {{"to", 10}}});
    spec.outputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  }
  return spec;
}

// Builds 384 channels out of 80 bands by repeating the bands and cutting off the surplus. Every
// output value can therefore be traced back to one input element.
OnnxModelSpec encoderModelSpec(bool rankOneOutput) {
  // Channel c, step t of [1, 384, 1, 1500] holds band c mod 80, frame t.
  OnnxModelSpec spec;
  spec.inputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  // Five repeats of 80 bands give 400 channels, of which the second Slice keeps 384. The first
  // Slice keeps 1500 of the 3000 frames on axis 3. Both slices begin at 0 and so share
  // "frameStarts".
  spec.initializers = {
      {"frameStarts", OnnxType::int64, {1}, {}, {0}},   {"frameEnds", OnnxType::int64, {1}, {}, {1500}},
      {"frameAxes", OnnxType::int64, {1}, {}, {3}},     {"repeats", OnnxType::int64, {4}, {}, {1, 5, 1, 1}},
      {"channelEnds", OnnxType::int64, {1}, {}, {384}}, {"channelAxes", OnnxType::int64, {1}, {}, {1}}};
  spec.nodes = {{"Slice", {"melspectrogram_features", "frameStarts", "frameEnds", "frameAxes"}, {"frames"}, {}},
                {"Tile", {"frames", "repeats"}, {"tiled"}, {}},
                {"Slice",
                 {"tiled", "frameStarts", "channelEnds", "channelAxes"},
                 {rankOneOutput ? "embeds" : "encoder_output_embeds"},
                 {}}};
  // The last Slice writes to "embeds" in this case, which leaves the name "encoder_output_embeds"
  // free for the Reshape. The flat length is 384 * 1500 = 576,000.
  if (rankOneOutput) {
    spec.initializers.push_back({"flat", OnnxType::int64, {1}, {}, {576000}});
    spec.nodes.push_back({"Reshape", {"embeds", "flat"}, {"encoder_output_embeds"}, {}});
    spec.outputs = {{"encoder_output_embeds", OnnxType::float16, {576000}}};
  } else {
    spec.outputs = {{"encoder_output_embeds", OnnxType::float16, {1, 384, 1, 1500}}};
  }
  return spec;
}

// Writes the compiled models once for the whole suite, and the tests load them by name. Each test
// makes its own wrappers, so model state does not carry over from one test to another.
class ModelStagesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Must come first, because model() builds its paths from this folder.
    folder_ = new korvello::PrivateScratchDirectory(korvello::PrivateScratchDirectory::create("lomarind-models-test"));
    korvello::testing::writeCompiledModel(model("MelSpectrogram.mlmodelc"), melModelSpec("audio", false));
    korvello::testing::writeCompiledModel(model("NoAudio.mlmodelc"), melModelSpec("samples", false));
    korvello::testing::writeCompiledModel(model("FlatMel.mlmodelc"), melModelSpec("audio", true));
    korvello::testing::writeCompiledModel(model("AudioEncoder.mlmodelc"), encoderModelSpec(false));
    korvello::testing::writeCompiledModel(model("FlatEncoder.mlmodelc"), encoderModelSpec(true));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::filesystem::path model(const std::string& name) { return std::filesystem::path(folder_->path()) / name; }

  // Loads a stage and blocks until the load has finished, which is why the closure may hold the
  // stage by reference. A failed load throws out of this call.
  template <class Stage>
  static void load(Stage& stage, const std::string& name, bool prewarm = false) {
    blockingWait(
        [&stage, url = model(name), prewarm]() { return stage.loadModel(url, MLComputeUnits::cpuAndGPU, prewarm); });
  }

  static korvello::PrivateScratchDirectory* folder_;
};

korvello::PrivateScratchDirectory* ModelStagesTest::folder_ = nullptr;

// A stage value that is not a multi-array.
struct OtherStageValue final : AudioProcessorOutputType, FeatureExtractorOutputType {};

// Runs the body and returns the WhisperError it threw, so that a test can compare the whole error
// and not just its type. Other exceptions pass through to the test. If nothing is thrown, the
// failure is recorded and a filler error is returned, since the function must return something.
template <class Body>
WhisperError expectWhisperError(Body body) {
  try {
    body();
  } catch (const WhisperError& error) {
    return error;
  }
  ADD_FAILURE() << "no WhisperError";
  return WhisperError::initializationError("none");
}

// Covers the order of the checks as well as the errors. A valid window without a model reports the
// missing model, while a wrong input reports the input both before and after loading.
TEST_F(ModelStagesTest, NewWrappersHoldNoModelAndRefuseWork) {
  FeatureExtractor extractor;
  AudioEncoder encoder;
  EXPECT_EQ(extractor.modelState(), brintholm::ModelState::unloaded);
  EXPECT_EQ(encoder.modelState(), brintholm::ModelState::unloaded);
  EXPECT_FALSE(extractor.melCount());
  EXPECT_FALSE(extractor.windowSamples());
  EXPECT_FALSE(encoder.embedSize());
  EXPECT_FALSE(encoder.sequenceLength());

  // Ten samples are padded to a full window, so the input is valid and the missing model is the
  // one reason left to fail.
  auto window = AudioProcessor().padOrTrim(std::vector<float>(10, 0.1f), 0, 480000);
  auto other = std::make_shared<OtherStageValue>();
  EXPECT_EQ(expectWhisperError([&] { blockingWait([&]() { return extractor.logMelSpectrogram(window); }); }),
            WhisperError::modelsUnavailable("Models are unavailable"));
  EXPECT_EQ(expectWhisperError([&] { blockingWait([&]() { return extractor.logMelSpectrogram(other); }); }),
            WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray"));
  EXPECT_EQ(expectWhisperError([&] { blockingWait([&]() { return encoder.encodeFeatures(other); }); }),
            WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray"));

  // With models in place the wrong input must still give the same error.
  load(extractor, "MelSpectrogram.mlmodelc");
  load(encoder, "AudioEncoder.mlmodelc");
  EXPECT_EQ(expectWhisperError([&] { blockingWait([&]() { return extractor.logMelSpectrogram(other); }); }),
            WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray"));
  EXPECT_EQ(expectWhisperError([&] { blockingWait([&]() { return encoder.encodeFeatures(other); }); }),
            WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray"));
}

// Follows known samples through both stages. The models only move values about, so an expected
// output can be computed from its index.
TEST_F(ModelStagesTest, LoadedStagesReportTheirSizesAndHandArraysOn) {
  FeatureExtractor extractor;
  AudioEncoder encoder;
  load(extractor, "MelSpectrogram.mlmodelc");
  load(encoder, "AudioEncoder.mlmodelc");
  EXPECT_EQ(extractor.modelState(), brintholm::ModelState::loaded);
  EXPECT_EQ(extractor.model()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(extractor.windowSamples(), 480000);
  EXPECT_EQ(extractor.melCount(), 80);
  EXPECT_EQ(encoder.embedSize(), 384);
  EXPECT_EQ(encoder.sequenceLength(), 1500);

  // Shorter than the 480,000 sample window, so the rest is padding, but longer than the 240,000
  // samples the model reads. The checked values are therefore real samples. They repeat every 1000
  // and stay below 1.
  std::vector<float> samples(300000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
  std::shared_ptr<AudioProcessorOutputType> window = AudioProcessor().padOrTrim(samples, 0, *extractor.windowSamples());
  // Awaits both stages in one coroutine, handing the spectrogram value to the encoder just as the
  // extractor returned it.
  const auto embeddings = blockingWait([&]() -> Task<std::shared_ptr<AudioEncoderOutputType>> {
    std::shared_ptr<FeatureExtractorOutputType> mel = co_await extractor.logMelSpectrogram(window);
    std::shared_ptr<MLMultiArray> features = stageMultiArray(mel.get());
    EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, 80, 1, 3000}));
    // Band 7, frame 11 is sample 21,011, whose value is 11 / 1000 = 0.011. The tolerance leaves
    // room for rounding to float16.
    EXPECT_NEAR(features->floatValue(7 * 3000 + 11), samples[7 * 3000 + 11], 1e-3);
    std::shared_ptr<AudioEncoderOutputType> encoded = co_await encoder.encodeFeatures(mel);
    co_return encoded;
  });
  std::shared_ptr<MLMultiArray> embeds = stageMultiArray(embeddings.get());
  // Stops the test here, because the lines below dereference the array.
  ASSERT_TRUE(embeds);
  ASSERT_EQ(embeds->shape(), (std::vector<std::int64_t>{1, 384, 1, 1500}));
  // Channel 100 is band 20; step 42 is frame 42.
  EXPECT_NEAR(embeds->floatValue(100 * 1500 + 42), samples[20 * 3000 + 42], 1e-3);
  // The last channel and step: 383 mod 80 is band 63, so the value comes from sample 63 * 3000 +
  // 1499 = 190,499, which is 0.499.
  EXPECT_NEAR(embeds->floatValue(383 * 1500 + 1499), samples[63 * 3000 + 1499], 1e-3);
}

// Each size is looked up on its own, so one can be absent while the other is known. The first
// model names its input "samples" but has the usual output. The flat ones have the right feature
// names, but rank 1 leaves no dimension 1 or 3 to read.
TEST_F(ModelStagesTest, SizesAreAbsentWhereTheModelDoesNotTellThem) {
  FeatureExtractor noAudio;
  load(noAudio, "NoAudio.mlmodelc");
  EXPECT_FALSE(noAudio.windowSamples());
  EXPECT_EQ(noAudio.melCount(), 80);
  FeatureExtractor flat;
  load(flat, "FlatMel.mlmodelc");
  EXPECT_EQ(flat.windowSamples(), 480000);
  EXPECT_FALSE(flat.melCount());
  AudioEncoder flatEncoder;
  load(flatEncoder, "FlatEncoder.mlmodelc");
  EXPECT_FALSE(flatEncoder.embedSize());
  EXPECT_FALSE(flatEncoder.sequenceLength());
}

// Walks one wrapper through prewarm, load, failed load, prewarm again and unload. The order
// matters, since each step starts from the state the previous one left.
TEST_F(ModelStagesTest, PrewarmingEndsUnloadedAndAFailedLoadKeepsTheModel) {
  FeatureExtractor extractor;
  load(extractor, "MelSpectrogram.mlmodelc", true);
  EXPECT_EQ(extractor.modelState(), brintholm::ModelState::unloaded);
  load(extractor, "MelSpectrogram.mlmodelc");
  const std::shared_ptr<korvello::MLModel> held = extractor.model();
  ASSERT_TRUE(held);
  // No model of this name is written by the suite setup, so the load must throw.
  EXPECT_THROW(load(extractor, "Missing.mlmodelc"), korvello::MLModelError);
  // Compares the pointers: the wrapper has to keep the very same model, not an equal one loaded
  // again.
  EXPECT_EQ(extractor.model(), held);
  load(extractor, "MelSpectrogram.mlmodelc", true);  // prewarming drops a held model too
  EXPECT_FALSE(extractor.model());
  load(extractor, "MelSpectrogram.mlmodelc");
  extractor.unloadModel();
  EXPECT_EQ(extractor.modelState(), brintholm::ModelState::unloaded);
}

// Counts its predictions; gives zeros of the described outputs.
class CountingComputation final : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>&) const override {
    // The counter is mutable because predict is const, and atomic because the prediction runs on
    // the blocking pool while the test reads the count from its own thread.
    ++predictions;
    return {{"melspectrogram_features", MLMultiArray::make({1, 80, 1, 3000}, korvello::MLMultiArrayDataType::float16)}};
  }
  mutable std::atomic<int> predictions{0};
};

// Predicts once normally to show that the counter works, then cancels a second task before it asks
// for features. The count must stay at 1.
TEST_F(ModelStagesTest, ACancelledTaskPredictsNothing) {
  korvello::MLModelDescription description;
  korvello::MLMultiArrayShapeConstraint windowShape;
  windowShape.type = korvello::MLMultiArrayShapeConstraintType::range;
  // Lower and upper bound are equal, so the range admits one length only, that of a full window.
  windowShape.sizeRangeForDimension = {{480000, 480000}};
  description.inputDescriptionsByName["audio"] = {
      "audio", korvello::MLFeatureType::multiArray,
      korvello::MLMultiArrayConstraint{{480000}, korvello::MLMultiArrayDataType::float32, windowShape}};
  description.outputDescriptionsByName["melspectrogram_features"] = {
      "melspectrogram_features", korvello::MLFeatureType::multiArray,
      korvello::MLMultiArrayConstraint{{1, 80, 1, 3000}, korvello::MLMultiArrayDataType::float16, {}}};
  auto computation = std::make_shared<CountingComputation>();
  auto extractor = std::make_shared<FeatureExtractor>();
  extractor->setModel(korvello::MLModel::computed(description, computation));
  std::shared_ptr<AudioProcessorOutputType> window =
      AudioProcessor().padOrTrim(std::vector<float>(16, 0.5f), 0, 480000);
  // The uncancelled baseline. Without it, an unchanged count later could also mean that the
  // computation is not reached at all.
  blockingWait([&]() { return extractor->logMelSpectrogram(window); });
  ASSERT_EQ(computation->predictions.load(), 1);

  // The task waits at a gate until it has been cancelled, then asks for features.
  struct Gate {
    // Guards the continuation, which the task stores and the test thread resumes.
    std::mutex mutex;
    std::optional<korvello::CheckedContinuation<void>> continuation;  // guarded by mutex
    korvello::testing::Event reached;
  };
  // Gate, extractor and window are shared pointers that the task's closure copies, so the task
  // holds its own references to them.
  auto gate = std::make_shared<Gate>();
  auto task = korvello::spawnDetached(korvello::TaskPriority::medium, [gate, extractor, window]() -> Task<void> {
    co_await korvello::withCheckedContinuation<void>([&gate](korvello::CheckedContinuation<void> continuation) {
      std::lock_guard lock(gate->mutex);
      gate->continuation = continuation;
      // Signalled after the continuation is stored and under the same lock, so once the test has
      // seen the event and taken the lock there is a continuation to resume.
      gate->reached.set();
    });
    std::shared_ptr<FeatureExtractorOutputType> features = co_await extractor->logMelSpectrogram(window);
    (void)features;
  });
  ASSERT_TRUE(gate->reached.wait());
  // Cancel before resuming. In the other order the task could pass the cancellation check first
  // and make a prediction.
  task.cancel();
  {
    std::lock_guard lock(gate->mutex);
    gate->continuation->resume();
  }
  // The error thrown inside the task surfaces when its value is awaited.
  EXPECT_THROW(blockingWait([task]() { return task.value(); }), korvello::CancellationError);
  EXPECT_EQ(computation->predictions.load(), 1);
}

// ---- The configuration ----

TEST(LomarindConfigTest, HoldsWhatItIsGivenAndTheVeryStagesItWasGiven) {
  const LomarindConfig empty;
  EXPECT_FALSE(empty.model || empty.downloadBase || empty.modelRepo || empty.modelToken || empty.modelEndpoint ||
               empty.modelFolder || empty.tokenizerFolder || empty.computeOptions || empty.audioInputConfig ||
               empty.logitsFilters || empty.prewarm || empty.load);
  EXPECT_FALSE(empty.audioProcessor || empty.featureExtractor || empty.audioEncoder || empty.textDecoder ||
               empty.segmentSeeker || empty.voiceActivityDetector);
  EXPECT_FALSE(empty.verbose || empty.download || empty.useBackgroundDownloadSession);

  auto extractor = std::make_shared<FeatureExtractor>();
  auto vad = defaultVoiceActivityDetector();
  auto config = std::make_shared<LomarindConfig>(LomarindConfig{
      .modelFolder = "/models",
      .audioInputConfig = AudioInputOptions{ChannelMode::specificChannel(0), AudioLoadingMode::incremental()},
      .featureExtractor = extractor,
      .voiceActivityDetector = vad,
      .load = false});
  EXPECT_EQ(config->featureExtractor.get(), extractor.get());
  EXPECT_EQ(config->voiceActivityDetector.get(), vad.get());
  // incremental() was called without an argument, so this is its default chunk duration.
  EXPECT_EQ(config->audioInputConfig->audioLoadingMode.chunkDurationSeconds(), 120.0);
  EXPECT_EQ(config->load, false);
  // Replaces the whole options value through the shared configuration. The comparison after it is
  // by content.
  config->audioInputConfig = AudioInputOptions{ChannelMode::sumChannels(), AudioLoadingMode::fullFile()};
  EXPECT_EQ(config->audioInputConfig, (AudioInputOptions{ChannelMode::sumChannels(), AudioLoadingMode::fullFile()}));
}

}  // namespace
}  // namespace lomarind
