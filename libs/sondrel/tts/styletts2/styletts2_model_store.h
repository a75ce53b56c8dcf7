// `StyleTTS2ModelStore`: owns the StyleTTS2 engine's models: the eight
// default models, loaded together once, and the BERT and diffusion-sampler
// models of the 64, 128 and 256 token buckets, fetched and loaded one bucket
// at a time on first use.
//
//   auto store = std::make_shared<StyleTTS2ModelStore>(std::nullopt, korvello::MLComputeUnits::all);
//   co_await store->loadIfNeeded();
//   auto bert = co_await store->bertModel(100);   // the 128-token bucket
//
// Each model gets its own configuration with the compute units of its stage;
// a cpuOnly preference puts every model, buckets included, on the CPU.
// `loadIfNeeded()` returns at once only when all eight defaults are set;
// after a load that failed part-way it loads only the missing ones. When two
// first requests for one bucket overlap the download, the model that reached
// the map first is kept and returned to both.
//
// Thread rule: an actor; every Task member runs on its executor. The field
// accessors read actor state: call them on the executor or on an idle store.
// Models are shared with callers, who run predictions outside the store.
// The operations are virtual so that tests can stand in for a stage.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class StyleTTS2ModelStore : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // No directory: `ttsModelsDirectory()`. Loads nothing.
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, korvello::MLComputeUnits computeUnits);
  ~StyleTTS2ModelStore() override = default;

  // Actor state, for tests and the starting-values probe.
  const AppLogger& logger() const { return logger_; }
  virtual const ModelPointer& textEncoderModel() const { return textEncoderModel_; }
  virtual const ModelPointer& bertModel() const { return bertModel_; }
  virtual const ModelPointer& refEncoderModel() const { return refEncoderModel_; }
  virtual const ModelPointer& fusedDiffusionSamplerModel() const { return fusedDiffusionSamplerModel_; }
  virtual const ModelPointer& durationPredictorModel() const { return durationPredictorModel_; }
  virtual const ModelPointer& fusedF0nHarSourceModel() const { return fusedF0nHarSourceModel_; }
  virtual const ModelPointer& decoderPreModel() const { return decoderPreModel_; }
  virtual const ModelPointer& decoderUpsampleModel() const { return decoderUpsampleModel_; }
  virtual const std::map<int, ModelPointer>& bucketBertModels() const { return bucketBertModels_; }
  virtual const std::map<int, ModelPointer>& bucketSamplerModels() const { return bucketSamplerModels_; }
  virtual const std::optional<std::filesystem::path>& repoDirectory() const { return repoDirectory_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  korvello::MLComputeUnits computeUnits() const { return computeUnits_; }

  // Fetches the default models when any is missing, then loads those not yet set.
  virtual korvello::Task<void> loadIfNeeded();
  // Each throws `notInitialized` while its model is not loaded.
  virtual korvello::Task<ModelPointer> textEncoder();
  virtual korvello::Task<ModelPointer> bert();
  virtual korvello::Task<ModelPointer> refEncoder();
  virtual korvello::Task<ModelPointer> fusedDiffusionSampler();
  virtual korvello::Task<ModelPointer> durationPredictor();
  virtual korvello::Task<ModelPointer> fusedF0nHarSource();
  virtual korvello::Task<ModelPointer> decoderPre();
  virtual korvello::Task<ModelPointer> decoderUpsample();
  // Up to 57 tokens the default model; above, the smallest bucket that holds
  // the count, fetched and loaded on first use. `noBucketAvailable` above 256.
  virtual korvello::Task<ModelPointer> bertModel(int tokenCount);
  virtual korvello::Task<ModelPointer> samplerModel(int tokenCount);
  // The smallest of 64, 128, 256 not below the count (64 for small counts).
  virtual korvello::Task<int> resolveBucket(int tokenCount);
  // `notInitialized` before `loadIfNeeded()` has found the folder.
  virtual korvello::Task<std::filesystem::path> repoDir();
  // Drops every model; the folder stays known.
  virtual korvello::Task<void> unload();

private:
  enum class BucketKind { bert, sampler };
  korvello::Task<ModelPointer> bucketModel(BucketKind kind, int tokenCount);
  korvello::MLModelConfiguration configurationFor(korvello::MLComputeUnits stageUnits) const;
  ModelPointer loadModel(const std::filesystem::path& folder, const std::string& name,
                         korvello::MLComputeUnits stageUnits) const;

  AppLogger logger_{"StyleTTS2ModelStore"};
  ModelPointer textEncoderModel_;
  ModelPointer bertModel_;
  ModelPointer refEncoderModel_;
  ModelPointer fusedDiffusionSamplerModel_;
  ModelPointer durationPredictorModel_;
  ModelPointer fusedF0nHarSourceModel_;
  ModelPointer decoderPreModel_;
  ModelPointer decoderUpsampleModel_;
  std::map<int, ModelPointer> bucketBertModels_;
  std::map<int, ModelPointer> bucketSamplerModels_;
  std::optional<std::filesystem::path> repoDirectory_;
  const std::optional<std::filesystem::path> directory_;
  const korvello::MLComputeUnits computeUnits_;
};

}  // namespace sondrel
