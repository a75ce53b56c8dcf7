// The generated model set at its real shapes, through every stage built so
// far: loading, segmentation, the extractor and the PLDA transform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/hub/model_hub.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;

// A double, so that dividing a sample index by it gives fractional seconds without integer
// truncation.
constexpr double kModelSetRate = 16000;

// Speaker 0 (300 Hz) for 4 s, speaker 1 (1000 Hz) for 4 s, then speakers 0
// and 2 (3000 Hz) together for 4 s.
std::vector<float> threeSpeakerTones() {
  // 12 s at 16000 samples per second gives 192000 samples, the count that the chunk expectation in
  // the test starts from.
  std::vector<float> audio(static_cast<std::size_t>(12 * kModelSetRate));
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / kModelSetRate;
    // Each tone peaks at 0.3, so the two summed in the last 4 s stay within 0.6 and inside the
    // usual -1 to 1 sample range.
    const auto tone = [t](double f) { return 0.3 * std::sin(2 * std::numbers::pi * f * t); };
    audio[i] = static_cast<float>(t < 4 ? tone(300) : t < 8 ? tone(1000) : tone(300) + tone(3000));
  }
  return audio;
}

// Only the length of a is walked, so b must be at least as long. A vector of all zeros gives 0/0,
// a NaN, which fails both the greater-than and the less-than expectations below.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

TEST(OfflineDiarizerModelSet, GeneratedSetRunsThroughEveryStage) {
  korvello::setStandardErrorLogging(false);
  // Offline mode is needed only while the hub resolves the set, so it is switched off again as
  // soon as the load returns.
  ModelHub::setOfflineMode(true);
  const auto models = blockingWait([]() -> Task<OfflineDiarizerModels> {
    auto loading = OfflineDiarizerModels::load(std::filesystem::path(KORVELLO_OFFLINE_DIARIZER_MODELS));
    co_return co_await std::move(loading);
  });
  ModelHub::setOfflineMode(false);
  ASSERT_EQ(models.pldaPsi.size(), 128u);
  EXPECT_DOUBLE_EQ(models.pldaPsi.front(), 4.0);
  // Psi is stored as float32 and widened, so the last value is about 0.0500000007. Comparing with
  // the double 0.05 would fail, hence the cast from 0.05f.
  EXPECT_DOUBLE_EQ(models.pldaPsi.back(), static_cast<double>(0.05f));

  const auto config = OfflineDiarizerConfig::defaultConfig();
  const ArrayAudioSampleSource source(threeSpeakerTones());
  OfflineSegmentationProcessor processor;
  const auto segmentation = blockingWait([&]() -> Task<SegmentationOutput> {
    auto running = processor.process(source, *models.segmentationModel, config);
    co_return co_await std::move(running);
  });
  // Chunks start every 32000 samples (2 s), so chunk k begins at 2k seconds of the recording.
  ASSERT_EQ(segmentation.numChunks, 6);  // ceil(192000 / 32000)
  EXPECT_EQ(segmentation.numFrames, 589);
  EXPECT_NEAR(segmentation.frameDuration, 10.0 / 589, 1e-12);
  const auto& first = segmentation.speakerWeights[0];
  // A frame advances 270 samples: 2 s is 32000 / 270, cut to frame 118, and 6 s is frame 355.
  const auto frameAt = [](double seconds) { return static_cast<std::int64_t>(seconds * kModelSetRate / 270); };
  EXPECT_THAT(first.frame(frameAt(2.0)), ::testing::ElementsAre(1, 0, 0));
  EXPECT_THAT(first.frame(frameAt(6.0)), ::testing::ElementsAre(0, 1, 0));
  // 10 s maps to frame 592, past the last index 588. Stepping back 60 lands on frame 532, about 9
  // s in, where speakers 0 and 2 overlap.
  EXPECT_THAT(first.frame(frameAt(10.0) - 60), ::testing::ElementsAre(1, 0, 1));
  // Chunk 2 starts at 4 s: its frame at 1 s is speaker 1 again; past the end silence.
  EXPECT_THAT(segmentation.speakerWeights[2].frame(frameAt(1.0)), ::testing::ElementsAre(0, 1, 0));
  // Chunk 5 starts at 10 s and the audio ends at 12 s, so its last frame lies in the silent
  // remainder.
  EXPECT_THAT(segmentation.speakerWeights[5].frame(segmentation.speakerWeights[5].frames() - 1), ::testing::ElementsAre(0, 0, 0));

  const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
  EXPECT_EQ(extractor.fbankInputShape, (std::vector<std::int64_t>{1, 1, 160000}));
  EXPECT_EQ(extractor.weightFrameCount, 589);
  extractor.warmUp();
  // The first two spans lie inside speaker 0's 0 to 4 s and the third inside speaker 1's 4 to 8 s,
  // clear of the tone changes.
  const auto low = extractor.embedSpan(source, 0.5, 3.5);
  const auto lowAgain = extractor.embedSpan(source, 1.0, 3.0);
  const auto middle = extractor.embedSpan(source, 4.5, 7.5);
  ASSERT_EQ(low.size(), 256u);
  EXPECT_GT(cosine(low, lowAgain), 0.99);
  EXPECT_LT(cosine(low, middle), 0.5);

  const auto rho = blockingWait([&]() -> Task<std::vector<std::vector<double>>> {
    auto transforming = plda.transform({low, lowAgain, middle});
    co_return co_await std::move(transforming);
  });
  ASSERT_EQ(rho.size(), 3u);
  ASSERT_EQ(rho[0].size(), 128u);
  // Rows 0 and 1 share a speaker and row 2 does not. Only the ranking of the scores is checked,
  // not their absolute size.
  EXPECT_GT(plda.score(rho[0], rho[1]), plda.score(rho[0], rho[2]));
  korvello::setStandardErrorLogging(true);
}

}  // namespace
}  // namespace sondrel
