// `NeuTtsModels`: the NeuTTS engine's loaded files. `load` finds the model
// folder "neutts-2e" below a base folder (else `ttsModelsDirectory()`),
// downloads the repository when a model folder is missing or incomplete or
// "tokenizer.json" or a speaker file is absent, fetches the speaker files the
// repository does not carry, then loads the prefill, decode and codec models
// and the tokenizer.
//
//   NeuTtsModels models = co_await NeuTtsModels::load(std::nullopt, nullptr);
//   auto state = models.decode->makeState();
//
// The three model folders must be complete; "tokenizer.json" and the
// speaker files only need to exist. Compute units are recorded in each
// model's configuration (this runtime has one device). Failures pass through
// unchanged (hub, fetch, file, model loading and tokenizer errors), and
// nothing is kept from a failed load.
//
// Thread rule: `load` runs on the calling task; the record is a plain value
// whose models and tokenizer are immutable and shared between syntheses.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/neutts/neutts_bpe_tokenizer.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

struct NeuTtsModels {
  std::shared_ptr<korvello::MLModel> prefill;
  std::shared_ptr<korvello::MLModel> decode;
  std::shared_ptr<korvello::MLModel> codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;

  // Where each model runs: prefill on all units, decode on CPU and GPU, the
  // codec on CPU and Neural Engine.
  static constexpr korvello::MLComputeUnits prefillComputeUnits = korvello::MLComputeUnits::all;
  static constexpr korvello::MLComputeUnits decodeComputeUnits = korvello::MLComputeUnits::cpuAndGPU;
  static constexpr korvello::MLComputeUnits codecComputeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;

  static korvello::Task<NeuTtsModels> load(std::optional<std::filesystem::path> directory,
                                           ProgressHandler progressHandler);
  // Fetches each absent "samples/<speaker>.json" of the model folder, one
  // plain request each, written atomically.
  static korvello::Task<void> ensureSpeakerSamples(std::filesystem::path modelFolder);

  // Category "NeuTtsModels", the default subsystem.
  static const AppLogger& logger();
};

}  // namespace sondrel
