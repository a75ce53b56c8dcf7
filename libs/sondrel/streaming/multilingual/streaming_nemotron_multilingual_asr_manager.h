// The multilingual Nemotron streaming recognizer: one audio stream over a
// model folder's encoder and whichever decoding models the folder holds,
// with its prompt (language) selection, forced language prefix and the
// stream state that carries from chunk to chunk.
//
//   auto manager = StreamingNemotronMultilingualAsrManager::make();
//   co_await manager->loadModels(folder);   // metadata.json, encoder, decoders, tokenizer.json
//   co_await manager->setLanguage("de");
//
// Tuning switches are read from the environment at each load:
// "SONDREL_ENCODER_CU", "SONDREL_DECODER_CU", "SONDREL_JOINT_CU",
// "SONDREL_DECODERJOINT_CU", "SONDREL_JOINT_BATCHED_CU" (compute units,
// recorded in each model's configuration; everything runs on the processor)
// and "SONDREL_ENABLE_SMART_SPECULATIVE".
//
// Thread rule: an actor; every member hops onto its executor, so callers
// await them all. The partial callback runs on the executor and must be
// callable from any thread. The statics run on the caller's task. Ownership
// rule: held in a `std::shared_ptr`.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/streaming/multilingual/shared_nemotron_multilingual_models.h"
#include "libs/sondrel/streaming/nemotron_multilingual_streaming_config.h"
#include "libs/sondrel/streaming/nemotron_multilingual_tokenizer.h"
#include "libs/sondrel/streaming/nemotron_tensors.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_state.h"

