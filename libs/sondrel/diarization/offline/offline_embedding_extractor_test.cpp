/*
 * Checks the extractor against small models written to disk, built so that the expected output can
 * be worked out by hand: the first embedding value is the sum of the samples in the FBANK input
 * and the second is the sum of the weights. One misplaced sample or mask frame therefore changes
 * an exact number. The shape rules are tested as plain static functions on hand-made constraints.
 * The other tests go through a fixture that loads new models for each extractor and captures the
 * log, then checks construction, batching and the two calls that embed parts of a recording.
 */
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::MLMultiArrayConstraint;
using korvello::MLMultiArrayShapeConstraintType;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;
using testing::Dimension;

using Extractor = OfflineEmbeddingExtractor;

// Marks the constraint as enumerated only when shapes are listed. A constraint with just ranges
// keeps the default type, so the "ranges only" row tests that the ranges are read without that
// mark.
MLMultiArrayConstraint constraint(std::vector<std::int64_t> shape, std::vector<std::vector<std::int64_t>> enumerated = {},
                                  std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {}) {
  MLMultiArrayConstraint c;
  c.shape = std::move(shape);
  c.shapeConstraint.enumeratedShapes = std::move(enumerated);
  c.shapeConstraint.sizeRangeForDimension = std::move(ranges);
  if (!c.shapeConstraint.enumeratedShapes.empty()) c.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
  return c;
}

// The rows fix three separate rules. The dimension is the last entry if positive, else the one
// before it, else the default, and it does not look at enumerated shapes. The rank comes from
// whichever description is present. The resolved shape prefers the first enumerated shape, then
// the fixed shape, then the lower bounds of the ranges, and fills open entries from the fallback.
TEST(OfflineEmbeddingExtractorShapes, DimensionRankAndResolvedShape) {
  struct Row {
    const char* name;
    MLMultiArrayConstraint constraint;
    std::int64_t dimension;  // with default 160000
    std::int64_t rank;
    std::vector<std::int64_t> resolved;  // with fallback [1, 1, 7]
  } rows[] = {
      {"fixed", constraint({1, 1, 160000}), 160000, 3, {1, 1, 160000}},
      {"last open", constraint({1, 1, -1}), 1, 3, {1, 1, 7}},
      {"last zero", constraint({1, 1, 0}), 1, 3, {1, 1, 7}},
      {"two open", constraint({1, 0, 0}), 160000, 3, {1, 1, 7}},
      {"open batch", constraint({-1, 1, 400}), 400, 3, {1, 1, 400}},
      {"enumerated first", constraint({}, {{2, 1, 320}, {4, 1, 320}}), 160000, 3, {2, 1, 320}},
      {"enumerated wins over shape", constraint({1, 1, -1}, {{1, 1, 16}}), 1, 3, {1, 1, 16}},
      {"ranges only", constraint({}, {}, {{1, -1}, {0, 5}, {300, 400}}), 160000, 3, {1, 1, 300}},
      {"longer than fallback", constraint({-1, -1, -1, -1}), 160000, 4, {1, 1, 7, 7}},
      {"nothing", constraint({}), 160000, 0, {1, 1, 7}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Extractor::modelDimension(row.constraint, 160000), row.dimension) << row.name;
    EXPECT_EQ(Extractor::modelRank(row.constraint), row.rank) << row.name;
    EXPECT_EQ(Extractor::resolvedShape(row.constraint, {1, 1, 7}), row.resolved) << row.name;
  }
  // Fallback entries below 1 are raised to 1, so a resolved shape has no zero or negative size.
  // With no fallback at all, an open entry also becomes 1.
  EXPECT_EQ(Extractor::resolvedShape(constraint({}), {0, -3, 5}), (std::vector<std::int64_t>{1, 1, 5}));
  EXPECT_EQ(Extractor::resolvedShape(constraint({0}), {}), (std::vector<std::int64_t>{1}));
}

