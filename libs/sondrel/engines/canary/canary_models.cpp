/*
 * Finds, fetches and loads the files behind one Canary precision. `download` settles on a folder
 * under the models root and goes to the network only when `modelsExist` says the set is incomplete
 * or the caller forces it; `load` then opens four models and the vocabulary from that folder.
 * `downloadAndLoad` runs the two in that order. The precision selects the encoder and decoder
 * files and their compute units, while preprocessor, projection and vocabulary are the same for
 * all three.
 */
#include "libs/sondrel/engines/canary/canary_models.h"

#include <string>

#include "core/file_system.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;

const AppLogger& canaryModelsLogger() {
  // Built on first use and kept until the program ends, so the reference that `download` holds
  // stays valid while it is suspended.
  static const AppLogger logger("CanaryModels");
  return logger;
}

korvello::MLModelConfiguration canaryConfiguration(MLComputeUnits units) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

std::shared_ptr<const korvello::MLModel> loadCanaryModel(std::string_view name, const fs::path& folder,
                                                         const korvello::MLModelConfiguration& configuration) {
  // The loader reports an absent model as null; here that becomes an error with the bare stem, so
  // that callers of this helper get a usable model or an exception.
  if (auto model = loadCompiledOrPackagedModel(folder, name, configuration)) return model;
  throw ASRError::processingFailed("Canary model not found: " + std::string(name));
}

std::pair<std::string_view, std::string_view> canaryStems(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4: return {ModelNames::Canary::encoderInt4, ModelNames::Canary::decoderInt4};
    case CanaryPrecision::fp16: return {ModelNames::Canary::encoder, ModelNames::Canary::decoder};
    case CanaryPrecision::int8: return {ModelNames::Canary::encoderInt8, ModelNames::Canary::decoderInt8};
  }
  // Reached only by a value outside the enumeration, which is then treated as int4.
  return {ModelNames::Canary::encoderInt4, ModelNames::Canary::decoderInt4};
}

}  // namespace

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
  for (const std::string& name : ModelNames::Canary::requiredModels(precision)) {
    // One absent name is enough to answer false. Only existence is tested, so an entry's contents
    // play no part.
    if (!korvello::pathExists((folder / name).string())) return false;
  }
  return true;
}

korvello::Task<fs::path> CanaryModels::download(CanaryPrecision precision, bool force,
                                                ProgressHandler progressHandler) {
  const fs::path root = defaultModelsRootDirectory();
  const fs::path folder = root / folderName(Repo::canary1bV2);
  const AppLogger& logger = canaryModelsLogger();
  if (force) {
    // Runs instead of the presence check, not after it: a forced call goes on to the download even
    // if the folder was complete.
    ModelHub::clearForForcedDownload(folder, Repo::canary1bV2);
  } else if (modelsExist(folder, precision)) {
    logger.info("Canary models already present at: " + folder.string());
    co_return folder;
  }
  const std::string raw(rawValue(precision));
  logger.info("Downloading Canary models (" + raw + ") from ModelHub...");
  // The hub receives the root and the repository, not `folder`. The path returned below is right
  // only while the hub puts the files under the same folder name.
  korvello::Task<void> downloading = ModelHub::network()->download(
      Repo::canary1bV2, root, raw, {}, DownloadConfig::defaultConfig(), std::move(progressHandler));
  co_await std::move(downloading);
  logger.info("Successfully downloaded Canary models");
  co_return folder;
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
  const auto cpuOnly = canaryConfiguration(MLComputeUnits::cpuOnly);
  // Encoder and decoder share one configuration: int8 stays on the processor, int4 and fp16 may
  // use the neural accelerator.
  const auto encoderDecoder = canaryConfiguration(precision == CanaryPrecision::int8
                                                      ? MLComputeUnits::cpuOnly
                                                      : MLComputeUnits::cpuAndNeuralAccelerator);
  const auto accelerated = canaryConfiguration(MLComputeUnits::cpuAndNeuralAccelerator);
  const auto [encoderStem, decoderStem] = canaryStems(precision);
  // Filled step by step; an exception from any step discards the partly filled set, so the caller
  // never sees one with a null model. The log line after the last step therefore stands for a
  // complete load.
  CanaryModels models;
  models.preprocessor = loadCanaryModel(ModelNames::Canary::preprocessor, folder, cpuOnly);
  models.encoder = loadCanaryModel(encoderStem, folder, encoderDecoder);
  models.decoder = loadCanaryModel(decoderStem, folder, encoderDecoder);
  models.projection = loadCanaryModel(ModelNames::Canary::projection, folder, accelerated);
  models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::Canary::vocabularyFile);
  canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
  return models;
}

korvello::Task<CanaryModels> CanaryModels::downloadAndLoad(CanaryPrecision precision,
                                                           ProgressHandler progressHandler) {
  korvello::Task<fs::path> downloading = download(precision, false, std::move(progressHandler));
  // Loading waits for the folder to be complete, then blocks the thread that resumed this task.
  const fs::path folder = co_await std::move(downloading);
  co_return load(folder, precision);
}

}  // namespace sondrel
