/*
 * Finds or downloads the LuxTTS files, loads them and hands the loaded models to callers.
 * `loadIfNeeded` gets a complete folder from `ensureModels`, then loads the text encoder, the
 * decoder and the tokenizer; vocoders wait until `vocoder` is asked for a bucket. The store's
 * tasks hop to its executor before they touch the shared members, and loading hops back again
 * after the download. Until a load has filled them, the accessors throw `notInitialized`.
 */
#include "libs/sondrel/tts/luxtts/luxtts_model_store.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>

#include "core/concurrency/concurrency.h"
#include "core/error.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// The variant names a folder inside the model folder; anything that could
// reach outside it or name a nested folder is refused.
bool luxTtsIsPlainFolderName(std::string_view variant) {
  // An empty name or "." would mean the model folder itself and ".." its parent, and a NUL would
  // cut the path short in C file calls. "gpu" passes, "a/b" does not.
  return !variant.empty() && variant != "." && variant != ".." && variant.find('/') == std::string_view::npos &&
         variant.find('\0') == std::string_view::npos;
}

}  // namespace

namespace LuxTtsResourceDownloader {

const AppLogger& logger() {
  static const AppLogger instance("LuxTtsResourceDownloader");
  return instance;
}

// Returns the model folder, from the cache when nothing required is missing, otherwise after a
// download.
korvello::Task<fs::path> ensureModels(std::optional<fs::path> directory, std::string variant,
                                      ProgressHandler progressHandler) {
  // Checked before the name becomes part of a path or a download request.
  if (!luxTtsIsPlainFolderName(variant)) throw LuxTtsError::modelFileNotFound(variant + "/TextEncoder.mlmodelc");
  const fs::path base = directory ? *directory : ttsModelsDirectory();
  const fs::path folder = base / folderName(Repo::luxtts);
  // Looks only at the files this variant requires, so a folder that holds just another variant
  // still leads to a download.
  if (ModelHub::missingOrIncompleteFiles(folder, ModelNames::LuxTts::requiredFiles(variant)).empty()) {
    logger().info("LuxTTS assets found in cache at " + folder.string());
    co_return folder;
  }
  logger().info("Downloading LuxTTS assets (" + variant + "/) from ModelHub\u2026");
  // The callback turns the hub's failure text into a `LuxTtsError`, so callers see
  // `downloadFailed` rather than an error type of the hub.
  korvello::Task<void> transfer =
      ModelHub::downloadThroughNetwork(Repo::luxtts, base, variant, std::move(progressHandler), [](std::string text) {
        return std::make_exception_ptr(LuxTtsError::downloadFailed(std::move(text)));
      });
  co_await std::move(transfer);
  co_return folder;
}

}  // namespace LuxTtsResourceDownloader

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<korvello::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)) {}

korvello::Task<void> LuxTtsModelStore::loadIfNeeded(ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  // A repeated call ends here, before any file is checked.
  if (textEncoderModel_) co_return;
  korvello::Task<fs::path> ensuring =
      LuxTtsResourceDownloader::ensureModels(directory_, variant_, std::move(progressHandler));
  const fs::path folder = co_await std::move(ensuring);
  // The download may resume this coroutine elsewhere, so it must return to the executor before it
  // touches the members again.
  co_await korvello::hopTo(executor());
  repoDirectory_ = folder;
  // Another load may have finished during the download.
  if (textEncoderModel_) co_return;
  logger_.info("Loading LuxTTS models (" + variant_ + "/) from " + folder.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  korvello::MLModelConfiguration configuration;
  // An explicit override wins. Otherwise "ane" selects the neural accelerator and any other
  // variant the GPU, each together with the CPU.
  configuration.computeUnits = computeUnitsOverride_.value_or(
      variant_ == "ane" ? korvello::MLComputeUnits::cpuAndNeuralAccelerator : korvello::MLComputeUnits::cpuAndGPU);
  textEncoderModel_ = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), configuration);
  fmDecoderModel_ = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), configuration);
  // The tokens file lies directly in the model folder and is the same for every variant.
  loadedTokenizer_ = std::make_shared<const LuxTtsTokenizer>(folder / std::string(ModelNames::LuxTts::tokensFile));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger_.info(fmt::format("LuxTTS models loaded in {:.2f}s", seconds));
}

korvello::Task<LuxTtsModelStore::ModelPointer> LuxTtsModelStore::textEncoder() {
  co_await korvello::hopTo(executor());
  if (!textEncoderModel_) throw LuxTtsError::notInitialized();
  co_return textEncoderModel_;
}

korvello::Task<LuxTtsModelStore::ModelPointer> LuxTtsModelStore::fmDecoder() {
  co_await korvello::hopTo(executor());
  if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
  co_return fmDecoderModel_;
}

korvello::Task<std::shared_ptr<const LuxTtsTokenizer>> LuxTtsModelStore::tokenizer() {
  co_await korvello::hopTo(executor());
  if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
  co_return loadedTokenizer_;
}

// Returns the vocoder for a bucket, loading it on first request and keeping it under that bucket's
// number.
korvello::Task<LuxTtsModelStore::ModelPointer> LuxTtsModelStore::vocoder(int bucket) {
  co_await korvello::hopTo(executor());
  if (auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) co_return found->second;
  if (!repoDirectory_) throw LuxTtsError::notInitialized();
  korvello::MLModelConfiguration configuration;
  // Unlike the other models, the vocoder ignores the variant: without an override it uses CPU and
  // GPU even for "ane".
  configuration.computeUnits = computeUnitsOverride_.value_or(korvello::MLComputeUnits::cpuAndGPU);
  const std::string_view name =
      bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File;
  // Loaded here, without a suspension, so a second request finds it cached.
  ModelPointer model = loadModel(*repoDirectory_, std::string(name), configuration);
  vocoderModels_[bucket] = model;
  co_return model;
}

// Drops the store's own references. `repoDirectory_` stays set, so `vocoder` can still load a
// bucket afterwards, while the other accessors throw `notInitialized`.
korvello::Task<void> LuxTtsModelStore::unload() {
  co_await korvello::hopTo(executor());
  textEncoderModel_.reset();
  fmDecoderModel_.reset();
  loadedTokenizer_.reset();
  vocoderModels_.clear();
}

LuxTtsModelStore::ModelPointer LuxTtsModelStore::loadModel(const fs::path& folder, const std::string& name,
                                                           const korvello::MLModelConfiguration& configuration) const {
  const fs::path location = folder / name;
  // Tested first so that an absent file is reported as not found; a file that exists but fails to
  // load becomes `corruptedModel` below.
  if (!korvello::pathExists(location.string())) throw LuxTtsError::modelFileNotFound(name);
  ModelPointer model;
  try {
    model = korvello::MLModel::load(location, configuration);
  } catch (const korvello::MLModelError& error) {
    throw LuxTtsError::corruptedModel(name, error.what());
  }
  logger_.info("Loaded " + name);
  return model;
}

}  // namespace sondrel
