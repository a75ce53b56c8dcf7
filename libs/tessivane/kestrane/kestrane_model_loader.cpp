/*
 * Turns a config and three model descriptions into a loaded segmenter, embedder and PLDA
 * projector, and builds diarizers over them. Control runs from resolveModels, which yields a
 * folder, through load, which finds the model files under it and fills models_, to makeDiarizer,
 * which throws until a load without prewarm has succeeded. Unloading empties models_, so another
 * load must come before the next makeDiarizer. Apart from models_, the loader's own fields are
 * fixed at construction.
 */
#include "libs/tessivane/kestrane/kestrane_model_loader.h"

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/tessivane/clustering/vbx_clustering.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/kestrane/kestrane_diarizer.h"

namespace tessivane {

brintholm::ModelInfo segmenterModelInfo(std::optional<std::string> version, std::optional<std::string> variant,
                                        korvello::MLComputeUnits computeUnits) {
  // Version and variant fall back separately: a call with only version "x" gives "x" with "W8A16".
  return brintholm::ModelInfo{version.value_or("kestrane-v3"), variant.value_or("W8A16"), "speaker_segmenter",
                              computeUnits};
}

brintholm::ModelInfo embedderModelInfo(std::optional<std::string> version, std::optional<std::string> variant,
                                       korvello::MLComputeUnits computeUnits) {
  return brintholm::ModelInfo{version.value_or("kestrane-v3"), variant.value_or("W8A16"), "speaker_embedder",
                              computeUnits};
}

brintholm::ModelInfo pldaModelInfo() {
  return brintholm::ModelInfo{"kestrane-v4", "W32A32", "speaker_clusterer", korvello::MLComputeUnits::cpuOnly};
}

std::vector<brintholm::ModelInfo> KestraneModels::modelInfos() const {
  // Inside this method the names mean the fields, which hide the free functions of the same names.
  return {segmenterModelInfo, embedderModelInfo, pldaModelInfo};
}

KestraneModelLoader::KestraneModelLoader(std::shared_ptr<const KestraneConfig> config,
                                         brintholm::ModelInfo segmenterModelInfo,
                                         brintholm::ModelInfo embedderModelInfo, brintholm::ModelInfo pldaModelInfo)
    : config_(std::move(config)),
      segmenterModelInfo_(std::move(segmenterModelInfo)),
      embedderModelInfo_(std::move(embedderModelInfo)),
      pldaModelInfo_(std::move(pldaModelInfo)) {}

std::optional<std::string> KestraneModelLoader::modelFolder() const { return config_->modelDownloadConfig.modelFolder; }

korvello::Task<std::string> KestraneModelLoader::resolveModels(std::shared_ptr<brintholm::ModelDownloader> downloader,
                                                               ProgressCallback progressCallback) {
  // A configured folder wins before the downloader or the callback is touched, so both may be null
  // on this path.
  if (std::optional<std::string> folder = modelFolder()) {
    brintholm::Logging::info("[Tessivane] Using local models from: " + *folder);
    co_return *folder;
  }
  // One request covers all three patterns because load looks for all the models under a single
  // folder.
  std::vector<std::string> patterns = {segmenterModelInfo_.downloadPattern(), embedderModelInfo_.downloadPattern(),
                                       pldaModelInfo_.downloadPattern()};
  korvello::Task<std::string> resolving = downloader->resolveRepo(
      std::move(patterns), config_->modelDownloadConfig.downloadBase, config_->download, std::move(progressCallback));
  std::string folder = co_await std::move(resolving);
  co_return folder;
}

korvello::Task<void> KestraneModelLoader::load(std::string folder, bool prewarm) {
  const std::filesystem::path segmenterFile = brintholm::ModelUtilities::detectModelURL(
      segmenterModelInfo_.modelURL(folder), "SpeakerSegmenter");
  // The preprocessor has no description of its own: it shares the embedder's folder, and only the
  // file name tells the two apart.
  const std::filesystem::path embedderFolder = embedderModelInfo_.modelURL(folder);
  const std::filesystem::path preprocessorFile =
      brintholm::ModelUtilities::detectModelURL(embedderFolder, "SpeakerEmbedderPreprocessor");
  const std::filesystem::path embedderFile = brintholm::ModelUtilities::detectModelURL(embedderFolder, "SpeakerEmbedder");
  const std::filesystem::path pldaFile =
      brintholm::ModelUtilities::detectModelURL(pldaModelInfo_.modelURL(folder), "PldaProjector");

  auto segmenter = std::make_shared<SpeakerSegmenterModel>(segmenterFile, segmenterModelInfo_.computeUnits,
                                                           config_->concurrentSegmenterWorkers,
                                                           config_->fullRedundancy);
  brintholm::Logging::info("[SpeakerSegmenter] initialized with " + segmenterFile.filename().string() + " model");
  // The embedder owns the preprocessor and projector, so load and unload address the embedder
  // alone. Both helpers are pinned to the processor here; the compute units in pldaModelInfo_ are
  // not read.
  auto embedder = std::make_shared<SpeakerEmbedderModel>(
      embedderFile, embedderModelInfo_.computeUnits,
      std::make_shared<SpeakerPreEmbedderModel>(preprocessorFile, korvello::MLComputeUnits::cpuOnly),
      std::make_shared<PLDAEmbedderModel>(pldaFile, korvello::MLComputeUnits::cpuOnly));

  // The embedder starts loading only after the segmenter is done, and an exception from either
  // skips the emplace below.
  korvello::Task<void> loadingSegmenter = segmenter->loadModel(prewarm);
  co_await std::move(loadingSegmenter);
  korvello::Task<void> loadingEmbedder = embedder->loadModel(prewarm);
  co_await std::move(loadingEmbedder);
  // A prewarm only lets the runtime prepare the models: the objects go.
  if (prewarm) co_return;
  // A set already held is dropped without unloadModel; its model objects live on while an earlier
  // diarizer still shares them.
  models_.emplace(std::move(segmenter), std::move(embedder), config_, segmenterModelInfo_, embedderModelInfo_,
                  pldaModelInfo_);
}

korvello::Task<void> KestraneModelLoader::unload() {
  // Must come before the reset, which drops the pointers. The model objects are shared, so this
  // also reaches diarizers made earlier from the set. With nothing loaded, the call does nothing.
  if (models_) {
    models_->segmenter->unloadModel();
    models_->embedder->unloadModel();
  }
  models_.reset();
  co_return;
}

std::shared_ptr<KestraneDiarizer> KestraneModelLoader::makeDiarizer() {
  if (!models_) throw TessivaneError::modelUnavailable("Kestrane models are not loaded");
  // Two diarizers from one loader share the segmenter and embedder but get separate clusterings.
  DiarizerConfig diarizerConfig{models_->segmenter, models_->embedder, std::make_shared<VBxClustering>(),
                                config_->concurrentEmbedderWorkers, models_};
  auto downloader = std::make_shared<brintholm::ModelDownloader>(config_->modelDownloadConfig);
  // shared_from_this needs the loader to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_shared<KestraneDiarizer>(shared_from_this(), std::move(downloader),
                                            KestraneDiarizerActor::make(std::move(diarizerConfig)));
}

}  // namespace tessivane
