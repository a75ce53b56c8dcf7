// The Riririz model files of one variant and the store that loads them.
//
// `RiririzResourceDownloader::ensureModels` puts the encoder and the eight
// frame-bucket synthesizers into <base>/riririz-v2-coreml/<variant>, fetching
// the repository when any of them is missing or incomplete (a bundle cut
// short by an interrupted download exists too). `RiririzModelStore` loads the
// encoder once and each bucket's synthesizer on first use.
//
//   auto store = std::make_shared<RiririzModelStore>(RiririzVariant::nano, std::nullopt, MLComputeUnits::all);
//   co_await store->loadIfNeeded();
//   auto [model, bucket] = co_await store->synthesizer(300);   // bucket 384
//
// Compute units are recorded with each model; this runtime has one device.
//
// Thread rule: the downloader is stateless but for its logger, made once.
// The store is an actor: members run on its executor, and a model is loaded
// there with no suspension between the cache check and the insert, so two
// requests for one bucket load it once. Models are shared with callers, who
// run predictions outside the store.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/riririz/riririz_types.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

namespace RiririzResourceDownloader {
// Category "RiririzResourceDownloader", the default subsystem.
const AppLogger& logger();
// The variant's repository folder below the given base (else `ttsModelsDirectory()`).
korvello::Task<std::filesystem::path> ensureModels(RiririzVariant variant,
                                                   std::optional<std::filesystem::path> directory,
                                                   ProgressHandler progressHandler);
}  // namespace RiririzResourceDownloader

// The smallest bucket that holds the frames (256 for none or fewer); none above 2048.
std::optional<int> riririzBucket(std::int64_t frames);

class RiririzModelStore : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // No directory: `ttsModelsDirectory()`. Loads nothing.
  RiririzModelStore(RiririzVariant variant, std::optional<std::filesystem::path> directory,
                    korvello::MLComputeUnits computeUnits);

  // Downloads what is missing and loads the encoder, once.
  korvello::Task<void> loadIfNeeded();
  // `notInitialized` before loading.
  korvello::Task<ModelPointer> encoder();
  // The model of the smallest bucket holding the frames, and that bucket;
  // `durationOverflow` (frames, 2048) above 2048, `notInitialized` before
  // the folder is known.
  korvello::Task<std::pair<ModelPointer, int>> synthesizer(std::int64_t frames);
  // Drops the models; the folder stays known.
  korvello::Task<void> unload();

  const AppLogger& logger() const { return logger_; }
  RiririzVariant variant() const { return variant_; }
  korvello::MLComputeUnits computeUnits() const { return computeUnits_; }
  // Actor state, for tests and the starting-values probe on an idle store.
  const ModelPointer& encoderModel() const { return encoderModel_; }
  const std::map<int, ModelPointer>& bucketModels() const { return bucketModels_; }

private:
  ModelPointer loadModel(const std::string& name, const std::filesystem::path& folder) const;

  AppLogger logger_{"RiririzModelStore"};
  const RiririzVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
  // Actor state.
  ModelPointer encoderModel_;
  std::map<int, ModelPointer> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace sondrel
