// `VadManager`: finds speech in 16 kHz mono audio with the Silero
// voice-activity model, a recurrent model that scores one chunk of 4,096
// samples at a time and carries a hidden state, a cell state and 64 samples
// of audio context from chunk to chunk. It scores whole files, buffers and
// sample arrays (one `VadResult` per chunk), segments them into padded
// speech segments, and runs a streaming detector whose state the caller
// keeps, so one manager serves any number of streams.
//
//   auto vad = co_await VadManager::make(VadConfig::defaultConfig());
//   std::vector<VadSegment> speech = co_await vad->segmentSpeech(samples, VadSegmentationConfig{});
//
// The model is the repository `vad`'s one compiled model, loaded through the
// model hub (and fetched when missing and online), or handed in.
// Model interface: "audio_input" [1, 4160] (context, then the chunk),
// "hidden_state" and "cell_state" [1, 128] in; "vad_output" (first element:
// the probability), "new_hidden_state" and "new_cell_state" (128 values) out,
// float32 or float16.
//
// Thread rule: actor: members run on its executor, so the pooled model
// inputs serve one prediction at a time; the configuration and the model
// are constant after creation and read from any thread. Ownership rule:
// hold the manager in a `shared_ptr` while its tasks run; it owns its
// converter, buffer pool and model reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/vad/vad_segmentation.h"
#include "libs/sondrel/vad/vad_types.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class VadManager : public korvello::Actor {
public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t chunkSize = 4096;

  // Ready at once; logs "VAD initialized with provided model".
  VadManager(VadConfig config, std::shared_ptr<const korvello::MLModel> vadModel);

  // Loads the model under <defaultModelsBaseDirectory()>/Models.
  static korvello::Task<std::shared_ptr<VadManager>> make(VadConfig config, ProgressHandler progressHandler = {});
  // Loads the model under <modelDirectory>/Models: the model hub's errors
  // pass through; a result without the Silero model is modelLoadingFailed.
  static korvello::Task<std::shared_ptr<VadManager>> make(VadConfig config, std::filesystem::path modelDirectory,
                                                          ProgressHandler progressHandler = {});

  // The parent of the library's models root: <data directory>/Sondrel.
  static std::filesystem::path defaultModelsBaseDirectory();

  bool isAvailable() const { return vadModel_ != nullptr; }
  const VadConfig& config() const { return config_; }
  const VadConfig& currentConfig() const { return config_; }

  // One result per chunk of 4,096 (the last may be shorter), states carried
  // through; the first failing chunk ends the call. Throws
  // VadError::notInitialized without a model, modelProcessingFailed for a
  // failed prediction, and conversion errors as they are.
  korvello::Task<std::vector<VadResult>> process(std::filesystem::path audioFile);
  korvello::Task<std::vector<VadResult>> process(const korvello::AudioPCMBuffer& buffer);
  korvello::Task<std::vector<VadResult>> process(std::vector<float> samples);

  korvello::Task<std::vector<VadSegment>> segmentSpeech(std::vector<float> samples, VadSegmentationConfig config);
  // Never throws; no results or no samples give no segments.
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                        const VadSegmentationConfig& config) const;
  // The samples of each segment.
  korvello::Task<std::vector<std::vector<float>>> segmentSpeechAudio(std::vector<float> samples,
                                                                     VadSegmentationConfig config);

  static VadStreamState makeStreamState() { return VadStreamState::initial(); }
  // Scores the chunk (any length; the model sees it prepared to 4,096) and
  // advances the caller's state. An error leaves the state to the caller as
  // it was.
  korvello::Task<VadStreamResult> processStreamingChunk(std::vector<float> chunk, VadStreamState state,
                                                        VadSegmentationConfig config, bool returnSeconds,
                                                        int timeResolution);

  const AppLogger& logger() const { return logger_; }
  const AlignedMemoryOptimizer& memoryOptimizer() const { return memoryOptimizer_; }

private:
  struct ModelOutput {
    float probability;
    std::vector<float> hiddenState;
    std::vector<float> cellState;
  };

  explicit VadManager(VadConfig config);
  korvello::Task<void> loadModel(std::optional<std::filesystem::path> modelDirectory, ProgressHandler progressHandler);
  // On the executor.
  std::vector<VadResult> processAudioSamples(std::span<const float> samples);
  VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState);
  ModelOutput runModel(std::span<const float> chunk, const std::vector<float>& hiddenState,
                       const std::vector<float>& cellState, const std::vector<float>& context,
                       const korvello::MLModel& model);

  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  // Actor state: its pooled arrays are the model's inputs.
  AlignedMemoryOptimizer memoryOptimizer_;
  // Set once, before the manager is handed out.
  std::shared_ptr<const korvello::MLModel> vadModel_;
};

}  // namespace sondrel
