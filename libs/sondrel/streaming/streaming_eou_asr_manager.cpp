/*
 * Turns buffered 16 kHz audio into text chunk by chunk and decides when an utterance has ended. A
 * load fills the models, tokenizer, decoder and caches, and without them a chunk throws
 * notInitialized. The public coroutines hop to the executor and then use plain helpers:
 * processWholeChunks slices audioBuffer_, and processChunk runs mel features, encoder and decoder,
 * then updates caches, tokens, times and the end-of-utterance timer. Because the helpers do not
 * hop themselves, they must be called on the executor. finish() drains the buffer and hands out
 * the text, while reset() starts a new stream.
 */
#include "libs/sondrel/streaming/streaming_eou_asr_manager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/durable_write.h"
#include "core/json.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"

namespace sondrel {

namespace {

namespace fs = std::filesystem;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kEouSampleRate = 16000;
constexpr const char* kEouFusedSwitch = "VOSKEL_EOU_FUSED";
constexpr const char* kEouFusedFile = "decoder_joint_decision_fused.mlmodelc";
// Both shapes go to createInitialCaches in resetCachesNow, and the resulting arrays are fed to the
// encoder as cache_last_channel and cache_last_time, so they have to agree with the inputs of the
// encoder model.
const std::vector<std::int64_t> kEouChannelShape{17, 1, 70, 512};
const std::vector<std::int64_t> kEouTimeShape{17, 1, 512, 8};

Repo eouRepository(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
  }
  // A size without a case of its own falls back to the 160 ms repository instead of running off
  // the end of the function.
  return Repo::parakeetEou160;
}

// Gives null when the model returned no output of that name, which lets processChunk treat a
// missing cache as "keep the old one" and a missing encoded_output as an error.
std::shared_ptr<MLMultiArray> eouOutput(const korvello::MLFeatureProvider& output, const char* name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Only the single character 1 switches the fused model on.
bool eouFusedRequested() {
  // getenv gives null for an unset variable, and strcmp must not be handed null, so the null test
  // has to come first.
  const char* value = std::getenv(kEouFusedSwitch);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// Sets up the mel front end and the settings but loads nothing; the models and caches stay null
// until loadModels. The 128 mel bins given here must equal `bins` in processChunk, which sizes the
// encoder input by it.
StreamingEouAsrManager::StreamingEouAsrManager(korvello::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : melProcessor_(kEouSampleRate, 128, 512, kHopLength, 400, 0.97f, 1, 0x1p-24f,
                    AudioMelSpectrogram::LogFloorMode::additive, false),
      chunkSize_(chunkSize),
      configuration_(configuration),
      debugFeatures_(debugFeatures) {
  eouDebounceMs_ = eouDebounceMs;
  logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

// The hop comes before the member is read, so the read cannot overlap a chunk being processed on
// the executor. The other accessors follow the same pattern and return copies.
korvello::Task<korvello::MLModelConfiguration> StreamingEouAsrManager::configuration() {
  co_await korvello::hopTo(executor());
  co_return configuration_;
}

// Stays true across finish() and later tokens; reset() is what clears it.
korvello::Task<bool> StreamingEouAsrManager::eouDetected() {
  co_await korvello::hopTo(executor());
  co_return eouDetected_;
}

korvello::Task<std::int64_t> StreamingEouAsrManager::eouDebounceMs() {
  co_await korvello::hopTo(executor());
  co_return eouDebounceMs_;
}

// Takes effect from the next chunk, also for an end already pending: the elapsed time is compared
// with the current value on each chunk, and the pending start is kept.
korvello::Task<void> StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
  co_await korvello::hopTo(executor());
  eouDebounceMs_ = milliseconds;
}

// The callback is taken by value because the coroutine can suspend at the hop, by which time a
// referenced argument of the caller might be gone.
korvello::Task<void> StreamingEouAsrManager::setEouCallback(EouCallback callback) {
  co_await korvello::hopTo(executor());
  eouCallback_ = std::move(callback);
}

korvello::Task<void> StreamingEouAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
  co_await korvello::hopTo(executor());
  partialCallback_ = std::move(callback);
}

korvello::Task<void> StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  korvello::Task<void> setting = setPartialCallback(std::move(callback));
  co_await std::move(setting);
}

// Returns the times gathered since the last finish() or reset(). Both empty the list, so a caller
// who wants the times has to ask before finishing.
korvello::Task<std::vector<std::int64_t>> StreamingEouAsrManager::getTokenTimestampsMs() {
  co_await korvello::hopTo(executor());
  co_return accumulatedTokenTimestampsMs_;
}

korvello::Task<std::vector<std::string>> StreamingEouAsrManager::getRawTokenStrings() {
  co_await korvello::hopTo(executor());
  co_return accumulatedRawTokenStrings_;
}

korvello::Task<std::vector<std::int64_t>> StreamingEouAsrManager::getEouTimestampsMs() {
  co_await korvello::hopTo(executor());
  co_return accumulatedEouTimestampsMs_;
}

korvello::Task<std::string> StreamingEouAsrManager::displayName() {
  co_await korvello::hopTo(executor());
  co_return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

// Replaces the models one by one, then builds a new decoder over them, so no decoder state carries
// over. Fresh caches and an empty audio buffer follow; tokens, counters and the end-of-utterance
// state are left to reset().
korvello::Task<void> StreamingEouAsrManager::loadModels(fs::path folder) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading models from " + folder.string() + "...");
  streamingEncoder_ = korvello::MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
  decoder_ = korvello::MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
  joint_ = korvello::MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
  tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
  bool fused = false;
  if (eouFusedRequested()) {
    const fs::path fusedUrl = folder / kEouFusedFile;
    std::error_code error;
    // With the error_code overload a lookup that fails counts as "not there", so it leads to the
    // warning and the separate models rather than to an exception.
    if (fs::exists(fusedUrl, error)) {
      // Loaded before rnntDecoder_ is touched, so a throw here leaves the previous decoder, if
      // there was one, in place.
      auto fusedModel = korvello::MLModel::load(fusedUrl, configuration_);
      logger_.info("VOSKEL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
      rnntDecoder_.emplace(decoder_, joint_, std::move(fusedModel));
      fused = true;
    } else {
      logger_.warning(std::string("VOSKEL_EOU_FUSED=1 set but ") + kEouFusedFile + " not found in " +
                      folder.string() + "; using reference decoder+joint path");
    }
  }
  // A null third argument selects the separate decoder and joint models.
  if (!fused) rnntDecoder_.emplace(decoder_, joint_, nullptr);
  resetCachesNow();
  audioBuffer_.clear();
  logger_.info("Models loaded successfully.");
}

fs::path StreamingEouAsrManager::modelDirectory(const fs::path& base, StreamingChunkSize chunkSize) {
  return base / folderName(eouRepository(chunkSize));
}

korvello::Task<void> StreamingEouAsrManager::loadModels(std::optional<fs::path> base,
                                                        std::optional<korvello::MLModelConfiguration> configuration,
                                                        ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  // Stored before the load because the folder overload reads configuration_; it therefore also
  // stays when the load fails.
  if (configuration) configuration_ = *configuration;
  // The base is the models root itself: the repository's folder name
  // already begins with "parakeet-eou-streaming".
  const fs::path directory = base.value_or(defaultModelsRootDirectory());
  const fs::path modelFolder = modelDirectory(directory, chunkSize_);
  // The load is handed over as a callable so that ModelHub decides when it runs. The coroutine
  // reads `this` and modelFolder from the closure, so the closure must outlive the running task.
  // The returned true carries no information and is dropped below.
  std::function<korvello::Task<bool>()> load = [this, modelFolder]() -> korvello::Task<bool> {
    korvello::Task<void> loading = loadModels(modelFolder);
    co_await std::move(loading);
    co_return true;
  };
  korvello::Task<bool> loading = ModelHub::loadWithRecovery<bool>(
      eouRepository(chunkSize_), directory, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
      DownloadConfig::defaultConfig(), std::move(progressHandler), std::move(load));
  co_await std::move(loading);
}

korvello::Task<void> StreamingEouAsrManager::loadModels() {
  korvello::Task<void> loading = loadModels(std::nullopt, std::nullopt, ProgressHandler{});
  co_await std::move(loading);
}

// Allocates new arrays instead of clearing the old ones, so a pointer obtained through TEST_state
// keeps its contents. It does not hop, as its callers are already on the executor.
void StreamingEouAsrManager::resetCachesNow() {
  preCache_ = EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32);
  const auto caches = EncoderCacheManager::createInitialCaches({kEouChannelShape, kEouTimeShape, {1}});
  cacheLastChannel_ = caches.channel;
  cacheLastTime_ = caches.time;
  cacheLastChannelLen_ = caches.len;
}

korvello::Task<void> StreamingEouAsrManager::resetCaches() {
  co_await korvello::hopTo(executor());
  resetCachesNow();
}

korvello::Task<void> StreamingEouAsrManager::appendAudio(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

korvello::Task<void> StreamingEouAsrManager::injectSilence(double seconds) {
  co_await korvello::hopTo(executor());
  if (!std::isfinite(seconds) || seconds < 0) co_return;
  // Truncates to whole samples: 0.5 s gives 8000, and 0.00001 s gives 0.16 and so none. The check
  // above is needed because converting a NaN, an infinity or a negative value to size_t is
  // undefined.
  const auto count = static_cast<std::size_t>(std::trunc(seconds * static_cast<double>(kEouSampleRate)));
  audioBuffer_.insert(audioBuffer_.end(), count, 0.0f);
}

// Decodes the whole token list on each call, so a partial transcript holds all the text since the
// last finish() or reset(), not just the newest words.
std::string StreamingEouAsrManager::transcript() const {
  return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

// Works in two phases. Up to the decoder call nothing of the stream's state is assigned, so a
// throw from the features, the encoder or the decoder leaves the caches, tokens and counters as
// they were. After it the results are committed, the callbacks run and the chunk counter moves on.
void StreamingEouAsrManager::processChunk(std::span<const float> chunk) {
  if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
      !rnntDecoder_) {
    throw ASRError::notInitialized();
  }
  const auto features = melProcessor_.computeFlat(chunk, 0.0f);
  const std::int64_t bins = 128;
  auto audioSignal = MLMultiArray::make({1, bins, features.numFrames}, MLMultiArrayDataType::float32);
  // The copy takes 128 × numFrames values straight into a [1, 128, numFrames] array, so `mel` must
  // already be in that order. The separate audio_length input carries melLength.
  std::copy(features.mel.begin(), features.mel.begin() + bins * features.numFrames,
            static_cast<float*>(audioSignal->dataPointer()));
  auto audioLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(audioLength->dataPointer()) = static_cast<std::int32_t>(features.melLength);
  const korvello::MLDictionaryFeatureProvider input({{"audio_signal", MLFeatureValue::multiArray(audioSignal)},
                                                     {"audio_length", MLFeatureValue::multiArray(audioLength)},
                                                     {"pre_cache", MLFeatureValue::multiArray(preCache_)},
                                                     {"cache_last_channel", MLFeatureValue::multiArray(cacheLastChannel_)},
                                                     {"cache_last_time", MLFeatureValue::multiArray(cacheLastTime_)},
                                                     {"cache_last_channel_len",
                                                      MLFeatureValue::multiArray(cacheLastChannelLen_)}});
  const auto output = streamingEncoder_->prediction(input);
  const auto encoded = eouOutput(*output, "encoded_output");
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");
  // The decoder commits its own state only when it succeeds; everything
  // else below is committed after it, so a failed chunk changes nothing.
  const auto result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));

  // Each cache is replaced only if the encoder returned it; otherwise the previous array serves
  // the next chunk too.
  if (auto cache = eouOutput(*output, "new_pre_cache")) preCache_ = std::move(cache);
  if (auto cache = eouOutput(*output, "new_cache_last_channel")) cacheLastChannel_ = std::move(cache);
  if (auto cache = eouOutput(*output, "new_cache_last_time")) cacheLastTime_ = std::move(cache);
  if (auto cache = eouOutput(*output, "new_cache_last_channel_len")) cacheLastChannelLen_ = std::move(cache);
  if (debugFeatures_) {
    debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(),
                               features.mel.begin() + bins * features.numFrames);
  }

