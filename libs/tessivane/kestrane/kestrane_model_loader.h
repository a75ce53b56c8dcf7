// The kestrane-style diarizer's models: their descriptions (name, version,
// variant, compute units), where they are found or fetched
// (`KestraneModelLoader`, the `ModelLoader` of this library) and the set of
// loaded model objects (`KestraneModels`).
//
//   auto loader = std::make_shared<KestraneModelLoader>(config, segmenterModelInfo(), embedderModelInfo(),
//                                                       pldaModelInfo());
//   co_await loader->load(co_await loader->resolveModels(downloader, nullptr), false);
//   std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
//
// A model folder holds base/name/version/variant/<model>.mlmodelc (or the
// model package's model file). The variants are the newest ones: this
// system has no older one to fall back to.
//
// Thread rule: no lock; callers run one model operation at a time (the
// model manager coordinates loads). Ownership rule: made shared; the model
// objects are shared with every diarizer built from the set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/brintholm_core/model_manager.h"
#include "libs/tessivane/configuration/tessivane_config.h"
#include "libs/tessivane/facade/diarizer.h"
#include "libs/tessivane/models/speaker_embedder_models.h"
#include "libs/tessivane/models/speaker_segmenter_model.h"

namespace tessivane {

class KestraneDiarizer;

// "speaker_segmenter", "kestrane-v3", "W8A16" unless given.
brintholm::ModelInfo segmenterModelInfo(std::optional<std::string> version = std::nullopt,
                                        std::optional<std::string> variant = std::nullopt,
                                        korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuOnly);
// "speaker_embedder", "kestrane-v3", "W8A16" unless given.
brintholm::ModelInfo embedderModelInfo(
    std::optional<std::string> version = std::nullopt, std::optional<std::string> variant = std::nullopt,
    korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator);
// "speaker_clusterer", "kestrane-v4", "W32A32", processor only.
brintholm::ModelInfo pldaModelInfo();

struct KestraneModels final : TessivaneModels {
  std::shared_ptr<SpeakerSegmenterModel> segmenter;
  std::shared_ptr<SpeakerEmbedderModel> embedder;
  std::shared_ptr<const KestraneConfig> config;
  brintholm::ModelInfo segmenterModelInfo;
  brintholm::ModelInfo embedderModelInfo;
  brintholm::ModelInfo pldaModelInfo;

  KestraneModels(std::shared_ptr<SpeakerSegmenterModel> segmenter, std::shared_ptr<SpeakerEmbedderModel> embedder,
                 std::shared_ptr<const KestraneConfig> config, brintholm::ModelInfo segmenterModelInfo,
                 brintholm::ModelInfo embedderModelInfo, brintholm::ModelInfo pldaModelInfo)
      : segmenter(std::move(segmenter)),
        embedder(std::move(embedder)),
        config(std::move(config)),
        segmenterModelInfo(std::move(segmenterModelInfo)),
        embedderModelInfo(std::move(embedderModelInfo)),
        pldaModelInfo(std::move(pldaModelInfo)) {}

  // [segmenter, embedder, PLDA].
  std::vector<brintholm::ModelInfo> modelInfos() const override;
};

class KestraneModelLoader final : public brintholm::ModelLoader,
                                  public std::enable_shared_from_this<KestraneModelLoader> {
public:
  KestraneModelLoader(std::shared_ptr<const KestraneConfig> config, brintholm::ModelInfo segmenterModelInfo,
                      brintholm::ModelInfo embedderModelInfo, brintholm::ModelInfo pldaModelInfo);

  const std::shared_ptr<const KestraneConfig>& kestraneConfig() const { return config_; }
  const std::optional<KestraneModels>& models() const { return models_; }
  const brintholm::ModelInfo& segmenterModelInfo() const { return segmenterModelInfo_; }
  const brintholm::ModelInfo& embedderModelInfo() const { return embedderModelInfo_; }
  const brintholm::ModelInfo& pldaModelInfo() const { return pldaModelInfo_; }

  // The configured local folder, if any.
  std::optional<std::string> modelFolder() const override;
  // The configured folder as it is (logged, not checked), else the
  // repository folder the downloader resolves for the three models'
  // patterns; the downloader's errors pass through.
  korvello::Task<std::string> resolveModels(std::shared_ptr<brintholm::ModelDownloader> downloader,
                                            ProgressCallback progressCallback) override;
  // Loads the segmenter, then the embedder with its preprocessor and
  // projector. Without prewarm the new set replaces `models`; a prewarm or a
  // failure leaves `models` as it was.
  korvello::Task<void> load(std::string folder, bool prewarm) override;
  korvello::Task<void> unload() override;

  // A new diarizer, actor and clustering over the loaded set. Fails with
  // `modelUnavailable` "Kestrane models are not loaded" without one.
  std::shared_ptr<KestraneDiarizer> makeDiarizer();

private:
  const std::shared_ptr<const KestraneConfig> config_;
  const brintholm::ModelInfo segmenterModelInfo_;
  const brintholm::ModelInfo embedderModelInfo_;
  const brintholm::ModelInfo pldaModelInfo_;
  std::optional<KestraneModels> models_;
};

}  // namespace tessivane
