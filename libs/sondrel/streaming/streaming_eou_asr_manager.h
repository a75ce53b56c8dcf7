// `StreamingEouAsrManager`: the streaming English recognizer that also
// tells when the speaker finished an utterance. Audio of any format is
// converted to 16 kHz mono and buffered; every `chunkSamples` of it run
// through the cache-aware encoder with the carried caches, and the chunk's
// `validOutputLen` encoder frames through the greedy transducer decoder,
// whose vocabulary holds an end-of-utterance token. Chunks overlap: the
// buffer advances by `shiftSamples`. An end of utterance is confirmed once
// `eouDebounceMs` of audio passed without a new token; it stays confirmed
// until `reset()`.
//
//   auto manager = std::make_shared<StreamingEouAsrManager>(configuration, StreamingChunkSize::ms160);
//   co_await manager->setEouCallback([](const std::string& text) { … });
//   co_await manager->loadModels();  // <models root>/parakeet-eou-streaming/160ms
//   co_await manager->process(std::move(buffer));
//   std::string text = co_await manager->finish();
//
// A chunk commits the caches, decoder state, tokens, times and counters
// together, only when it succeeds; a failed chunk stays buffered, so a
// retry decodes it over the same state. `finish()` decodes every buffered
// sample. "VOSKEL_EOU_FUSED"="1" in the environment at a load selects the
// fused decoder-joint model.
//
// Thread rule: an actor; every member hops to its executor and the
// callbacks run there synchronously. Ownership rule: held in a
// `std::shared_ptr`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/streaming/rnnt_decoder.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/streaming_chunk_size.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
  using EouCallback = std::function<void(const std::string&)>;

  StreamingEouAsrManager(korvello::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                         std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);

  StreamingChunkSize chunkSize() const { return chunkSize_; }
  bool debugFeatures() const { return debugFeatures_; }
  korvello::Task<korvello::MLModelConfiguration> configuration();
  korvello::Task<bool> eouDetected();
  korvello::Task<std::int64_t> eouDebounceMs();
  korvello::Task<void> setEouDebounceMs(std::int64_t milliseconds);

  korvello::Task<void> setEouCallback(EouCallback callback);
  korvello::Task<void> setPartialCallback(PartialTranscriptCallback callback);
  korvello::Task<std::vector<std::int64_t>> getTokenTimestampsMs() override;
  korvello::Task<std::vector<std::string>> getRawTokenStrings() override;
  korvello::Task<std::vector<std::int64_t>> getEouTimestampsMs() override;

  // Loads the folder's models. Throws the loaders' errors (the models loaded
  // before a failure stay) and the tokenizer's; a fused model that is asked
  // for, present and unloadable fails the load.
  korvello::Task<void> loadModels(std::filesystem::path folder);
  // Finds or downloads the chunk size's repository below `base` (the models
  // root when absent) and loads it; a given configuration stays for later loads.
  korvello::Task<void> loadModels(std::optional<std::filesystem::path> base,
                                  std::optional<korvello::MLModelConfiguration> configuration,
                                  ProgressHandler progressHandler);
  // The folder `loadModels(base, …)` loads: base / the repository's folder.
  static std::filesystem::path modelDirectory(const std::filesystem::path& base, StreamingChunkSize chunkSize);

  korvello::Task<void> resetCaches();
  // Buffers and processes every whole chunk; always "".
  korvello::Task<std::string> process(korvello::AudioPCMBuffer buffer);
  // Appends that many seconds of silence (truncated to samples) without
  // processing; a negative or non-finite duration appends nothing.
  korvello::Task<void> injectSilence(double seconds);
  // Writes {"mel_features": [...], "count": n}; throws the writer's error.
  korvello::Task<void> saveDebugFeatures(std::filesystem::path url);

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
  static constexpr std::int64_t kDefaultEouDebounceMs = 1280;

  // What tests read of the state.
  struct TestState {
    bool streamingEncoder = false;
    bool decoder = false;
    bool joint = false;
    bool rnntDecoder = false;
    bool rnntDecoderFused = false;
    bool tokenizer = false;
    bool eouCallback = false;
    bool partialCallback = false;
    std::shared_ptr<korvello::MLMultiArray> preCache;
    std::shared_ptr<korvello::MLMultiArray> cacheLastChannel;
    std::shared_ptr<korvello::MLMultiArray> cacheLastTime;
    std::shared_ptr<korvello::MLMultiArray> cacheLastChannelLen;
    std::int64_t processedChunks = 0;
    std::int64_t totalSamplesProcessed = 0;
    std::optional<std::int64_t> eouFirstDetectedAt;
    bool eouDetected = false;
    std::int64_t eouDebounceMs = 0;
    std::int64_t hopLength = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs;
    std::vector<std::string> accumulatedRawTokenStrings;
    std::vector<std::int64_t> accumulatedEouTimestampsMs;
    std::size_t audioBuffer = 0;
    std::size_t debugFeatureBuffer = 0;
    std::shared_ptr<korvello::MLMultiArray> decoderHState;  // the RNNT decoder's, when it exists
    std::int32_t decoderLastToken = 0;
  };
  korvello::Task<TestState> TEST_state();
  const AppLogger& logger() const { return logger_; }

private:
  void resetCachesNow();
  void processChunk(std::span<const float> chunk);
  void processWholeChunks();
  std::string transcript() const;

  const AppLogger logger_{"StreamingEOU"};
  std::int64_t processedChunks_ = 0;
  std::shared_ptr<const korvello::MLModel> streamingEncoder_;
  std::shared_ptr<const korvello::MLModel> decoder_;
  std::shared_ptr<const korvello::MLModel> joint_;
  std::optional<RnntDecoder> rnntDecoder_;
  AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  AudioMelSpectrogram melProcessor_;
  const StreamingChunkSize chunkSize_;
  const std::int64_t hopLength_ = kHopLength;
  std::vector<float> audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<std::int64_t> accumulatedEouTimestampsMs_;
  bool eouDetected_ = false;
  EouCallback eouCallback_;
  PartialTranscriptCallback partialCallback_;
  std::int64_t eouDebounceMs_ = kDefaultEouDebounceMs;
  std::optional<std::int64_t> eouFirstDetectedAt_;
  std::int64_t totalSamplesProcessed_ = 0;
  korvello::MLModelConfiguration configuration_;
  const bool debugFeatures_;
  std::vector<float> debugFeatureBuffer_;
  std::shared_ptr<korvello::MLMultiArray> preCache_;
  std::shared_ptr<korvello::MLMultiArray> cacheLastChannel_;
  std::shared_ptr<korvello::MLMultiArray> cacheLastTime_;
  std::shared_ptr<korvello::MLMultiArray> cacheLastChannelLen_;
};

}  // namespace sondrel
