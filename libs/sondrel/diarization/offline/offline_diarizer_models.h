// `OfflineDiarizerModels`: everything the offline diarizer runs on: the
// segmentation, FBANK, embedding and PLDA rho models, the PLDA psi
// parameters and how long loading took. `load` finds the set in the
// "speaker-diarization" folder of a models directory through the model hub
// (which downloads missing files unless it is offline and recovers once from
// a corrupt cache). The published set holds the segmentation and embedding
// networks and the PLDA parameters ("plda/plda.npz",
// "plda/xvec_transform.npz"): FBANK and the PLDA rho projection are computed,
// and psi is derived from the parameters. A set that brings its own
// "FBank.mlmodelc" or "PldaRho.mlmodelc" uses those, and then reads psi from
// "plda-parameters.json".
//
//   sondrel::ModelHub::setOfflineMode(true);
//   auto models = co_await sondrel::OfflineDiarizerModels::load(directory);
//
// An immutable value once loaded: the models are shared, read-only and may
// be used from any thread. Loads may run concurrently.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/download_types.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct OfflineDiarizerModels {
  std::shared_ptr<const korvello::MLModel> segmentationModel;
  std::shared_ptr<const korvello::MLModel> fbankModel;  // always loaded for the processor alone
  std::shared_ptr<const korvello::MLModel> embeddingModel;
  std::shared_ptr<const korvello::MLModel> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;  // seconds of the whole load

  // "Sondrel/Models" under the user's data directory.
  static std::filesystem::path defaultModelsDirectory();

  // Loads the set from the folder (the default one when absent) with the
  // configuration's compute units (all units when absent; FBANK always runs
  // on the processor). The handler sees the hub's progress of both loads.
  // Throws OfflineDiarizationError (modelNotLoaded, processingFailed), the
  // hub's errors, or the file and JSON errors of the parameters file.
  static korvello::Task<OfflineDiarizerModels> load(std::optional<std::filesystem::path> directory = std::nullopt,
                                                    std::optional<korvello::MLModelConfiguration> configuration =
                                                        std::nullopt,
                                                    ProgressHandler progressHandler = {});

  // The psi values of a parameters document: little-endian float32 values
  // of tensors.psi.data_base64, widened, trailing bytes ignored. Throws
  // processingFailed "Failed to decode PLDA psi parameters" or "PLDA psi
  // tensor is empty", or korvello::JsonError for text that is not JSON.
  static std::vector<double> decodePldaPsi(std::string_view parametersJson);

  // ".cpuOnly", ".cpuAndGPU", ".all", ".cpuAndNeuralAccelerator", else ".unknown".
  static std::string computeUnitsName(korvello::MLComputeUnits units);
};

}  // namespace sondrel
