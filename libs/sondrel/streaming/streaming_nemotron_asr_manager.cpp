/*
 * Loads a folder of speech models, checks the encoder with a probe, then turns appended audio into
 * tokens chunk by chunk. Samples collect in audioBuffer_; processChunks takes whole chunks off its
 * front, and NemotronChunkStep advances stream_, which carries caches, decoder state, tokens and
 * timings from one chunk to the next. Finishing decodes the remainder, makes text of the token ids
 * and moves the timings aside. A load has to precede processing and finishing, while audio may be
 * appended earlier. Helpers such as resetStatesNow and finishOnActor do not hop, so their callers
 * must already be on the executor.
 */
#include "libs/sondrel/streaming/streaming_nemotron_asr_manager.h"

#include <limits>

#include "core/error.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<const korvello::MLModel> nemotronLoad(const fs::path& url,
                                                      const korvello::MLModelConfiguration& configuration) {
  return korvello::MLModel::load(url, configuration);
}

// The load tests compare this text in full, so a new wording has to be made there too.
constexpr const char* kNemotronProbeFailure =
    "Nemotron int8 encoder returned all-zero output on a load-time probe; re-download or update the encoder model.";

}  // namespace

// The requested size selects the repository and its folder. It does not touch config_, whose chunk
// geometry keeps its defaults until a load reads metadata.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<korvello::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(korvello::MLComputeUnits::cpuAndNeuralAccelerator))) {
  stream_.lastToken = 1024;
}

korvello::Task<NemotronStreamingConfig> StreamingNemotronAsrManager::config() {
  co_await korvello::hopTo(executor());
  co_return config_;
}

korvello::Task<korvello::MLModelConfiguration> StreamingNemotronAsrManager::mlConfiguration() {
  co_await korvello::hopTo(executor());
  co_return mlConfiguration_;
}

korvello::Task<void> StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
  co_await korvello::hopTo(executor());
  partialCallback_ = std::move(callback);
}

korvello::Task<void> StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  korvello::Task<void> setting = setPartialCallback(std::move(callback));
  co_await std::move(setting);
}

