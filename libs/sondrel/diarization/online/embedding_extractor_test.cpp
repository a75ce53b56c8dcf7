/*
 * Checks the filling arithmetic on its own, then the whole extractor against generated models. One
 * kind of model sums its input rows into separate output values, so a wrong repeat or cut shows up
 * as a number. Another fails on prediction, so a call that returns normally proves the model was
 * not run. The fixture writes each model to its own scratch folder, and the closing probe reports
 * the names the extractor's logger starts with.
 */
#include "libs/sondrel/diarization/online/embedding_extractor.h"

#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/online_diarizer_test_models.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxType;

constexpr std::int64_t kExtractorFrames = 589;

class EmbeddingExtractorTest : public ::testing::Test {
protected:
  EmbeddingExtractorTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-embedding-extractor")) {}

  std::shared_ptr<korvello::MLModel> model(const korvello::testing::OnnxModelSpec& spec) {
    // The counter gives each model a folder of its own, so a second model in the same test does
    // not overwrite the first.
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++count_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }

  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
};

TEST(EmbeddingExtractorFill, RepeatsThePrefixInDoublingSteps) {
  std::vector<float> row(160000, 0.0f);
  for (std::size_t i = 0; i < 48000; ++i) row[i] = static_cast<float>(i);
  // The second step has room for only 64000 of the 96000 values already filled.
  EXPECT_EQ(repeatPrefix(row, 48000), (std::vector<std::int64_t>{48000, 96000, 160000}));
  // The modulus also covers the joins: position 96000 must hold 0 again, although it was filled by
  // a copy of a copy.
  for (std::size_t i = 0; i < row.size(); ++i) ASSERT_EQ(row[i], static_cast<float>(i % 48000)) << i;

  std::vector<float> mask(589, 0.0f);
  // 177 doubles to 354, then 235 values fill the rest.
  EXPECT_EQ(repeatPrefix(mask, 177), (std::vector<std::int64_t>{177, 354, 589}));
  std::vector<float> full(10, 1.0f);
  EXPECT_EQ(repeatPrefix(full, 10), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(repeatPrefix(full, 0), (std::vector<std::int64_t>{0}));
}

TEST(EmbeddingExtractorFill, ValidFrames) {
  EXPECT_EQ(validMaskFrames(589, 48000), 177);
  EXPECT_EQ(validMaskFrames(589, 160000), 589);
  // The formula alone would give 1767; the cap keeps the count within the mask.
  EXPECT_EQ(validMaskFrames(589, 480000), 589);
  EXPECT_EQ(validMaskFrames(589, 0), 0);
  EXPECT_EQ(validMaskFrames(589, 135), 0);   // 79515 + 80000 < 160000
  // 80104 + 80000 = 160104, just enough for one whole frame.
  EXPECT_EQ(validMaskFrames(589, 136), 1);   // rounded half up
}

// Row 0 of "embedding": mask row 0, waveform row 0, waveform rows 1–2 and
// mask rows 1–2, each summed.
TEST_F(EmbeddingExtractorTest, FillsWaveformAndMaskRows) {
  EmbeddingExtractor extractor(model(testing::summingWespeaker(kExtractorFrames, OnnxType::float32, 256)));
  // Frames beyond the 3 s of audio hold 5, so a wrong valid count shows.
  std::vector<float> mask(kExtractorFrames, 5.0f);
  // 177 is the valid count for 48000 samples, so there only ones are repeated and the sum is 589.
  // A full chunk also takes the 412 fives: 177 + 2060 = 2237.
  std::fill(mask.begin(), mask.begin() + 177, 1.0f);
  struct FillRow {
    std::size_t samples;
    float maskSum, row0, rows12;
  };
  // Samples run 0, 1, 2, 3 and average 1.5, so a row of 160000 sums to 240000 and the two further
  // rows to 480000. Repeating 48000 samples keeps that sum, because 48000 is a multiple of 4 and
  // the pattern stays in step.
  const FillRow rows[] = {
      {48000, 589, 240000, 0},        // three times, then 16000 samples again; 177 frames repeated
      {160000, 177 + 412 * 5, 240000, 0},
      {560000, 177 + 412 * 5, 240000, 480000},  // only 480000 samples fit
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.samples);
    std::vector<float> audio(row.samples);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i % 4);
    const auto embeddings = extractor.getEmbeddings(audio, {mask}, 0.0f);
    ASSERT_EQ(embeddings.size(), 1u);
    ASSERT_EQ(embeddings[0].size(), 256u);
    EXPECT_EQ(embeddings[0][0], row.maskSum);
    EXPECT_EQ(embeddings[0][1], row.row0);
    EXPECT_EQ(embeddings[0][2], row.rows12);
    // Mask rows 1 and 2 must stay zero, whatever the length of the audio.
    EXPECT_EQ(embeddings[0][3], 0.0f);
  }
}

