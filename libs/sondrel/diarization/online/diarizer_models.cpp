/*
 * Produces the pair of models that the diarizer runs on, together with the seconds spent obtaining
 * them. One load is a coroutine that goes through the hub and hands the resulting map to
 * fromHubModels, which checks that both models are there. The other reads two local paths directly
 * and blocks until they are loaded. Both fall back to defaultConfiguration when the caller gives
 * none.
 */
#include "libs/sondrel/diarization/online/diarizer_models.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using DiarizerModelsClock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is adjusted, so a duration cannot turn
// negative.
double diarizerModelsSecondsSince(DiarizerModelsClock::time_point start) {
  return std::chrono::duration<double>(DiarizerModelsClock::now() - start).count();
}

}  // namespace

// The set is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::set<std::string>& DiarizerModels::requiredModelNames() {
  static const std::set<std::string> names = ModelNames::Diarizer::requiredModels();
  return names;
}

fs::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

korvello::MLModelConfiguration DiarizerModels::defaultConfiguration() {
  // Only the presence of the variable counts: CI=false or an empty CI also selects the narrower
  // set of compute units.
  const bool continuousIntegration = std::getenv("CI") != nullptr;
  return MLModelConfigurationUtils::defaultConfiguration(
      continuousIntegration ? korvello::MLComputeUnits::cpuAndNeuralAccelerator : korvello::MLComputeUnits::all);
}

// Returns the folder above the models' folder, which is what the hub loader is given. "/a/custom"
// and "/a/custom/" both give "/a". The loop stops at one character so that the root "/" is not
// emptied.
fs::path DiarizerModels::baseDirectory(const fs::path& directory) {
  // "…/custom/" has "…/custom" as its parent: the separator goes first.
  std::string text = directory.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text).parent_path();
}

korvello::Task<DiarizerModels> DiarizerModels::load(std::optional<fs::path> directory,
                                                    std::optional<korvello::MLModelConfiguration> configuration,
                                                    ProgressHandler progressHandler) {
  const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  const auto start = DiarizerModelsClock::now();
  const fs::path folder = directory ? *directory : defaultModelsDirectory();
  const korvello::MLModelConfiguration chosen = configuration ? *configuration : defaultConfiguration();
  const std::vector<std::string> names(requiredModelNames().begin(), requiredModelNames().end());
  // Of the chosen configuration only the compute units are passed on. The clock is already
  // running, so the reported duration covers all the work the hub does, not just compilation.
  korvello::Task<ModelHub::ModelMap> loading =
      ModelHub::loadModels(Repo::diarizer, names, baseDirectory(folder), chosen.computeUnits, std::nullopt,
                           DownloadConfig::defaultConfig(), std::move(progressHandler));
  const ModelHub::ModelMap models = co_await std::move(loading);
  co_return fromHubModels(models, diarizerModelsSecondsSince(start));
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    std::optional<korvello::MLModelConfiguration> configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  const korvello::MLModelConfiguration chosen = configuration ? *configuration : defaultConfiguration();
  const auto start = DiarizerModelsClock::now();
  DiarizerModels models;
  models.segmentationModel = korvello::MLModel::load(localSegmentationModel, chosen);
  models.embeddingModel = korvello::MLModel::load(localEmbeddingModel, chosen);
  models.compilationDuration = diarizerModelsSecondsSince(start);
  return models;
}

DiarizerModels DiarizerModels::fromHubModels(const ModelHub::ModelMap& models, double compilationDuration) {
  const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
  const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
  // A name missing from the map and a name with a null model are treated alike, so a returned pair
  // from the hub holds two non-null pointers.
  if (segmentation == models.end() || embedding == models.end() || !segmentation->second || !embedding->second) {
    throw DiarizerError::modelDownloadFailed();
  }
  return DiarizerModels{segmentation->second, embedding->second, compilationDuration};
}

}  // namespace sondrel
