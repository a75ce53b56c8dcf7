/*
 * Fetches, opens and checks the model files and the vocabulary of one model set. Downloading
 * requests the files one by one through a ModelAccess function and then makes sure the vocabulary
 * exists; loading requests them through the same kind of function and gathers the opened models in
 * one AsrModels value. Several operations come in pairs: a short form fills in the default models
 * root or the hub access, and a long form takes them as arguments and does the work. Model access
 * receives the parent of the given folder, while file checks look in the version's own folder
 * under that parent.
 */
#include "libs/sondrel/asr/models/asr_models.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json_file.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::MLModelConfiguration;

// The logger is allocated once and never destroyed, so it stays usable even while other static
// objects are torn down at exit.
const AppLogger& asrModelsLogger() {
  static const auto* log = new AppLogger("AsrModels");
  return *log;
}

bool asrEntryExists(const fs::path& path) { return korvello::pathExists(path.string()); }

// The set folder every operation works in: the parent of the given folder
// joined with the version's local folder name.
fs::path asrSetFolder(const fs::path& folder, AsrModelVersion version) {
  // The last component of the given folder is replaced, not extended: "/m/x" leads to the
  // version's folder inside "/m". The path must come without a trailing slash, because the parent
  // of "/m/x/" is "/m/x" itself.
  return folder.parent_path() / folderName(repo(version));
}

MLModelConfiguration asrConfigurationWith(MLComputeUnits units) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

// One call of the access function takes a single compute-unit setting, so files that need
// different units are listed with their own and requested separately.
struct AsrModelFileSpec {
  std::string fileName;
  MLComputeUnits computeUnits;
};

korvello::Task<ModelHub::ModelMap> accessAsrModel(const ModelAccess& access, Repo repository, const std::string& file,
                                               const fs::path& modelsRoot, MLComputeUnits units,
                                               std::optional<std::string> variant, const ProgressHandler& progress) {
  korvello::Task<ModelHub::ModelMap> loading =
      access(repository, {file}, modelsRoot, units, std::move(variant), DownloadConfig::defaultConfig(), progress);
  co_return co_await std::move(loading);
}

// Turns a missing map entry into null, so that load() can decide for each file whether its absence
// is an error.
std::shared_ptr<const korvello::MLModel> foundAsrModel(const ModelHub::ModelMap& models, const std::string& file) {
  const auto it = models.find(file);
  return it == models.end() ? nullptr : it->second;
}

std::string loweredAsrPath(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Adapts ModelHub::loadModels to the ModelAccess signature. The function object is built once, so
// the reference stays valid and callers may copy it.
const ModelAccess& hubModelAccess() {
  static const ModelAccess access = [](Repo repository, std::vector<std::string> names, fs::path directory,
                                       MLComputeUnits units, std::optional<std::string> variant, DownloadConfig config,
                                       ProgressHandler progress) {
    return ModelHub::loadModels(repository, std::move(names), std::move(directory), units, std::move(variant), config,
                                std::move(progress));
  };
  return access;
}

// This is the list that AsrModelFiles::required gives for v2; the other versions have lists of
// their own.
const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralAccelerator);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  MLModelConfiguration configuration;
  configuration.computeUnits =
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralAccelerator;
  configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
  return configuration;
}

korvello::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return defaultCacheDirectory(version, MLModelConfigurationUtils::defaultModelsDirectory());
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version, const fs::path& modelsRoot) {
  // The set folder lies directly under the root, so taking its parent gives the root back. load()
  // and asrSetFolder depend on that.
  return modelsRoot / folderName(repo(version));
}

korvello::Task<fs::path> AsrModels::download(std::optional<fs::path> target, bool force, AsrModelVersion version,
                                             ParakeetEncoderPrecision precision, ProgressHandler progressHandler) {
  korvello::Task<fs::path> downloading =
      download(std::move(target), force, version, precision, std::move(progressHandler),
               MLModelConfigurationUtils::defaultModelsDirectory(), hubModelAccess());
  co_return co_await std::move(downloading);
}