namespace sondrel {

class StreamingNemotronMultilingualAsrManager final : public korvello::Actor,
                                                      public std::enable_shared_from_this<StreamingNemotronMultilingualAsrManager> {
public:
  using Model = std::shared_ptr<korvello::MLModel>;
  using Array = std::shared_ptr<korvello::MLMultiArray>;
  using Options = std::optional<korvello::MLPredictionOptions>;
  using PartialCallback = std::function<void(const std::string&)>;

  // Every stored property of the manager, in declaration order.
  struct Fields {
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    Model encoder;
    Model decoder;
    Model joint;
    Model decoderJoint;
    Model decoderJointArgmax;
    Model decoderJointNoEncProj;
    Model jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    bool appendTerminalPunctuation = false;
    std::vector<float> audioBuffer;
    std::int64_t audioBufferOffset = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<std::string> firstDetectedLanguage;
    Array cacheChannel;
    Array cacheTime;
    Array cacheLen;
    std::shared_ptr<korvello::MLState> encoderState;
    Array melCache;
    Array prefetchedMel;  // never given a value
    Options encoderPredictionOptions;
    Options decoderPredictionOptions;
    Options jointPredictionOptions;
    Options decoderJointPredictionOptions;
    Options decoderJointArgmaxPredictionOptions;
    Options decoderJointNoEncProjPredictionOptions;
    Options jointNoEncProjBatchedPredictionOptions;
    Array encoderStepBuf;
    Array encoderProjStepBuf;
    Array encProjReusable;  // never given a value
    Array encProjBatchReusable;
    Array tokenInputBuf;
    Array tokenLenBuf;
    Array prefetchedEncoded;
    Array prefetchedEncoderProj;
    Array prefetchedCacheChannel;  // never given a value
    Array prefetchedCacheTime;     // never given a value
    Array prefetchedCacheLen;      // never given a value
    std::uint64_t prepNanos = 0;
    std::uint64_t encNanos = 0;
    std::uint64_t decNanos = 0;
    std::int64_t chunkCount = 0;
    std::int64_t vadSkipCount = 0;
    std::int64_t specWindowsTotal = 0;
    std::int64_t specWindowsAllBlank = 0;
    std::int64_t specWindowsHitNonBlank = 0;
    std::int64_t vadConsecutiveLowChunks = 0;
    Array hState;
    Array cState;
    std::int32_t lastToken = 0;
    std::int32_t currentPromptId = 0;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    PartialCallback partialCallback;
    std::int64_t processedChunks = 0;
    std::int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    std::int64_t lastFinishProcessedChunks = 0;
    korvello::MLModelConfiguration mlConfiguration;
  };

  // With no configuration: CPU and neural accelerator, low-precision
  // accumulation allowed.
  static std::shared_ptr<StreamingNemotronMultilingualAsrManager> make(
      std::optional<korvello::MLModelConfiguration> configuration = std::nullopt);

  const AppLogger& logger() const { return logger_; }
  const AudioConverter& audioConverter() const { return audioConverter_; }

  korvello::Task<void> setPartialCallback(PartialCallback callback);
  korvello::Task<void> setLanguage(std::optional<std::string> code);
  korvello::Task<void> setForcedPrefix(bool enabled);
  korvello::Task<bool> forcedPrefixEnabled();
  // A value outside Int32 is ignored.
  korvello::Task<void> setPromptId(std::int64_t promptId);
  korvello::Task<std::int64_t> promptId();
  korvello::Task<std::optional<std::string>> detectedLanguage();

  korvello::Task<NemotronMultilingualStreamingConfig> config();
  korvello::Task<korvello::MLModelConfiguration> mlConfiguration();
  korvello::Task<bool> appendTerminalPunctuation();
  korvello::Task<void> setAppendTerminalPunctuation(bool append);
  struct Statistics {
    std::uint64_t prepNanos = 0;
    std::uint64_t encNanos = 0;
    std::uint64_t decNanos = 0;
    std::int64_t chunkCount = 0;
    std::int64_t vadSkipCount = 0;
    std::int64_t specWindowsTotal = 0;
    std::int64_t specWindowsAllBlank = 0;
    std::int64_t specWindowsHitNonBlank = 0;
    bool operator==(const Statistics&) const = default;
  };
  korvello::Task<Statistics> statistics();

  // Makes the manager ready from one model folder; see the header of the .cpp
  // for the folder's files. A reload starts from no models.
  korvello::Task<void> loadModels(std::filesystem::path folder);

  // Loads a variant folder's models once for several recognizers; runs on
  // the caller's task. Packages are loaded as they stand.
  static korvello::Task<SharedNemotronMultilingualModels> preloadShared(
      std::filesystem::path folder, std::optional<korvello::MLModelConfiguration> configuration = std::nullopt);
  // "latin" for codes beginning (any letter case) with en, es, fr, it, pt
  // or de, else "multilingual".
  static std::string languageDirectory(const std::string& languageCode);
  // The variant folder <base>/nemotron-multilingual/<family>/<chunkMs>ms,
  // downloaded from the hub (compiled models only) unless complete in the
  // cache, where a vocabulary that names a second "<blank>" is fetched
  // again. The base defaults to the library's model folder.
  static korvello::Task<std::filesystem::path> downloadVariant(std::string languageCode, std::int64_t chunkMs,
                                                               std::optional<std::filesystem::path> base = std::nullopt,
                                                               ProgressHandler progressHandler = {});
  static korvello::Task<SharedNemotronMultilingualModels> downloadAndPreloadShared(
      std::string languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> base = std::nullopt,
      std::optional<korvello::MLModelConfiguration> configuration = std::nullopt, ProgressHandler progressHandler = {});
  // True when a vocabulary entry other than the blank id's reads "<blank>"; never fails.
  static bool TEST_isTokenizerCorrupt(const std::filesystem::path& tokenizerURL,
                                      const std::filesystem::path& metadataURL);

  // Takes the shared models and tokenizer, with state, options and buffers of its own.
  korvello::Task<void> loadFromShared(SharedNemotronMultilingualModels shared);

  // Runs one prediction of each loaded decoding path on zero inputs; never fails.
  korvello::Task<void> warmUpModels();
  // The compiled model of `compiledName` or, compiled once and kept as
  // "<name>.mlmodelc" beside it, of `packageName`.
  korvello::Task<std::filesystem::path> compiledModelURL(std::filesystem::path directory, std::string compiledName,
                                                         std::string packageName);
  // Fresh encoder caches, encoder state, zero LSTM state and the blank as last token.
  korvello::Task<void> resetStates();
  korvello::Task<void> seedForcedPrefix();

  // Session. Operations that change the stream (process, finish, reset,
  // cleanup, loading and the prefix seeding) run one after another in call
  // order, each to its end; read-outs, settings and `appendAudio` never wait.
  //
  // Buffers the buffer's samples, converted to 16 kHz mono; throws the
  // converter's error and then appends nothing.
  korvello::Task<void> appendAudio(korvello::AudioPCMBuffer buffer);
  // Buffers the samples and runs every whole chunk; always "" (text arrives
  // through the partial callback and `finish()`). Throws
  // ASRError.notInitialized without models, and a chunk's error, which
  // leaves that chunk pending.
  korvello::Task<std::string> process(korvello::AudioPCMBuffer buffer);
  korvello::Task<std::string> process(std::vector<float> samples);
  // Runs every pending sample (whole chunks, then the rest zero-padded),
  // hands out the utterance's text and empties the buffer; the decoder
  // state carries on. Punctuated when `appendTerminalPunctuation` is set.
  korvello::Task<std::string> finish();
  korvello::Task<std::pair<std::string, std::vector<TokenTiming>>> finishWithTokenTimings();
  struct DecodeStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const DecodeStats&) const = default;
  };
  // Of the last `finish()`.
  korvello::Task<DecodeStats> lastDecodeStats();
  // The unpunctuated text so far; "" without a tokenizer.
  korvello::Task<std::string> getPartialTranscript();
  // Timings of the utterance in progress.
  korvello::Task<std::vector<TokenTiming>> getTokenTimings();
  // A new session over the loaded models; never fails (failures are logged).
  korvello::Task<void> reset();
  // Resets and lets go of the models `process` needs; the fused decoders,
  // the batched joint and the options stay until the next load.
  korvello::Task<void> cleanup();

  // The configuration the switch `envKey` selects, else `base`.
  static korvello::MLModelConfiguration applyComputeUnitsOverride(const std::string& envKey,
                                                                  const korvello::MLModelConfiguration& base,
                                                                  const AppLogger& logger);
  // True for "0", "false" and "no" in any letter case.
  static bool isExplicitlyDisabled(const std::optional<std::string>& value);
  // Arrays for every fixed-shape output but the state outputs; none when none is made.
  static Options makeOutputBackings(const Model& model);

  // One chunk step: the energy gate, the encoder (or the outputs prefetched
  // for this chunk), decoding, and the prefetch of `nextChunk`'s encoder
  // outputs while decoding runs. A failed step leaves the stream as it was
  // before it, counters apart. Throws ASRError.notInitialized before any
  // load.
  korvello::Task<void> processChunk(std::vector<float> chunk, std::optional<std::vector<float>> nextChunk = std::nullopt);

  // "SONDREL_VAD_RMS_THRESHOLD" (0 < x < 1, else 0: no gate) and
  // "SONDREL_VAD_HANGOVER_CHUNKS" (at least 1, else 2), read once per process.
  static float vadRmsThreshold();
  static std::int64_t vadHangoverChunks();

  // Records the timing of `token` emitted at chunk frame `frame`; none for a language tag.
  void appendTokenTiming(std::int64_t token, std::int64_t frame, const NemotronMultilingualTokenizer& tokenizer);

  // Test hooks. Decodes given encoder outputs as a chunk step would after
  // its encoder call, without a prefetch.
  korvello::Task<void> TEST_decodeChunk(Array encoded, Array encoderProj);
  // The observer sees every model call (its role: "encoder",
  // "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
  // "decoder_joint_noencproj", "joint_noencproj_batched") with its inputs
  // before it runs, and may await or throw.
  using ModelCallObserver =
      std::function<korvello::Task<void>(const std::string& role, const korvello::MLFeatureProvider& input)>;
  korvello::Task<void> TEST_setModelCallObserver(ModelCallObserver observer);
  korvello::Task<Fields> TEST_fields();
  // Called on the executor whenever a stream-changing operation starts to
  // wait for the one before it.
  korvello::Task<void> TEST_setStreamGateWaitHook(std::function<void()> hook);
  // Makes the move of a compiled model beside its package fail.
  korvello::Task<void> TEST_failCompiledModelMove(bool fail);