class OfflineEmbeddingExtractorTest : public ::testing::Test {
protected:
  // The old log level is read in the initializer list, before the body lowers it to debug. The
  // debug level is needed because the configuration line that one test looks for is logged there.
  // The destructor puts both global settings back for later tests.
  OfflineEmbeddingExtractorTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-extractor-test")),
        previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
  }
  ~OfflineEmbeddingExtractorTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }

  // The counter gives each model its own folder, since one extractor needs three of them in the
  // same scratch directory.
  std::shared_ptr<const korvello::MLModel> model(const OnnxModelSpec& spec) {
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++models_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }
  // An identity model is enough here: an extractor cannot be built without a PLDA transform, but
  // no test in this fixture runs the embedding stage that uses it.
  PLDATransform plda() {
    OnnxModelSpec spec;
    spec.inputs = {{"embeddings", OnnxType::float32, {std::string("b"), std::int64_t{256}}}};
    spec.outputs = {{"rho", OnnxType::float32, {std::string("b"), std::int64_t{256}}}};
    spec.nodes = {{"Identity", {"embeddings"}, {"rho"}, {}}};
    return PLDATransform(model(spec), {});
  }
  Extractor extractor(std::vector<Dimension> audioShape = {std::int64_t{1}, std::int64_t{1}, std::int64_t{160000}},
                      std::int64_t frames = 589, OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    return Extractor(model(testing::summingFbank(std::move(audioShape))), model(testing::summingEmbedding(frames)), plda(),
                     config);
  }
  // Returns the error text, or "constructed" when nothing was thrown. It also checks that the same
  // text was logged at error level, so each expected failure below covers both the exception and
  // the log.
  std::string constructionFailure(const OnnxModelSpec& fbank, const OnnxModelSpec& embedding) {
    try {
      Extractor(model(fbank), model(embedding), plda(), OfflineDiarizerConfig::defaultConfig());
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::processingFailed);
      EXPECT_TRUE(log_.contains(e.text(), LogLevel::error)) << e.text();
      return e.text();
    }
    return "constructed";
  }

  korvello::PrivateScratchDirectory scratch_;
  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
  int models_ = 0;
};

TEST_F(OfflineEmbeddingExtractorTest, ResolvesNamesShapesAndLimitsFromTheModels) {
  const auto standard = extractor();
  EXPECT_EQ(standard.fbankInputShape, (std::vector<std::int64_t>{1, 1, 160000}));
  EXPECT_EQ(standard.audioSampleCount, 160000);
  EXPECT_EQ(standard.weightInputShape, (std::vector<std::int64_t>{1, 589}));
  EXPECT_EQ(standard.weightFrameCount, 589);
  EXPECT_EQ(standard.modelBatchLimit, 32);
  EXPECT_TRUE(log_.contains("Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 "
                            "fbank_features; embedding consumes fbank_features + weights[1\u00d7589] (frames=589), "
                            "maxBatch=32, output=embedding",
                            LogLevel::debug));
  standard.warmUp();

  // A longer declared input keeps its shape but takes one window of samples.
  const auto wide = extractor({std::int64_t{1}, std::int64_t{1}, std::int64_t{320000}});
  EXPECT_EQ(wide.fbankInputShape, (std::vector<std::int64_t>{1, 1, 320000}));
  EXPECT_EQ(wide.audioSampleCount, 160000);
  const std::vector<float> ones(320000, 1.0f);
  const auto input = wide.makeAudioInput(ones.data(), 320000);
  EXPECT_EQ(input->floatValue(159999), 1.0f);
  EXPECT_EQ(input->floatValue(160000), 0.0f);
  // The input was given 320000 ones but the sum is 160000, which shows that the second half of the
  // wide input stayed silent. The empty mask gives all-zero weights and does not affect this first
  // value.
  EXPECT_EQ(wide.runEmbedding(wide.runFbank(input), wide.makeWeightsInput({}))[0], 160000.0f);

  // An open sample count takes the dimension before it.
  const auto open = extractor({std::int64_t{1}, std::int64_t{1}, std::string("samples")});
  EXPECT_EQ(open.audioSampleCount, 1);
  EXPECT_EQ(open.fbankInputShape, (std::vector<std::int64_t>{1, 1, 1}));

  // The configured batch size is held between 1 and 32: 0 becomes 1, 64 becomes 32 and 7 stays as
  // it is.
  for (const auto& [batch, limit] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {64, 32}, {7, 7}}) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.batchSize = batch;
    EXPECT_EQ(extractor({std::int64_t{1}, std::int64_t{1}, std::int64_t{160000}}, 589, config).modelBatchLimit, limit);
  }

  // The mask is cut to the weight frames; a short one leaves zeros.
  const auto window = standard.makeAudioInput(ones.data(), 160000);
  const auto weights = standard.makeWeightsInput(std::vector<float>(600, 1.0f));
  EXPECT_EQ(standard.runEmbedding(standard.runFbank(window), weights)[1], 589.0f);
  const auto shortMask = standard.makeWeightsInput(std::vector<float>(10, 2.0f));
  EXPECT_EQ(standard.runEmbedding(standard.runFbank(window), shortMask)[1], 20.0f);
}

