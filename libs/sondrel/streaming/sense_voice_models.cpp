/*
 * Gets one precision's model set from disk or from the hub and builds the value the recognizer
 * runs on. Loading is synchronous and works on a given folder, while the two coroutines work on
 * the default cache. One of them only makes the files present and returns their folder; the other
 * passes the required files and a load callback to the hub, which decides when to fetch and when
 * to load. The precision picks the encoder's file name, its compute units and the name handed to
 * the hub.
 */
#include "libs/sondrel/streaming/sense_voice_models.h"

#include <system_error>
#include <utility>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/paraformer/paraformer_vocabulary.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

const AppLogger& senseVoiceModelsLogger() {
  // Created on the first call; C++ makes this initialization happen once even when several threads
  // arrive together.
  static const AppLogger logger("SenseVoiceModels");
  return logger;
}

// A coroutine of its own, so that the loader's captures never live in a
// lambda coroutine's frame.
korvello::Task<SenseVoiceModels> loadSenseVoiceModelsTask(fs::path folder, SenseVoiceEncoderPrecision precision) {
  // Both parameters are taken by value and so live in this coroutine's frame, which keeps the
  // folder valid until load has run.
  co_return SenseVoiceModels::load(folder, precision);
}

}  // namespace

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
  // Only the chosen precision's encoder is listed: int8 asks for SenseVoiceSmall_int8.mlmodelc and
  // does not mind that the fp16 or fp32 encoder is absent.
  return {"SenseVoicePreprocessor.mlmodelc", std::string(encoderModelName(precision)) + ".mlmodelc", "vocab.json"};
}

fs::path SenseVoiceModels::modelFolder() { return defaultModelsRootDirectory() / folderName(Repo::senseVoiceSmall); }

std::shared_ptr<korvello::MLModel> SenseVoiceModels::loadModel(std::string_view name, const fs::path& folder,
                                                               const korvello::MLModelConfiguration& configuration) {
  if (auto model = loadCompiledOrPackagedModel(folder, name, configuration)) return model;
  // A null result means that no model of this name was found. The name goes into the message so
  // that a caller can tell a missing encoder from a missing preprocessor.
  throw ASRError::processingFailed("SenseVoice model not found: " + std::string(name));
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  // Two configurations, because the preprocessor stays on the CPU for every precision while the
  // encoder's units follow the precision.
  korvello::MLModelConfiguration preprocessorConfiguration;
  preprocessorConfiguration.computeUnits = korvello::MLComputeUnits::cpuOnly;
  korvello::MLModelConfiguration encoderConfiguration;
  encoderConfiguration.computeUnits = encoderComputeUnits(precision);
  SenseVoiceModels models;
  models.preprocessor = loadModel("SenseVoicePreprocessor", folder, preprocessorConfiguration);
  models.encoder = loadModel(encoderModelName(precision), folder, encoderConfiguration);
  models.vocabulary = loadVocabulary(folder);
  // Logged after all three parts are in place, so a load that throws leaves no "Loaded" line.
  senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
  return ModelHub::missingOrIncompleteFiles(folder, requiredFiles(precision)).empty();
}

korvello::Task<fs::path> SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                    ProgressHandler progressHandler) {
  const fs::path root = defaultModelsRootDirectory();
  const fs::path folder = root / folderName(Repo::senseVoiceSmall);
  if (force) {
    // Clears the old set and then goes on to the download below, without the presence check of the
    // other branch.
    ModelHub::clearForForcedDownload(folder, Repo::senseVoiceSmall);
  } else if (ModelHub::missingOrIncompleteFiles(folder, requiredFiles(precision)).empty()) {
    senseVoiceModelsLogger().info("SenseVoice models already present at: " + folder.string());
    co_return folder;
  }
  senseVoiceModelsLogger().info("Downloading SenseVoice models from ModelHub...");
  {
    korvello::Task<void> downloading =
        ModelHub::download(Repo::senseVoiceSmall, root, std::string(rawValue(precision)), {},
                           DownloadConfig::defaultConfig(), std::move(progressHandler));
    co_await std::move(downloading);
  }
  senseVoiceModelsLogger().info("Successfully downloaded SenseVoice models");
  co_return folder;
}

korvello::Task<SenseVoiceModels> SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                                   ProgressHandler progressHandler) {
  const fs::path root = defaultModelsRootDirectory();
  const fs::path folder = root / folderName(Repo::senseVoiceSmall);
  // The callback owns copies of the folder and the precision, so it can be called again for the
  // recovery pass without relying on this function's locals.
  std::function<korvello::Task<SenseVoiceModels>()> loading = [folder, precision] {
    return loadSenseVoiceModelsTask(folder, precision);
  };
  korvello::Task<SenseVoiceModels> recovering = ModelHub::loadWithRecovery<SenseVoiceModels>(
      Repo::senseVoiceSmall, root, requiredFiles(precision), std::string(rawValue(precision)),
      DownloadConfig::defaultConfig(), std::move(progressHandler), std::move(loading));
  co_return co_await std::move(recovering);
}

}  // namespace sondrel