private:
  // The decoder state and tokens of one chunk, stored into the manager only
  // when the chunk's decoding has ended.
  struct DecodeRun {
    std::int32_t lastToken = 0;
    Array hState;
    Array cState;
    std::vector<std::int64_t> chunkTokens;
  };
  struct EncoderPrefetchResult {
    Array encoded;
    Array encoderProj;
    Array cacheChannel;
    Array cacheTime;
    Array cacheLen;
    Array melCache;
  };
  // What a failed chunk step puts back.
  struct ChunkRollback {
    std::size_t tokenCount = 0;
    std::size_t timingCount = 0;
    std::optional<std::string> firstDetectedLanguage;
    Array cacheChannel, cacheTime, cacheLen, melCache, prefetchedEncoded, prefetchedEncoderProj;
    Array hState, cState;
    std::int32_t lastToken = 0;
    std::optional<korvello::MLState::Snapshot> encoderState;
  };
  ChunkRollback takeRollback() const;
  void applyRollback(const ChunkRollback& rollback);

  korvello::Task<void> processChunkOnExecutor(std::vector<float> chunk, std::optional<std::vector<float>> nextChunk);
  static korvello::Task<std::optional<EncoderPrefetchResult>> prefetchEncoderOutputs(
      std::optional<std::vector<float>> nextChunk, bool stateful, bool disabled, Array cacheChannel, Array cacheTime,
      Array cacheLen, Array melCache, std::optional<NemotronMelExtractor> extractor, std::int32_t promptId,
      std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache, Model encoder,
      ModelCallObserver observer);
  // Decoding of one chunk and its tail: the stored decoder state, the
  // decoding time and the partial callback.
  korvello::Task<void> decodeAndStore(Array encoded, Array encoderProj,
                                      std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                                      std::uint64_t decodeStart);
  korvello::Task<void> decodeFrames(const Array& encoded, const Array& encoderProj,
                                    const NemotronMultilingualTokenizer& tokenizer, DecodeRun& run);
  korvello::Task<void> decodeSpeculativeBlank(const Array& encoded, const Array& encoderProj, std::int64_t frameCount,
                                              Model decoder, Model batchedJoint, DecodeRun& run,
                                              const NemotronMultilingualTokenizer& tokenizer);
  void emitToken(std::int64_t token, std::int64_t frame, const NemotronMultilingualTokenizer& tokenizer, DecodeRun& run,
                 Array hState, Array cState);
  // One token step on the per-frame model that is loaded. The per-frame loop
  // and the drain of a window's hit frame word their failures apart, and
  // only the per-frame loop passes its options to the bare models.
  struct FrameStepTexts {
    const char* fusedNoEncProj;
    const char* fusedArgmax;
    const char* fused;
    const char* decoder;
    const char* joint;
    bool bareModelOptions;
  };
  struct FrameStepInputs {
    Array encoderFrame;
    Array projectedFrame;
  };
  struct FrameStepResult {
    std::int64_t token = 0;
    Array hState;
    Array cState;
  };
  FrameStepInputs frameStepInputs(const Array& encoded, const Array& encoderProj, std::int64_t frame);
  korvello::Task<FrameStepResult> decodeFrameStep(const FrameStepInputs& frame, const Array& token,
                                                  const Array& tokenLength, const DecodeRun& run,
                                                  const FrameStepTexts& texts);

  explicit StreamingNemotronMultilingualAsrManager(std::optional<korvello::MLModelConfiguration> configuration);

  // The gate of the stream-changing operations: first come, first served.
  class StreamGateHold {
  public:
    explicit StreamGateHold(StreamingNemotronMultilingualAsrManager* owner) : owner_(owner) {}
    StreamGateHold(const StreamGateHold&) = delete;
    StreamGateHold& operator=(const StreamGateHold&) = delete;
    ~StreamGateHold();

  private:
    StreamingNemotronMultilingualAsrManager* owner_;
  };
  // Returns holding the gate; the caller then makes the hold that leaves it.
  // (The hold is not the task's result: coroutine rule named await.)
  korvello::Task<void> enterStreamGate();
  void leaveStreamGate();
  bool modelsReadyForSession() const;
  korvello::Task<void> processPendingChunks(bool padRemainder);
  korvello::Task<std::string> finishOnExecutor();
  korvello::Task<void> resetOnExecutor();

  void resetStatesOnExecutor();
  // Output backings of every loaded model, then the per-step input buffers.
  void makePredictionOptions();
  void makeStepBuffers();
  korvello::Task<void> seedOnExecutor();
  korvello::Task<void> warmUpOnExecutor();
  korvello::Task<std::filesystem::path> resolveOnExecutor(const std::filesystem::path& directory,
                                                          const std::string& compiledName,
                                                          const std::string& packageName);
  // Copies the package's compiled model into a hidden sibling and renames it to `target`.
  void moveCompiledModel(const std::filesystem::path& compiled, const std::filesystem::path& target) const;
  korvello::Task<void> seedLogged();
  // Every model call of the manager goes through here.
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> runModel(const std::string& role,
                                                                         const korvello::MLModel& model,
                                                                         const korvello::MLFeatureProvider& input,
                                                                         korvello::MLPredictionOptions options = {},
                                                                         korvello::MLState* state = nullptr);
  static korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> runModelObserved(
      ModelCallObserver observer, const std::string& role, const korvello::MLModel& model,
      const korvello::MLFeatureProvider& input, korvello::MLPredictionOptions options, korvello::MLState* state);

  const AppLogger logger_;
  const AudioConverter audioConverter_;
  Fields f_;  // actor: touched only on executor()
  ModelCallObserver observer_;
  bool failCompiledModelMove_ = false;
  bool streamGateHeld_ = false;
  std::function<void()> streamGateWaitHook_;
  std::deque<korvello::CheckedContinuation<void>> streamGateWaiters_;
};

// "<language>" when the tokenizer reports a language for the single id,
// else its text when not empty, else none.
std::optional<std::string> languageTagText(std::int64_t token, const NemotronMultilingualTokenizer& tokenizer);

}  // namespace sondrel
