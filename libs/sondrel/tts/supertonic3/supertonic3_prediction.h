// How the Supertonic-3 synthesis runs a model: every prediction goes through
// `runSupertonic3Prediction`, on the caller's task, which the task's
// cancellation stops, also in the middle of a run; `predictSupertonic3Stage`
// adds the engine's error for a stage.
//
// Thread rule: any task; a model runs one prediction at a time here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

using Supertonic3Inputs = std::map<std::string, korvello::MLFeatureValue, std::less<>>;

// One prediction. Throws korvello::CancellationError when the task was
// cancelled before or during it, else what the model throws. `model` and
// `input` must outlive the co_await.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> runSupertonic3Prediction(
    const korvello::MLModel& model, const korvello::MLFeatureProvider& input);

// One prediction of a stage: a model failure becomes
// Supertonic3Error::inferenceFailed(stage, its text); a cancellation travels
// as is. `model` must outlive the co_await.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predictSupertonic3Stage(std::string stage,
                                                                                     const korvello::MLModel& model,
                                                                                     Supertonic3Inputs inputs);

}  // namespace sondrel
