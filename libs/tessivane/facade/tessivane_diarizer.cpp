/*
 * Forwards model download, load and unload to the `ModelManager` base and hands each diarization
 * to the routine stored at construction. `diarize` does not look at the model state itself, so
 * whatever loading a run needs is done by its caller or by the routine.
 */
#include "libs/tessivane/facade/tessivane_diarizer.h"

#include <cassert>

namespace tessivane {

TessivaneDiarizer::TessivaneDiarizer(std::shared_ptr<brintholm::ModelLoader> loader,
                                     std::shared_ptr<brintholm::ModelDownloader> downloader,
                                     DiarizationRoutine diarize)
    : ModelManager(std::move(loader), std::move(downloader)), diarize_(std::move(diarize)) {
  // An empty `std::function` would throw only when `diarize` calls it. The check reads the member
  // because the parameter has already been moved from.
  assert(diarize_ && "a diarizer needs its routine");
}

korvello::Task<void> TessivaneDiarizer::downloadModels() { return ModelManager::downloadModels(nullptr); }

korvello::Task<void> TessivaneDiarizer::downloadModels(brintholm::ModelLoader::ProgressCallback progressCallback) {
  return ModelManager::downloadModels(std::move(progressCallback));
}

korvello::Task<void> TessivaneDiarizer::loadModels() { return ModelManager::loadModels(); }

korvello::Task<void> TessivaneDiarizer::unloadModels() { return ModelManager::unloadModels(); }

korvello::Task<DiarizationResult> TessivaneDiarizer::diarize(std::span<const float> audioArray,
                                                             std::shared_ptr<const DiarizationOptions> options,
                                                             DiarizationProgressCallback progressCallback) {
  // The samples travel as a view, so the caller keeps them alive until the returned task has
  // finished.
  return diarize_(audioArray, std::move(options), std::move(progressCallback));
}

}  // namespace tessivane
