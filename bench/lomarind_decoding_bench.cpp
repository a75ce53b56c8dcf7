// Speed of one decoding step outside the model prediction, at large shapes
// (V = 51,866 logits, key and value caches of E = 40,960 × L = 224): the
// window's filters (token and blank suppression, the timestamp rules with
// their probability test), greedy and top-k sampling, the key-value cache
// copy, the three mask writes, and the progress report (the text, mean and
// compression ratio of 100 tokens, worked out off the decoding path). Target:
// 1 ms per step on one core; each part is reported on its own and the
// whole step together.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "core/scratch_files.h"
#include "libs/lomarind/decoding/logits_filtering.h"
#include "libs/lomarind/decoding/text_decoding.h"
#include "libs/lomarind/decoding/text_utilities.h"
#include "libs/lomarind/decoding/token_sampling.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/accelerate/half.h"

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kStepVocabulary = 51866;
constexpr std::int64_t kStepEmbedDim = 40960;
constexpr std::int64_t kStepContext = 224;

// Logits as a decoder gives them: noise, one clear text favourite.
const std::vector<std::uint16_t>& stepLogitBits() {
  // Built once with a fixed seed, so the filter and sampling benchmarks work on the same logits.
  // The conversion to half precision is also paid only here.
  static const std::vector<std::uint16_t> bits = [] {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<float> values(kStepVocabulary);
    for (float& v : values) v = noise(random);
    // More than eight standard deviations above the noise (25 / 3), so index 300 is in practice
    // the largest value before filtering.
    values[300] = 25.0f;
    std::vector<std::uint16_t> halves(values.size());
    korvello::accelerate::convertFloatToHalf(values.data(), halves.data(), values.size());
    return halves;
  }();
  return bits;
}

// Allocates a new array and copies 51,866 × 2 = 103,732 bytes, so changes made by filters in one
// step cannot reach the next. Callers that use it inside their loop time this cost too.
std::shared_ptr<MLMultiArray> freshStepLogits() {
  auto logits = MLMultiArray::make({1, 1, kStepVocabulary}, MLMultiArrayDataType::float16);
  std::memcpy(logits->dataPointer(), stepLogitBits().data(), stepLogitBits().size() * sizeof(std::uint16_t));
  return logits;
}

// Gives 4 + 96 = 100 tokens. Every seventh one in the loop comes from the range above 50364: i = 6
// gives 50424, i = 90 gives 51264, still below the vocabulary size. The last, i = 95, is the
// ordinary token 295.
std::vector<std::int64_t> midWindowTokens() {
  std::vector<std::int64_t> tokens{50258, 50259, 50359, 50364};
  for (int i = 0; i < 96; ++i) tokens.push_back(i % 7 == 6 ? 50364 + 10 * i : 200 + i);
  return tokens;
}

// The 4 given to two of the filters equals the number of tokens midWindowTokens puts before its
// loop; change them together.
std::vector<std::shared_ptr<lomarind::LogitsFiltering>> stepFilters() {
  const lomarind::SpecialTokens special;
  return {std::make_shared<lomarind::SuppressTokensFilter>(std::vector<std::int64_t>{1, 2, 7, 8, 9, 10, 14, 25, 26}),
          std::make_shared<lomarind::SuppressBlankFilter>(special, 4),
          std::make_shared<lomarind::TimestampRulesFilter>(special, 4, std::nullopt, true)};
}

void BM_DecodingStepFilters(benchmark::State& state) {
  const auto filters = stepFilters();
  const auto tokens = midWindowTokens();
  for (auto _ : state) {
    auto logits = freshStepLogits();
    // Each filter receives the previous one's result, so the order of the list is part of what is
    // measured.
    for (const auto& filter : filters) logits = filter->filterLogits(logits, tokens);
    benchmark::DoNotOptimize(logits->dataPointer());
  }
}
BENCHMARK(BM_DecodingStepFilters)->Unit(benchmark::kMicrosecond);

void BM_DecodingStepGreedySampling(benchmark::State& state) {
  // A temperature of 0 selects the greedy path; the top-k benchmark differs only in passing 0.6.
  lomarind::GreedyTokenSampler sampler(0.0f, 50257, lomarind::DecodingOptions());
  const auto logits = freshStepLogits();
  for (auto _ : state) benchmark::DoNotOptimize(sampler.nextToken(*logits));
}
BENCHMARK(BM_DecodingStepGreedySampling)->Unit(benchmark::kMicrosecond);

void BM_DecodingStepTopKSampling(benchmark::State& state) {
  lomarind::GreedyTokenSampler sampler(0.6f, 50257, lomarind::DecodingOptions());  // topK 5
  const auto logits = freshStepLogits();
  for (auto _ : state) benchmark::DoNotOptimize(sampler.nextToken(*logits));
}
BENCHMARK(BM_DecodingStepTopKSampling)->Unit(benchmark::kMicrosecond);