  const bool newTokens = !result.tokenIds.empty();
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
  if (tokenizer_ && newTokens) {
    for (const std::int64_t id : result.tokenIds) {
      // An id the vocabulary lacks still gets an entry, such as "<id:15>", so the raw strings stay
      // in step with the token ids.
      accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
    }
  }
  if (!result.tokenFrames.empty()) {
    const std::int64_t valid = validOutputLen(chunkSize_);
    // Spreads the shift, not the chunk, over the valid frames, because chunks overlap. At 160 ms,
    // 1280 samples over 2 frames give 1280 × 1000 / (2 × 16000) = 40 ms.
    const float frameMs = static_cast<float>(shiftSamples(chunkSize_)) * 1000.0f /
                          (static_cast<float>(valid) * static_cast<float>(kEouSampleRate));
    const std::int64_t frameLength = std::lround(frameMs);
    for (const std::int64_t frame : result.tokenFrames) {
      // processedChunks_ still holds this chunk's zero-based index here. In the third 160 ms
      // chunk, frame 0 gives (2 × 2 + 0) × 40 = 160 ms.
      accumulatedTokenTimestampsMs_.push_back((processedChunks_ * valid + frame) * frameLength);
    }
  }
  if (partialCallback_ && tokenizer_ && newTokens) partialCallback_(transcript());
  totalSamplesProcessed_ += shiftSamples(chunkSize_);

