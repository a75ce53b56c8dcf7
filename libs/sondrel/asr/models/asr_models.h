// `AsrModels`: a loaded Parakeet TDT model set, and the operations that fetch
// a set into the model cache, check it, and load it with its vocabulary.
//
//   std::filesystem::path folder = co_await AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
//                                                               ParakeetEncoderPrecision::int8);
//   AsrModels models = co_await AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
//                                               ParakeetEncoderPrecision::int8);
//
// Every model file is fetched and opened through the model hub, one file per
// call (`ModelAccess`, by default `ModelHub::loadModels`, which downloads
// what is missing unless offline and recovers once from a broken cache).
// Every operation that receives a set folder works on the folder's parent
// joined with the version's local folder name. The operations that default
// to the standard cache delegate to overloads that take the models root.
// Logs go to the category "AsrModels".
//
// Thread rule: the operations may run on any task and share no state but
// their logger; two operations on one folder are not coordinated. A loaded
// set is immutable: copies share the models and the vocabulary.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/asr/models/asr_model_version.h"
#include "libs/sondrel/asr/models/asr_models_error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// A call with `ModelHub::loadModels`'s signature and meaning.
using ModelAccess = std::function<korvello::Task<ModelHub::ModelMap>(
    Repo, std::vector<std::string>, std::filesystem::path, korvello::MLComputeUnits, std::optional<std::string>,
    DownloadConfig, ProgressHandler)>;

// `ModelHub::loadModels`.
const ModelAccess& hubModelAccess();

struct AsrModels {
  std::shared_ptr<const korvello::MLModel> encoder;  // null for the fused front end
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const korvello::MLModel> joint;
  std::shared_ptr<const korvello::MLModel> ctcHead;  // only ever set for tdtCtc110m
  korvello::MLModelConfiguration configuration;
  std::shared_ptr<const TokenVocabulary> vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  bool usesSplitFrontend() const { return sondrel::usesSplitFrontend(version); }

  // The required files of v2; built once.
  static const std::set<std::string>& requiredModelNames();
  // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
  static korvello::MLModelConfiguration defaultConfiguration();
  // cpuOnly when "CI" is in the environment (any value, also empty; read on
  // every call), else cpuAndNeuralEngine; low precision as asked.
  static korvello::MLModelConfiguration optimizedConfiguration(bool enableFP16);
  // No output backings.
  static korvello::MLPredictionOptions optimizedPredictionOptions();
  // <models root>/<local folder name of the version>.
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version, const std::filesystem::path& modelsRoot);

  // Fetches the set's models (and then its vocabulary) unless `force` is off
  // and the set is present; `force` removes the target first. Returns the target.
  static korvello::Task<std::filesystem::path> download(std::optional<std::filesystem::path> target, bool force,
                                                        AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                        ProgressHandler progressHandler = {});
  static korvello::Task<std::filesystem::path> download(std::optional<std::filesystem::path> target, bool force,
                                                        AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                        ProgressHandler progressHandler,
                                                        std::filesystem::path modelsRoot, ModelAccess access);

  // Loads the set from the folder. Throws AsrModelsError (loadingFailed,
  // modelNotFound) or the hub's errors; a CTC-head failure is only logged.
  static korvello::Task<AsrModels> load(std::filesystem::path folder,
                                        std::optional<korvello::MLModelConfiguration> configuration,
                                        AsrModelVersion version, ParakeetEncoderPrecision precision,
                                        std::optional<korvello::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                        ProgressHandler progressHandler = {});
  static korvello::Task<AsrModels> load(std::filesystem::path folder,
                                        std::optional<korvello::MLModelConfiguration> configuration,
                                        AsrModelVersion version, ParakeetEncoderPrecision precision,
                                        std::optional<korvello::MLComputeUnits> encoderComputeUnits,
                                        ProgressHandler progressHandler, ModelAccess access);

  // `download` without force, then `load` from the folder it returned.
  static korvello::Task<AsrModels> downloadAndLoad(std::optional<std::filesystem::path> target,
                                                   std::optional<korvello::MLModelConfiguration> configuration,
                                                   AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                   std::optional<korvello::MLComputeUnits> encoderComputeUnits =
                                                       std::nullopt,
                                                   ProgressHandler progressHandler = {});
  static korvello::Task<AsrModels> downloadAndLoad(std::optional<std::filesystem::path> target,
                                                   std::optional<korvello::MLModelConfiguration> configuration,
                                                   AsrModelVersion version, ParakeetEncoderPrecision precision,
                                                   std::optional<korvello::MLComputeUnits> encoderComputeUnits,
                                                   ProgressHandler progressHandler, std::filesystem::path modelsRoot,
                                                   ModelAccess access);

  // `load` from the standard folder of the version with precision int8.
  static korvello::Task<AsrModels> loadFromCache(std::optional<korvello::MLModelConfiguration> configuration,
                                                 AsrModelVersion version,
                                                 std::optional<korvello::MLComputeUnits> encoderComputeUnits =
                                                     std::nullopt,
                                                 ProgressHandler progressHandler = {});
  static korvello::Task<AsrModels> loadFromCache(std::optional<korvello::MLModelConfiguration> configuration,
                                                 AsrModelVersion version,
                                                 std::optional<korvello::MLComputeUnits> encoderComputeUnits,
                                                 ProgressHandler progressHandler, std::filesystem::path modelsRoot,
                                                 ModelAccess access);

  // `load` of v3 with int8 from the folder, or the standard v3 folder.
  static korvello::Task<AsrModels> loadWithAutoRecovery(std::optional<std::filesystem::path> folder = std::nullopt,
                                                        std::optional<korvello::MLModelConfiguration> configuration =
                                                            std::nullopt,
                                                        std::optional<korvello::MLComputeUnits> encoderComputeUnits =
                                                            std::nullopt,
                                                        ProgressHandler progressHandler = {});
  static korvello::Task<AsrModels> loadWithAutoRecovery(std::optional<std::filesystem::path> folder,
                                                        std::optional<korvello::MLModelConfiguration> configuration,
                                                        std::optional<korvello::MLComputeUnits> encoderComputeUnits,
                                                        ProgressHandler progressHandler,
                                                        std::filesystem::path modelsRoot, ModelAccess access);

  // Whether every required file and the vocabulary exist; nothing is opened.
  static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                          ParakeetEncoderPrecision precision);
  // The version guessed from the folder's path (the first local folder name
  // of tdtCtc110m, v2, v3, tdtJa that it contains, case-insensitively; else
  // v3), with int8.
  static bool modelsExist(const std::filesystem::path& folder);

  // Whether the standard set opens on the processor; never throws.
  static korvello::Task<bool> isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision);
  static korvello::Task<bool> isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision,
                                           std::filesystem::path modelsRoot);

  // The vocabulary of the set whose folder is given. Throws AsrModelsError:
  // modelNotFound, "Vocabulary parsing failed" (not JSON, unreadable) or
  // "Vocabulary file has unexpected format".
  static TokenVocabulary loadVocabulary(const std::filesystem::path& folder, AsrModelVersion version);
  // Fetches the vocabulary from the hub when the set's folder lacks it, and
  // writes it durably.
  static korvello::Task<void> ensureVocabulary(AsrModelVersion version, std::filesystem::path directory);
};

}  // namespace sondrel