// Each full cache takes 40,960 × 224 × 2 = 18,350,080 bytes, while a slice holds a single
// position. The arrays are made once per benchmark, so their allocation is not timed.
struct StepCaches {
  std::shared_ptr<MLMultiArray> keys =
      MLMultiArray::make({1, kStepEmbedDim, 1, kStepContext}, MLMultiArrayDataType::float16);
  std::shared_ptr<MLMultiArray> values =
      MLMultiArray::make({1, kStepEmbedDim, 1, kStepContext}, MLMultiArrayDataType::float16);
  std::shared_ptr<MLMultiArray> keySlice = MLMultiArray::make({1, kStepEmbedDim, 1, 1}, MLMultiArrayDataType::float16);
  std::shared_ptr<MLMultiArray> valueSlice =
      MLMultiArray::make({1, kStepEmbedDim, 1, 1}, MLMultiArrayDataType::float16);
};

void BM_DecodingStepCacheCopy(benchmark::State& state) {
  StepCaches caches;
  std::int64_t position = 0;
  for (auto _ : state) {
    lomarind::TextDecoding::updateKVCache(*caches.keys, *caches.keySlice, *caches.values, *caches.valueSlice, position);
    // Positions run from 0 to 222 and then wrap, which keeps the write inside the 224 positions
    // however many iterations are run.
    position = (position + 1) % (kStepContext - 1);
  }
}
// Wall time, not the main thread's CPU time, decides the iteration count, so work done on other
// threads would still be counted.
BENCHMARK(BM_DecodingStepCacheCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodingStepMasks(benchmark::State& state) {
  auto padding = MLMultiArray::make({1, kStepContext}, MLMultiArrayDataType::float16);
  auto update = MLMultiArray::make({1, kStepContext}, MLMultiArrayDataType::int32);
  std::int64_t position = 0;
  for (auto _ : state) {
    // One step opens the next position in the padding mask and moves the 1 in the update mask
    // forward: at position 5, index 6 of padding becomes 0, and update gets 0 at 5 and 1 at 6.
    padding->setFloatValue(position + 1, 0);
    update->setFloatValue(position, 0);
    update->setFloatValue(position + 1, 1);
    // These writes reach position + 1, so the wrap comes one earlier than in the cache benchmark:
    // position stops at 221 and the highest index written is 222.
    position = (position + 1) % (kStepContext - 2);
    // Makes the compiler treat the mask writes as observable, since nothing here reads them back.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodingStepMasks)->Unit(benchmark::kMicrosecond);

// The static suite is built on the first call and keeps the tokenizer alive for the returned
// reference. Callers should fetch it before their timed loop, as the setup is costly next to a
// step.
const lomarind::WhisperTokenizer& stepTokenizer() {
  static const lomarind::testing::SuiteWhisperTokenizer suite("lomarind-decoding-bench");
  return *suite.tokenizer();
}

void BM_DecodingStepProgress(benchmark::State& state) {
  const auto& tokenizer = stepTokenizer();
  std::vector<std::int64_t> tokens = midWindowTokens();
  // One log probability for each of the 100 tokens; the mean below comes to -25 / 100 = -0.25.
  const std::vector<float> logProbs(tokens.size(), -0.25f);
  for (auto _ : state) {
    lomarind::TranscriptionProgress progress;
    progress.text = tokenizer.decode(tokens);
    // This copy of the token list is part of the measured cost, as is building and destroying the
    // progress object.
    progress.tokens = tokens;
    progress.avgLogprob = std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) / static_cast<float>(logProbs.size());
    progress.compressionRatio = lomarind::TextUtilities::compressionRatio(tokens);
    benchmark::DoNotOptimize(progress);
  }
}
BENCHMARK(BM_DecodingStepProgress)->Unit(benchmark::kMicrosecond);

// Everything a step does on the decoding path, once.
void BM_DecodingStepWhole(benchmark::State& state) {
  // Sampling must follow the filters because it reads their result. The sampled token is not
  // appended, so every iteration filters against the same 100 tokens and the steps stay
  // comparable. The progress report is left out.
  const auto filters = stepFilters();
  const auto tokens = midWindowTokens();
  lomarind::GreedyTokenSampler sampler(0.0f, 50257, lomarind::DecodingOptions());
  StepCaches caches;
  auto padding = MLMultiArray::make({1, kStepContext}, MLMultiArrayDataType::float16);
  auto update = MLMultiArray::make({1, kStepContext}, MLMultiArrayDataType::int32);
  std::int64_t position = 0;
  for (auto _ : state) {
    auto logits = freshStepLogits();
    for (const auto& filter : filters) logits = filter->filterLogits(logits, tokens);
    benchmark::DoNotOptimize(sampler.nextToken(*logits));
    lomarind::TextDecoding::updateKVCache(*caches.keys, *caches.keySlice, *caches.values, *caches.valueSlice, position);
    padding->setFloatValue(position + 1, 0);
    update->setFloatValue(position, 0);
    update->setFloatValue(position + 1, 1);
    // A single position drives both the cache and the masks, so the tighter wrap of the masks
    // applies: 0 to 221.
    position = (position + 1) % (kStepContext - 2);
  }
}
BENCHMARK(BM_DecodingStepWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
