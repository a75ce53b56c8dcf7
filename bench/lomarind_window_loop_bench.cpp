// Speed of the window loop's own work: the word timings of a full window
// (224 tokens against 1,500 frames: the row copy, the warping and its
// backtrace, the word grouping and distribution; target 5 ms), and the loop's
// cost per window around instant stages (the window's copy and padding, the
// seeker and the bookkeeping; target 1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/pipeline/segment_seeker.h"
#include "libs/lomarind/pipeline/transcribe_task.h"
#include "libs/lomarind/testing/fixed_audio_stages.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace {

constexpr std::int64_t kLoopBenchTimeBegin = 50364;
constexpr std::int64_t kLoopBenchWindows = 20;

std::shared_ptr<const lomarind::WhisperTokenizer> loopBenchTokenizer() {
  static const lomarind::testing::SuiteWhisperTokenizer suite("lomarind-window-loop-bench");
  return suite.tokenizer();
}

// A full window: 16 segments of 14 tokens (a timestamp, twelve words, a timestamp).
std::vector<lomarind::TranscriptionSegment> fullWindowSegments() {
  std::vector<lomarind::TranscriptionSegment> segments;
  for (int s = 0; s < 16; ++s) {
    lomarind::TranscriptionSegment segment;
    segment.id = s;
    segment.start = static_cast<float>(s) * 1.8f;
    segment.end = segment.start + 1.8f;
    segment.tokens.push_back(kLoopBenchTimeBegin + s * 90);
    for (int w = 0; w < 12; ++w) segment.tokens.push_back(w % 2 == 0 ? 260 : 265);
    segment.tokens.push_back(kLoopBenchTimeBegin + s * 90 + 90);
    for (std::int64_t token : segment.tokens) segment.tokenLogProbs.push_back({{token, -0.2f}});
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Attention that wanders along the diagonal, as a decoder's does.
std::shared_ptr<korvello::MLMultiArray> fullWindowWeights() {
  auto weights = korvello::MLMultiArray::make({224, 1500}, korvello::MLMultiArrayDataType::float16);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(0.0f, 0.05f);
  for (std::int64_t r = 0; r < 224; ++r) {
    for (std::int64_t f = 0; f < 1500; ++f) {
      const float distance = static_cast<float>(std::abs(f - r * 1500 / 224)) / 30.0f;
      weights->setFloatValue(r * 1500 + f, std::exp(-distance * distance) + noise(random));
    }
  }
  return weights;
}

void BM_WordTimestampsFullWindow(benchmark::State& state) {
  const auto tokenizer = loopBenchTokenizer();
  const auto segments = fullWindowSegments();
  const auto weights = fullWindowWeights();
  const lomarind::SegmentSeeker seeker;
  const lomarind::DecodingOptions options;
  const lomarind::TranscriptionTimings timings;
  for (auto _ : state) {
    auto timed = seeker.addWordTimestamps(segments, *weights, *tokenizer, 480000, 480000,
                                          lomarind::Constants::defaultPrependPunctuations,
                                          lomarind::Constants::defaultAppendPunctuations, 30.0f, options, timings);
    benchmark::DoNotOptimize(timed);
  }
}
BENCHMARK(BM_WordTimestampsFullWindow)->Unit(benchmark::kMillisecond);

// Twenty windows of 30 s, each one segment that moves on by the window.
void BM_WindowLoopPerWindow(benchmark::State& state) {
  const auto tokenizer = loopBenchTokenizer();
  const std::vector<float> audio(static_cast<std::size_t>(kLoopBenchWindows * 480000 + 16000), 0.25f);
  auto extractor = std::make_shared<lomarind::testing::FixedFeatureExtractor>();
  extractor->recordsInputs = false;
  auto encoder = std::make_shared<lomarind::testing::FixedAudioEncoder>();
  auto seeker = std::make_shared<lomarind::SegmentSeeker>();
  const std::vector<std::int64_t> tokens = {50258, kLoopBenchTimeBegin, 260, 265, 260, kLoopBenchTimeBegin + 700,
                                            50257};
  for (auto _ : state) {
    state.PauseTiming();
    auto decoder = std::make_shared<lomarind::testing::ScriptedTextDecoding>(tokenizer);
    for (int w = 0; w < kLoopBenchWindows; ++w) decoder->attempts[{w, 0}] = {.tokens = tokens};
    lomarind::TranscribeTask task(lomarind::TranscriptionTimings{}, nullptr, nullptr, encoder, extractor, seeker,
                                  decoder, tokenizer);
    state.ResumeTiming();
    auto result =
        korvello::testing::blockingWait([&]() { return task.run(audio, lomarind::DecodingOptions(), {}); });
    benchmark::DoNotOptimize(result);
  }
  // Seconds per window.
  state.counters["per_window"] = benchmark::Counter(static_cast<double>(state.iterations() * kLoopBenchWindows),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WindowLoopPerWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
