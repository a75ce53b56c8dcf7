/*
 * Fetches the two CAM++ models into a folder below the models root and loads them from there.
 * `download` returns early when the folder is complete, and `load` turns a folder into a pair of
 * models. `downloadAndLoad` chains the two and hands the chain to ModelHub, which can run it again
 * after a failed load.
 */
#include "libs/sondrel/diarization/online/camp_plus_models.h"

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

const AppLogger& campPlusLogger() {
  static const AppLogger logger("CampPlusModels");
  return logger;
}

// Turns the loader's null result, meaning neither form was found, into an error that names the
// model. Other failures pass through as thrown.
std::shared_ptr<const korvello::MLModel> loadCampPlusModel(std::string_view name, const fs::path& folder,
                                                           const korvello::MLModelConfiguration& configuration) {
  if (auto model = loadCompiledOrPackagedModel(folder, name, configuration)) return model;
  throw ASRError::processingFailed("CAM++ model not found: " + std::string(name));
}

}  // namespace

const std::set<std::string>& CampPlusModels::requiredFiles() {
  static const std::set<std::string> files = {std::string(ModelNames::CampPlus::preprocessorFile),
                                              std::string(ModelNames::CampPlus::modelFile)};
  return files;
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
  return ModelHub::missingOrIncompleteFiles(folder, requiredFiles()).empty();
}

// `root` and the handler are taken by value because the coroutine suspends, and its frame must own
// them until the transfer ends.
korvello::Task<fs::path> CampPlusModels::download(bool force, ProgressHandler progressHandler, fs::path root) {
  const fs::path folder = root / folderName(Repo::campPlus);
  // Forcing skips the installed check, so the transfer is asked for even when both models are
  // complete.
  if (force) {
    ModelHub::clearForForcedDownload(folder, Repo::campPlus);
  } else if (modelsExist(folder)) {
    campPlusLogger().info("CAM++ models already present at: " + folder.string());
    co_return folder;
  }
  campPlusLogger().info("Downloading CAM++ models from ModelHub...");
  korvello::Task<void> downloading = ModelHub::network()->download(
      Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler));
  co_await std::move(downloading);
  co_return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
  korvello::MLModelConfiguration cpuOnly;
  cpuOnly.computeUnits = korvello::MLComputeUnits::cpuOnly;
  korvello::MLModelConfiguration cpuAndGpu;
  cpuAndGpu.computeUnits = korvello::MLComputeUnits::cpuAndGPU;
  CampPlusModels models;
  // The preprocessor comes first, so it is the one named when both are missing.
  models.preprocessor = loadCampPlusModel(ModelNames::CampPlus::preprocessor, folder, cpuOnly);
  models.model = loadCampPlusModel(ModelNames::CampPlus::model, folder, cpuAndGpu);
  campPlusLogger().info("Loaded CAM++ speaker-embedding models");
  return models;
}

korvello::Task<CampPlusModels> CampPlusModels::downloadAndLoad(ProgressHandler progressHandler, fs::path root) {
  // Captures and passes on copies instead of moving them, because the hub may run this a second
  // time during recovery and both values must still be intact. Not forcing the download means that
  // a complete folder goes straight to loading.
  std::function<korvello::Task<CampPlusModels>()> downloadThenLoad =
      [progressHandler, root]() -> korvello::Task<CampPlusModels> {
    korvello::Task<fs::path> downloading = download(false, progressHandler, root);
    const fs::path folder = co_await std::move(downloading);
    co_return load(folder);
  };
  korvello::Task<CampPlusModels> loading =
      ModelHub::loadWithRecovery<CampPlusModels>(Repo::campPlus, root, requiredFiles(), std::nullopt,
                                                 DownloadConfig::defaultConfig(), progressHandler, downloadThenLoad);
  co_return co_await std::move(loading);
}

}  // namespace sondrel
