// `ParakeetLanguageModels<Config>`: a Parakeet TDT set that differs from the
// standard ones only in its files, repository, vocabulary and blank id (a
// set trained for one language, say). The configuration type supplies every
// name and constant as static members; this template checks whether a set
// is present, downloads it, loads it, or both.
//
//   struct Basque {  // a family plugs in by supplying its configuration
//     static constexpr std::int64_t blankId = 1024;
//     static constexpr Repo repo = Repo::parakeetV2;
//     static constexpr std::string_view displayName = "Basque";
//     ...
//   };
//   auto models = co_await ParakeetLanguageModels<Basque>::downloadAndLoad(std::nullopt, true, std::nullopt);
//
// A set lives in <models root>/<folderName(Config::repo)>: whatever folder an
// operation is given, the models, the vocabulary, the presence check and a
// forced removal all use its parent joined with that name, so one set is
// never split across two folders. Every hub call goes through a
// `ModelAccess` (by default `ModelHub::loadModels`, with its recovery);
// errors of the hub and of reading the vocabulary pass through. Each
// operation logs through a logger of `Config::logCategory`.
//
// Thread rule: the operations keep no state and may run on any task; two on
// one folder are not coordinated. A loaded set is an immutable value whose
// copies share the models.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/models/asr_models_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

template <class Config>
concept ParakeetLanguageModelConfig = requires {
  { Config::blankId } -> std::convertible_to<std::int64_t>;
  { Config::repo } -> std::convertible_to<Repo>;
  { Config::displayName } -> std::convertible_to<std::string_view>;
  { Config::logCategory } -> std::convertible_to<std::string_view>;
  { Config::preprocessorFile } -> std::convertible_to<std::string_view>;
  { Config::encoderFile } -> std::convertible_to<std::string_view>;  // the 8-bit one when hasInt8Encoder
  { Config::decoderFile } -> std::convertible_to<std::string_view>;
  { Config::vocabularyFile } -> std::convertible_to<std::string_view>;
  requires std::same_as<std::remove_cvref_t<decltype(Config::jointFile)>, std::optional<std::string_view>>;
  { Config::hasInt8Encoder } -> std::convertible_to<bool>;
  requires std::same_as<std::remove_cvref_t<decltype(Config::fp32EncoderFile)>, std::optional<std::string_view>>;
};

namespace ParakeetLanguageModelsSupport {

inline constexpr std::string_view kParseFailure = "Failed to parse vocab.json - expected array or dictionary format";

// <parent of folder>/<folderName(repo)>.
std::filesystem::path setFolder(const std::filesystem::path& folder, Repo repo);
bool entryExists(const std::filesystem::path& path);
// Throws modelNotFound naming `fileName` when the file is absent, the read
// error, or loadingFailed with kParseFailure for anything but an array or
// object of strings.
TokenVocabulary readVocabulary(const std::filesystem::path& file, std::string_view fileName,
                               std::string_view displayName, const AppLogger& logger);

}  // namespace ParakeetLanguageModelsSupport