  // A new token wins over an end reported in the same chunk and cancels a pending one.
  // eouDetected_ is left alone, so an end already confirmed stands.
  if (newTokens) {
    eouFirstDetectedAt_.reset();
  } else if (result.eouDetected || eouFirstDetectedAt_) {
    if (!eouFirstDetectedAt_) eouFirstDetectedAt_ = totalSamplesProcessed_;
    if (!eouDetected_) {
      // Measured in audio time, not wall time. An end raised at 2560 samples has lasted (23040 -
      // 2560) × 1000 / 16000 = 1280 ms once 23040 samples are counted. A debounce of 0 is met in
      // the chunk that raises the end.
      const std::int64_t elapsed = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / kEouSampleRate;
      if (elapsed >= eouDebounceMs_) {
        eouDetected_ = true;
        const std::int64_t at = totalSamplesProcessed_ * 1000 / kEouSampleRate;
        logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(at) + "ms)");
        accumulatedEouTimestampsMs_.push_back(at);
        if (eouCallback_ && tokenizer_) eouCallback_(transcript());
      }
    }
  }
  // Comes last because the timestamps and the log line above use the index of the current chunk.
  processedChunks_ += 1;
}

void StreamingEouAsrManager::processWholeChunks() {
  const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
  const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
  while (audioBuffer_.size() >= chunk) {
    processChunk(std::span<const float>(audioBuffer_.data(), chunk));
    // Drops one shift, not the whole chunk, so the rest is seen again as context by the next
    // chunk. It runs after processChunk, which is why a chunk that throws is still first in the
    // buffer.
    audioBuffer_.erase(audioBuffer_.begin(),
                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
  }
}

korvello::Task<std::string> StreamingEouAsrManager::process(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
  processWholeChunks();
  co_return "";
}

korvello::Task<void> StreamingEouAsrManager::processBufferedAudio() {
  co_await korvello::hopTo(executor());
  processWholeChunks();
}

korvello::Task<std::string> StreamingEouAsrManager::finish() {
  co_await korvello::hopTo(executor());
  // Every buffered sample lies in the decoded shift of some chunk: the
  // whole chunks first, then the rest zero-padded one shift at a time.
  processWholeChunks();
  const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
  const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
  // Each round pads what is left to a full chunk and removes up to one shift. 100 samples take one
  // round; 2000 samples at a shift of 1280 take two, the second starting with 720.
  while (!audioBuffer_.empty()) {
    std::vector<float> padded(audioBuffer_);
    padded.resize(chunk, 0.0f);
    processChunk(padded);
    audioBuffer_.erase(audioBuffer_.begin(),
                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
  }
  if (!tokenizer_) co_return "";
  std::string text = transcript();
  // Clears what belongs to the returned text. Caches, decoder state, counters and eouDetected_
  // carry on, so audio sent after finish() continues the same timeline until reset().
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  co_return text;
}

korvello::Task<std::string> StreamingEouAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  co_return transcript();
}

// Returns the stream to its start but keeps the models, callbacks, debounce and configuration, so
// the manager can take new audio at once.
korvello::Task<void> StreamingEouAsrManager::reset() {
  co_await korvello::hopTo(executor());
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  debugFeatureBuffer_.clear();
  processedChunks_ = 0;
  totalSamplesProcessed_ = 0;
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  try {
    resetCachesNow();
  } catch (...) {
    // A new stream starts without caches; the next chunk then reports it.
  }
  if (rnntDecoder_) rnntDecoder_->resetState();
}

// Resets the stream, then drops the models, tokenizer and caches. decoder_ and joint_ were also
// handed to rnntDecoder_, so it goes together with them. The configuration and callbacks are not
// touched here, and a later load can reuse them.
korvello::Task<void> StreamingEouAsrManager::cleanup() {
  korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
      reset(), executor(),
      [this] {
        streamingEncoder_ = nullptr;
        decoder_ = nullptr;
        joint_ = nullptr;
        rnntDecoder_.reset();
        tokenizer_ = nullptr;
        preCache_ = nullptr;
        cacheLastChannel_ = nullptr;
        cacheLastTime_ = nullptr;
        cacheLastChannelLen_ = nullptr;
      },
      logger_, "StreamingEouAsrManager");
  co_await std::move(cleaning);
}