// Fetches the set unless it is already complete, then returns the folder as it was given or
// defaulted. A failure in any step ends the task with its exception; files fetched before that are
// left in place.
korvello::Task<fs::path> AsrModels::download(std::optional<fs::path> target, bool force, AsrModelVersion version,
                                             ParakeetEncoderPrecision precision, ProgressHandler progressHandler,
                                             fs::path modelsRoot, ModelAccess access) {
  const fs::path folder = target ? *target : defaultCacheDirectory(version, modelsRoot);
  const AppLogger& logger = asrModelsLogger();
  logger.info("Downloading ASR models to: " + folder.string());
  const fs::path root = folder.parent_path();
  if (force) {
    // The set's own folder: the one the models are fetched into.
    const fs::path set = asrSetFolder(folder, version);
    // Only this version's folder is deleted, so other sets under the same root survive. A failed
    // removal throws and stops the download before anything is fetched.
    if (asrEntryExists(set)) fs::remove_all(set);
  } else if (modelsExist(folder, version, precision)) {
    // Presence of the required files and the vocabulary is enough here; their contents are not
    // opened. isModelValid is the check that opens the models.
    logger.info("ASR models already present at: " + folder.string());
    co_return folder;
  }

  const MLComputeUnits fetchUnits = MLComputeUnits::cpuAndNeuralAccelerator;
  std::vector<AsrModelFileSpec> specs;
  // A separate preprocessor is opened on the CPU, as load() does too. The fused one contains the
  // encoder and therefore gets the same units as the other models.
  specs.push_back({std::string(AsrModelFiles::preprocessor(version)),
                   sondrel::usesSplitFrontend(version) ? MLComputeUnits::cpuOnly : fetchUnits});
  // The fused set gives no encoder name, so its list has three files; the other sets have four.
  if (const auto encoder = AsrModelFiles::encoder(version, precision)) specs.push_back({std::string(*encoder), fetchUnits});
  specs.push_back({std::string(AsrModelFiles::decoder(version)), fetchUnits});
  specs.push_back({std::string(AsrModelFiles::joint(version)), fetchUnits});
  for (const AsrModelFileSpec& spec : specs) {
    // The opened model is dropped at once: this pass only fills the cache.
    korvello::Task<ModelHub::ModelMap> fetching =
        accessAsrModel(access, repo(version), spec.fileName, root, spec.computeUnits,
                    AsrModelFiles::variant(version, precision), progressHandler);
    // Each file is awaited before the next is requested, so the downloads run in sequence and
    // progressHandler is passed to one request at a time.
    co_await std::move(fetching);
  }
  // The vocabulary is not among the specs above, so it needs its own check once the models are
  // there.
  korvello::Task<void> vocabulary = ensureVocabulary(version, folder);
  co_await std::move(vocabulary);
  logger.info("Successfully downloaded ASR models");
  co_return folder;
}

