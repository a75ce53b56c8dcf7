// The Supertonic-3 models of one cache: it downloads what is missing, reads
// "tts.json", loads the text encoder, duration predictor and vocoder (and a
// dynamic vector estimator) once, and the bucketed estimators lazily, one
// bucket at a time. Synthesizers borrow the models.
//
//   auto store = std::make_shared<Supertonic3ModelStore>(root, MLComputeUnits::cpuAndGPU, defaultVectorEstimator());
//   co_await store->loadIfNeeded();
//   auto [estimator, padded] = co_await store->vectorEstimator(15);   // bucket 128
//
// Thread rule: an actor; every member but the constructor runs on its executor.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/concurrency/actor.h"
#include "core/concurrency/concurrency.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class Supertonic3ModelStore : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // No directory: `ttsModelsDirectory()`. Loads nothing.
  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, korvello::MLComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  // Downloads, configures and loads once; a loaded text encoder marks a
  // completed load. A failed load keeps the models loaded before it.
  korvello::Task<void> loadIfNeeded();

  korvello::Task<ModelPointer> textEncoder();
  korvello::Task<ModelPointer> durationPredictor();
  korvello::Task<ModelPointer> vocoder();
  // The estimator for a latent length and the length it takes: the length
  // itself for a dynamic variant, else the first bucket that holds it.
  korvello::Task<std::pair<ModelPointer, int>> vectorEstimator(int latentLength);
  korvello::Task<std::filesystem::path> repoDir();
  korvello::Task<std::filesystem::path> unicodeIndexerURL();
  korvello::Task<Supertonic3Config> config();
  // Drops the models; the repository folder and the configuration stay.
  korvello::Task<void> unload();

  const AppLogger& logger() const { return logger_; }
  const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }
  korvello::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
  ModelPointer loadModel(const std::string& name, const std::filesystem::path& folder,
                         const korvello::MLModelConfiguration& configuration) const;
  ModelPointer requireLoaded(const ModelPointer& model) const;

  AppLogger logger_{"Supertonic3ModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator veOption_;
  // Actor state.
  std::optional<std::filesystem::path> repoDirectory_;
  ModelPointer textEncoderModel_;
  ModelPointer durationPredictorModel_;
  ModelPointer vocoderModel_;
  ModelPointer vectorEstimatorModel_;
  std::map<int, ModelPointer> bucketModels_;
  Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace sondrel
