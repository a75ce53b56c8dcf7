// The LuxTTS model files and the store that loads them.
//
// `LuxTtsResourceDownloader::ensureModels` puts the variant's text encoder
// and decoder, the two vocoders, "tokens.txt" and "config.json" into
// <base>/luxtts, fetching the repository when any is missing or incomplete.
// `LuxTtsModelStore` loads the encoder, the decoder and the vocabulary once
// and each vocoder on first use.
//
//   auto store = std::make_shared<LuxTtsModelStore>(std::nullopt, "gpu", std::nullopt);
//   co_await store->loadIfNeeded(nullptr);
//   auto vocoder = co_await store->vocoder(200);   // the 282-frame vocoder
//
// Compute units are recorded with each model's configuration; this runtime
// has one device. A variant that is not a single plain folder name ("",
// ".", "..", or holding "/" or NUL) is refused before anything is looked at.
//
// Thread rule: the downloader is stateless but for its logger, made once.
// The store is an actor: members run on its executor, and a vocoder is
// loaded there with no suspension between the cache check and the insert,
// so two requests for one bucket load it once. Models are shared with
// callers, who run predictions outside the store.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/luxtts/luxtts_prompt_features.h"
#include "libs/sondrel/tts/luxtts/luxtts_types.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

namespace LuxTtsResourceDownloader {
// Category "LuxTtsResourceDownloader", the default subsystem.
const AppLogger& logger();
// The model folder below the given base (else `ttsModelsDirectory()`).
korvello::Task<std::filesystem::path> ensureModels(std::optional<std::filesystem::path> directory,
                                                   std::string variant, ProgressHandler progressHandler);
}  // namespace LuxTtsResourceDownloader

class LuxTtsModelStore : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // No directory: `ttsModelsDirectory()`. Loads nothing.
  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<korvello::MLComputeUnits> computeUnitsOverride);

  // Downloads what is missing and loads the encoder, decoder and vocabulary, once.
  korvello::Task<void> loadIfNeeded(ProgressHandler progressHandler);
  // `notInitialized` before loading.
  korvello::Task<ModelPointer> textEncoder();
  korvello::Task<ModelPointer> fmDecoder();
  korvello::Task<std::shared_ptr<const LuxTtsTokenizer>> tokenizer();
  // The 282-frame vocoder for bucket 282, the 555-frame one for any other;
  // cached under the bucket. `notInitialized` before the folder is known.
  korvello::Task<ModelPointer> vocoder(int bucket);
  // Drops the models and the vocabulary; the folder stays known.
  korvello::Task<void> unload();

  const AppLogger& logger() const { return logger_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const std::optional<korvello::MLComputeUnits>& computeUnitsOverride() const { return computeUnitsOverride_; }
  const std::string& variant() const { return variant_; }
  // Actor state, for tests and the starting-values probe on an idle store.
  const std::optional<std::filesystem::path>& repoDirectory() const { return repoDirectory_; }
  const ModelPointer& textEncoderModel() const { return textEncoderModel_; }
  const ModelPointer& fmDecoderModel() const { return fmDecoderModel_; }
  const std::map<int, ModelPointer>& vocoderModels() const { return vocoderModels_; }
  const std::shared_ptr<const LuxTtsTokenizer>& loadedTokenizer() const { return loadedTokenizer_; }

private:
  ModelPointer loadModel(const std::filesystem::path& folder, const std::string& name,
                         const korvello::MLModelConfiguration& configuration) const;

  AppLogger logger_{"LuxTtsModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const std::optional<korvello::MLComputeUnits> computeUnitsOverride_;
  const std::string variant_;
  // Actor state.
  std::optional<std::filesystem::path> repoDirectory_;
  ModelPointer textEncoderModel_;
  ModelPointer fmDecoderModel_;
  std::map<int, ModelPointer> vocoderModels_;
  std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace sondrel
