// `StreamingUnifiedAsrManager`: the streaming recognizer of the Parakeet
// Unified models at one of the four latencies. The stream is cut into
// overlapping encoder windows (left context, chunk, look-ahead); only the
// undecoded chunk frames of each are decoded, by a greedy RNN-T decoder
// whose state carries over. With vocabulary boosting, text is committed in
// segments of at least 15 s at a word boundary, each rescored with the
// audio kept for it.
//
//   auto manager = std::make_shared<StreamingUnifiedAsrManager>(std::nullopt, UnifiedConfig::standard(7, 1),
//                                                               UnifiedEncoderPrecision::int8);
//   co_await manager->loadModels(folder);
//   co_await manager->appendAudio(std::move(buffer));
//   co_await manager->processBufferedAudio();
//   std::string text = co_await manager->finish();
//
// Thread rule: actor. Model loading, the download, the encoder prediction
// and rescoring suspend; decoder and joint run synchronously. The partial
// callback runs on the executor. Logs under "UnifiedStreaming".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/unified_encoder_precision.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "libs/sondrel/streaming/unified_config.h"
#include "libs/sondrel/streaming/unified_mel_extractor.h"
#include "libs/sondrel/streaming/unified_rnnt_decoder.h"
#include "libs/sondrel/streaming/unified_streaming_windower.h"
#include "libs/sondrel/vocabulary/ctc_models.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
  // Without a configuration: CPU and Neural Engine, low-precision GPU
  // accumulation allowed.
  StreamingUnifiedAsrManager(std::optional<korvello::MLModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision);

  korvello::Task<korvello::MLModelConfiguration> mlConfiguration();
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  const AppLogger& logger() const { return logger_; }

  // From a folder holding the encoder of this geometry and precision, the
  // decoder, the joint and "vocab.json". A failure keeps what loaded before it.
  korvello::Task<void> loadModels(std::filesystem::path folder);
  // Downloads what is missing into `modelsRoot` (else the default cache) and
  // loads, with the hub's recovery.
  korvello::Task<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                  std::optional<korvello::MLModelConfiguration> configuration,
                                  ProgressHandler progressHandler);
  // Throws what creating the session throws, and then changes nothing.
  korvello::Task<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);

  korvello::Task<std::string> displayName() override;
  korvello::Task<void> loadModels() override;
  korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer) override;
  // Throws ASRError notInitialized without models, and the window's errors.
  korvello::Task<void> processBufferedAudio() override;
  // Also needs the tokenizer.
  korvello::Task<std::string> finish() override;
  korvello::Task<void> reset() override;
  korvello::Task<void> cleanup() override;
  korvello::Task<void> setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  korvello::Task<std::string> getPartialTranscript() override;

  // Each timing is handed out once, by either.
  korvello::Task<std::vector<TokenTiming>> consumeTokenTimings();
  korvello::Task<std::vector<WordTiming>> consumeWordTimings();

  // Boosting through a rescorer of the caller's (a recording one in tests).
  korvello::Task<void> TEST_setVocabularyRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer);
  // Retained samples, and those kept for rescoring.
  korvello::Task<std::int64_t> TEST_retainedSampleCount();
  korvello::Task<std::int64_t> TEST_vocabAudioCount();
  korvello::Task<std::int64_t> TEST_vocabAudioGlobalStart();
  korvello::Task<std::vector<std::int64_t>> TEST_accumulatedTokenIds();
  korvello::Task<std::int64_t> TEST_processedChunks();
  // Which fields are set and how long the lists are, for the starting values.
  struct StartingSnapshot {
    bool encoder, decoder, jointDecision, melExtractor, tokenizer, rnntDecoder, partialCallback, vocabularyBoosting;
    std::int64_t samplesGlobalStart, processedChunks, vocabAudioGlobalStart, consumedSamples, decodedFrames;
    bool finalFlushEmitted;
    std::size_t samples, accumulatedTokenIds, pendingTokenTimings, vocabTimings, vocabAudio;
    std::string transcriptCache, rescoredTranscript;
  };
  korvello::Task<StartingSnapshot> TEST_startingSnapshot();
  // The compute units each loaded model got: encoder, decoder, joint.
  korvello::Task<std::vector<korvello::MLComputeUnits>> TEST_loadedComputeUnits();

  static constexpr double vocabSegmentSeconds = 15.0;
  static constexpr double vocabPreRollSeconds = 1.0;

  // The uncommitted prefix to commit: all when final, else up to the token
  // opening the last word when that is not the first; none otherwise.
  static std::optional<std::size_t> findCommitBoundary(const std::vector<TokenTiming>& timings, bool isFinal);
  // The timings starting at or after the offset, moved back by it.
  static std::vector<TokenTiming> shiftTimings(const std::vector<TokenTiming>& timings, double bySeconds);

