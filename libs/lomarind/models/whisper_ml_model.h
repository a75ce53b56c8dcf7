// `WhisperMLModel`: a pipeline stage that holds one loaded model, with the
// shared loading rules: a load that fails leaves the held model as it was;
// a prewarm load loads the model once and keeps none.
//
//   co_await extractor.loadModel(folder / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuAndGPU, false);
//   extractor.modelState();  // loaded
//
// Thread rule: `model` and `setModel` may be called from any thread (the
// implementation guards the slot); a call already running keeps the model it
// read. Ownership rule: models are shared, immutable references.
#pragma once

#include <filesystem>
#include <memory>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/brintholm_core/model_utilities.h"
#include "platform/mlmodel/ml_model.h"

namespace lomarind {

class WhisperMLModel : public brintholm::MLModelLoading {
public:
  virtual std::shared_ptr<korvello::MLModel> model() const = 0;
  virtual void setModel(std::shared_ptr<korvello::MLModel> model) = 0;

  using brintholm::MLModelLoading::loadModel;
  // Loads the model with those compute units on the blocking pool and keeps
  // it, or, in prewarm mode, keeps none. The model runtime's error passes on.
  korvello::Task<void> loadModel(std::filesystem::path url, korvello::MLComputeUnits computeUnits,
                                 bool prewarmMode) override;
  void unloadModel() override { setModel(nullptr); }
  // `loaded` with a model, else `unloaded`.
  brintholm::ModelState modelState() const {
    return model() ? brintholm::ModelState::loaded : brintholm::ModelState::unloaded;
  }
};

}  // namespace lomarind