TEST_F(OfflineEmbeddingExtractorTest, MissingInputsAndOutputsAreReportedInOrder) {
  const OnnxModelSpec fbank = testing::summingFbank({std::int64_t{1}, std::int64_t{1}, std::int64_t{160000}});
  const OnnxModelSpec embedding = testing::summingEmbedding(589);
  // Renames the tensor in the nodes as well as in the declared inputs and outputs. The graph stays
  // connected and the model still loads, so the failure comes from the extractor's own name check.
  const auto renamed = [](OnnxModelSpec spec, const std::string& from, const std::string& to) {
    for (auto& in : spec.inputs) {
      if (in.name == from) in.name = to;
    }
    for (auto& out : spec.outputs) {
      if (out.name == from) out.name = to;
    }
    for (auto& node : spec.nodes) {
      for (auto& name : node.inputs) {
        if (name == from) name = to;
      }
      for (auto& name : node.outputs) {
        if (name == from) name = to;
      }
    }
    return spec;
  };
  // Both names are missing here, and the expected text names the input, which proves that the
  // input is checked before the output.
  const OnnxModelSpec fbankWithoutEither = renamed(renamed(fbank, "audio", "pcm"), "fbank_features", "features");
  EXPECT_EQ(constructionFailure(fbankWithoutEither, embedding),
            "FBANK model is missing `audio` multiarray input; required for offline pipeline");
  EXPECT_EQ(constructionFailure(renamed(fbank, "fbank_features", "features"), embedding),
            "FBANK model missing `fbank_features` multiarray output");
  EXPECT_EQ(constructionFailure(fbank, renamed(embedding, "fbank_features", "features")),
            "Embedding model missing `fbank_features` multiarray input");
  EXPECT_EQ(constructionFailure(fbank, renamed(embedding, "weights", "mask")),
            "Embedding model missing `weights` multiarray input");
  EXPECT_EQ(constructionFailure(fbank, renamed(embedding, "embedding", "vector")),
            "Embedding model missing `embedding` multiarray output");
  EXPECT_EQ(constructionFailure(fbank, embedding), "constructed");
}

