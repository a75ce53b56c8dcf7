// The embedding stage's model objects, feature providers and array views.
// The address sanitizer runs this file: a view must keep its source alive.
#include "libs/tessivane/models/speaker_embedder_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/models/embedder_features.h"
#include "libs/tessivane/models/multi_array_views.h"
#include "libs/tessivane/models/speaker_embedding.h"
#include "libs/tessivane/testing/segmenter_stand_ins.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Each element holds its own flat position, so a value read back tells where it was read: in shape
// [2, 3, 4], row 2 of batch 0 starts at 2 × 4 = 8.
std::shared_ptr<MLMultiArray> countingArray(std::vector<std::int64_t> shape) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, static_cast<float>(i));
  return array;
}

// Turns a map of names and shapes into a segmenter output with one counting array per name;
// leaving a name out makes a chunk without that output. The other arguments are the same for every
// output.
std::shared_ptr<SpeakerSegmenterOutput> segmenterOutputOf(std::map<std::string, std::vector<std::int64_t>> shapes) {
  std::map<std::string, MLFeatureValue, std::less<>> features;
  for (const auto& [name, shape] : shapes) features.emplace(name, MLFeatureValue::multiArray(countingArray(shape)));
  return std::make_shared<SpeakerSegmenterOutput>(std::make_shared<korvello::MLDictionaryFeatureProvider>(features), 0,
                                                  countingArray({4}), 21, 30, 62.5f, 16000);
}

TEST(MultiArrayViewsTest, ReshapedViewsShareMemoryAndOutliveTheirSource) {
  auto source = countingArray({12});
  auto view = reshaped(source, {3, 4});
  EXPECT_THAT(view->shape(), ElementsAre(3, 4));
  // Row-major strides: a row is 4 values long, so element [1, 1] is flat value 1 × 4 + 1 = 5, the
  // one written next.
  EXPECT_THAT(view->strides(), ElementsAre(4, 1));
  // A write on either side must show on the other, which a copy would fail.
  view->setFloatValue(5, 42);
  EXPECT_EQ(source->floatValue(5), 42);
  source->setFloatValue(11, -1);
  EXPECT_EQ(view->floatValue(11), -1);
  try {
    // 5 × 2 asks for 10 values where the source has 12, so the shape is refused although it would
    // fit inside.
    reshaped(source, {5, 2});
    ADD_FAILURE() << "reshaped";
  } catch (const TessivaneError& error) {
    EXPECT_EQ(error.errorCode(), TessivaneError::Code::invalidModelOutput);
    EXPECT_EQ(error.message(), "Cannot reshape [12] to [5, 2]");
  }
  // The product is 2^80, far past 64 bits, so this must end as an error and not as a view sized by
  // a wrapped product.
  EXPECT_THROW(reshaped(source, {std::int64_t{1} << 40, std::int64_t{1} << 40}), TessivaneError);
  // The last reference to the source goes; the view still reads its memory.
  source.reset();
  EXPECT_EQ(view->floatValue(5), 42);
  EXPECT_EQ(view->floatValue(10), 10);
}

TEST(MultiArrayViewsTest, RowsFramesAndSegmenterArrays) {
  lomarind::testing::CapturedLog log;
  // Batch 0 only.
  const auto rows = floatArrays(countingArray({2, 3, 4}));
  // Values 12 to 23 belong to batch 1 and must not appear; the last row of batch 0 ends at 11.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[2], ElementsAre(8, 9, 10, 11));
  // Zero rows in a three-dimensional array are a valid, empty result and log nothing, unlike the
  // null and two-dimensional arrays below.
  EXPECT_TRUE(floatArrays(countingArray({1, 0, 256})).empty());
  EXPECT_TRUE(log.messages.empty());
  EXPECT_TRUE(floatArrays(nullptr).empty());
  EXPECT_TRUE(floatArrays(countingArray({3, 4})).empty());
  EXPECT_THAT(log.messages, ElementsAre("[SpeakerEmbedder] No embeddings to convert to float arrays",
                                        "[SpeakerEmbedder] No embeddings to convert to float arrays"));

  const auto ids = countingArray({2, 3, 2});  // [window, frame, speaker]
  // Frame j of window 1, speaker 1 is value (1 × 3 + j) × 2 + 1, hence 7, 9 and 11.
  EXPECT_THAT(frameValues(*ids, 1, 1), ElementsAre(7, 9, 11));
  // Window 2 and speaker 2 are one past the end: the answer is an empty list, not a read outside
  // the array.
  EXPECT_TRUE(frameValues(*ids, 2, 0).empty());
  EXPECT_TRUE(frameValues(*ids, 0, 2).empty());
  // An array without three dimensions has no window, frame and speaker to index, so it gives an
  // empty list too.
  EXPECT_TRUE(frameValues(*countingArray({6}), 0, 0).empty());

  const std::map<std::string, std::vector<std::int64_t>> complete = {{"sliding_window_waveform", {2, 1, 4}},
                                                                     {"speaker_activity", {2, 3}},
                                                                     {"speaker_ids", {2, 5, 3}},
                                                                     {"overlapped_speaker_activity", {2, 5}}};
  const auto arrays = segmenterArrays(*segmenterOutputOf(complete));
  EXPECT_THAT(arrays[2]->shape(), ElementsAre(2, 5, 3));
  auto threeDimensionalActivity = complete;
  // The right name with a third dimension is refused with the same error as a missing name, so
  // later code can index by two dimensions.
  threeDimensionalActivity["speaker_activity"] = {2, 3, 1};
  auto missingIds = complete;
  missingIds.erase("speaker_ids");
  for (const auto& shapes : {threeDimensionalActivity, missingIds}) {
    try {
      segmenterArrays(*segmenterOutputOf(shapes));
      ADD_FAILURE() << "accepted";
    } catch (const TessivaneError& error) {
      EXPECT_EQ(error.message(), "Missing required segmenter model output");
    }
  }
  EXPECT_THROW(segmenterArrays(SpeakerSegmenterOutput()), TessivaneError);
}

