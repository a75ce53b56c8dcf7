/*
 * Holds a set of recognition models and runs audio windows through them: preprocessor, optional
 * separate encoder, then the TDT decoding loop. Models arrive through make or loadModels and are
 * dropped by cleanup; a window run without them fails with notInitialized. Methods that touch the
 * models first hop to the manager's executor, and a window works on its own copies of the model
 * pointers from then on. Audio arrays are borrowed from a shared cache and handed back after each
 * window. The text, timing and confidence helpers at the end forward to free functions.
 */
#include "libs/sondrel/asr/manager/asr_manager.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/manager/asr_result_assembly.h"
#include "libs/sondrel/asr/tdt/tdt_decoder.h"
#include "libs/sondrel/runtime/asr_constants.h"
#include "libs/sondrel/runtime/ml_array_cache.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Used for log text. The return after the switch is reached just for a value outside the four
// enumerators, which is then reported as v3.
std::string_view managerVersionName(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
  }
  return "v3";
}

// Sorting gives the missing-input message a stable order, whatever order the provider lists its
// names in.
std::vector<std::string> sortedFeatureNames(const korvello::MLFeatureProvider& provider) {
  auto names = provider.featureNames();
  std::sort(names.begin(), names.end());
  return names;
}

// The model version decides the blank id and encoder width, overriding what the caller configured,
// because the decoding loop has to agree with the loaded model. If both already match, the
// configuration is returned unchanged. Otherwise it is rebuilt through the constructor, whose
// clamps leave the already clamped values as they are.
ASRConfig decodingConfig(const ASRConfig& config, AsrModelVersion version) {
  const std::int64_t blank = blankId(version);
  const std::int64_t width = encoderHiddenSize(version);
  if (config.tdtConfig().blankId == blank && config.encoderHiddenSize() == width) return config;
  TdtConfig tdt = config.tdtConfig();
  tdt.blankId = blank;
  return ASRConfig(config.sampleRate(), tdt, width, config.parallelChunkConcurrency(), config.streamingEnabled(),
                   config.streamingThreshold(), config.melChunkContext(), config.dualDecodeArbitration(),
                   config.seamGapRepair(), config.seamGapRepairMinGapSeconds());
}

// An absent feature and one that holds no array give the same error, so the caller gets a non-null
// array or an exception.
std::shared_ptr<MLMultiArray> encoderFeature(const korvello::MLFeatureProvider& output, std::string_view name,
                                             const char* message) {
  auto feature = output.featureValue(name);
  if (!feature || !feature->multiArrayValue()) throw ASRError::processingFailed(message);
  return feature->multiArrayValue();
}

}  // namespace

AsrManager::AsrManager(ASRConfig config) : config_(std::move(config)) {}

// Returns without waiting for the two background tasks it starts; their handles are kept in
// constructionTasks_. Models are optional: without them the manager reports itself unavailable
// until loadModels is called.
std::shared_ptr<AsrManager> AsrManager::make(ASRConfig config, std::optional<AsrModels> models,
                                             std::optional<AudioSourceFactory> sourceFactory) {
  auto manager = std::make_shared<AsrManager>(std::move(config));
  if (sourceFactory) manager->sourceFactory_ = std::move(*sourceFactory);
  // No executor hop is needed here because nobody else holds the manager yet; loadModels has to
  // hop before it installs.
  if (models) manager->install(*models);
  MLArrayCache* cache = &MLArrayCache::shared();
  // On the shared pool even when made inside an actor (a further chunk
  // worker), whose executor may be gone before these end.
  korvello::Executor& pool = korvello::globalExecutor();
  const korvello::TaskPriority priority = korvello::TaskPriority::medium;
  manager->constructionTasks_.push_back(korvello::spawn(priority, pool, [cache]() -> korvello::Task<void> {
    // The audio shape matches what makePreprocessorInput requests for a window of exactly
    // maxModelSamples; a shorter window asks for its own length instead.
    std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> shapes = {
        {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
        {{1}, MLMultiArrayDataType::int32},
        {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}};
    korvello::Task<void> prewarming = cache->prewarm(std::move(shapes));
    co_await std::move(prewarming);
  }));
  // The task captures the emitter rather than the manager, so it touches no manager state and does
  // not depend on the manager still existing.
  manager->constructionTasks_.push_back(
      korvello::spawn(priority, pool, [emitter = manager->progressEmitter_]() -> korvello::Task<void> {
        co_await emitter->ensureSession();
      }));
  return manager;
}

// The set is stored whole and also split into single members; window inference reads the members,
// so both must change together. A missing vocabulary is replaced by an empty one, which keeps
// vocabulary_ safe to dereference. A null encoder is legal and means that the preprocessor's
// output is already the encoder output.
void AsrManager::install(const AsrModels& models) {
  asrModels_ = models;
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary ? models.vocabulary : std::make_shared<const TokenVocabulary>();
}

korvello::Task<void> AsrManager::loadModels(AsrModels models) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading AsrManager with provided models");
  install(models);
  logger_.info("AsrManager loaded successfully with provided models");
}

