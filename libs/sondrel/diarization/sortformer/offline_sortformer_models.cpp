/*
 * Loads the offline Sortformer model, from a path or through the model hub, and runs it on one
 * window of mel frames at a time. Both loaders end in the same constructor, which allocates the
 * two input arrays once. Each runOffline call then overwrites those arrays, runs the model and
 * copies its predictions out. Since the arrays are shared by all copies of a bundle, two calls on
 * the same bundle must not overlap.
 */
#include "libs/sondrel/diarization/sortformer/offline_sortformer_models.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLMultiArrayDataType;
using OfflineModelsClock = std::chrono::steady_clock;

// The static is built on first use, so the logger does not depend on the order in which other
// files' globals are initialized.
const AppLogger& offlineSortformerModelsLogger() {
  static const AppLogger logger("OfflineSortformerModels");
  return logger;
}

std::string offlineTwoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The steady clock keeps the measured time right when the system time is changed during a load.
double offlineSecondsSince(OfflineModelsClock::time_point start) {
  return std::chrono::duration<double>(OfflineModelsClock::now() - start).count();
}

}  // namespace

// The arrays are created in the body because they come from memoryOptimizer, which has to exist
// first. The model pointer is stored without a null check, and runOffline dereferences it.
OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config_,
                                                 std::shared_ptr<korvello::MLModel> main, double duration)
    : mainModel(std::move(main)),
      compilationDuration(duration),
      config(config_),
      memoryOptimizer(std::make_shared<AlignedMemoryOptimizer>()) {
  melArray = memoryOptimizer->createAlignedArray(
      {1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames()},
      MLMultiArrayDataType::float32);
  melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
  // Rows of 3072 values need no padding: each window writes the array as flat memory.
  assert(melArray->isContiguous());
}

// The returned compilationDuration covers both the optional compile step and the load. An
// exception from either one leaves through the task, and no bundle is made.
korvello::Task<OfflineSortformerModels> OfflineSortformerModels::load(OfflineSortformerConfig config, fs::path modelPath,
                                                                      korvello::MLComputeUnits computeUnits) {
  const auto start = OfflineModelsClock::now();
  // The test looks at the extension alone, exactly and with case; it does not look into the
  // folder.
  const fs::path compiled = modelPath.extension() == ".mlmodelc" ? modelPath : korvello::MLModel::compileModel(modelPath);
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  std::shared_ptr<korvello::MLModel> model = korvello::MLModel::load(compiled, configuration);
  const double duration = offlineSecondsSince(start);
  offlineSortformerModelsLogger().info("Loaded offline Sortformer model in " + offlineTwoDecimals(duration) + "s " +
                                       "(computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
  co_return OfflineSortformerModels(config, std::move(model), duration);
}

// Without a cache directory the default models directory is used. The duration stored in the
// bundle spans the whole hub call, including any download.
korvello::Task<OfflineSortformerModels> OfflineSortformerModels::loadFromModelHub(
    OfflineSortformerConfig config, std::optional<fs::path> cacheDirectory, korvello::MLComputeUnits computeUnits,
    ProgressHandler progressHandler) {
  const auto start = OfflineModelsClock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
  offlineSortformerModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
  korvello::Task<ModelHub::ModelMap> loading = ModelHub::loadModels(
      Repo::sortformer, {bundle}, directory, computeUnits, bundle, DownloadConfig::defaultConfig(),
      std::move(progressHandler));
  const ModelHub::ModelMap models = co_await std::move(loading);
  const auto found = models.find(bundle);
  // An entry with a null model counts as missing too, so a bundle from this path has a model that
  // runOffline can call.
  if (found == models.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from ModelHub");
  }
  const double duration = offlineSecondsSince(start);
  offlineSortformerModelsLogger().info("Offline Sortformer model loaded from ModelHub in " +
                                       offlineTwoDecimals(duration) + "s");
  co_return OfflineSortformerModels(config, found->second, duration);
}

// The input holds all bands of one frame together, while the model wants all frames of one band
// together, so the copy transposes. Frame 2, band 5 is read from 2 * 128 + 5 = 261 and written to
// 5 * 3072 + 2 = 15362.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
  constexpr std::int64_t W = OfflineSortformerConfig::windowMelFrames();
  constexpr std::int64_t B = OfflineSortformerConfig::melFeatures;
  // A count above the window is cut to 3072 and a negative one becomes 0, which gives an all-zero
  // window of length 0.
  const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, W);
  float* mel = static_cast<float*>(melArray->dataPointer());
  for (std::int64_t k = 0; k < B; ++k) {
    float* band = mel + k * W;
    for (std::int64_t i = 0; i < n; ++i) band[i] = melTimeMajor[static_cast<std::size_t>(i * B + k)];
    // The array still holds the previous window, so a shorter one must clear the rest of each band
    // or old frames would reach the model.
    std::fill(band + n, band + W, 0.0f);
  }
  // The length array is int32, so the 64-bit count is narrowed before its bytes are copied; after
  // the clamp it fits.
  const auto length = static_cast<std::int32_t>(n);
  std::memcpy(melLengthArray->dataPointer(), &length, sizeof length);
  using korvello::MLFeatureValue;
  const ZeroCopyDiarizerFeatureProvider input(FeatureMap{
      {"mel", MLFeatureValue::multiArray(melArray)},
      {"mel_length", MLFeatureValue::multiArray(melLengthArray)},
  });
  const std::unique_ptr<korvello::MLFeatureProvider> outputs = mainModel->prediction(input);
  const std::optional<MLFeatureValue> preds = outputs->featureValue("speaker_preds");
  // An absent output, one that is not an array and one of another element type all end in the same
  // error.
  if (!preds || !preds->multiArrayValue() || preds->multiArrayValue()->dataType() != MLMultiArrayDataType::float32) {
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  }
  const korvello::MLMultiArray& array = *preds->multiArrayValue();
  // The size is whatever the model returned. It is not compared with the window here, so the
  // caller has to check that it has enough rows.
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = array.floatValue(i);
  return out;
}

}  // namespace sondrel