korvello::Task<std::string> StreamingNemotronAsrManager::displayName() {
  co_await korvello::hopTo(executor());
  co_return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// The order matters: metadata sets the shapes, the extractor and the caches are built from them,
// and the probe needs both the encoder and the caches.
korvello::Task<void> StreamingNemotronAsrManager::loadModels(fs::path directory) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading Nemotron models from " + directory.string() + "...");
  const fs::path metadata = directory / ModelNames::NemotronStreaming::metadata;
  std::error_code error;
  // This overload of exists answers false when the lookup itself fails, so such a folder is
  // treated like one without metadata and config_ keeps its present values.
  if (fs::exists(metadata, error)) {
    // Parsed into a local so that a refused file leaves config_ as it was. A blank_idx of
    // 4294967296, which is 2^32, would turn into 0 in the cast in resetStatesNow.
    NemotronStreamingConfig read = NemotronStreamingConfig::fromFile(metadata);
    // The decoder feeds the blank back as a 32-bit token.
    if (read.blankIdx < std::numeric_limits<std::int32_t>::min() ||
        read.blankIdx > std::numeric_limits<std::int32_t>::max()) {
      throw ASRError::processingFailed("blank_idx " + std::to_string(read.blankIdx) +
                                       " does not fit a 32-bit token id");
    }
    config_ = std::move(read);
    logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                 std::to_string(config_.chunkMelFrames) + " mel frames");
  }
  // Built after the metadata because melFeatures comes from it. At 16000 samples per second a hop
  // of 160 is 10 ms, so 112 mel frames make a 1120 ms chunk.
  melExtractor_.emplace(std::make_shared<AudioMelSpectrogram>(16000, config_.melFeatures, 512, kHopLength, 400, 0.97f, 1,
                                                              0x1p-24f, AudioMelSpectrogram::LogFloorMode::additive,
                                                              false),
                        config_.melFeatures, kHopLength);
  models_.encoder = nemotronLoad(directory / ModelNames::NemotronStreaming::encoderInt8File, mlConfiguration_);
  models_.decoder = nemotronLoad(directory / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
  models_.joint = nemotronLoad(directory / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
  const fs::path fused = directory / ModelNames::NemotronStreaming::decoderJointFile;
  // A fused model of an earlier folder never runs with this folder's models.
  models_.decoderJoint = nullptr;
  // The fused model is optional: without its file decoderJoint stays null, and modelsLoaded does
  // not ask for it.
  if (fs::exists(fused, error)) {
    models_.decoderJoint = nemotronLoad(fused, mlConfiguration_);
    logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
  }
  tokenizer_ = std::make_shared<const Tokenizer>(directory / ModelNames::NemotronStreaming::tokenizer);
  resetStatesNow();
  const NemotronEncoderCaches caches{stream_.cacheChannel, stream_.cacheTime, stream_.cacheLen};
  if (!nemotronProbeEncoder(config_, models_.encoder.get(), caches)) {
    throw ASRError::encoderInstantiationFailed(kNemotronProbeFailure);
  }
  // New arrays again, so the first chunk starts from the initial state whatever the probe did with
  // the caches it was given.
  resetStatesNow();
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

fs::path StreamingNemotronAsrManager::modelDirectory(const fs::path& base,
                                                     std::optional<NemotronChunkSize> requestedChunkSize) {
  return base / folderName(repo(requestedChunkSize.value_or(NemotronChunkSize::ms2240)));
}

korvello::Task<void> StreamingNemotronAsrManager::loadModels(std::optional<fs::path> base,
                                                             std::optional<korvello::MLModelConfiguration> configuration,
                                                             ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  // Kept in the member, so later loads that pass no configuration use it as well.
  if (configuration) mlConfiguration_ = *configuration;
  // The fallback size must match the one in modelDirectory; otherwise the hub would be asked for
  // one repository while the load below opened the folder of another.
  const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
  const fs::path directory = base.value_or(defaultModelsRootDirectory());
  const fs::path modelFolder = modelDirectory(directory, requestedChunkSize_);
  // The captures live in the function object, not in the coroutine frame, so that object has to
  // outlive the task it returns. The result is true whenever the load ends without throwing;
  // failures travel as exceptions.
  std::function<korvello::Task<bool>()> load = [this, modelFolder]() -> korvello::Task<bool> {
    korvello::Task<void> loading = loadModels(modelFolder);
    co_await std::move(loading);
    co_return true;
  };
  korvello::Task<bool> loading = ModelHub::loadWithRecovery<bool>(
      repository, directory, ModelNames::NemotronStreaming::requiredModels(), std::nullopt,
      DownloadConfig::defaultConfig(), std::move(progressHandler), std::move(load));
  co_await std::move(loading);
}

korvello::Task<void> StreamingNemotronAsrManager::loadModels() {
  korvello::Task<void> loading = loadModels(std::nullopt, std::nullopt, ProgressHandler{});
  co_await std::move(loading);
}

// Allocates arrays in the shapes of config_ and puts the decoder back to the blank. Tokens,
// timings, frame counters and buffered audio are left alone; reset clears those.
void StreamingNemotronAsrManager::resetStatesNow() {
  const auto caches =
      EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  stream_.cacheChannel = caches.channel;
  stream_.cacheTime = caches.time;
  stream_.cacheLen = caches.len;
  stream_.cacheLen->setFloatValue(0, 1);
  stream_.melCache = nullptr;
  const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  stream_.hState = EncoderCacheManager::createZeroArray(stateShape, korvello::MLMultiArrayDataType::float32);
  stream_.cState = EncoderCacheManager::createZeroArray(stateShape, korvello::MLMultiArrayDataType::float32);
  // The cast keeps the value, as loadModels refuses metadata with a blank id outside 32 bits.
  stream_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
}

// Restarts the model state in mid-stream: the frame base stays, so later timings go on from the
// same clock.
korvello::Task<void> StreamingNemotronAsrManager::resetStates() {
  co_await korvello::hopTo(executor());
  resetStatesNow();
}

korvello::Task<void> StreamingNemotronAsrManager::appendAudio(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Leaves the tokenizer out, so finishOnActor checks it separately.
bool StreamingNemotronAsrManager::modelsLoaded() const {
  return melExtractor_ && models_.encoder && models_.decoder && models_.joint;
}

// The step gets plain pointers to the extractor and the tokenizer, so it is built for each call
// and must not outlive them.
void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
  const NemotronChunkStep step{config_, melExtractor_ ? &*melExtractor_ : nullptr, models_, tokenizer_.get(),
                               partialCallback_};
  step.process(stream_, samples);
}

// At 1120 ms a chunk is 112 × 160 = 17920 samples, so 26880 buffered samples give one chunk and
// leave 8960. A chunk size of 0 would take nothing off the buffer and loop forever, hence the test
// for it.
korvello::Task<void> StreamingNemotronAsrManager::processChunks() {
  const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
  while (chunk > 0 && audioBuffer_.size() >= chunk) {
    processChunk(std::span<const float>(audioBuffer_.data(), chunk));
    // Erased after the step has returned: the span points into this buffer, and a step that throws
    // leaves its samples at the front.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
  }
  co_return;
}

// The check stands before the append, so a buffer refused for lack of models is not kept.
korvello::Task<std::string> StreamingNemotronAsrManager::process(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  if (!modelsLoaded()) throw ASRError::notInitialized();
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
  korvello::Task<void> processing = processChunks();
  co_await std::move(processing);
  co_return "";
}

// Works on what appendAudio has gathered; samples short of a whole chunk wait for more audio or
// for a finish.
korvello::Task<void> StreamingNemotronAsrManager::processBufferedAudio() {
  co_await korvello::hopTo(executor());
  if (!modelsLoaded()) throw ASRError::notInitialized();
  korvello::Task<void> processing = processChunks();
  co_await std::move(processing);
}

std::string StreamingNemotronAsrManager::transcript() const {
  return tokenizer_ ? StreamingAsrUtils::decodeTokens(stream_.accumulatedTokenIds, *tokenizer_) : std::string();
}

korvello::Task<std::string> StreamingNemotronAsrManager::finish() {
  co_await korvello::hopTo(executor());
  korvello::Task<std::string> finishing = finishOnActor();
  co_return co_await std::move(finishing);
}

// Shared by finish and finishWithTokenTimings. The tokenizer is checked first because transcript
// gives an empty text without one, and the tokens would then be cleared unread.
korvello::Task<std::string> StreamingNemotronAsrManager::finishOnActor() {
  if (!tokenizer_ || !modelsLoaded()) throw ASRError::notInitialized();
  // Every buffered sample is decoded: whole chunks, then the zero-padded
  // rest; a failure keeps what is not yet decoded.
  StreamingAsrUtils::ChunkProcessor processor = [this](std::vector<float> chunk) -> korvello::Task<void> {
    processChunk(chunk);
    co_return;
  };
  korvello::Task<bool> remaining =
      StreamingAsrUtils::processRemainingAudio(audioBuffer_, config_.chunkSamples(), std::move(processor));
  co_await std::move(remaining);
  std::string text = transcript();
  // Replaces the timings of the previous finish; clear then gives the moved-from list a definite
  // state. Caches, last token and frame base stay, so audio that follows continues the same
  // stream.
  lastFinishTokenTimings_ = std::move(stream_.accumulatedTokenTimings);
  stream_.accumulatedTokenTimings.clear();
  stream_.accumulatedTokenIds.clear();
  co_return text;
}

korvello::Task<std::pair<std::string, std::vector<TokenTiming>>> StreamingNemotronAsrManager::finishWithTokenTimings() {
  co_await korvello::hopTo(executor());
  korvello::Task<std::string> finishing = finishOnActor();
  std::string text = co_await std::move(finishing);
  co_return std::pair{std::move(text), lastFinishTokenTimings_};
}

korvello::Task<std::string> StreamingNemotronAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  co_return transcript();
}

korvello::Task<std::vector<TokenTiming>> StreamingNemotronAsrManager::getTokenTimings() {
  co_await korvello::hopTo(executor());
  co_return stream_.accumulatedTokenTimings;
}

korvello::Task<void> StreamingNemotronAsrManager::reset() {
  co_await korvello::hopTo(executor());
  audioBuffer_.clear();
  stream_.accumulatedTokenIds.clear();
  stream_.accumulatedTokenTimings.clear();
  lastFinishTokenTimings_.clear();
  stream_.processedChunks = 0;
  stream_.absoluteFrameBase = 0;
  // An exception here is logged and not passed on; the lists and counters above are already
  // cleared by then.
  try {
    resetStatesNow();
  } catch (...) {
    logger_.error("Failed to reset states: " + korvello::describe(std::current_exception()));
  }
}

// The arrays have to be dropped after reset, because reset allocates new ones. The callback and
// both configurations stay, so a later load makes the manager usable again with the same listener.
korvello::Task<void> StreamingNemotronAsrManager::cleanup() {
  korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
      reset(), executor(),
      [this] {
        melExtractor_.reset();
        models_ = NemotronModels{};
        tokenizer_ = nullptr;
        stream_.cacheChannel = nullptr;
        stream_.cacheTime = nullptr;
        stream_.cacheLen = nullptr;
        stream_.melCache = nullptr;
        stream_.hState = nullptr;
        stream_.cState = nullptr;
      },
      logger_, "StreamingNemotronAsrManager");
  co_await std::move(cleaning);
}

// Models are reported as present or absent and the stream state as a copy, so a test can compare
// two moments.
korvello::Task<StreamingNemotronAsrManager::TestState> StreamingNemotronAsrManager::TEST_state() {
  co_await korvello::hopTo(executor());
  TestState state;
  state.melExtractor = melExtractor_.has_value();
  state.encoder = models_.encoder != nullptr;
  state.decoder = models_.decoder != nullptr;
  state.joint = models_.joint != nullptr;
  state.decoderJoint = models_.decoderJoint != nullptr;
  state.tokenizer = tokenizer_ != nullptr;
  state.partialCallback = static_cast<bool>(partialCallback_);
  state.requestedChunkSize = requestedChunkSize_;
  state.stream = stream_;
  state.audioBuffer = audioBuffer_.size();
  state.lastFinishTokenTimings = lastFinishTokenTimings_.size();
  co_return state;
}

}  // namespace sondrel
