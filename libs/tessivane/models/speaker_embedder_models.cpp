#include "libs/tessivane/models/speaker_embedder_models.h"

#include "core/concurrency/run_blocking.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"

namespace tessivane {

korvello::Task<void> SpeakerPreEmbedderModel::loadModel(bool prewarmMode) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  const std::filesystem::path url = modelURL;
  std::shared_ptr<korvello::MLModel> loaded =
      co_await korvello::runBlocking([&url, &configuration] { return korvello::MLModel::load(url, configuration); });
  model_.set(prewarmMode ? nullptr : std::move(loaded));
}

std::int64_t SpeakerPreEmbedderModel::expectedWaveformSize() const {
  const std::shared_ptr<korvello::MLModel> loaded = model();
  const auto shape = brintholm::ModelUtilities::getModelInputShape(loaded.get(), "waveforms");
  if (!shape || shape->size() < 2) {
    brintholm::Logging::error("Failed to get waveform shape for PreEmbedderModel");
    return 0;
  }
  return (*shape)[1];
}

}  // namespace tessivane