TEST_F(EmbeddingExtractorTest, ThresholdsAndFailingModel) {
  EmbeddingExtractor failing(model(testing::failingWespeaker()));
  const std::vector<float> audio(16000, 0.5f);
  // Without masks the call returns before it reaches the model.
  EXPECT_TRUE(failing.getEmbeddings(audio, {}, 0.0f).empty());
  const std::vector<float> zeros(kExtractorFrames, 0.0f);
  // A sum of 0 is below 1, so both masks get zeros and the failing model is never called.
  const auto skipped = failing.getEmbeddings(audio, {zeros, zeros}, 1.0f);
  EXPECT_EQ(skipped, (std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f))));
  // 0 is not below 0, so the same mask now reaches the model and its error passes through.
  EXPECT_THROW((void)failing.getEmbeddings(audio, {zeros}, 0.0f), korvello::MLModelError);
  // No audio: V is 0, the mask row stays zero, yet the model runs.
  EXPECT_THROW((void)failing.getEmbeddings({}, {std::vector<float>(kExtractorFrames, 1.0f)}, 1.0f),
               korvello::MLModelError);

  // The output is called "vector" here, so no "embedding" is found and the answer is zeros, not an
  // error.
  EmbeddingExtractor unnamed(model(testing::summingWespeaker(kExtractorFrames, OnnxType::float32, 256, "vector")));
  EXPECT_EQ(unnamed.getEmbeddings(audio, {std::vector<float>(kExtractorFrames, 1.0f)}, 0.0f),
            (std::vector<std::vector<float>>(1, std::vector<float>(256, 0.0f))));
}

TEST_F(EmbeddingExtractorTest, RowOfAnArray) {
  // The model only serves to construct the extractor; reading a row does not run it.
  EmbeddingExtractor extractor(model(testing::failingWespeaker()));
  const auto array = korvello::MLMultiArray::make({3, 256}, korvello::MLMultiArrayDataType::float32);
  // Each element holds its own flat index, so the values reveal the offset: row 2 runs from 2 ×
  // 256 = 512 to 767.
  for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, static_cast<float>(i));
  const std::vector<float> row0 = extractor.extractEmbeddingRow(array, 0);
  const std::vector<float> row2 = extractor.extractEmbeddingRow(array, 2);
  ASSERT_EQ(row0.size(), 256u);
  ASSERT_EQ(row2.size(), 256u);
  EXPECT_EQ(row0[255], 255.0f);
  EXPECT_EQ(row2[0], 512.0f);
  EXPECT_EQ(row2[255], 767.0f);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "EmbeddingExtractor", answers) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-extractor-probe");
  const fs::path folder = fs::path(scratch.path()) / "m.mlmodelc";
  testing::writeTestModel(folder, testing::failingWespeaker());
  const auto loaded = korvello::MLModel::load(folder);
  // The logger's names come from a default member initialiser, so constructing the extractor is
  // enough and no prediction is made.
  const EmbeddingExtractor first(loaded);
  answers.text("logger.subsystem", first.logger.subsystem());
  answers.text("logger.category", first.logger.category());
}

}  // namespace
}  // namespace sondrel
