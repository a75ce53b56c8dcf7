// The model objects of the embedding stage: the pre-embedder (model
// "SpeakerEmbedderPreprocessor": waveforms to the embedder's features), the
// embedder ("SpeakerEmbedder": one embedding per window and local speaker)
// and the PLDA projector ("PldaProjector": embeddings into the space the
// clustering works in). Each holds its loaded model in a guarded cell,
// empty at creation; the pre-embedder and the projector always run on the
// processor alone.
//
// Thread rule: the model cells may be read and written from any thread; a
// reader keeps the model it read. Ownership rule: shared by the loader and
// the embedder workers; the embedder owns its pre-embedder and projector.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/model_state.h"
#include "libs/brintholm_core/protected.h"
#include "libs/tessivane/models/speaker_embedding.h"
#include "platform/mlmodel/ml_model.h"

namespace tessivane {

class SpeakerPreEmbedderModel {
public:
  explicit SpeakerPreEmbedderModel(std::filesystem::path modelURL,
                                   korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuOnly)
      : modelURL(std::move(modelURL)), computeUnits(computeUnits) {}

  std::filesystem::path modelURL;
  korvello::MLComputeUnits computeUnits;

  std::shared_ptr<korvello::MLModel> model() const { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) { model_.set(std::move(model)); }

  // Keeps the loaded model, or in prewarm mode drops it. A failure is passed
  // on and leaves the model as it was. No model state is kept.
  korvello::Task<void> loadModel(bool prewarmMode);
  // Dimension 1 of the "waveforms" input; 0, after an error line "Failed to
  // get waveform shape for PreEmbedderModel", without a model or when the
  // shape has fewer than two dimensions.
  std::int64_t expectedWaveformSize() const;

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
};

class PLDAEmbedderModel {
public:
  explicit PLDAEmbedderModel(std::filesystem::path modelURL,
                             korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuOnly)
      : modelURL(std::move(modelURL)), computeUnits(computeUnits) {}

  std::filesystem::path modelURL;
  korvello::MLComputeUnits computeUnits;

  std::shared_ptr<korvello::MLModel> model() const { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) { model_.set(std::move(model)); }
  // The across-class variances of the projected space, from the model's
  // metadata "pldaPhi"; empty while no model is kept.
  std::vector<float> pldaPhi() const { return phi_.get(); }

  // Keeps the loaded model and its Phi, or in prewarm mode drops both. A
  // model without 128 finite positive values in "pldaPhi" fails with
  // `modelUnavailable` "PldaProjector has no valid pldaPhi". A failure
  // leaves model and Phi as they were.
  korvello::Task<void> loadModel(bool prewarmMode);
  void unloadModel();

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
  brintholm::Protected<std::vector<float>> phi_{{}};
};

class SpeakerSegmenterOutput;

class SpeakerEmbedderModel {
public:
  SpeakerEmbedderModel(std::filesystem::path modelURL, korvello::MLComputeUnits computeUnits,
                       std::shared_ptr<SpeakerPreEmbedderModel> preprocessorModel,
                       std::shared_ptr<PLDAEmbedderModel> pldaModel)
      : modelURL(std::move(modelURL)),
        computeUnits(computeUnits),
        preprocessorModel(std::move(preprocessorModel)),
        pldaModel(std::move(pldaModel)) {}

  std::filesystem::path modelURL;
  korvello::MLComputeUnits computeUnits;
  const std::shared_ptr<SpeakerPreEmbedderModel> preprocessorModel;  // always present
  const std::shared_ptr<PLDAEmbedderModel> pldaModel;                // may be null

  std::shared_ptr<korvello::MLModel> model() const { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) { model_.set(std::move(model)); }
  brintholm::ModelState modelState() const { return modelState_.load(); }
  void setModelState(brintholm::ModelState state) { modelState_ = state; }

  // Loads the PLDA projector (when there is one), the pre-embedder and the
  // embedder, in this order, each in prewarm mode when asked; the first
  // failure ends the load and leaves the state as it was.
  korvello::Task<void> loadModel(bool prewarmMode);
  // Drops the three models; the state becomes unloaded.
  void unloadModel();
  // Dimension 1 of the "speaker_masks" input; 0, after an error line
  // "Failed to get speaker_masks shape for EmbedderModel", when unreadable.
  std::int64_t speakerMaskCount() const;
  static std::int64_t speakerMaskCount(const korvello::MLModel* model);

  // One embedding per window and local speaker active in it, in window and
  // speaker order; windows after the chunk's real audio give none. Fails
  // with `modelUnavailable` for a model not loaded and with
  // `invalidModelOutput` for a segmentation it cannot read or whose sizes do
  // not fit the models' (each check names what does not fit). Any number of
  // calls may run at once.
  korvello::Task<std::vector<SpeakerEmbedding>> embed(std::shared_ptr<const SpeakerSegmenterOutput> segmenterOutput) const;
  korvello::Task<std::vector<SpeakerEmbedding>> processSingleChunk(SpeakerEmbedderContext context,
                                                                   std::int64_t chunkIndex,
                                                                   std::shared_ptr<korvello::MLMultiArray> audioChunk) const;

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
  std::atomic<brintholm::ModelState> modelState_{brintholm::ModelState::unloaded};
};

}  // namespace tessivane
