// `UnifiedAsrManager`: the offline recognizer of the Parakeet Unified
// models. A whole recording (or everything buffered until `finish`) is cut
// into 15 s windows overlapping by 2 s, each decoded on its own, the
// windows' tokens merged and the words repeated in the overlaps dropped;
// the text may then be rescored against a custom vocabulary.
//
//   auto manager = std::make_shared<UnifiedAsrManager>(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
//   co_await manager->loadModels(folder);
//   std::string text = co_await manager->transcribe(samples);
//
// Thread rule: actor. Model loading, the download, each encoder prediction,
// session creation and rescoring suspend; two transcriptions may
// interleave there, and each window resets the decoder first. Logs under
// "UnifiedOffline".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/unified_encoder_precision.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "libs/sondrel/streaming/unified_config.h"
#include "libs/sondrel/streaming/unified_mel_extractor.h"
#include "libs/sondrel/streaming/unified_rnnt_decoder.h"
#include "libs/sondrel/vocabulary/ctc_models.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class UnifiedAsrManager final : public StreamingAsrManager {
public:
  using TranscriptionWithTimings = UnifiedTranscriptionWithTimings;

  UnifiedAsrManager(std::optional<korvello::MLModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision);

  korvello::Task<korvello::MLModelConfiguration> mlConfiguration();
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  const AppLogger& logger() const { return logger_; }

  korvello::Task<void> loadModels(std::filesystem::path folder);
  korvello::Task<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                  std::optional<korvello::MLModelConfiguration> configuration,
                                  ProgressHandler progressHandler);
  korvello::Task<void> configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                   std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // Throws ASRError notInitialized without a tokenizer or models, and the
  // windows' errors; no samples give "" without a model call.
  korvello::Task<std::string> transcribe(std::vector<float> samples);
  // The timings are the decoded tokens'; the text may be rescored.
  korvello::Task<TranscriptionWithTimings> transcribeWithTimings(std::vector<float> samples);
  korvello::Task<std::string> transcribe(korvello::AudioPCMBuffer buffer);

  korvello::Task<std::string> displayName() override;
  korvello::Task<void> loadModels() override;
  korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer) override;
  // Nothing is recognised before `finish`.
  korvello::Task<void> processBufferedAudio() override;
  // Transcribes the buffer; on error the buffer stays.
  korvello::Task<std::string> finish() override;
  korvello::Task<void> reset() override;
  korvello::Task<void> cleanup() override;
  korvello::Task<void> setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  korvello::Task<std::string> getPartialTranscript() override;

  korvello::Task<void> TEST_setVocabularyRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer);
  struct StartingSnapshot {
    bool encoder, decoder, jointDecision, rnntDecoder, tokenizer, melExtractor, partialCallback, vocabularyBoosting;
    std::size_t bufferedSamples;
    std::string lastTranscript;
  };
  korvello::Task<StartingSnapshot> TEST_startingSnapshot();
  // The compute units each loaded model got: encoder, decoder, joint.
  korvello::Task<std::vector<korvello::MLComputeUnits>> TEST_loadedComputeUnits();

  // Timings of the tokens with a vocabulary entry; each end clipped at the
  // next start, the last at the audio's duration.
  static std::vector<TokenTiming> buildTokenTimings(const std::vector<ChunkToken>& tokens,
                                                    const TokenVocabulary& vocabulary, double audioDuration,
                                                    double secondsPerFrame);

private:
  korvello::Task<std::string> applyVocabularyBoosting(std::string text, std::vector<ChunkToken> tokens,
                                                      std::vector<float> samples);
  korvello::Task<std::vector<ChunkToken>> decodeAllWindows(std::shared_ptr<const std::vector<float>> samples,
                                                           std::shared_ptr<const Tokenizer> tokenizer);
  korvello::Task<std::vector<ChunkToken>> decodeWindow(std::shared_ptr<const std::vector<float>> samples,
                                                       std::int64_t start, std::int64_t end);
  std::string textOf(const std::vector<ChunkToken>& tokens, const TokenVocabulary& vocabulary) const;

  const AppLogger logger_{"UnifiedOffline"};
  std::shared_ptr<const korvello::MLModel> encoder_;
  std::shared_ptr<const korvello::MLModel> decoder_;
  std::shared_ptr<const korvello::MLModel> jointDecision_;
  std::optional<UnifiedRnntDecoder> rnntDecoder_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::optional<UnifiedMelExtractor> melExtractor_;
  const AudioConverter audioConverter_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const UnifiedBatchLayout layout_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
  PartialTranscriptCallback partialCallback_;
  std::shared_ptr<SlidingWindowRescorer> vocabularyBoosting_;
  korvello::MLModelConfiguration mlConfiguration_;
};

}  // namespace sondrel