// Does nothing when the file exists; otherwise it fetches the file by its direct address into the
// set folder. Errors from fetching or writing go to the caller, so download() does not report
// success without a vocabulary.
korvello::Task<void> AsrModels::ensureVocabulary(AsrModelVersion version, fs::path directory) {
  const std::string fileName(AsrModelFiles::vocabulary(version));
  const fs::path location = asrSetFolder(directory, version) / fileName;
  if (asrEntryExists(location)) co_return;
  const AppLogger& logger = asrModelsLogger();
  logger.info("Vocabulary " + fileName + " missing after model download; fetching directly");
  const std::string url = ModelRegistry::resolveModel(remotePath(repo(version)), fileName);
  korvello::Task<std::string> fetching = ModelHub::fetchFile(url, fileName, 4, 1.0);
  const std::string bytes = co_await std::move(fetching);
  // The set folder may not exist yet, and the write below needs it.
  fs::create_directories(location.parent_path());
  // The write is atomic because later checks look only at whether the file exists: a half-written
  // vocabulary would count as present and never be fetched again.
  korvello::writeDataAtomically(bytes, location.string());
  logger.info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

korvello::Task<AsrModels> AsrModels::load(fs::path folder, std::optional<MLModelConfiguration> configuration,
                                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          ProgressHandler progressHandler) {
  korvello::Task<AsrModels> loading = load(std::move(folder), std::move(configuration), version, precision,
                                           encoderComputeUnits, std::move(progressHandler), hubModelAccess());
  co_return co_await std::move(loading);
}

// Opens the front end, decoder, joint and, where the version has one, the CTC head, and reads the
// vocabulary last. Any missing part except the head makes the whole load throw, so a returned
// AsrModels has its required models and a vocabulary.
korvello::Task<AsrModels> AsrModels::load(fs::path folder, std::optional<MLModelConfiguration> configuration,
                                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          ProgressHandler progressHandler, ModelAccess access) {
  const AppLogger& logger = asrModelsLogger();
  logger.info("Loading ASR models from: " + folder.string());
  // Only the compute units of this configuration reach the model access; the full configuration is
  // kept in the result.
  const MLModelConfiguration effective = configuration ? *configuration : defaultConfiguration();
  const fs::path root = folder.parent_path();
  const std::optional<std::string> variant = AsrModelFiles::variant(version, precision);
  const Repo repository = repo(version);

  AsrModels models;
  models.version = version;
  models.configuration = effective;

  std::vector<AsrModelFileSpec> frontEnd;
  const std::string preprocessorFile(AsrModelFiles::preprocessor(version));
  // The fused file follows the configuration, and encoderComputeUnits has no effect on it. With a
  // split front end the preprocessor stays on the CPU whatever the configuration says, and
  // encoderComputeUnits overrides the configuration for the encoder alone. For example, v3
  // configured as "all" with an encoder override of cpuAndGPU opens the preprocessor on cpuOnly,
  // the encoder on cpuAndGPU, and the decoder and joint on "all".
  if (hasFusedEncoder(version)) {
    frontEnd.push_back({preprocessorFile, effective.computeUnits});
  } else {
    frontEnd.push_back({preprocessorFile, MLComputeUnits::cpuOnly});
    // The dereference relies on encoder() answering none only for the fused set, which took the
    // other branch.
    frontEnd.push_back({std::string(*AsrModelFiles::encoder(version, precision)),
                        encoderComputeUnits.value_or(effective.computeUnits)});
  }
  // Position decides the meaning: entry 0 is stored as the preprocessor and entry 1 as the
  // encoder, so the order of the pushes above must not change.
  for (std::size_t i = 0; i < frontEnd.size(); ++i) {
    korvello::Task<ModelHub::ModelMap> loading =
        accessAsrModel(access, repository, frontEnd[i].fileName, root, frontEnd[i].computeUnits, variant, progressHandler);
    const ModelHub::ModelMap loaded = co_await std::move(loading);
    auto model = foundAsrModel(loaded, frontEnd[i].fileName);
    // A missing model is skipped here and reported after the loop, where the message can say which
    // part is absent.
    if (!model) continue;
    logger.info("Loaded " + frontEnd[i].fileName + " with compute units: " + computeUnitsLabel(frontEnd[i].computeUnits));
    (i == 0 ? models.preprocessor : models.encoder) = std::move(model);
  }
  if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  // A fused set legitimately has a null encoder, so the check applies to split sets only.
  if (sondrel::usesSplitFrontend(version) && !models.encoder) {
    throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
  }

  const std::string decoderFile(AsrModelFiles::decoder(version));
  {
    korvello::Task<ModelHub::ModelMap> loading =
        accessAsrModel(access, repository, decoderFile, root, effective.computeUnits, variant, progressHandler);
    models.decoder = foundAsrModel(co_await std::move(loading), decoderFile);
  }
  if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

  const std::string jointFile(AsrModelFiles::joint(version));
  {
    korvello::Task<ModelHub::ModelMap> loading =
        accessAsrModel(access, repository, jointFile, root, effective.computeUnits, variant, progressHandler);
    models.joint = foundAsrModel(co_await std::move(loading), jointFile);
  }
  if (!models.joint) {
    std::string text = "Failed to load joint model " + jointFile;
    // The v3 joint has a file name of its own, and the longer message tells the user how to get it
    // fetched.
    if (version == AsrModelVersion::v3) text += " (required for v3; delete the models directory to force a fresh download)";
    throw AsrModelsError::loadingFailed(text);
  }
  logger.info("Loaded " + jointFile);

  // The head is optional. A copy in the local set folder is tried first, then the separate CTC
  // repository; if both fail, ctcHead stays null and the load goes on.
  if (const auto headName = AsrModelFiles::ctcHead(version)) {
    const std::string headFile(*headName);
    const fs::path local = root / folderName(Repo::parakeetTdtCtc110m) / headFile;
    if (asrEntryExists(local)) {
      // A local head that cannot be opened is only logged. Because ctcHead is then still null, the
      // hub attempt below runs as the fallback.
      try {
        models.ctcHead = korvello::MLModel::load(local, asrConfigurationWith(effective.computeUnits));
        logger.info("[Beta] Loaded CTC head model from local directory");
      } catch (const std::exception&) {
        logger.warning("CTC head model found but failed to load: " + local.string());
      }
    }
    if (!models.ctcHead) {
      std::exception_ptr failure;
      try {
        // The head comes from a different repository than the rest of the set, so no variant is
        // passed.
        korvello::Task<ModelHub::ModelMap> loading = accessAsrModel(access, Repo::parakeetCtc110m, headFile, root,
                                                                 effective.computeUnits, std::nullopt, progressHandler);
        models.ctcHead = foundAsrModel(co_await std::move(loading), headFile);
        if (models.ctcHead) logger.info("[Beta] Loaded CTC head model from hub repo");
      } catch (...) {
        // The exception is kept and judged after the handler, because cancellation and an ordinary
        // failure are treated differently.
        failure = std::current_exception();
      }
      if (failure) {
        // A cancellation is no failure of the head: it stops the whole load.
        if (ModelHub::isCancellationError(failure)) std::rethrow_exception(failure);
        logger.warning("CTC head model not available: " + errorDescription(failure));
      }
    }
  }

  // Read after the models, so a missing or unreadable vocabulary throws even though every model
  // opened. The shared pointer to const lets copies of the result use one vocabulary without
  // changing it.
  models.vocabulary = std::make_shared<const TokenVocabulary>(loadVocabulary(folder, version));
  logger.info("Successfully loaded all ASR models with optimized compute units");
  co_return models;
}

korvello::Task<AsrModels> AsrModels::downloadAndLoad(std::optional<fs::path> target,
                                                     std::optional<MLModelConfiguration> configuration,
                                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                                     ProgressHandler progressHandler) {
  korvello::Task<AsrModels> loading =
      downloadAndLoad(std::move(target), std::move(configuration), version, precision, encoderComputeUnits,
                      std::move(progressHandler), MLModelConfigurationUtils::defaultModelsDirectory(), hubModelAccess());
  co_return co_await std::move(loading);
}

korvello::Task<AsrModels> AsrModels::downloadAndLoad(std::optional<fs::path> target,
                                                     std::optional<MLModelConfiguration> configuration,
                                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                                     ProgressHandler progressHandler, fs::path modelsRoot,
                                                     ModelAccess access) {
  // Here force is false, so a complete set is not fetched again. The handler and the access
  // function are copied into this call because load() below still needs them; only that last use
  // moves them.
  korvello::Task<fs::path> downloading =
      download(std::move(target), false, version, precision, progressHandler, std::move(modelsRoot), access);
  const fs::path folder = co_await std::move(downloading);
  // Loading uses the folder that download() returned, so an absent target resolves to the same
  // default in both steps.
  korvello::Task<AsrModels> loading = load(folder, std::move(configuration), version, precision, encoderComputeUnits,
                                           std::move(progressHandler), std::move(access));
  co_return co_await std::move(loading);
}

korvello::Task<AsrModels> AsrModels::loadFromCache(std::optional<MLModelConfiguration> configuration,
                                                   AsrModelVersion version,
                                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                                   ProgressHandler progressHandler) {
  korvello::Task<AsrModels> loading =
      loadFromCache(std::move(configuration), version, encoderComputeUnits, std::move(progressHandler),
                    MLModelConfigurationUtils::defaultModelsDirectory(), hubModelAccess());
  co_return co_await std::move(loading);
}

korvello::Task<AsrModels> AsrModels::loadFromCache(std::optional<MLModelConfiguration> configuration,
                                                   AsrModelVersion version,
                                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                                   ProgressHandler progressHandler, fs::path modelsRoot,
                                                   ModelAccess access) {
  // Precision is fixed to int8, which decides the encoder file for v3 and changes nothing for the
  // other versions.
  korvello::Task<AsrModels> loading =
      load(defaultCacheDirectory(version, modelsRoot), std::move(configuration), version,
           ParakeetEncoderPrecision::int8, encoderComputeUnits, std::move(progressHandler), std::move(access));
  co_return co_await std::move(loading);
}

korvello::Task<AsrModels> AsrModels::loadWithAutoRecovery(std::optional<fs::path> folder,
                                                          std::optional<MLModelConfiguration> configuration,
                                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                                          ProgressHandler progressHandler) {
  korvello::Task<AsrModels> loading =
      loadWithAutoRecovery(std::move(folder), std::move(configuration), encoderComputeUnits,
                           std::move(progressHandler), MLModelConfigurationUtils::defaultModelsDirectory(),
                           hubModelAccess());
  co_return co_await std::move(loading);
}

korvello::Task<AsrModels> AsrModels::loadWithAutoRecovery(std::optional<fs::path> folder,
                                                          std::optional<MLModelConfiguration> configuration,
                                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                                          ProgressHandler progressHandler, fs::path modelsRoot,
                                                          ModelAccess access) {
  // Without a folder the v3 folder under the models root is used. Version and precision are fixed
  // to v3 and int8, so a given folder must have the v3 set beside or at its last component.
  const fs::path from = folder ? *folder : modelsRoot / folderName(Repo::parakeetV3);
  korvello::Task<AsrModels> loading = load(from, std::move(configuration), AsrModelVersion::v3,
                                           ParakeetEncoderPrecision::int8, encoderComputeUnits,
                                           std::move(progressHandler), std::move(access));
  co_return co_await std::move(loading);
}

// True when each required file and the vocabulary exist in the version's folder. Nothing is
// opened, and the optional CTC head is not considered.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path set = asrSetFolder(folder, version);
  bool modelsPresent = true;
  for (const std::string& name : AsrModelFiles::required(version, precision)) {
    if (!asrEntryExists(set / name)) {
      modelsPresent = false;
      break;
    }
  }
  const bool vocabularyPresent = asrEntryExists(set / std::string(AsrModelFiles::vocabulary(version)));
  return modelsPresent && vocabularyPresent;
}

