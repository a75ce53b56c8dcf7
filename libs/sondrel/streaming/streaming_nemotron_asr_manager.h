// `StreamingNemotronAsrManager`: the English streaming recognizer on the
// Nemotron cache-aware models. Audio of any format is converted to 16 kHz
// mono and cut into chunks of `config.chunkMelFrames` × 160 samples, each
// run through the chunk step (mel features, the int8 encoder with its
// caches, greedy transducer decoding). Tokens accumulate with 80 ms frame
// timings until `finish()` hands them out; the running transcript goes to
// the partial callback after every chunk that produced tokens.
//
//   auto manager = std::make_shared<StreamingNemotronAsrManager>(std::nullopt, NemotronChunkSize::ms1120);
//   co_await manager->loadModels();          // <models root>/<repository folder>
//   co_await manager->appendAudio(std::move(buffer));
//   auto [text, timings] = co_await manager->finishWithTokenTimings();
//
// A chunk that fails leaves the stream as after the previous chunk and
// stays buffered. `finish()` decodes every buffered sample: whole chunks,
// then the zero-padded rest.
//
// Thread rule: an actor; every member hops to its executor, and the partial
// callback runs there synchronously. Ownership rule: held in a
// `std::shared_ptr`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/streaming/nemotron_chunk_step.h"
#include "libs/sondrel/streaming/nemotron_streaming_config.h"
#include "libs/sondrel/streaming/nemotron_tensors.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/streaming_chunk_size.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
  // Without a configuration: CPU and the neural accelerator, low-precision
  // accumulation allowed.
  explicit StreamingNemotronAsrManager(std::optional<korvello::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

  korvello::Task<NemotronStreamingConfig> config();
  korvello::Task<korvello::MLModelConfiguration> mlConfiguration();
  korvello::Task<void> setPartialCallback(PartialTranscriptCallback callback);

  // Loads the folder's models; "metadata.json", when present, replaces the
  // configuration first. Throws the readers' and loaders' errors (the models
  // loaded before a failure stay), ASRError.processingFailed "blank_idx <v>
  // does not fit a 32-bit token id", the probe's own errors, and
  // ASRError.encoderInstantiationFailed when the encoder answers only zeros.
  korvello::Task<void> loadModels(std::filesystem::path directory);
  // Finds or downloads the repository of the requested chunk size below
  // `base` (the models root when absent) and loads it.
  korvello::Task<void> loadModels(std::optional<std::filesystem::path> base,
                                  std::optional<korvello::MLModelConfiguration> configuration,
                                  ProgressHandler progressHandler);
  // The folder `loadModels(base, …)` loads: base / the repository's folder.
  static std::filesystem::path modelDirectory(const std::filesystem::path& base,
                                              std::optional<NemotronChunkSize> requestedChunkSize);

  korvello::Task<void> resetStates();
  // Buffers and processes every whole chunk; always "".
  korvello::Task<std::string> process(korvello::AudioPCMBuffer buffer);
  korvello::Task<std::pair<std::string, std::vector<TokenTiming>>> finishWithTokenTimings();
  korvello::Task<std::vector<TokenTiming>> getTokenTimings();

  korvello::Task<std::string> displayName() override;
  korvello::Task<void> loadModels() override;
  korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer) override;
  korvello::Task<void> processBufferedAudio() override;
  korvello::Task<std::string> finish() override;
  korvello::Task<void> reset() override;
  korvello::Task<void> cleanup() override;
  korvello::Task<void> setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  korvello::Task<std::string> getPartialTranscript() override;

  static constexpr std::int64_t kHopLength = 160;

  // What tests read of the state.
  struct TestState {
    bool melExtractor = false;
    bool encoder = false;
    bool decoder = false;
    bool joint = false;
    bool decoderJoint = false;
    bool tokenizer = false;
    bool partialCallback = false;
    std::optional<NemotronChunkSize> requestedChunkSize;
    NemotronStreamState stream;
    std::size_t audioBuffer = 0;
    std::size_t lastFinishTokenTimings = 0;
  };
  korvello::Task<TestState> TEST_state();
  const AppLogger& logger() const { return logger_; }

private:
  bool modelsLoaded() const;
  korvello::Task<void> processChunks();
  korvello::Task<std::string> finishOnActor();
  void processChunk(std::span<const float> samples);
  void resetStatesNow();
  std::string transcript() const;

  const AppLogger logger_{"NemotronStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  NemotronModels models_;  // encoder, decoder, joint, decoderJoint
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  // The caches, melCache, LSTM state, lastToken, tokens, timings,
  // absoluteFrameBase and processedChunks.
  NemotronStreamState stream_;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  PartialTranscriptCallback partialCallback_;
  std::optional<NemotronChunkSize> requestedChunkSize_;
  korvello::MLModelConfiguration mlConfiguration_;
};

}  // namespace sondrel