TEST(SpeakerEmbedderModelsTest, PreEmbedderSizeProvidersAndValues) {
  lomarind::testing::CapturedLog log;
  const auto folder = korvello::PrivateScratchDirectory::create("tessivane-embedder-test");
  const std::filesystem::path url = std::filesystem::path(folder.path()) / "SpeakerEmbedderPreprocessor.mlmodelc";
  testing::writePreEmbedderStandIn(url);
  auto preEmbedder = std::make_shared<SpeakerPreEmbedderModel>(url);
  EXPECT_EQ(preEmbedder->computeUnits, korvello::MLComputeUnits::cpuOnly);
  // Without a loaded model there is no input shape to read: the size is 0 and the failure is
  // logged, not thrown.
  EXPECT_EQ(preEmbedder->expectedWaveformSize(), 0);
  EXPECT_THAT(log.messages, ElementsAre("Failed to get waveform shape for PreEmbedderModel"));
  // Loading with true is a prewarm, which drops the model again; only the load with false below
  // keeps it and lets the size be read.
  korvello::testing::blockingWait([preEmbedder] { return preEmbedder->loadModel(true); });
  EXPECT_EQ(preEmbedder->model(), nullptr);
  korvello::testing::blockingWait([preEmbedder] { return preEmbedder->loadModel(false); });
  EXPECT_EQ(preEmbedder->expectedWaveformSize(), 480000);

  const SpeakerEmbedderModel embedder("/models/SpeakerEmbedder.mlmodelc", korvello::MLComputeUnits::cpuAndNeuralAccelerator,
                                      preEmbedder, std::make_shared<PLDAEmbedderModel>("/models/PldaProjector.mlmodelc"));
  EXPECT_EQ(embedder.modelState(), brintholm::ModelState::unloaded);
  EXPECT_EQ(embedder.model(), nullptr);
  EXPECT_EQ(embedder.pldaModel->computeUnits, korvello::MLComputeUnits::cpuOnly);

  const SpeakerEmbedderInput input(countingArray({1, 3, 625}), countingArray({1, 80, 998}));
  EXPECT_THAT(input.featureNames(), ElementsAre("speaker_masks", "preprocessor_output_1"));
  // Compares pointers: the provider hands out the caller's array itself, not a copy with equal
  // values.
  EXPECT_EQ(input.featureValue("speaker_masks")->multiArrayValue(), input.speakerMasks);
  EXPECT_EQ(input.featureValue("waveforms"), std::nullopt);
  EXPECT_EQ(input.debugDescription(),
            "[SpeakerEmbedderInput: features=speaker_masks: [1, 3, 625], preprocessor_output_1: [1, 80, 998]]");
  const SpeakerPLDAEmbedderInput plda(countingArray({1, 3, 256}));
  EXPECT_THAT(plda.featureNames(), ElementsAre("embeddings"));
  EXPECT_EQ(plda.debugDescription(), "[SpeakerPLDAEmbedderInput: features=embeddings: [1, 3, 256]]");
  const SpeakerEmbedderPreprocessorInput waveforms(countingArray({3, 480000}));
  EXPECT_EQ(waveforms.featureValue("waveforms")->multiArrayValue(), waveforms.waveforms);
  const SpeakerEmbedderOutput output(std::make_shared<korvello::MLDictionaryFeatureProvider>(
      std::map<std::string, MLFeatureValue, std::less<>>{{"speaker_embeddings", MLFeatureValue::multiArray(countingArray({1, 3, 256}))}}));
  EXPECT_EQ(output.debugDescription(), "[SpeakerEmbedderOutput: features=speaker_embeddings: [1, 3, 256]]");
  EXPECT_THAT(output.featureNames(), ElementsAre("speaker_embeddings"));
  const SpeakerEmbedderPreprocessorOutput preprocessed(std::make_shared<korvello::MLDictionaryFeatureProvider>());
  EXPECT_EQ(preprocessed.debugDescription(), "[SpeakerEmbedderPreprocessorOutput: features=]");

  // The initialiser stops at speakerIndex, so clusterId and the ratio keep their defaults; -1
  // marks an embedding no cluster has taken yet.
  const SpeakerEmbedding embedding{{0.5f}, std::nullopt, {1, 0}, 3, 1};
  EXPECT_EQ(embedding.clusterId, -1);
  EXPECT_EQ(SpeakerEmbedderContext{}.secondsPerChunk, 30.0f);
}

}  // namespace
}  // namespace tessivane
