// Speech in the voice of a short prompt: the prompt's mel frames set the
// pace, the text encoder embeds all tokens, the flow-matching decoder runs
// four anchored Euler steps from seeded noise, and a fixed-length vocoder
// renders the new frames at 48 kHz.
//
//   LuxTtsSynthesizer synthesizer(store);   // a loaded LuxTtsModelStore
//   LuxTtsSynthesisResult result =
//       co_await synthesizer.synthesize(promptIds, textIds, prompt24k, 1.0f, 42);
//
// Stateless: each call makes its own arrays, extractor and noise, so calls
// may run at once. Models are read from the store's actor; predictions run
// on the caller's task and end early when it is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/luxtts/luxtts_model_store.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct LuxTtsSynthesisResult {
  std::vector<float> samples;
  int sampleRate = LuxTtsConstants::outputSampleRate;
  std::int64_t promptFrames = 0;
  std::int64_t generatedFrames = 0;
  std::int64_t featuresLength = 0;
};

class LuxTtsSynthesizer {
public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

  // Prompt samples are mono at 24 kHz; greater speed is faster.
  korvello::Task<LuxTtsSynthesisResult> synthesize(std::vector<std::int64_t> promptTokens,
                                                   std::vector<std::int64_t> textTokens,
                                                   std::vector<float> promptSamples, float speed,
                                                   std::uint64_t seed) const;

  const AppLogger& logger() const { return logger_; }
  const std::shared_ptr<LuxTtsModelStore>& store() const { return store_; }

  // Tests: sees each stage name ("TextEncoder", "FmDecoder step 0" …,
  // "Vocoder282") before its prediction; it may throw to stop the run.
  // Set while no synthesis runs.
  using StageObserver = std::function<void(std::string_view stage)>;
  static void TEST_setStageObserver(StageObserver observer);

private:
  AppLogger logger_{"LuxTtsSynthesizer"};
  std::shared_ptr<LuxTtsModelStore> store_;
};

// Rows 0 … rows − 1, `columns` values each, of a float32 output of at least
// two dimensions whose last stride is 1 (a rank-1 output counts as one row);
// `inferenceFailed` (stage, "unexpected output layout: …") otherwise.
std::vector<float> luxTtsReadRows(const korvello::MLMultiArray& array, std::int64_t rows, std::int64_t columns,
                                  std::string_view stage);

}  // namespace sondrel
