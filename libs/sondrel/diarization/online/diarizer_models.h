// `DiarizerModels`: the chunked diarizer's pair of models, the
// "kestrane_segmentation" speaker segmentation and the "wespeaker_v2"
// speaker embedding, with the time it took to obtain them. `load` finds or
// fetches them through the model hub (the "speaker-diarization" folder of
// the repository "speaker-diarization-coreml", with the hub's one cache
// recovery); the two-path `load` reads two local compiled models.
//
//   auto models = co_await sondrel::DiarizerModels::load(directory);
//
// The directory given to the hub path names the repository folder itself
// (as `defaultModelsDirectory()` does): the hub is given its parent, so a
// folder of any other name is used only through its sibling
// "speaker-diarization".
//
// A value without mutable shared state: the models are shared and
// read-only; copies share them. Loads may run on any executor.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct DiarizerModels {
  std::shared_ptr<korvello::MLModel> segmentationModel;
  std::shared_ptr<korvello::MLModel> embeddingModel;
  double compilationDuration = 0;  // seconds from the start of the load, downloads included

  // "kestrane_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
  static const std::set<std::string>& requiredModelNames();
  // The library's models directory followed by "speaker-diarization".
  static std::filesystem::path defaultModelsDirectory();
  // Low-precision accumulation allowed; CPU and neural accelerator when the
  // environment holds "CI" (whatever its value), else all units. Read afresh
  // on every call.
  static korvello::MLModelConfiguration defaultConfiguration();

  // Through the model hub, downloading what is missing unless offline.
  // Throws the hub's errors unchanged, or DiarizerError::modelDownloadFailed
  // when the hub's answer lacks one of the two models.
  static korvello::Task<DiarizerModels> load(std::optional<std::filesystem::path> directory = std::nullopt,
                                             std::optional<korvello::MLModelConfiguration> configuration =
                                                 std::nullopt,
                                             ProgressHandler progressHandler = {});
  // Two local compiled models; the embedding model is not tried when the
  // segmentation model fails. Throws korvello::MLModelError.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             std::optional<korvello::MLModelConfiguration> configuration = std::nullopt);

  // The pair out of the hub's answer; DiarizerError::modelDownloadFailed
  // when either is missing.
  static DiarizerModels fromHubModels(const ModelHub::ModelMap& models, double compilationDuration);
  // The folder the hub is given: the directory without trailing separators, then its parent.
  static std::filesystem::path baseDirectory(const std::filesystem::path& directory);
};

}  // namespace sondrel
