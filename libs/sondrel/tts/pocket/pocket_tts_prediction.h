// The one road by which the Pocket synthesizer runs a model: every call
// names its role ("cond_step", "cond_prefill", "flowlm_step",
// "flow_decoder", "mimi_decoder", "prefill", "generate") and goes through
// `compatPrediction`. Tests install an observer (see
// testing/pocket_tts_prediction_observer.h) that sees each call and may
// answer in the model's place.
//
//   auto output = co_await predictPocketTts("flow_decoder", model, std::move(inputs));
//
// Thread rule: any task; the observer slot is guarded by its own mutex and
// the observer runs outside it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

using PocketTtsInputs = std::map<std::string, korvello::MLFeatureValue, std::less<>>;

struct PocketTtsPredictionCall {
  std::string_view role;
  const korvello::MLModel& model;
  const korvello::MLDictionaryFeatureProvider& inputs;
  korvello::MLState* state;  // the state pipeline's calls only
};

// Answers a call, or returns null to let the model run. May await or throw.
using PocketTtsPredictionObserver =
    std::function<korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>>(const PocketTtsPredictionCall&)>;

// With a state, the model reads and replaces it; the state must outlive the
// await. Errors of the model pass unchanged.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predictPocketTts(std::string role,
                                                                              const korvello::MLModel& model,
                                                                              PocketTtsInputs inputs,
                                                                              korvello::MLState* state = nullptr);

// An empty observer removes the installed one.
void TEST_setPocketTtsPredictionObserver(PocketTtsPredictionObserver observer);

}  // namespace sondrel
