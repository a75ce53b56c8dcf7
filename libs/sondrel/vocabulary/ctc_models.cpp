/*
 * Finds, fetches and opens the two CTC model bundles and their vocabulary, and hands them out
 * together as a CtcModels. There are two ways in: load gets the models through a ModelAccess,
 * while loadDirect opens the bundles in a folder itself through a CtcModelOpener. Both then read
 * the vocabulary from that same folder with loadVocabulary. downloadAndLoad runs download first
 * and passes the folder it returns on to load. Missing files and unusable contents are reported as
 * AsrModelsError.
 */
#include "libs/sondrel/vocabulary/ctc_models.h"

#include <chrono>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/json_file.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::MLModelConfiguration;

const AppLogger& ctcModelsLogger() {
  // Allocated once and never deleted, so the logger can still be used by code that runs while
  // other static objects are being destroyed.
  static const auto* log = new AppLogger("CtcModels");
  return *log;
}

bool ctcEntryExists(const fs::path& path) { return korvello::pathExists(path.string()); }

std::string_view ctcComputeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralAccelerator: return "cpuAndNeuralAccelerator";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, which lets
  // the compiler warn when a new one isn't handled.
  return "unknown";
}

// `access` and `parent` are references, and a coroutine doesn't copy what they refer to. The
// caller must keep both alive until it has awaited the task, as download and load do by holding
// them in their own frames.
korvello::Task<ModelHub::ModelMap> accessCtcModels(const ModelAccess& access, CtcModelVariant variant,
                                                   std::vector<std::string> names, const fs::path& parent) {
  korvello::Task<ModelHub::ModelMap> loading = access(repo(variant), std::move(names), parent,
                                                      MLComputeUnits::cpuAndNeuralAccelerator, std::nullopt,
                                                      DownloadConfig::defaultConfig(), ProgressHandler{});
  co_return co_await std::move(loading);
}

// Tries the bundle as it is and, if that throws, compiles it and loads the result. A missing path
// is refused up front, so the fallback is spent only on something that exists. Errors from the
// compilation or the second load go to the caller.
std::shared_ptr<const korvello::MLModel> openCtcBundle(const fs::path& directory, std::string_view file,
                                                       std::string_view name, const MLModelConfiguration& configuration,
                                                       const CtcModelOpener& opener) {
  const fs::path url = directory / file;
  if (!ctcEntryExists(url)) throw AsrModelsError::modelNotFound(std::string(name), url);
  try {
    auto model = opener.load(url, configuration);
    ctcModelsLogger().info("Loaded " + std::string(name) + " directly from: " + url.string());
    return model;
  } catch (const std::exception&) {
    ctcModelsLogger().info("Direct load failed, attempting compilation...");
  }
  const fs::path compiled = opener.compile(url);
  return opener.load(compiled, configuration);
}

}  // namespace

// These strings are what ctcModelVariantFromRawValue matches against. Here, in displayName and in
// repo, every value other than ctc110m gets the 0.6B answer, so a third variant would need all
// three changed.
std::string_view rawValue(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// Searches by comparing with rawValue, so the two can't drift apart. The match is exact: "ctc06b"
// is found, "CTC06B" gives nullopt.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
  for (CtcModelVariant variant : allCtcModelVariants) {
    if (rawValue(variant) == raw) return variant;
  }
  return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

CtcModelOpener CtcModelOpener::platform() {
  return {[](const fs::path& url, const MLModelConfiguration& configuration) {
            return korvello::MLModel::load(url, configuration);
          },
          [](const fs::path& url) { return korvello::MLModel::compileModel(url); }};
}

MLModelConfiguration CtcModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralAccelerator);
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

// Looks only at whether the entries exist, not at what they contain. One missing bundle or a
// missing vocabulary makes the whole set count as absent.
bool CtcModels::modelsExist(const fs::path& directory) {
  for (const std::string& name : ModelNames::CTC::requiredModels()) {
    if (!ctcEntryExists(directory / name)) return false;
  }
  return ctcEntryExists(directory / ModelNames::CTC::vocabularyPath);
}

korvello::Task<fs::path> CtcModels::download(std::optional<fs::path> directory, CtcModelVariant variant, bool force,
                                             ModelAccess access) {
  const fs::path target = directory ? *directory : defaultCacheDirectory(variant);
  const AppLogger& logger = ctcModelsLogger();
  logger.info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
  const fs::path parent = target.parent_path();
  // Forcing deletes the whole model folder, vocabulary included, so nothing old is reused.
  // Otherwise a complete folder ends the call here, and a partly filled one goes on to the fetch
  // below.
  if (force) {
    if (ctcEntryExists(target)) korvello::removeTree(target.string());
  } else if (modelsExist(target)) {
    logger.info("CTC models already present at: " + target.string());
    co_return target;
  }
  for (std::string_view file : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath}) {
    // The opened model is dropped at once: this pass only fills the cache.
    korvello::Task<ModelHub::ModelMap> fetching = accessCtcModels(access, variant, {std::string(file)}, parent);
    co_await std::move(fetching);
  }
  logger.info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
  co_return target;
}

