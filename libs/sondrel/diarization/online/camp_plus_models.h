// `CampPlusModels`: the CAM++ speaker embedder's two models, the front end
// "CamPlusPreprocessor" (16 kHz samples times 32768 as "waveform" [1, N] to
// "features") and the network "CamPlusPlus" ("feats" to a 192-value
// "embedding"), fetched from the repository `campPlus` into
// "<models root>/campplus" and loaded from there.
//
//   auto models = co_await CampPlusModels::downloadAndLoad();
//
// A folder counts as installed only when both compiled models are complete
// (no ".partial" file, a model inside), so a half-written download is
// fetched again and resumed. A load that fails on an installed folder is
// recovered once by the model hub (the folder fetched afresh), except
// offline, on cancellation and after transient network errors.
//
// A value: copies share the read-only models. No shared state but the
// logger ("CampPlusModels"); `download` suspends, `load` blocks the caller.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/download_types.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct CampPlusModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> model;

  // The two compiled model names the folder must hold.
  static const std::set<std::string>& requiredFiles();

  // `download` without forcing, then `load` of its folder, as the model
  // hub's load with one recovery.
  static korvello::Task<CampPlusModels> downloadAndLoad(ProgressHandler progressHandler = {},
                                                        std::filesystem::path root = defaultModelsRootDirectory());
  // <root>/campplus, fetched unless installed ("CAM++ models already present
  // at: <path>", nothing asked of the hub). `force` removes the folder first
  // (a failed removal ignored); offline it throws the download's
  // DownloadError::networkDisabled before touching anything.
  static korvello::Task<std::filesystem::path> download(bool force, ProgressHandler progressHandler = {},
                                                        std::filesystem::path root = defaultModelsRootDirectory());
  // The front end on the processor only, the network on processor and GPU;
  // a package is compiled on every load. Throws ASRError::processingFailed
  // "CAM++ model not found: <name>", or the compiler's and loader's errors.
  static CampPlusModels load(const std::filesystem::path& folder);
  // Both compiled models present and complete.
  static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace sondrel
