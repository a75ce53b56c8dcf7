/*
 * Finds the model files of one variant, fetching them through ModelHub when the cached folder is
 * incomplete, and loads them as they are asked for. RiririzModelStore::loadIfNeeded has to run
 * first: it records the folder and loads the encoder, after which synthesizer() maps a frame count
 * to a bucket and loads that bucket's model on first use. The store's coroutines hop to the
 * actor's executor before they touch the models or the folder. A missing file, a failed transfer
 * and a model that does not load reach callers as different RiririzError cases.
 */
#include "libs/sondrel/tts/riririz/riririz_model_store.h"

#include <exception>
#include <memory>

#include "core/concurrency/concurrency.h"
#include "core/error.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace RiririzResourceDownloader {

const AppLogger& logger() {
  static const AppLogger instance("RiririzResourceDownloader");
  return instance;
}

korvello::Task<fs::path> ensureModels(RiririzVariant variant, std::optional<fs::path> directory,
                                      ProgressHandler progressHandler) {
  const fs::path base = directory ? *directory : ttsModelsDirectory();
  const fs::path folder = base / folderName(repo(variant));
  const std::string raw(rawValue(variant));
  if (ModelHub::missingOrIncompleteFiles(folder, ModelNames::Riririz::requiredModels()).empty()) {
    logger().info("Riririz " + raw + " models found in cache at " + folder.string());
    co_return folder;
  }
  logger().info("Downloading Riririz " + raw + " models from ModelHub\u2026");
  // The transfer is given base and not folder, yet the files are expected in folder afterwards.
  // The lambda turns a failure text into downloadFailed.
  korvello::Task<void> transfer = ModelHub::downloadThroughNetwork(
      repo(variant), base, std::nullopt, std::move(progressHandler),
      [](std::string text) { return std::make_exception_ptr(RiririzError::downloadFailed(std::move(text))); });
  co_await std::move(transfer);
  co_return folder;
}

}  // namespace RiririzResourceDownloader

// The first match is the smallest bucket only while frameBuckets is in ascending order. 300 frames
// give 384, and 2049 give nothing.
std::optional<int> riririzBucket(std::int64_t frames) {
  for (int bucket : RiririzConstants::frameBuckets) {
    if (bucket >= frames) return bucket;
  }
  return std::nullopt;
}

RiririzModelStore::RiririzModelStore(RiririzVariant variant, std::optional<fs::path> directory,
                                     korvello::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

korvello::Task<void> RiririzModelStore::loadIfNeeded() {
  co_await korvello::hopTo(executor());
  if (encoderModel_) co_return;
  korvello::Task<fs::path> ensuring = RiririzResourceDownloader::ensureModels(variant_, directory_, nullptr);
  const fs::path folder = co_await std::move(ensuring);
  // The coroutine may resume elsewhere after the download, so it returns to the executor before
  // touching actor state.
  co_await korvello::hopTo(executor());
  repoDirectory_ = folder;
  // Another load may have finished during the download.
  if (encoderModel_) co_return;
  encoderModel_ = loadModel(std::string(ModelNames::Riririz::encoderFile), folder);
  logger_.info("Riririz " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

korvello::Task<RiririzModelStore::ModelPointer> RiririzModelStore::encoder() {
  co_await korvello::hopTo(executor());
  if (!encoderModel_) throw RiririzError::notInitialized();
  co_return encoderModel_;
}

korvello::Task<std::pair<RiririzModelStore::ModelPointer, int>> RiririzModelStore::synthesizer(std::int64_t frames) {
  co_await korvello::hopTo(executor());
  const std::optional<int> bucket = riririzBucket(frames);
  if (!bucket) throw RiririzError::durationOverflow(frames, RiririzConstants::maxFrames);
  if (auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) co_return std::pair{found->second, *bucket};
  if (!repoDirectory_) throw RiririzError::notInitialized();
  // Loaded here, without a suspension, so a second request finds it cached.
  ModelPointer model = loadModel(ModelNames::Riririz::synthesizerFile(*bucket), *repoDirectory_);
  bucketModels_[*bucket] = model;
  logger_.info("Riririz " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(*bucket) +
               " loaded");
  co_return std::pair{model, *bucket};
}

korvello::Task<void> RiririzModelStore::unload() {
  co_await korvello::hopTo(executor());
  // Callers that still hold a model keep it alive through their shared pointer. Since
  // repoDirectory_ stays, synthesizer() can load a bucket again at once, but encoder() throws
  // until loadIfNeeded has run again.
  encoderModel_.reset();
  bucketModels_.clear();
}

RiririzModelStore::ModelPointer RiririzModelStore::loadModel(const std::string& name, const fs::path& folder) const {
  const fs::path location = folder / name;
  // Checking first reports an absent file as modelFileNotFound, while one that exists but fails to
  // load with an MLModelError becomes corruptedModel.
  if (!korvello::pathExists(location.string())) throw RiririzError::modelFileNotFound(name);
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  try {
    return korvello::MLModel::load(location, configuration);
  } catch (const korvello::MLModelError& error) {
    throw RiririzError::corruptedModel(name, error.what());
  }
}

}  // namespace sondrel