korvello::Task<CtcModels> CtcModels::load(fs::path directory, CtcModelVariant variant, ModelAccess access) {
  const AppLogger& logger = ctcModelsLogger();
  logger.info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + directory.string());
  const fs::path parent = directory.parent_path();
  // Only recorded in the result, because the access opens the models with the compute units named
  // in accessCtcModels. Both places use cpuAndNeuralAccelerator and have to change together for
  // the record to stay true.
  auto configuration = std::make_shared<const MLModelConfiguration>(defaultConfiguration());
  const std::string melFile(ModelNames::CTC::melSpectrogramPath);
  const std::string encoderFile(ModelNames::CTC::audioEncoderPath);
  korvello::Task<ModelHub::ModelMap> loading = accessCtcModels(access, variant, {melFile, encoderFile}, parent);
  const ModelHub::ModelMap models = co_await std::move(loading);
  const auto mel = models.find(melFile);
  const auto encoder = models.find(encoderFile);
  // Covers a file missing from the map as well as an entry with a null model, so neither pointer
  // in the returned CtcModels is null.
  if (mel == models.end() || encoder == models.end() || !mel->second || !encoder->second) {
    throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  }
  auto vocabulary = std::make_shared<const TokenVocabulary>(loadVocabulary(directory));
  logger.info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
  co_return CtcModels{mel->second, encoder->second, std::move(configuration), std::move(vocabulary), variant};
}

korvello::Task<CtcModels> CtcModels::loadDirect(fs::path directory, CtcModelVariant variant, CtcModelOpener opener) {
  const AppLogger& logger = ctcModelsLogger();
  logger.info("Loading CTC models directly from: " + directory.string());
  auto configuration = std::make_shared<const MLModelConfiguration>(defaultConfiguration());
  // Here the configuration does reach the bundles, through the opener. The mel model comes first,
  // so a folder that lacks both bundles is reported by the mel model's name.
  auto mel = openCtcBundle(directory, ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::melSpectrogram,
                           *configuration, opener);
  auto encoder = openCtcBundle(directory, ModelNames::CTC::audioEncoderPath, ModelNames::CTC::audioEncoder,
                               *configuration, opener);
  logger.info("CTC models loaded with computeUnits: " + std::string(ctcComputeUnitsName(configuration->computeUnits)));
  auto vocabulary = std::make_shared<const TokenVocabulary>(loadVocabulary(directory));
  logger.info("Successfully loaded CTC models directly (" + std::to_string(vocabulary->size()) + " vocab tokens)");
  co_return CtcModels{std::move(mel), std::move(encoder), std::move(configuration), std::move(vocabulary), variant};
}

korvello::Task<CtcModels> CtcModels::downloadAndLoad(std::optional<fs::path> directory, CtcModelVariant variant,
                                                     ModelAccess access) {
  // Never forces, so a complete folder is used without fetching. `access` is copied here and again
  // for load, since both steps need it.
  korvello::Task<fs::path> downloading = download(std::move(directory), variant, false, access);
  const fs::path folder = co_await std::move(downloading);
  korvello::Task<CtcModels> loading = load(folder, variant, access);
  co_return co_await std::move(loading);
}

TokenVocabulary CtcModels::loadVocabulary(const fs::path& directory) {
  const fs::path url = directory / ModelNames::CTC::vocabularyPath;
  if (!ctcEntryExists(url)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), url);
  const korvello::Json root = korvello::readJsonFile(url.string());
  // A file that yields no id would leave the blank at token 0 and every
  // score wrong, so it is refused rather than read as empty.
  const auto refuse = [&url] {
    return AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " holds no token texts");
  };
  if (!root.is_object()) throw refuse();
  // Every value is checked before any is stored, so a single non-string value refuses the whole
  // file, even under a key that would have been skipped.
  for (const auto& [key, value] : root.items()) {
    if (!value.is_string()) throw refuse();
  }
  TokenVocabulary vocabulary;
  for (const auto& [key, value] : root.items()) {
    // Keys that aren't integers are passed over: {"0": "a", "x": "b"} yields one token. If no key
    // is left, as with {"x": "b"}, the check below refuses the file.
    if (const auto id = parseStrictInteger(key)) vocabulary[*id] = value.get<std::string>();
  }
  if (vocabulary.empty()) throw refuse();
  ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                         url.string());
  return vocabulary;
}

}  // namespace sondrel
