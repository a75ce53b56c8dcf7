// `TessivaneDiarizer`: a diarization back end whose models a `ModelManager`
// keeps (download, load, unload, state), with the diarization itself done
// by the routine it was made with.
//
//   auto diarizer = std::make_shared<TessivaneDiarizer>(loader, downloader, routine);
//   co_await diarizer->loadModels();
//   DiarizationResult result = co_await diarizer->diarize(samples, nullptr, nullptr);
//
// Thread rule: as `ModelManager` (loading and unloading are serialized by
// it); the routine must be safe to call from any executor and overlapping
// calls. Ownership rule: made shared (`ModelManager` keeps itself alive
// through a load in flight).
#pragma once

#include <functional>
#include <memory>

#include "libs/brintholm_core/model_manager.h"
#include "libs/tessivane/facade/diarizer.h"

namespace tessivane {

class KestraneConfig;

class TessivaneDiarizer final : public brintholm::ModelManager, public Diarizer {
public:
  using DiarizationRoutine = std::function<korvello::Task<DiarizationResult>(
      std::span<const float> audioArray, std::shared_ptr<const DiarizationOptions> options,
      DiarizationProgressCallback progressCallback)>;

  // A diarizer over a new kestrane model loader (and `downloader`, else one
  // from the configuration's download settings): each diarization builds a
  // new kestrane diarizer over the loaded models and runs it.
  static std::shared_ptr<TessivaneDiarizer> kestrane(std::shared_ptr<const KestraneConfig> config,
                                                     brintholm::ModelInfo segmenterModelInfo,
                                                     brintholm::ModelInfo embedderModelInfo,
                                                     brintholm::ModelInfo pldaModelInfo,
                                                     std::shared_ptr<brintholm::ModelDownloader> downloader);

  // `diarize` must be callable.
  TessivaneDiarizer(std::shared_ptr<brintholm::ModelLoader> loader,
                    std::shared_ptr<brintholm::ModelDownloader> downloader, DiarizationRoutine diarize);

  std::optional<std::string> modelFolder() const override { return ModelManager::modelFolder(); }
  brintholm::ModelState modelState() const override { return ModelManager::modelState(); }
  // The model manager's download without a progress callback.
  korvello::Task<void> downloadModels() override;
  korvello::Task<void> downloadModels(brintholm::ModelLoader::ProgressCallback progressCallback);
  korvello::Task<void> loadModels() override;
  korvello::Task<void> unloadModels() override;
  // The routine, with the arguments unchanged.
  korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                            std::shared_ptr<const DiarizationOptions> options,
                                            DiarizationProgressCallback progressCallback) override;

private:
  DiarizationRoutine diarize_;
};

}  // namespace tessivane