// Decoder and joint models are required in any case. A split front end needs preprocessor and
// encoder as well; otherwise the preprocessor alone is enough.
korvello::Task<bool> AsrManager::isAvailable() {
  co_await korvello::hopTo(executor());
  if (!decoderModel_ || !jointModel_) co_return false;
  if (asrModels_ && asrModels_->usesSplitFrontend()) co_return preprocessorModel_ && encoderModel_;
  co_return preprocessorModel_ != nullptr;
}

korvello::Task<std::int64_t> AsrManager::decoderLayerCount() {
  co_await korvello::hopTo(executor());
  // With no models installed the answer falls back to 2.
  co_return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

// Without installed models the version keeps its default value. The vocabulary may still be set
// then, since cleanup does not clear it.
korvello::Task<ChunkWorkerModels> AsrManager::workerModels() {
  co_await korvello::hopTo(executor());
  ChunkWorkerModels models;
  if (asrModels_) models.version = asrModels_->version;
  models.vocabulary = vocabulary_;
  co_return models;
}

// Gives null when no models are installed. Otherwise the new worker is a full manager with the
// same configuration, models and source factory, and it starts its own construction tasks.
korvello::Task<std::shared_ptr<ChunkWorker>> AsrManager::makeFurtherWorker() {
  co_await korvello::hopTo(executor());
  if (!asrModels_) co_return nullptr;
  co_return make(config_, *asrModels_, sourceFactory_);
}

// Makes the same ensureSession call as the construction task, so a caller need not wait for that
// task first.
korvello::Task<std::shared_ptr<ProgressStream>> AsrManager::transcriptionProgressStream() {
  co_await korvello::hopTo(executor());
  auto emitter = progressEmitter_;
  co_return co_await emitter->ensureSession();
}

// The cache is shared, so clearing it also affects other managers. Installed models and vocabulary
// are left alone.
korvello::TaskHandle<void> AsrManager::reset() {
  // On the shared pool: started from this actor (as cleanup does) the task
  // would come back to its executor after clearing, and callers may drop the
  // manager, executor and all, before that.
  return korvello::spawn(korvello::TaskPriority::medium, korvello::globalExecutor(),
                         [cache = &MLArrayCache::shared()]() -> korvello::Task<void> { co_await cache->clear(); });
}

// Awaiting this waits for the references to be dropped, not for the cache to be cleared; the
// returned handle stands for that. A window already past its copying step keeps its models alive
// and finishes with them.
korvello::Task<korvello::TaskHandle<void>> AsrManager::cleanup() {
  co_await korvello::hopTo(executor());
  asrModels_.reset();
  preprocessorModel_.reset();
  encoderModel_.reset();
  decoderModel_.reset();
  jointModel_.reset();
  auto clearing = reset();
  logger_.info("AsrManager resources cleaned up");
  co_return clearing;
}

// Builds a {1, count} audio array and a one-element length. The length can be smaller than the
// array when the tail is padding: 16000 samples with an actualLength of 12000 give a 16000-wide
// array and audio_length 12000.
korvello::Task<std::shared_ptr<korvello::MLDictionaryFeatureProvider>> AsrManager::makePreprocessorInput(
    std::vector<float> samples, std::optional<std::int64_t> actualLength) {
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::int64_t> shape = {1, count};
  // This array is borrowed, and whoever receives the provider must return it to the cache. The
  // length array below is made fresh and needs no return.
  auto lending = MLArrayCache::shared().getArray(std::move(shape), MLMultiArrayDataType::float32);
  std::shared_ptr<MLMultiArray> audio = co_await std::move(lending);
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (count > 0) std::memcpy(audio->dataPointer(), samples.data(), samples.size() * sizeof(float));
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(actualLength.value_or(count));
  std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>> features;
  features.emplace_back(std::string("audio_signal"), std::move(audio));
  features.emplace_back(std::string("audio_length"), std::move(length));
  co_return makeFeatureProvider(std::move(features));
}

// If the preprocessor output has all the inputs the encoder declares, it is passed on directly.
// Otherwise a new provider is assembled, taking each input from the preprocessor output first and
// from the original input second. For example, when an encoder also declares audio_length and the
// output lacks it, the value comes from the original input.
std::shared_ptr<const korvello::MLFeatureProvider> AsrManager::makeEncoderInput(
    const korvello::MLModel& encoder, std::shared_ptr<const korvello::MLFeatureProvider> preprocessorOutput,
    const korvello::MLFeatureProvider& preprocessorInput) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  const bool outputSuffices = std::all_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
    return preprocessorOutput->featureValue(entry.first).has_value();
  });
  if (outputSuffices) return preprocessorOutput;
  std::map<std::string, korvello::MLFeatureValue, std::less<>> features;
  for (const auto& [name, description] : inputs) {
    auto value = preprocessorOutput->featureValue(name);
    if (!value) value = preprocessorInput.featureValue(name);
    if (!value) {
      throw ASRError::processingFailed(fmt::format(
          "Missing required encoder input: {}. Available inputs: {}, fallback inputs: {}", name,
          fmt::join(sortedFeatureNames(*preprocessorOutput), ", "), fmt::join(sortedFeatureNames(preprocessorInput), ", ")));
    }
    features.insert_or_assign(name, *value);
  }
  return std::make_shared<korvello::MLDictionaryFeatureProvider>(std::move(features));
}