// Guesses the version from the path: the first version whose folder name occurs in it, ignoring
// case, is taken, and v3 when none does. The whole path is searched, so a parent directory
// containing such a name counts too.
bool AsrModels::modelsExist(const fs::path& folder) {
  const std::string path = loweredAsrPath(folder.string());
  AsrModelVersion guess = AsrModelVersion::v3;
  // The order matters because the search stops at the first hit: if one folder name is part of
  // another, the version listed earlier wins.
  for (AsrModelVersion version : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                                  AsrModelVersion::tdtJa}) {
    if (path.find(loweredAsrPath(folderName(repo(version)))) != std::string::npos) {
      guess = version;
      break;
    }
  }
  return modelsExist(folder, guess, ParakeetEncoderPrecision::int8);
}

korvello::Task<bool> AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  korvello::Task<bool> checking = isModelValid(version, precision, MLModelConfigurationUtils::defaultModelsDirectory());
  co_return co_await std::move(checking);
}

korvello::Task<bool> AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision,
                                             fs::path modelsRoot) {
  const AppLogger& logger = asrModelsLogger();
  const fs::path folder = defaultCacheDirectory(version, modelsRoot);
  // The cheap existence check comes first, so an incomplete set is answered with false before any
  // model is opened.
  if (!modelsExist(folder, version, precision)) {
    logger.info("Model validation failed: model files not found");
    co_return false;
  }
  const fs::path set = asrSetFolder(folder, version);
  // Opening on the CPU alone tests the files without involving the GPU or the neural accelerator.
  const MLModelConfiguration processorOnly = asrConfigurationWith(MLComputeUnits::cpuOnly);
  // The display names serve the error log only. The fused set adds no encoder row, as its
  // preprocessor file covers it.
  std::vector<std::pair<std::string, std::string>> models = {{"Preprocessor", std::string(AsrModelFiles::preprocessor(version))}};
  if (const auto encoder = AsrModelFiles::encoder(version, precision)) models.emplace_back("Encoder", std::string(*encoder));
  models.emplace_back("Decoder", std::string(AsrModelFiles::decoder(version)));
  models.emplace_back("Joint", std::string(AsrModelFiles::joint(version)));
  for (const auto& [displayName, file] : models) {
    try {
      // The loaded model is discarded; the call matters only for whether it throws. The first
      // failure ends the check with false, so later files are not tried.
      korvello::MLModel::load(set / file, processorOnly);
    } catch (const std::exception& error) {
      logger.error("Model validation failed: " + displayName + " - " + error.what());
      co_return false;
    }
  }
  co_return true;
}

