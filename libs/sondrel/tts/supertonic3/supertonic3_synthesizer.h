// One Supertonic-3 text chunk to audio: encode the text, predict its
// duration, encode it, draw a masked Gaussian latent of that length, refine
// it with the vector estimator for the given steps and decode it.
//
//   Supertonic3Synthesizer synthesizer(store, processor, std::make_shared<Supertonic3SystemRandomSource>());
//   auto [samples, seconds] = co_await synthesizer.synthesize("Hello.", "en", style, 8, 1.05f);
//
// Thread rule: a value; a copy per call. Predictions run on the caller's
// task and stop with its cancellation, also in the middle of a run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_model_store.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_prediction.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_random_source.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {

struct Supertonic3Synthesis {
  std::vector<float> samples;  // at the store's sample rate
  float duration = 0;          // seconds
};

class Supertonic3Synthesizer {
public:
  // Sees every prediction's stage and inputs before it runs (tests).
  using PredictionHook = std::function<void(std::string_view stage, const Supertonic3Inputs& inputs)>;

  Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                         std::shared_ptr<Supertonic3RandomSource> random);

  // Throws Supertonic3Error or korvello::CancellationError.
  korvello::Task<Supertonic3Synthesis> synthesize(std::string text, std::string language, Supertonic3VoiceStyle style,
                                                  int totalSteps, float speed) const;

  void setPredictionHook(PredictionHook hook) { hook_ = std::move(hook); }

private:
  // Holds the model for the run; a cancelled task ends the run.
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predict(std::string stage,
                                                                       std::shared_ptr<korvello::MLModel> model,
                                                                       Supertonic3Inputs inputs) const;

  AppLogger logger_{"Supertonic3Synthesizer"};
  std::shared_ptr<Supertonic3ModelStore> store_;
  Supertonic3UnicodeProcessor processor_;
  std::shared_ptr<Supertonic3RandomSource> random_;
  PredictionHook hook_;
};

}  // namespace sondrel