template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> encoder;  // the chosen one
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const korvello::MLModel> joint;  // null without Config::jointFile
  korvello::MLModelConfiguration configuration;
  TokenVocabulary vocabulary;
  std::int64_t blankId = Config::blankId;

  // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
  static korvello::MLModelConfiguration defaultConfiguration() { return AsrModels::defaultConfiguration(); }

  static std::filesystem::path defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Config::repo);
  }
  static std::filesystem::path defaultCacheDirectory(const std::filesystem::path& modelsRoot) {
    return modelsRoot / folderName(Config::repo);
  }

  // The encoder file for the preference: the 8-bit one unless the set has
  // two precisions and full precision is asked for (then the full-precision
  // file when the set names one).
  static std::string chosenEncoder(bool useInt8Encoder) {
    if (Config::hasInt8Encoder && !useInt8Encoder) {
      const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
      return std::string(fp32 ? *fp32 : std::string_view(Config::encoderFile));
    }
    return std::string(Config::encoderFile);
  }

  // Whether the set's folder holds every model and the vocabulary; with two
  // encoder precisions either encoder is enough. Nothing is opened.
  static bool modelsExist(const std::filesystem::path& folder) {
    namespace Support = ParakeetLanguageModelsSupport;
    const std::filesystem::path set = Support::setFolder(folder, Config::repo);
    std::vector<std::string> names = {std::string(Config::preprocessorFile), std::string(Config::decoderFile)};
    const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
    if (Config::hasInt8Encoder && fp32) {
      if (!Support::entryExists(set / std::string(Config::encoderFile)) &&
          !Support::entryExists(set / std::string(*fp32))) {
        return false;
      }
    } else {
      names.emplace_back(Config::encoderFile);
    }
    const std::optional<std::string_view> jointFile = Config::jointFile;
    if (jointFile) names.emplace_back(*jointFile);
    for (const std::string& name : names) {
      if (!Support::entryExists(set / name)) return false;
    }
    return Support::entryExists(set / std::string(Config::vocabularyFile));
  }

  static korvello::Task<ParakeetLanguageModels> load(std::filesystem::path folder, bool useInt8Encoder,
                                                     std::optional<korvello::MLModelConfiguration> configuration,
                                                     ProgressHandler progressHandler = {}) {
    korvello::Task<ParakeetLanguageModels> loading =
        load(std::move(folder), useInt8Encoder, std::move(configuration), std::move(progressHandler), hubModelAccess());
    co_return co_await std::move(loading);
  }

  static korvello::Task<ParakeetLanguageModels> load(std::filesystem::path folder, bool useInt8Encoder,
                                                     std::optional<korvello::MLModelConfiguration> configuration,
                                                     ProgressHandler progressHandler, ModelAccess access) {
    namespace Support = ParakeetLanguageModelsSupport;
    const AppLogger logger{std::string(Config::logCategory)};
    const std::string displayName(Config::displayName);
    logger.info("Loading " + displayName + " models from: " + folder.string());
    const korvello::MLModelConfiguration effective = configuration ? *configuration : defaultConfiguration();
    const std::string encoderFile = chosenEncoder(useInt8Encoder);
    const std::optional<std::string_view> jointName = Config::jointFile;
    std::vector<std::string> names = {std::string(Config::preprocessorFile), encoderFile,
                                      std::string(Config::decoderFile)};
    if (jointName) names.emplace_back(*jointName);
    korvello::Task<ModelHub::ModelMap> loading =
        access(Config::repo, names, folder.parent_path(), effective.computeUnits, std::nullopt,
               DownloadConfig::defaultConfig(), std::move(progressHandler));
    const ModelHub::ModelMap models = co_await std::move(loading);
    const auto find = [&](const std::string& name) -> std::shared_ptr<const korvello::MLModel> {
      const auto it = models.find(name);
      return it == models.end() ? nullptr : it->second;
    };
    ParakeetLanguageModels set;
    set.preprocessor = find(names[0]);
    set.encoder = find(names[1]);
    set.decoder = find(names[2]);
    if (!set.preprocessor || !set.encoder || !set.decoder) {
      throw AsrModelsError::loadingFailed("Failed to load " + displayName +
                                          " models (preprocessor, encoder, or decoder missing)");
    }
    if (jointName) {
      set.joint = find(std::string(*jointName));
      if (!set.joint) throw AsrModelsError::loadingFailed("Failed to load " + displayName + " joint model");
    }
    const std::string label = Config::hasInt8Encoder ? (useInt8Encoder ? "int8" : "fp32") : "default";
    logger.info("Loaded preprocessor, encoder (" + label + "), decoder" + (set.joint ? ", and joint" : ""));
    const std::filesystem::path vocabularyPath =
        Support::setFolder(folder, Config::repo) / std::string(Config::vocabularyFile);
    set.vocabulary = Support::readVocabulary(vocabularyPath, Config::vocabularyFile, displayName, logger);
    logger.info("Successfully loaded " + displayName + " models with " + std::to_string(set.vocabulary.size()) +
                " tokens");
    set.configuration = effective;
    set.blankId = Config::blankId;
    co_return set;
  }

  // Returns the given folder (or the standard one), which now names the set.
  static korvello::Task<std::filesystem::path> download(std::optional<std::filesystem::path> target,
                                                        bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                                        ProgressHandler progressHandler = {}) {
    korvello::Task<std::filesystem::path> downloading =
        download(std::move(target), useInt8Encoder, downloadBothEncoders, force, std::move(progressHandler),
                 MLModelConfigurationUtils::defaultModelsDirectory(), hubModelAccess());
    co_return co_await std::move(downloading);
  }

  static korvello::Task<std::filesystem::path> download(std::optional<std::filesystem::path> target,
                                                        bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                                        ProgressHandler progressHandler,
                                                        std::filesystem::path modelsRoot, ModelAccess access) {
    namespace Support = ParakeetLanguageModelsSupport;
    const std::filesystem::path folder = target ? *target : defaultCacheDirectory(modelsRoot);
    const AppLogger logger{std::string(Config::logCategory)};
    const std::string displayName(Config::displayName);
    logger.info("Preparing " + displayName + " models at: " + folder.string());
    const std::filesystem::path set = Support::setFolder(folder, Config::repo);
    if (force) {
      if (Support::entryExists(set)) std::filesystem::remove_all(set);
    } else if (modelsExist(folder)) {
      logger.info(displayName + " models already present at: " + folder.string());
      co_return folder;
    }
    std::vector<std::string> names = {std::string(Config::preprocessorFile), std::string(Config::decoderFile)};
    if (!Config::hasInt8Encoder) {
      names.emplace_back(Config::encoderFile);
    } else {
      names.push_back(chosenEncoder(useInt8Encoder));
      const std::optional<std::string_view> fp32 = Config::fp32EncoderFile;
      if (downloadBothEncoders && fp32) {
        names.emplace_back(useInt8Encoder ? *fp32 : std::string_view(Config::encoderFile));
      }
    }
    const std::optional<std::string_view> jointName = Config::jointFile;
    if (jointName) names.emplace_back(*jointName);
    {
      // Loading once fills the cache; the models are released at once.
      korvello::Task<ModelHub::ModelMap> fetching =
          access(Config::repo, names, folder.parent_path(), korvello::MLComputeUnits::cpuAndNeuralAccelerator,
                 std::nullopt, DownloadConfig::defaultConfig(), std::move(progressHandler));
      co_await std::move(fetching);
    }
    logger.info("Successfully downloaded " + displayName + " models");
    co_return folder;
  }

  static korvello::Task<ParakeetLanguageModels> downloadAndLoad(
      std::optional<std::filesystem::path> target, bool useInt8Encoder,
      std::optional<korvello::MLModelConfiguration> configuration, ProgressHandler progressHandler = {}) {
    korvello::Task<ParakeetLanguageModels> loading =
        downloadAndLoad(std::move(target), useInt8Encoder, std::move(configuration), std::move(progressHandler),
                        MLModelConfigurationUtils::defaultModelsDirectory(), hubModelAccess());
    co_return co_await std::move(loading);
  }

  static korvello::Task<ParakeetLanguageModels> downloadAndLoad(
      std::optional<std::filesystem::path> target, bool useInt8Encoder,
      std::optional<korvello::MLModelConfiguration> configuration, ProgressHandler progressHandler,
      std::filesystem::path modelsRoot, ModelAccess access) {
    korvello::Task<std::filesystem::path> downloading =
        download(std::move(target), useInt8Encoder, false, false, progressHandler, std::move(modelsRoot), access);
    const std::filesystem::path folder = co_await std::move(downloading);
    korvello::Task<ParakeetLanguageModels> loading =
        load(folder, useInt8Encoder, std::move(configuration), std::move(progressHandler), std::move(access));
    co_return co_await std::move(loading);
  }
};

}  // namespace sondrel