// Reads and parses the vocabulary of the version's set. A missing file throws modelNotFound, while
// an unreadable or malformed one throws loadingFailed, so callers can tell "not there" from
// "broken".
TokenVocabulary AsrModels::loadVocabulary(const fs::path& folder, AsrModelVersion version) {
  const AppLogger& logger = asrModelsLogger();
  const std::string fileName(AsrModelFiles::vocabulary(version));
  const fs::path location = asrSetFolder(folder, version) / fileName;
  if (!asrEntryExists(location)) {
    logger.warning("Vocabulary file not found at " + location.string() +
                   ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(fileName, location);
  }
  // Logs the detail and returns the error without throwing it, so the throw stays visible at each
  // place of use. The exception text is general; path and cause are only in the log.
  const auto parseFailed = [&](const std::string& description) {
    logger.error("Failed to load or parse vocabulary file at " + location.string() + ": " + description);
    return AsrModelsError::loadingFailed("Vocabulary parsing failed");
  };
  std::string bytes;
  try {
    bytes = korvello::readBoundedJsonText(location.string());
  } catch (const std::exception& error) {
    throw parseFailed(error.what());
  }
  auto parsed = parseTokenVocabulary(bytes);
  if (!parsed) {
    // Well-formed data of the wrong shape gets its own message; other parse failures share the
    // general one.
    if (parsed.error().kind == VocabularyParseFailure::Kind::unexpectedFormat) {
      throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    }
    throw parseFailed(parsed.error().description);
  }
  // The size is logged before the vocabulary is moved out on the next line. That move is explicit
  // because returning the dereferenced value would copy it.
  logger.info("Loaded vocabulary with " + std::to_string(parsed->size()) + " tokens from " + location.string());
  return std::move(*parsed);
}

}  // namespace sondrel
