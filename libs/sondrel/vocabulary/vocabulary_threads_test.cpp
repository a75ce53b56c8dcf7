// Shared vocabulary components used from many threads at once, and the beam
// search over frames shorter than the first, for the sanitizer builds.
#include <gtest/gtest.h>

#include <thread>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"
#include "libs/sondrel/vocabulary/ctc_decoding.h"
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"

namespace sondrel {
namespace {

TEST(VocabularyThreads, EightThreadsShareOneTokenizerAndOneSpotter) {
  const auto tokenizer = korvello::testing::blockingWait(
      [] { return CtcTokenizer::load(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE)); });
  const CtcKeywordSpotter spotter(CtcModels{}, 3);
  CtcKeywordSpotter::LogProbs frames(12, {-9.0f, -9.0f, -9.0f, 0.0f});
  frames[4][0] = 0.0f;
  frames[5][1] = 0.0f;
  CustomVocabularyContext vocabulary;
  vocabulary.terms.emplace_back("term", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{0, 1});
  const auto expectedIds = tokenizer->encodeVariants("Hello World aa");
  const auto expectedSpot = spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, std::nullopt);
  ASSERT_EQ(expectedSpot.detections.size(), 1u);
  const float expectedExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        if (tokenizer->encodeVariants("Hello World aa") != expectedIds) ++mismatches[i];
        if (ContextBiasingConstants::defaultShortTermCbwTaperExponent() != expectedExponent) ++mismatches[i];
        const auto spot = spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, std::nullopt);
        if (spot.detections.size() != 1 || spot.detections[0].startFrame != expectedSpot.detections[0].startFrame ||
            spot.detections[0].score != expectedSpot.detections[0].score) {
          ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(VocabularyThreads, BeamSearchReadsShortFramesAsImpossibleWithoutReadingPastThem) {
  const TokenVocabulary vocabulary{{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};
  const std::vector<std::vector<float>> frames{{-20.0f, -20.0f, 0.0f, -20.0f}, {0.0f}, {-20.0f, 0.0f}};
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 4, 0.0f, 0.0f, 3, 3), "c ab");
}

}  // namespace
}  // namespace sondrel