private:
  korvello::Task<void> run(bool isFinal);
  korvello::Task<void> processWindow(UnifiedStreamingWindower::Window window);
  std::string currentTranscript() const;
  korvello::Task<void> commitVocabularySegment(bool isFinal);
  void dropVocabAudio(std::int64_t count);
  void trimConsumedSamples();
  void appendTiming(std::vector<TokenTiming>& timings, TokenTiming timing) const;
  bool ready() const;

  const AppLogger logger_{"UnifiedStreaming"};
  std::shared_ptr<const korvello::MLModel> encoder_;
  std::shared_ptr<const korvello::MLModel> decoder_;
  std::shared_ptr<const korvello::MLModel> jointDecision_;
  std::optional<UnifiedMelExtractor> melExtractor_;
  const AudioConverter audioConverter_;
  std::optional<Tokenizer> tokenizer_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  std::vector<float> samples_;
  std::int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::optional<UnifiedRnntDecoder> rnntDecoder_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  PartialTranscriptCallback partialCallback_;
  std::int64_t processedChunks_ = 0;
  std::shared_ptr<SlidingWindowRescorer> vocabularyBoosting_;
  std::string rescoredTranscript_;
  std::vector<TokenTiming> vocabTimings_;
  std::vector<float> vocabAudio_;
  std::int64_t vocabAudioGlobalStart_ = 0;
  korvello::MLModelConfiguration mlConfiguration_;
};

// The encoder configuration both unified recognizers load with: an int8
// encoder asked for all units is kept to CPU and Neural Engine.
korvello::MLModelConfiguration unifiedEncoderConfiguration(const korvello::MLModelConfiguration& configuration,
                                                           UnifiedEncoderPrecision precision);
// Loads the encoder on the blocking pool; at int8 a failure is explained in
// the log first. Throws the load's error.
korvello::Task<std::shared_ptr<const korvello::MLModel>> loadUnifiedEncoder(std::filesystem::path url,
                                                                            korvello::MLModelConfiguration configuration,
                                                                            UnifiedEncoderPrecision precision,
                                                                            AppLogger logger);
// Loads a decoder or joint on the CPU, on the blocking pool.
korvello::Task<std::shared_ptr<const korvello::MLModel>> loadUnifiedCpuModel(std::filesystem::path url);
// Runs the encoder on the blocking pool; "encoder" (float32 of rank 3) and
// the valid frames of "encoder_length" (any element type, at least 0);
// ASRError processingFailed "Unified encoder failed to produce output"
// when either is missing or malformed.
korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> runUnifiedEncoder(
    std::shared_ptr<const korvello::MLModel> encoder, std::shared_ptr<korvello::MLMultiArray> mel,
    std::shared_ptr<korvello::MLMultiArray> melLength);
// A vocabulary piece as text: "▁" as a space.
std::string unifiedPieceText(const std::string& piece);
// The text without its leading and trailing spaces and tabs.
std::string trimUnifiedText(const std::string& text);
// Without a configuration: CPU and Neural Engine, low-precision GPU
// accumulation allowed.
korvello::MLModelConfiguration unifiedManagerConfiguration(std::optional<korvello::MLModelConfiguration> configuration);
// Loads the decoder, then the joint, each on the CPU; each is stored as soon
// as it loads, so a failure keeps what loaded before it. The references must
// outlive the awaited call.
korvello::Task<void> loadUnifiedDecoderAndJoint(std::filesystem::path folder,
                                                std::shared_ptr<const korvello::MLModel>& decoder,
                                                std::shared_ptr<const korvello::MLModel>& joint);
// Downloads what is missing of the repository (the encoder named, the decoder,
// the joint and the vocabulary) below `modelsRoot`, else the default cache,
// and loads its folder with `loadFolder`, with the hub's recovery.
korvello::Task<void> loadUnifiedWithRecovery(std::optional<std::filesystem::path> modelsRoot, std::string encoderFile,
                                             std::optional<std::string> variant, ProgressHandler progressHandler,
                                             std::function<korvello::Task<void>(std::filesystem::path)> loadFolder);
// The compute units each loaded model got, in the order given.
std::vector<korvello::MLComputeUnits> loadedComputeUnits(
    std::initializer_list<std::shared_ptr<const korvello::MLModel>> models);

}  // namespace sondrel