std::shared_ptr<korvello::MLDictionaryFeatureProvider> AsrManager::makeFeatureProvider(
    std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>> features) {
  std::map<std::string, korvello::MLFeatureValue, std::less<>> values;
  // If a name occurs twice, the later array wins.
  for (auto& [name, array] : features) values.insert_or_assign(name, korvello::MLFeatureValue::multiArray(array));
  return std::make_shared<korvello::MLDictionaryFeatureProvider>(std::move(values));
}

// Appends zeros up to the frame count times samplesPerEncoderFrame, so 3 frames give 3 times that
// many samples. Input stays unchanged when padding is disabled, the length is already a multiple
// (including 0), or there are 188 frames or more. The returned count includes the padding, so a
// caller needing the real length must note it beforehand.
std::pair<std::vector<float>, std::int64_t> AsrManager::padToEncoderFrameMultiple(std::vector<float> samples,
                                                                                 bool enabled) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t frames = ASRConstants::calculateEncoderFrames(n);
  if (enabled && frames < 188 && n % ASRConstants::samplesPerEncoderFrame != 0) {
    samples.resize(static_cast<std::size_t>(frames * ASRConstants::samplesPerEncoderFrame), 0.0f);
    const auto padded = static_cast<std::int64_t>(samples.size());
    return {std::move(samples), padded};
  }
  return {std::move(samples), n};
}

