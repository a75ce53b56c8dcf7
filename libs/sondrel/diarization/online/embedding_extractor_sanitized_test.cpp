// Embedding outputs and masks the extractor cannot take as they are: read
// through the checked reader or refused, never read out of bounds. Runs
// under the address sanitizer too.
#include <gtest/gtest.h>

#include "core/posix_file.h"
#include "libs/sondrel/diarization/online/embedding_extractor.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/online_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxType;

class EmbeddingOutputFormTest : public ::testing::Test {
protected:
  EmbeddingOutputFormTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-embedding-forms")) {}

  EmbeddingExtractor extractor(OnnxType type, std::int64_t values) {
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++count_) + ".mlmodelc");
    testing::writeTestModel(folder, testing::summingWespeaker(4, type, values));
    return EmbeddingExtractor(korvello::MLModel::load(folder));
  }

  // The processingFailed text of one run, or "extracted".
  static std::string failureOf(const EmbeddingExtractor& extractor, const std::vector<std::vector<float>>& masks) {
    try {
      (void)extractor.getEmbeddings(std::vector<float>(100, 0.0f), masks, 0.0f);
    } catch (const DiarizerError& error) {
      EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
      return error.what();
    }
    return "extracted";
  }

  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
};

TEST_F(EmbeddingOutputFormTest, HalfPrecisionIsConverted) {
  const auto embeddings = extractor(OnnxType::float16, 256).getEmbeddings({}, {{1, 2, 3, 4}}, 0.0f);
  ASSERT_EQ(embeddings.size(), 1u);
  ASSERT_EQ(embeddings[0].size(), 256u);
  // No audio: no valid frame, so the mask row is zeros.
  EXPECT_EQ(embeddings[0][0], 0.0f);
  const std::vector<float> audio(40000, 0.5f);
  const auto full = extractor(OnnxType::float16, 256).getEmbeddings(audio, {{1, 2, 3, 4}}, 0.0f);
  EXPECT_EQ(full[0][0], 4.0f);  // one valid frame, repeated: 1 + 1 + 1 + 1
  EXPECT_EQ(full[0][255], 0.0f);
}

TEST_F(EmbeddingOutputFormTest, OtherTypesShortOutputsAndUnequalMasksFail) {
  const std::vector<std::vector<float>> mask = {{1, 1, 1, 1}};
  EXPECT_EQ(failureOf(extractor(OnnxType::int32, 256), mask),
            "Processing failed: Model output embedding has element type Int32, expected Float32 or Float16");
  EXPECT_EQ(failureOf(extractor(OnnxType::float32, 255), mask),
            "Processing failed: Model output embedding holds 255 values, expected 256");
  // Refused before any prediction: a model that would fail is never reached.
  const fs::path folder = fs::path(scratch_.path()) / "failing.mlmodelc";
  testing::writeTestModel(folder, testing::failingWespeaker());
  const EmbeddingExtractor failing(korvello::MLModel::load(folder));
  EXPECT_EQ(failureOf(failing, {{1, 1, 1, 1}, {1, 1, 1}}), "Processing failed: Mask 1 holds 3 frames, expected 4");
  EXPECT_EQ(failureOf(failing, {{}, {1}}), "Processing failed: Mask 1 holds 1 frames, expected 0");
}

}  // namespace
}  // namespace sondrel
