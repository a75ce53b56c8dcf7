// How the speaker models load: a compiled model for chosen compute units,
// then kept by its holder, or dropped again when the load only prewarmed it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/brintholm_core/protected.h"
#include "platform/mlmodel/ml_model.h"

namespace tessivane {

// Loads the compiled model at `url` for the compute units on the blocking
// pool; throws the load's error.
korvello::Task<std::shared_ptr<korvello::MLModel>> loadSpeakerModel(std::filesystem::path url,
                                                                    korvello::MLComputeUnits computeUnits);

// Keeps `loaded` and marks the holder loaded; in prewarm mode keeps nothing
// and marks it prewarmed.
void keepLoadedSpeakerModel(brintholm::Protected<std::shared_ptr<korvello::MLModel>>& model,
                            std::atomic<brintholm::ModelState>& state, std::shared_ptr<korvello::MLModel> loaded,
                            bool prewarmMode);

}  // namespace tessivane