// The decoder state is held by reference across suspensions and used by the decoding work, so it
// must outlive this task and must not be used by another window meanwhile.
korvello::Task<WindowInferenceResult> AsrManager::runWindowInference(std::vector<float> samples,
                                                                     TdtDecoderState& decoderState,
                                                                     WindowInferenceRequest request) {
  co_await korvello::hopTo(executor());
  // What this call reads, taken before its first suspension: a model set
  // installed or dropped meanwhile does not change this window.
  const auto preprocessor = preprocessorModel_;
  const auto encoder = encoderModel_;
  const auto decoderModel = decoderModel_;
  const auto jointModel = jointModel_;
  const auto vocabulary = vocabulary_;
  const std::optional<AsrModelVersion> version =
      asrModels_ ? std::optional<AsrModelVersion>(asrModels_->version) : std::nullopt;
  // Set exactly when version is set, so the later check on version also covers dereferencing this.
  const std::optional<ASRConfig> derived =
      version ? std::optional<ASRConfig>(decodingConfig(config_, *version)) : std::nullopt;
  if (!predictionOptions_) predictionOptions_ = std::make_shared<korvello::MLPredictionOptions>();
  const korvello::MLPredictionOptions options = *predictionOptions_;
  // Taken before samples is moved away; it is the last fallback for the frame count.
  const auto sampleCount = static_cast<std::int64_t>(samples.size());

  auto inputTask = makePreprocessorInput(std::move(samples), request.validLength);
  std::shared_ptr<korvello::MLDictionaryFeatureProvider> input = co_await std::move(inputTask);
  // A separate reference to the borrowed array, kept outside the try block so that it can be
  // returned after a failure too.
  std::shared_ptr<MLMultiArray> audio = input->featureValue("audio_signal")->multiArrayValue();

  // C++ forbids co_await inside a catch handler, so the exception is parked here and rethrown once
  // the array has been returned.
  std::exception_ptr failure;
  WindowInferenceResult result;
  try {
    // Checked inside the try block because the audio array is already borrowed; throwing earlier
    // would skip its return.
    if (!preprocessor) throw ASRError::notInitialized();
    korvello::checkCancellation();
    std::shared_ptr<const korvello::MLFeatureProvider> encoderOutput;
    {
      auto predicting = compatPrediction(*preprocessor, *input, options);
      std::shared_ptr<const korvello::MLFeatureProvider> preprocessorOutput = co_await std::move(predicting);
      encoderOutput = preprocessorOutput;
      // Without a separate encoder, the preprocessor output is read below as the encoder output.
      if (encoder) {
        auto encoderInput = makeEncoderInput(*encoder, preprocessorOutput, *input);
        korvello::checkCancellation();
        auto encoding = compatPrediction(*encoder, *encoderInput, options);
        std::shared_ptr<const korvello::MLFeatureProvider> encoded = co_await std::move(encoding);
        encoderOutput = std::move(encoded);
      }
    }
    auto encoderArray = encoderFeature(*encoderOutput, "encoder", "Invalid encoder output");
    auto lengthArray = encoderFeature(*encoderOutput, "encoder_length", "Invalid encoder output length");
    const auto encoderLength = static_cast<std::int64_t>(lengthArray->floatValue(0));
    // An explicit frame count wins, then the valid length, then the full sample count. With 16000
    // samples, a validLength of 12000 and no explicit count, the frames are calculated from 12000.
    const std::int64_t actualFrames = request.actualAudioFrames
                                          ? *request.actualAudioFrames
                                          : ASRConstants::calculateEncoderFrames(request.validLength.value_or(sampleCount));
    // Guards the dereferences of version, derived and both decoder models below.
    if (!version || !decoderModel || !jointModel) throw ASRError::notInitialized();

    // The hint survives for v3 alone; the other versions drop it with a debug message instead of
    // failing.
    std::optional<Language> language = request.language;
    if (language && *version == AsrModelVersion::tdtJa) {
      logger_.debug(
          "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
          "output is always kept.");
      language.reset();
    } else if (language && (*version == AsrModelVersion::v2 || *version == AsrModelVersion::tdtCtc110m)) {
      logger_.debug(fmt::format(
          "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is {}.",
          managerVersionName(*version)));
      language.reset();
    }
    // tdtJa shares the v3 decoding loop but gets neither vocabulary nor language, so it runs
    // without script filtering. v2 and tdtCtc110m take the other loop.
    const bool v3Loop = *version == AsrModelVersion::v3 || *version == AsrModelVersion::tdtJa;
    const TokenVocabulary* decoderVocabulary = *version == AsrModelVersion::v3 ? vocabulary.get() : nullptr;
    const std::optional<Language> decoderLanguage = *version == AsrModelVersion::v3 ? language : std::nullopt;
    const ASRConfig& decoding = *derived;
    TdtDecoderState* state = &decoderState;
    // Capturing by reference works because this coroutine awaits the call, keeping its locals
    // alive until decoding ends.
    auto decodeWindow = [&]() {
      if (v3Loop) {
        const TdtDecoderV3 decoder(decoding);
        return decoder.decode(encoderArray, encoderLength, actualFrames, *decoderModel, *jointModel, *state,
                              request.contextFrameAdjustment, request.isLastChunk, request.globalFrameOffset,
                              decoderLanguage, decoderVocabulary, request.recordFromFrame, request.startFrame);
      }
      const TdtDecoderV2 decoder(decoding);
      return decoder.decode(encoderArray, encoderLength, actualFrames, *decoderModel, *jointModel, *state,
                            request.contextFrameAdjustment, request.isLastChunk, request.globalFrameOffset,
                            std::nullopt, nullptr, request.recordFromFrame, request.startFrame);
    };
    // The decoding loop is synchronous, so it is handed to runBlocking instead of occupying the
    // manager's executor.
    TdtHypothesis hypothesis = co_await korvello::runBlocking(decodeWindow);
    result.hypothesis = std::move(hypothesis);
    result.encoderSequenceLength = encoderLength;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike; an early exit above this point would keep the array
  // from going back to the cache.
  auto returning = MLArrayCache::shared().returnArray(std::move(audio));
  co_await std::move(returning);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Dereferences the current vocabulary, so the ids should come from a window decoded with the same
// model set.
std::string AsrManager::decodeTokenText(const std::vector<std::int64_t>& ids) const {
  return sondrel::decodeTokenText(ids, *vocabulary_);
}

std::vector<TokenTiming> AsrManager::makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                      const std::vector<std::int64_t>& frames,
                                                      const std::vector<float>& confidences,
                                                      const std::vector<std::int64_t>& durations) const {
  return sondrel::makeTokenTimings(tokenIds, frames, confidences, durations, *vocabulary_);
}

float AsrManager::averageConfidence(std::int64_t tokenCount, bool textIsEmpty,
                                    const std::vector<float>& confidences) const {
  return sondrel::averageConfidence(tokenCount, textIsEmpty, confidences, logger_);
}

// Passes the configuration given at construction, not the version-adjusted copy the decoders
// receive.
ASRResult AsrManager::makeRecognitionResult(const std::vector<std::int64_t>& tokenIds,
                                            const std::vector<std::int64_t>& frames,
                                            const std::vector<float>& confidences,
                                            const std::vector<std::int64_t>& durations, std::int64_t sampleCount,
                                            double processingTime) const {
  return sondrel::makeRecognitionResult(tokenIds, frames, confidences, durations, sampleCount, processingTime,
                                        *vocabulary_, config_, logger_);
}

// Needs just the configuration and logger from the manager, so it works without installed models.
std::pair<std::vector<std::int64_t>, std::int64_t> AsrManager::trimRepeatedPrefix(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousFrames,
    const std::optional<std::vector<std::int64_t>>& currentFrames, std::int64_t tolerance) const {
  return sondrel::trimRepeatedPrefix(previous, current, maxOverlap, previousFrames, currentFrames, tolerance, config_,
                                     logger_);
}

}  // namespace sondrel
