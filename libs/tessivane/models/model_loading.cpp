/*
 * Loads a compiled speaker model off the calling coroutine, then records the outcome in the
 * holder's model cell and state, keeping the model or only noting the prewarm.
 */
#include "libs/tessivane/models/model_loading.h"

#include <utility>

#include "core/concurrency/run_blocking.h"

namespace tessivane {

korvello::Task<std::shared_ptr<korvello::MLModel>> loadSpeakerModel(std::filesystem::path url,
                                                                    korvello::MLComputeUnits computeUnits) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  // The lambda may hold references because both objects live in the coroutine frame, which stays
  // suspended here until the load ends.
  std::shared_ptr<korvello::MLModel> loaded =
      co_await korvello::runBlocking([&url, &configuration] { return korvello::MLModel::load(url, configuration); });
  co_return loaded;
}

void keepLoadedSpeakerModel(brintholm::Protected<std::shared_ptr<korvello::MLModel>>& model,
                            std::atomic<brintholm::ModelState>& state, std::shared_ptr<korvello::MLModel> loaded,
                            bool prewarmMode) {
  if (prewarmMode) {
    model.set(nullptr);
    state = brintholm::ModelState::prewarmed;
  } else {
    // The model goes in before the state changes, so a thread that sees `loaded` is not ahead of
    // the cell.
    model.set(std::move(loaded));
    state = brintholm::ModelState::loaded;
  }
}

}  // namespace tessivane
