// `AsrManager`: the actor that recognizes speech offline with one loaded
// Parakeet TDT model set: its models and vocabulary, a converter to 16 kHz
// mono, one prediction-options object and a progress emitter; its window
// inference (preprocessor, encoder, TDT decoder) and the assembly of
// results that every recognizer of the set uses.
//
//   auto manager = AsrManager::make(ASRConfig::defaultConfig(), models);
//   TdtDecoderState state = TdtDecoderState::make(co_await manager->decoderLayerCount());
//   WindowInferenceRequest request;
//   request.isLastChunk = true;
//   auto [hypothesis, encoderLength] = co_await manager->runWindowInference(padded, state, request);
//
// Thread rule: actor: members run on its executor; the async ones suspend at
// model predictions and at the shared array cache, so two requests on one
// manager may interleave there (callers issue one at a time). The decode
// runs off the executor. Ownership rule: made only as a shared pointer; the
// caller's decoder state must outlive the awaited call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/asr/manager/chunk_worker.h"
#include "libs/sondrel/asr/manager/timed_token.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/progress_emitter.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class AsrManager : public korvello::Actor, public ChunkWorker, public std::enable_shared_from_this<AsrManager> {
public:
  using TimedToken = sondrel::TimedToken;

  // Installs the set when given and starts two tasks: prewarming the shared
  // array cache ([1, 240000] float32, [1] int32, [2, 1, 640] float32) and
  // opening a progress session. Long files are converted through the
  // factory (by default with scratch files under the temporary directory).
  static std::shared_ptr<AsrManager> make(ASRConfig config, std::optional<AsrModels> models,
                                          std::optional<AudioSourceFactory> sourceFactory = std::nullopt);

  korvello::Task<void> loadModels(AsrModels models);
  korvello::Task<bool> isAvailable();
  // The installed version's decoder layers; 2 without a set.
  korvello::Task<std::int64_t> decoderLayerCount();
  // The emitter's stream; opens a session when none is active.
  korvello::Task<std::shared_ptr<ProgressStream>> transcriptionProgressStream();
  // Starts emptying the shared array cache; callers may drop the handle.
  korvello::TaskHandle<void> reset();
  // Drops the model set and starts emptying the shared array cache.
  korvello::Task<korvello::TaskHandle<void>> cleanup();

  // Preprocessor and encoder, then the decoder of the installed version on
  // `decoderState`. Throws ASRError (notInitialized, processingFailed), the
  // runtime's, the cache's and the decoder's errors, CancellationError.
  korvello::Task<WindowInferenceResult> runWindowInference(std::vector<float> samples, TdtDecoderState& decoderState,
                                                           WindowInferenceRequest request) override;
  korvello::Task<ChunkWorkerModels> workerModels() override;
  korvello::Task<std::shared_ptr<ChunkWorker>> makeFurtherWorker() override;

  // Recognition of 16 kHz mono samples: up to 240000 as one window that
  // continues from `decoderState` and leaves its final state there; longer
  // audio in chunks (the state is then untouched) with progress published
  // from 0 to 1 on the emitter. Throws ASRError (notInitialized,
  // invalidAudioData below 0.3 s), the pipeline's and the chunk run's
  // errors, CancellationError.
  korvello::Task<ASRResult> transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt);
  // The same after converting the buffer (which must outlive the call) to 16 kHz mono.
  korvello::Task<ASRResult> transcribe(const korvello::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt);
  // The same after reading the file; a file whose converted length is
  // estimated above the streaming threshold goes through a disk-backed source.
  korvello::Task<ASRResult> transcribe(std::filesystem::path file, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt);
  // Always converts the file into a temporary sample file first and decodes
  // it in chunks; removes the file afterwards. The state is not used.
  korvello::Task<ASRResult> transcribeDiskBacked(std::filesystem::path file, TdtDecoderState& decoderState,
                                                 std::optional<Language> language = std::nullopt);
  // What the chunk run reports progress through: clamped into the active
  // session, dropped when none is active or the manager is gone (it holds
  // the manager weakly).
  ChunkProgressHandler progressRelay();

  // "audio_signal" ([1, n] from the shared cache, lent to the caller) and
  // "audio_length" (the valid length, else n).
  static korvello::Task<std::shared_ptr<korvello::MLDictionaryFeatureProvider>> makePreprocessorInput(
      std::vector<float> samples, std::optional<std::int64_t> actualLength);
  // The preprocessor output itself when it holds every encoder input; else
  // each input from the output or, failing that, the preprocessor input.
  static std::shared_ptr<const korvello::MLFeatureProvider> makeEncoderInput(
      const korvello::MLModel& encoder, std::shared_ptr<const korvello::MLFeatureProvider> preprocessorOutput,
      const korvello::MLFeatureProvider& preprocessorInput);
  // A later pair of an already used name replaces the earlier one.
  static std::shared_ptr<korvello::MLDictionaryFeatureProvider> makeFeatureProvider(
      std::vector<std::pair<std::string, std::shared_ptr<korvello::MLMultiArray>>> features);
  // Pads to whole encoder frames below 188 frames when enabled; returns the
  // samples and their valid length.
  static std::pair<std::vector<float>, std::int64_t> padToEncoderFrameMultiple(std::vector<float> samples,
                                                                              bool enabled);

  // Result assembly over this manager's vocabulary, configuration and
  // logger; on the actor.
  std::string decodeTokenText(const std::vector<std::int64_t>& ids) const;
  std::vector<TokenTiming> makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                            const std::vector<std::int64_t>& frames,
                                            const std::vector<float>& confidences,
                                            const std::vector<std::int64_t>& durations) const;
  float averageConfidence(std::int64_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const;
  ASRResult makeRecognitionResult(const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& frames,
                                  const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                                  std::int64_t sampleCount, double processingTime) const;
  std::pair<std::vector<std::int64_t>, std::int64_t> trimRepeatedPrefix(
      const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
      const std::optional<std::vector<std::int64_t>>& previousFrames,
      const std::optional<std::vector<std::int64_t>>& currentFrames, std::int64_t tolerance) const;

  const AppLogger& logger() const { return logger_; }
  const ASRConfig& config() const override { return config_; }
  const AudioConverter& audioConverter() const { return audioConverter_; }
  const std::shared_ptr<ProgressEmitter>& progressEmitter() const { return progressEmitter_; }

  // Actor state, read on the actor.
  const std::shared_ptr<const korvello::MLModel>& preprocessorModel() const { return preprocessorModel_; }
  const std::shared_ptr<const korvello::MLModel>& encoderModel() const { return encoderModel_; }
  const std::shared_ptr<const korvello::MLModel>& decoderModel() const { return decoderModel_; }
  const std::shared_ptr<const korvello::MLModel>& jointModel() const { return jointModel_; }
  const std::optional<AsrModels>& asrModels() const { return asrModels_; }
  const TokenVocabulary& vocabulary() const { return *vocabulary_; }
  bool hasPredictionOptions() const { return predictionOptions_ != nullptr; }

  // The two construction tasks (prewarm, progress session), for tests to await.
  std::vector<korvello::TaskHandle<void>> TEST_constructionTasks() const { return constructionTasks_; }

  explicit AsrManager(ASRConfig config);

private:
  void install(const AsrModels& models);
  korvello::Task<ASRResult> recognizeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
                                             std::optional<Language> language);

  AppLogger logger_{"ASR"};
  ASRConfig config_;
  AudioConverter audioConverter_;
  std::shared_ptr<const korvello::MLModel> preprocessorModel_;
  std::shared_ptr<const korvello::MLModel> encoderModel_;
  std::shared_ptr<const korvello::MLModel> decoderModel_;
  std::shared_ptr<const korvello::MLModel> jointModel_;
  std::optional<AsrModels> asrModels_;
  std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
  std::shared_ptr<const TokenVocabulary> vocabulary_ = std::make_shared<const TokenVocabulary>();
  std::shared_ptr<korvello::MLPredictionOptions> predictionOptions_;  // made on first use
  std::vector<korvello::TaskHandle<void>> constructionTasks_;
  AudioSourceFactory sourceFactory_;
};

}  // namespace sondrel
