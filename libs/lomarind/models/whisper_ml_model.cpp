/*
 * Runs the load as a coroutine: the blocking pool does the work, then the slot is filled, or
 * emptied after a prewarm.
 */
#include "libs/lomarind/models/whisper_ml_model.h"

#include "core/concurrency/run_blocking.h"

namespace lomarind {

korvello::Task<void> WhisperMLModel::loadModel(std::filesystem::path url, korvello::MLComputeUnits computeUnits,
                                               bool prewarmMode) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  // Capturing by reference works because both objects live in the coroutine frame, which is
  // suspended until the load ends.
  std::shared_ptr<korvello::MLModel> loaded =
      co_await korvello::runBlocking([&url, &configuration] { return korvello::MLModel::load(url, configuration); });
  setModel(prewarmMode ? nullptr : std::move(loaded));
}

}  // namespace lomarind