TEST_F(OfflineEmbeddingExtractorTest, FbankBatchesAndTheirCountCheck) {
  const auto standard = extractor();
  EXPECT_TRUE(standard.runFbankBatch({}).empty());
  std::vector<float> samples(160000, 0.5f);
  std::vector<Extractor::ArrayPointer> inputs;
  // Different sample counts give different sums, 10 × 0.5 = 5 up to 1000 × 0.5 = 500, so results
  // returned in the wrong order would be noticed.
  for (std::int64_t count : {10, 100, 1000}) inputs.push_back(standard.makeAudioInput(samples.data(), count));
  const auto features = standard.runFbankBatch(inputs);
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(features[0]->floatValue(0), 5.0f);
  EXPECT_EQ(features[2]->floatValue(0), 500.0f);

  // The runtime answers every input; a batch result of another length is refused.
  std::vector<std::shared_ptr<const korvello::MLFeatureProvider>> two(
      2, std::make_shared<korvello::MLDictionaryFeatureProvider>());
  try {
    // The two results are also empty, yet the error is about the count: the lengths are compared
    // before any result is opened. With a matching count of 2, the next call gets as far as index
    // 0 and reports the missing output.
    standard.fbankFeaturesOf(korvello::MLArrayBatchProvider(two), 3);
    FAIL() << "no error";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.text(), "FBANK batch produced 2 outputs for 3 inputs");
  }
  try {
    standard.fbankFeaturesOf(korvello::MLArrayBatchProvider(two), 2);
    FAIL() << "no error";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.text(), "FBANK model missing fbank_features output at batch index 0");
  }
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedMasksPlacesTheWindowAsTheStageDoesUnderEachMask) {
  // At 16000 samples per second this is 15 s of audio with ones from 12.0 s to 14.5 s, which makes
  // 40000 ones. The window from 10 s contains all of them, so the first value stays 40000 and only
  // the second changes with the mask.
  std::vector<float> audio(240000, 0.0f);
  std::fill(audio.begin() + 192000, audio.begin() + 232000, 1.0f);
  const ArrayAudioSampleSource recording(audio);
  const auto standard = extractor();
  std::vector<float> some(589, 0.0f), every(589, 1.0f), half(293, 1.0f);
  std::fill(some.begin() + 100, some.begin() + 200, 1.0f);
  // The window from 10 s, cut at the recording's end, under each mask; a
  // mask of another frame count is resampled to the model's.
  const auto embedded = standard.embedMasks(recording, 10.0, {some, every, half});
  ASSERT_EQ(embedded.size(), 3u);
  EXPECT_THAT(embedded[0], ::testing::ElementsAre(40000.0f, 100.0f));
  EXPECT_THAT(embedded[1], ::testing::ElementsAre(40000.0f, 589.0f));
  EXPECT_THAT(embedded[2], ::testing::ElementsAre(40000.0f, 589.0f));
  // A negative offset is accepted and the window starts at sample 0. It ends at sample 160000,
  // before the ones begin at 192000, hence the sum of 0.
  EXPECT_THAT(standard.embedMasks(recording, -2.0, {some}).front(), ::testing::ElementsAre(0.0f, 100.0f));
  for (const double outside : {15.0, 1e300, std::nan("")}) {
    EXPECT_THROW(standard.embedMasks(recording, outside, {some}), OfflineDiarizationError) << outside;
  }
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedSpanCutsPlacesAndMasksTheSpan) {
  // Ones exactly from 12.0 s to 14.5 s of a 15 s recording: a span whose
  // samples are off by one sample shows in the sum.
  std::vector<float> audio(240000, 0.0f);
  std::fill(audio.begin() + 192000, audio.begin() + 232000, 1.0f);
  const ArrayAudioSampleSource recording(audio);
  const auto standard = extractor();
  // The span is 2.5 s of a 10 s window, so it gets 2.5 / 10 × 589 = 147.25 weight frames, rounded
  // to 147. The 1 s spans below get 58.9, rounded to 59.
  EXPECT_THAT(standard.embedSpan(recording, 12.0, 14.5), ::testing::ElementsAre(40000.0f, 147.0f));

  const ArrayAudioSampleSource ones(std::vector<float>(240000, 1.0f));
  // Longer than a window: its first window, every weight frame.
  EXPECT_THAT(standard.embedSpan(ones, 1.0, 14.0), ::testing::ElementsAre(160000.0f, 589.0f));
  // A negative start counts from 0; an end past the recording stops there.
  EXPECT_THAT(standard.embedSpan(ones, -1.0, 1.0), ::testing::ElementsAre(16000.0f, 59.0f));
  EXPECT_THAT(standard.embedSpan(ones, 14.0, 20.0), ::testing::ElementsAre(16000.0f, 59.0f));
  // A tiny span still gets one weight frame.
  EXPECT_THAT(standard.embedSpan(ones, 2.0, 2.0001), ::testing::ElementsAre(2.0f, 1.0f));

  // Uses what(), which carries the "Processing failed: " prefix, where the other tests compare the
  // bare text().
  const auto emptySpan = [&](double start, double end) -> std::string {
    try {
      standard.embedSpan(ones, start, end);
    } catch (const OfflineDiarizationError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(emptySpan(3.5, 3.5), "Processing failed: embedSpan: empty span [3.5s, 3.5s)");
  EXPECT_EQ(emptySpan(15.0, 16.0), "Processing failed: embedSpan: empty span [15.0s, 16.0s)");
  EXPECT_EQ(emptySpan(4.0, 3.0), "Processing failed: embedSpan: empty span [4.0s, 3.0s)");
  EXPECT_EQ(emptySpan(std::nan(""), 3.0), "Processing failed: embedSpan: empty span [nans, 3.0s)");
  // A time this large gives a sample position far outside the 64-bit integer range, so it has to
  // be limited while still a double.
  EXPECT_EQ(emptySpan(1e300, 1e301), "Processing failed: embedSpan: empty span [1e+300s, 1e+301s)");
}

}  // namespace
}  // namespace sondrel
