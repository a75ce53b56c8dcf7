/*
 * Locates, fetches and opens the model folder of one precision. `requiredFiles` is the shared
 * list: `modelsExist` checks a folder against it, and `downloadAndLoad` gives it to the hub.
 * `download` only puts files on disk and returns the folder, while `load` only reads a folder it
 * is given. `downloadAndLoad` joins the two by handing `load` to the hub as a callback, and builds
 * the same folder path as `download`.
 */
#include "libs/sondrel/engines/paraformer/paraformer_models.h"

#include "core/file_system.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/paraformer/paraformer_vocabulary.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

const AppLogger& paraformerModelsLogger() {
  static const AppLogger logger("ParaformerModels");
  return logger;
}

// A null result from the loader becomes an exception here, so no caller has to test a model
// pointer.
std::shared_ptr<const korvello::MLModel> loadParaformerModel(std::string_view name, const fs::path& folder,
                                                             const korvello::MLModelConfiguration& configuration) {
  if (auto model = loadCompiledOrPackagedModel(folder, name, configuration)) return model;
  throw ASRError::processingFailed("Paraformer model not found: " + std::string(name));
}

// 1800 s, 1 MiB per 120 s stall window, 4 files at a time.
const DownloadConfig& paraformerDownloadConfig() { return DownloadConfig::defaultConfig(); }

}  // namespace

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
  // The precision's text picks the variant, so a folder holding only the fp16 files does not count
  // as complete for int8.
  std::set<std::string> files = ModelNames::getRequiredModelNames(Repo::paraformerLargeZh, rawValue(precision));
  files.insert(std::string(ModelNames::ParaformerZh::vocabularyFile));
  return files;
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
  // An empty list means nothing is missing or incomplete, so a partly fetched file makes the
  // folder count as absent.
  return ModelHub::missingOrIncompleteFiles(folder, requiredFiles(precision)).empty();
}

korvello::Task<fs::path> ParaformerModels::download(ParaformerPrecision precision, bool force,
                                                    ProgressHandler progressHandler) {
  const fs::path root = defaultModelsRootDirectory();
  const fs::path folder = root / folderName(Repo::paraformerLargeZh);
  const AppLogger& logger = paraformerModelsLogger();
  // With `force` the presence check is not made at all, so complete files are fetched again too.
  if (force) {
    ModelHub::clearForForcedDownload(folder, Repo::paraformerLargeZh);
  } else if (modelsExist(folder, precision)) {
    logger.info("Paraformer models already present at: " + folder.string());
    co_return folder;
  }
  logger.info("Downloading Paraformer models from ModelHub...");
  korvello::Task<void> downloading =
      ModelHub::network()->download(Repo::paraformerLargeZh, root, std::string(rawValue(precision)), {},
                                    paraformerDownloadConfig(), std::move(progressHandler));
  co_await std::move(downloading);
  logger.info("Successfully downloaded Paraformer models");
  co_return folder;
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
  korvello::MLModelConfiguration cpuOnly;
  cpuOnly.computeUnits = korvello::MLComputeUnits::cpuOnly;
  korvello::MLModelConfiguration accelerated;
  accelerated.computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;
  // Only the encoder and the decoder come in two precisions; the preprocessor and the weight model
  // are the same files for both.
  const bool int8 = precision == ParaformerPrecision::int8;
  // Filled step by step, but a step that throws leaves the function, so the caller gets a full set
  // or none.
  ParaformerModels models;
  models.preprocessor = loadParaformerModel(ModelNames::ParaformerZh::preprocessor, folder, cpuOnly);
  models.encoder = loadParaformerModel(int8 ? ModelNames::ParaformerZh::encoderInt8 : ModelNames::ParaformerZh::encoder,
                                       folder, accelerated);
  models.cifAlphas = loadParaformerModel(ModelNames::ParaformerZh::cifAlphas, folder, accelerated);
  models.decoder = loadParaformerModel(int8 ? ModelNames::ParaformerZh::decoderInt8 : ModelNames::ParaformerZh::decoder,
                                       folder, accelerated);
  // Held as shared and const, so copying the set does not copy the table.
  models.vocabulary = std::make_shared<const TokenVocabulary>(loadVocabulary(folder));
  paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                ", vocab: " + std::to_string(models.vocabulary->size()) + ")");
  return models;
}

korvello::Task<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                                   ProgressHandler progressHandler) {
  const fs::path root = defaultModelsRootDirectory();
  const fs::path folder = root / folderName(Repo::paraformerLargeZh);
  // The hub may run this again after its recovery, so it captures by value and only reads its
  // captures.
  std::function<korvello::Task<ParaformerModels>()> loadFolder = [folder, precision]() -> korvello::Task<ParaformerModels> {
    co_return load(folder, precision);
  };
  // The file list and the precision text must name the same precision as the callback, or the hub
  // would check for other files than `load` opens.
  korvello::Task<ParaformerModels> loading = ModelHub::loadWithRecovery<ParaformerModels>(
      Repo::paraformerLargeZh, root, requiredFiles(precision), std::string(rawValue(precision)),
      paraformerDownloadConfig(), std::move(progressHandler), loadFolder);
  co_return co_await std::move(loading);
}

}  // namespace sondrel
