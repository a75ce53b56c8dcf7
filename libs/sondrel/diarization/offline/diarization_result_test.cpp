/*
 * Pins down the timing arithmetic, the JSON forms, segment identity and the error texts. The JSON
 * tests go through real text, by dumping and parsing again, so they cover number formatting as
 * well as the field mapping. Expected totals use values that binary floating point holds exactly,
 * which is why they can be compared with plain equality.
 */
#include "libs/sondrel/diarization/offline/diarization_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "libs/sondrel/runtime/diarizer_error.h"

namespace sondrel {
namespace {

// Segmentation and embedding extraction both take 2.0, which makes the bottleneck a tie. Inference
// is 2.0 + 2.0 + 0.25 = 4.25; the other three stages add 1.75 to reach 6.0.
TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
  const PipelineTimings timings(1.0, 0.5, 2.0, 2.0, 0.25, 0.25);
  EXPECT_EQ(timings.totalInferenceSeconds, 4.25);
  EXPECT_EQ(timings.totalProcessingSeconds, 6.0);
  EXPECT_EQ(timings.bottleneckStage(), "Segmentation");  // ties keep the earlier stage
  const auto shares = timings.stagePercentages();
  ASSERT_EQ(shares.size(), 6u);
  EXPECT_DOUBLE_EQ(shares.at("Segmentation"), 2.0 / 6.0 * 100);
  EXPECT_DOUBLE_EQ(shares.at("Post Processing"), 0.25 / 6.0 * 100);

  // A zero total would mean dividing by zero, so no shares are given, yet the bottleneck still
  // names a stage: nothing beats the first entry.
  EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
  EXPECT_EQ(PipelineTimings(0, 0, 0, 0, 0, 0).bottleneckStage(), "Model Compilation");
  const double nan = std::nan("");
  EXPECT_EQ(PipelineTimings(nan, nan, nan, nan, nan, nan).bottleneckStage(), "Model Compilation");
  // The last stage wins here, which shows that the search runs to the end of the table.
  EXPECT_EQ(PipelineTimings(0, 0, 0, 0, 0, 3).bottleneckStage(), "Post Processing");
}

// The text is compared whole, so a reordered, renamed or additional key fails the test.
TEST(PipelineTimings, JsonKeepsKeyOrderAndStoredTotals) {
  const PipelineTimings timings(1.5, 0.25, 2, 3, 4, 5);
  EXPECT_EQ(toJson(timings).dump(),
            "{\"modelCompilationSeconds\":1.5,\"audioLoadingSeconds\":0.25,\"segmentationSeconds\":2.0,"
            "\"embeddingExtractionSeconds\":3.0,\"speakerClusteringSeconds\":4.0,\"postProcessingSeconds\":5.0,"
            "\"totalInferenceSeconds\":9.0,\"totalProcessingSeconds\":15.75}");
  EXPECT_EQ(pipelineTimingsFromJson(korvello::parseJson(toJson(timings).dump())), timings);

  // The stages add up to 15.75. Reading back 99.0 shows that the stored total is taken over and
  // not derived again.
  auto disagreeing = korvello::parseJson(toJson(timings).dump());
  disagreeing["totalProcessingSeconds"] = 99.0;
  EXPECT_EQ(pipelineTimingsFromJson(disagreeing).totalProcessingSeconds, 99.0);
  disagreeing.erase("totalInferenceSeconds");
  EXPECT_THROW(pipelineTimingsFromJson(disagreeing), korvello::JsonError);
}

TEST(ChunkEmbedding, SurvivesARoundTrip) {
  ChunkEmbedding embedding{"S2", 14, 1, 28.0, 38.5, {}, {}};
  // Sines divided by three give floats with no short decimal form, so the equality below would
  // expose any precision lost in the text.
  for (int i = 0; i < 256; ++i) embedding.embedding256.push_back(std::sin(static_cast<float>(i)) / 3.0f);
  for (int i = 0; i < 128; ++i) embedding.rho128.push_back(std::cos(i * 0.1) * 1e-3);
  const std::string text = toJson(embedding).dump();
  // Only the start of the text is checked, up to the opening of the first array; the round trip
  // covers the rest.
  EXPECT_TRUE(text.starts_with("{\"speakerId\":\"S2\",\"chunkIndex\":14,\"speakerIndex\":1,\"startTimeSeconds\":28.0,"
                               "\"endTimeSeconds\":38.5,\"embedding256\":["))
      << text.substr(0, 120);
  EXPECT_EQ(chunkEmbeddingFromJson(korvello::parseJson(text)), embedding);

  auto missing = korvello::parseJson(text);
  missing.erase("rho128");
  EXPECT_THROW(chunkEmbeddingFromJson(missing), korvello::JsonError);
}

// Identical arguments must still give different ids. The end lies before the start, so the
// duration is 1.5 - 3.0 = -1.5 instead of being cut to zero.
TEST(TimedSpeakerSegment, FreshIdentifiersAndUnclampedDuration) {
  const TimedSpeakerSegment a("S1", {0.5f}, 3.0f, 1.5f, 0.9f);
  const TimedSpeakerSegment b("S1", {0.5f}, 3.0f, 1.5f, 0.9f);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.durationSeconds(), -1.5f);
}

// The position in this list is the expected code, 0 to 7. Inserting or moving a case shifts the
// codes after it and fails here.
TEST(DiarizerError, CasesInOrderWithTheirTexts) {
  const std::vector<std::pair<DiarizerError, std::string>> cases = {
      {DiarizerError::processingFailed("bad shape"), "Processing failed: bad shape"},
      {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
      {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
      {DiarizerError::modelCompilationFailed(), "Failed to compile ML models."},
      {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
      {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
      {DiarizerError::memoryAllocationFailed(), "Failed to allocate aligned memory."},
      {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.code(), static_cast<int>(i));
    EXPECT_EQ(cases[i].first.domain(), "DiarizerError");
    EXPECT_EQ(cases[i].first.what(), cases[i].second);
  }
}

}  // namespace
}  // namespace sondrel