// Writes what was kept since the last reset(); without debugFeatures the list is empty and the
// count 0. The ordered JSON type keeps mel_features ahead of count in the file.
korvello::Task<void> StreamingEouAsrManager::saveDebugFeatures(fs::path url) {
  co_await korvello::hopTo(executor());
  korvello::OrderedJson document = korvello::OrderedJson::object();
  document["mel_features"] = debugFeatureBuffer_;
  document["count"] = debugFeatureBuffer_.size();
  korvello::writeDataAtomically(document.dump(2), url.string());
  logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + url.string());
}

// Takes the snapshot in one go on the executor. Arrays are shared rather than copied, so tests can
// compare pointers to see whether a cache was replaced; the audio and feature buffers are reported
// by size.
korvello::Task<StreamingEouAsrManager::TestState> StreamingEouAsrManager::TEST_state() {
  co_await korvello::hopTo(executor());
  TestState state;
  state.streamingEncoder = streamingEncoder_ != nullptr;
  state.decoder = decoder_ != nullptr;
  state.joint = joint_ != nullptr;
  state.rnntDecoder = rnntDecoder_.has_value();
  state.rnntDecoderFused = rnntDecoder_ && rnntDecoder_->TEST_hasFusedModel();
  state.tokenizer = tokenizer_ != nullptr;
  state.eouCallback = static_cast<bool>(eouCallback_);
  state.partialCallback = static_cast<bool>(partialCallback_);
  state.preCache = preCache_;
  state.cacheLastChannel = cacheLastChannel_;
  state.cacheLastTime = cacheLastTime_;
  state.cacheLastChannelLen = cacheLastChannelLen_;
  state.processedChunks = processedChunks_;
  state.totalSamplesProcessed = totalSamplesProcessed_;
  state.eouFirstDetectedAt = eouFirstDetectedAt_;
  state.eouDetected = eouDetected_;
  state.eouDebounceMs = eouDebounceMs_;
  state.hopLength = hopLength_;
  state.accumulatedTokenIds = accumulatedTokenIds_;
  state.accumulatedTokenTimestampsMs = accumulatedTokenTimestampsMs_;
  state.accumulatedRawTokenStrings = accumulatedRawTokenStrings_;
  state.accumulatedEouTimestampsMs = accumulatedEouTimestampsMs_;
  state.audioBuffer = audioBuffer_.size();
  state.debugFeatureBuffer = debugFeatureBuffer_.size();
  if (rnntDecoder_) {
    state.decoderHState = rnntDecoder_->TEST_hState();
    state.decoderLastToken = rnntDecoder_->TEST_lastToken();
  }
  co_return state;
}

}  // namespace sondrel
