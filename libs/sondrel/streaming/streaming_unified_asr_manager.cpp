/*
 * Turns a live audio stream into text: samples collect in a buffer, are cut into fixed-size
 * windows, and each window passes through mel extraction, the encoder and the RNNT decoder, whose
 * tokens extend a running transcript. Models have to be loaded first, or processBufferedAudio and
 * finish throw a not-initialized error. Appending audio only stores it; those two calls drive the
 * same window loop, with finish asking for the final flush. The sample buffer, its global start
 * and the windower's counters share one timeline counted from the start of the stream, so they
 * must be trimmed and reset in step. Entry points such as appendAudio and finish hop to the
 * manager's executor before touching that state.
 */
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/concurrency/run_blocking.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// The stream's retained samples only ever start at a window's start.
std::vector<float> unifiedWindowBuffer(const std::vector<float>& samples, std::int64_t from, std::int64_t to,
                                       std::int64_t windowSamples) {
  // Zero-filled up front, so a window with too little audio is padded at its end. With
  // windowSamples 8, from 2 and to 7, the result is five samples followed by three zeros.
  std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0F);
  // Capping the count keeps the copy inside the buffer. The caller must already have checked that
  // from and to lie within samples, as processWindow does.
  const std::int64_t count = std::min(to - from, windowSamples);
  std::copy(samples.begin() + from, samples.begin() + from + count, buffer.begin());
  return buffer;
}

// Gives a void load the bool result that loadWithRecovery<bool> expects. The value is always true;
// a failed load surfaces as an exception. Both parameters are taken by value so that the coroutine
// frame owns them while it is suspended.
korvello::Task<bool> loadUnifiedFolder(std::function<korvello::Task<void>(fs::path)> loadFolder, fs::path folder) {
  korvello::Task<void> loading = loadFolder(std::move(folder));
  co_await std::move(loading);
  co_return true;
}

}  // namespace

// Strips spaces and tabs from both ends; other whitespace, such as newlines, stays.
std::string trimUnifiedText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Blank or empty text has to leave here, because substr throws when its start is npos.
  if (first == std::string::npos) return "";
  // For two spaces, "ab" and one space, first is 2 and the last kept index is 3, so the length is
  // 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

korvello::MLModelConfiguration unifiedManagerConfiguration(
    std::optional<korvello::MLModelConfiguration> configuration) {
  if (configuration) return *configuration;
  return MLModelConfigurationUtils::defaultConfiguration(korvello::MLComputeUnits::cpuAndNeuralAccelerator);
}

// The models are written through references, so both pointers must outlive the task. The decoder
// is stored before the joint model starts loading; if the second load throws, the first result
// remains assigned.
korvello::Task<void> loadUnifiedDecoderAndJoint(fs::path folder, std::shared_ptr<const korvello::MLModel>& decoder,
                                                std::shared_ptr<const korvello::MLModel>& joint) {
  {
    korvello::Task<std::shared_ptr<const korvello::MLModel>> loading =
        loadUnifiedCpuModel(folder / ModelNames::ParakeetUnified::decoderFile);
    decoder = co_await std::move(loading);
  }
  korvello::Task<std::shared_ptr<const korvello::MLModel>> loading =
      loadUnifiedCpuModel(folder / ModelNames::ParakeetUnified::jointDecisionFile);
  joint = co_await std::move(loading);
}

korvello::Task<void> loadUnifiedWithRecovery(std::optional<fs::path> modelsRoot, std::string encoderFile,
                                             std::optional<std::string> variant, ProgressHandler progressHandler,
                                             std::function<korvello::Task<void>(fs::path)> loadFolder) {
  // An absent root falls back to the default models directory; the model folder is always a
  // subfolder of the root.
  const fs::path root = modelsRoot.value_or(defaultModelsRootDirectory());
  const fs::path folder = root / folderName(Repo::parakeetUnified);
  // The encoder file name varies with precision and context, so the caller supplies it; the other
  // three names are fixed.
  const std::set<std::string> required = {
      std::move(encoderFile), std::string(ModelNames::ParakeetUnified::decoderFile),
      std::string(ModelNames::ParakeetUnified::jointDecisionFile), std::string(ModelNames::ParakeetUnified::vocab)};
  // The callable owns its copies of loadFolder and folder, so it does not depend on this
  // function's locals. It is a plain lambda that returns the coroutine's task, and that coroutine
  // takes its arguments by value, so no suspended code refers to the captures.
  std::function<korvello::Task<bool>()> load = [loadFolder = std::move(loadFolder), folder] {
    return loadUnifiedFolder(loadFolder, folder);
  };
  korvello::Task<bool> recovering =
      ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, root, required, std::move(variant),
                                       DownloadConfig::defaultConfig(), std::move(progressHandler), std::move(load));
  co_await std::move(recovering);
}

// Null models are skipped, so a position in the result does not identify a model: with the encoder
// missing and the other two loaded, the list has two entries and the decoder's comes first.
std::vector<korvello::MLComputeUnits> loadedComputeUnits(
    std::initializer_list<std::shared_ptr<const korvello::MLModel>> models) {
  std::vector<korvello::MLComputeUnits> units;
  for (const auto& model : models) {
    if (model) units.push_back(model->configuration().computeUnits);
  }
  return units;
}

std::string unifiedPieceText(const std::string& piece) {
  std::string text;
  // This character marks the start of a word in a vocabulary piece and takes three bytes in UTF-8,
  // so the index advances by the mark's size. A piece made of the mark and "hello" becomes "
  // hello".
  static constexpr std::string_view kWordMark = "\u2581";
  for (std::size_t i = 0; i < piece.size();) {
    // Near the end of the piece compare sees fewer bytes than the mark has and simply reports a
    // mismatch, so no separate length check is needed.
    if (piece.compare(i, kWordMark.size(), kWordMark) == 0) {
      text += ' ';
      i += kWordMark.size();
    } else {
      // Other characters are copied byte by byte in order, which leaves multi-byte ones intact.
      text += piece[i++];
    }
  }
  return text;
}

// Only the pairing of int8 with all compute units is changed, to CPU plus neural accelerator. An
// fp16 encoder, or an explicit narrower choice, gets the configuration as given.
korvello::MLModelConfiguration unifiedEncoderConfiguration(const korvello::MLModelConfiguration& configuration,
                                                           UnifiedEncoderPrecision precision) {
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == korvello::MLComputeUnits::all) {
    korvello::MLModelConfiguration narrowed;
    narrowed.computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;
    return narrowed;
  }
  return configuration;
}

korvello::Task<std::shared_ptr<const korvello::MLModel>> loadUnifiedEncoder(fs::path url,
                                                                            korvello::MLModelConfiguration configuration,
                                                                            UnifiedEncoderPrecision precision,
                                                                            AppLogger logger) {
  try {
    // The lambda captures by reference; url and configuration live in this coroutine's frame,
    // which stays alive until the awaited load finishes.
    std::shared_ptr<const korvello::MLModel> model =
        co_await korvello::runBlocking([&] { return korvello::MLModel::load(url, configuration); });
    co_return model;
  } catch (const std::exception& error) {
    // The extra log entry is written for int8 alone. In either case the bare throw passes the
    // original exception on with its type unchanged.
    if (precision == UnifiedEncoderPrecision::int8) {
      logger.error(std::string("int8 unified encoder failed to load. It cannot build an execution plan on any "
                               "compute unit even from an intact download \u2014 retry with encoderPrecision: "
                               ".fp16. Underlying error: ") +
                   error.what());
    }
    throw;
  }
}

// Pins the model to the CPU whatever the manager's configuration says; the decoder and joint
// models load through here, so mlConfiguration_ affects just the encoder.
korvello::Task<std::shared_ptr<const korvello::MLModel>> loadUnifiedCpuModel(fs::path url) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = korvello::MLComputeUnits::cpuOnly;
  std::shared_ptr<const korvello::MLModel> model =
      co_await korvello::runBlocking([&] { return korvello::MLModel::load(url, configuration); });
  co_return model;
}

korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> runUnifiedEncoder(
    std::shared_ptr<const korvello::MLModel> encoder, std::shared_ptr<korvello::MLMultiArray> mel,
    std::shared_ptr<korvello::MLMultiArray> melLength) {
  // The input provider is a local of the coroutine, so the reference used by the blocking
  // prediction remains valid across the suspension.
  const UnifiedEncoderFeatureProvider input(korvello::MLFeatureValue::multiArray(std::move(mel)),
                                            korvello::MLFeatureValue::multiArray(std::move(melLength)));
  std::unique_ptr<korvello::MLFeatureProvider> output =
      co_await korvello::runBlocking([&] { return encoder->prediction(input); });
  const std::optional<korvello::MLFeatureValue> encoded = output->featureValue("encoder");
  const std::optional<korvello::MLFeatureValue> length = output->featureValue("encoder_length");
  std::shared_ptr<korvello::MLMultiArray> encodedArray = encoded ? encoded->multiArrayValue() : nullptr;
  std::shared_ptr<korvello::MLMultiArray> lengthArray = length ? length->multiArrayValue() : nullptr;
  // A missing length array gets float64 as a placeholder, a type the check below does not accept.
  const auto lengthType = lengthArray ? lengthArray->dataType() : korvello::MLMultiArrayDataType::float64;
  // Later code relies on this check: processWindow reads shape()[2], which needs three dimensions,
  // and the length is read from element 0, which needs a count of at least one.
  if (!encodedArray || encodedArray->dataType() != korvello::MLMultiArrayDataType::float32 ||
      encodedArray->shape().size() != 3 || !lengthArray || lengthArray->count() < 1 ||
      (lengthType != korvello::MLMultiArrayDataType::float32 && lengthType != korvello::MLMultiArrayDataType::float16 &&
       lengthType != korvello::MLMultiArrayDataType::int32)) {
    throw ASRError::processingFailed("Unified encoder failed to produce output");
  }
  std::int64_t frames = 0;
  if (lengthType == korvello::MLMultiArrayDataType::int32) {
    frames = *static_cast<const std::int32_t*>(lengthArray->dataPointer());
  } else {
    const float value = lengthArray->floatValue(0);
    // Converting NaN or infinity to an integer is undefined behaviour, so such a length counts as
    // zero frames. A finite 12.9 becomes 12.
    frames = std::isfinite(value) ? static_cast<std::int64_t>(std::trunc(value)) : 0;
  }
  // A negative length is raised to zero, so callers can treat the second value as a frame count.
  co_return std::pair{std::move(encodedArray), std::max<std::int64_t>(frames, 0)};
}

// Records settings and sets up the windower; no model is loaded until loadModels runs.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<korvello::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      windower_{config},
      mlConfiguration_(unifiedManagerConfiguration(std::move(configuration))) {}

korvello::Task<korvello::MLModelConfiguration> StreamingUnifiedAsrManager::mlConfiguration() {
  co_await korvello::hopTo(executor());
  co_return mlConfiguration_;
}

korvello::Task<std::string> StreamingUnifiedAsrManager::displayName() {
  co_return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

korvello::Task<void> StreamingUnifiedAsrManager::loadModels(fs::path folder) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading Parakeet Unified models from " + folder.string() + "...");
  {
    // The file name is built from both the precision and the context suffix, so the encoder loaded
    // belongs to the window layout in config_.
    const fs::path url =
        folder / ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    korvello::Task<std::shared_ptr<const korvello::MLModel>> loading = loadUnifiedEncoder(
        url, unifiedEncoderConfiguration(mlConfiguration_, encoderPrecision_), encoderPrecision_, logger_);
    encoder_ = co_await std::move(loading);
  }
  {
    korvello::Task<void> loading = loadUnifiedDecoderAndJoint(folder, decoder_, jointDecision_);
    co_await std::move(loading);
  }
  tokenizer_.emplace(folder / ModelNames::ParakeetUnified::vocab);
  // Built after both models are in place, since it takes them as constructor arguments.
  rnntDecoder_.emplace(decoder_, jointDecision_, config_);
  // Sized to one full window, the same length that unifiedWindowBuffer produces. It is set last
  // and ready() requires it, so during a first load a processing call that slips in between awaits
  // is refused.
  melExtractor_ = UnifiedMelExtractor::make(config_, config_.windowSamples());
  logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

korvello::Task<void> StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> modelsRoot,
                                                            std::optional<korvello::MLModelConfiguration> configuration,
                                                            ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  // A configuration passed here replaces the stored one and stays in force for later loads.
  if (configuration) mlConfiguration_ = *configuration;
  std::optional<std::string> variant =
      encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
  // The callback captures this and leads back to the folder overload, which does the actual
  // loading. The manager must therefore stay alive until the task completes.
  korvello::Task<void> recovering = loadUnifiedWithRecovery(
      std::move(modelsRoot),
      std::string(ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix())),
      std::move(variant), std::move(progressHandler),
      [this](fs::path folder) { return loadModels(std::move(folder)); });
  co_await std::move(recovering);
}

korvello::Task<void> StreamingUnifiedAsrManager::loadModels() {
  // The explicitly typed empty optional selects the recovering overload rather than the one that
  // takes a folder; with no root given, the default models directory is used.
  korvello::Task<void> loading = loadModels(std::optional<fs::path>(), std::nullopt, ProgressHandler{});
  co_await std::move(loading);
}

korvello::Task<void> StreamingUnifiedAsrManager::appendAudio(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  // Remembering the old size lets the boosting copy below take just the new samples. With 1000
  // samples held and 160 added, indexes 1000 to 1159 go to vocabAudio_.
  const std::size_t before = samples_.size();
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples_);
  if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples_.begin() + static_cast<std::ptrdiff_t>(before), samples_.end());
}

// The tokenizer is not part of this test: without it, windows can still be decoded into token ids,
// though no text is produced. finish returns text and so checks for it separately.
bool StreamingUnifiedAsrManager::ready() const { return melExtractor_ && encoder_ && decoder_ && jointDecision_; }

korvello::Task<void> StreamingUnifiedAsrManager::processBufferedAudio() {
  co_await korvello::hopTo(executor());
  if (!ready()) throw ASRError::notInitialized();
  korvello::Task<void> running = run(false);
  co_await std::move(running);
}

// Flushes what remains and returns the full transcript. Nothing is cleared here, so reset has to
// be called before an unrelated stream begins.
korvello::Task<std::string> StreamingUnifiedAsrManager::finish() {
  co_await korvello::hopTo(executor());
  if (!ready() || !tokenizer_) throw ASRError::notInitialized();
  korvello::Task<void> running = run(true);
  co_await std::move(running);
  co_return currentTranscript();
}

korvello::Task<void> StreamingUnifiedAsrManager::run(bool isFinal) {
  for (;;) {
    // Counts every sample of the stream so far, including trimmed ones: a global start of 32000
    // with 16000 samples retained gives 48000. Using samples_.size() alone would make the total
    // shrink after each trim.
    const auto received = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    std::optional<UnifiedStreamingWindower::Window> window = windower_.nextWindow(received, isFinal);
    if (!window) break;
    korvello::Task<void> processing = processWindow(*window);
    co_await std::move(processing);
    // Runs after each window, so a long backlog is released as it is worked through. If
    // processWindow throws, both this trim and the commit below are skipped.
    trimConsumedSamples();
  }
  // Reached even when no window was ready, so a final call still commits with isFinal set.
  korvello::Task<void> committing = commitVocabularySegment(isFinal);
  co_await std::move(committing);
}

// Keeps neighbouring timings from overlapping by pulling back the previous end. If the last token
// spans 1.00 to 1.08 and the new one starts at 1.04, the last now ends at 1.04. The max stops an
// end from falling before its own start: two tokens on the same frame leave the first with zero
// length.
void StreamingUnifiedAsrManager::appendTiming(std::vector<TokenTiming>& timings, TokenTiming timing) const {
  if (!timings.empty() && timing.startTime < timings.back().endTime) {
    timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
  }
  timings.push_back(std::move(timing));
}

korvello::Task<void> StreamingUnifiedAsrManager::processWindow(UnifiedStreamingWindower::Window window) {
  if (!melExtractor_ || !encoder_) throw ASRError::notInitialized();
  // Window positions are global, while samples_ begins at samplesGlobalStart_. A window starting
  // at 40000 with a global start of 32000 begins at local index 8000.
  const std::int64_t localStart = window.startSample - samplesGlobalStart_;
  const std::int64_t localEnd = window.endSample - samplesGlobalStart_;
  // A negative start means the audio was already trimmed; an end beyond the buffer means it has
  // not arrived. Copying in either case would read outside samples_.
  if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size())) {
    throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
  }
  const std::vector<float> buffer = unifiedWindowBuffer(samples_, localStart, localEnd, config_.windowSamples());
  // The real sample count is passed beside the padded buffer, since the buffer's size is the same
  // for every window and cannot show where the audio ends.
  auto [mel, melLength] = melExtractor_->extract(buffer, localEnd - localStart);
  korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> encoding =
      runUnifiedEncoder(encoder_, std::move(mel), std::move(melLength));
  const auto [encoded, length] = co_await std::move(encoding);

  // The reported length is capped by the tensor's own third dimension, so decoding never indexes
  // frames that the encoder output does not hold.
  const std::int64_t frames = std::min(encoded->shape()[2], length);
  const std::optional<UnifiedStreamingWindower::FrameRange> range = windower_.framesToDecode(window, frames);
  // A window without new frames is not an error; it still counts as a processed chunk.
  if (!range) {
    ++processedChunks_;
    co_return;
  }
  if (range->skipped > 0) {
    logger_.warning("Skipped " + std::to_string(range->skipped) + " encoder frames after failed windows");
  }
  // ready() does not cover rnntDecoder_, so its absence is handled here: the frames are marked as
  // decoded and the stream moves on without tokens.
  if (!rnntDecoder_) {
    windower_.markDecoded(window, *range);
    ++processedChunks_;
    co_return;
  }
  // A throw leaves the frames undecoded: the next window decodes them from its left context.
  const std::vector<UnifiedRnntDecoder::Emission> emissions =
      rnntDecoder_->decode(*encoded, range->first, range->last, window.startFrame);
  windower_.markDecoded(window, *range);

  // Seconds per encoder frame. With 1280 samples per frame at 16000 Hz the step is 0.08 s, so a
  // token on frame 10 runs from 0.8 s to 0.88 s. Emission frames count from the start of the
  // stream, which is why decode is given window.startFrame.
  const double step = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
  for (const UnifiedRnntDecoder::Emission& emission : emissions) {
    // Stored before the vocabulary lookup, so ids without a known piece are kept here although
    // they add neither text nor timing.
    accumulatedTokenIds_.push_back(emission.token);
    if (!tokenizer_) continue;
    const auto entry = tokenizer_->idToToken().find(emission.token);
    if (entry == tokenizer_->idToToken().end()) continue;
    const std::string text = unifiedPieceText(entry->second);
    const double start = static_cast<double>(emission.frame) * step;
    const TokenTiming timing{text, emission.token, start, start + step, emission.prob};
    appendTiming(pendingTokenTimings_, timing);
    // Boosted text stays as timings until it is committed, while unboosted text goes straight to
    // the cache. currentTranscript reads from the matching place, so the two must change together.
    if (vocabularyBoosting_) {
      appendTiming(vocabTimings_, timing);
    } else {
      transcriptCache_ += text;
    }
  }
  ++processedChunks_;
  // The callback receives the whole transcript so far, not just the new part, and runs at most
  // once per window.
  if (!emissions.empty() && partialCallback_) partialCallback_(currentTranscript());
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
  if (!vocabularyBoosting_) return trimUnifiedText(transcriptCache_);
  // With boosting on, the text is the rescored part followed by the tokens still held in
  // vocabTimings_. Trimming the joined string, not the parts, preserves the space between them.
  std::string text = rescoredTranscript_;
  for (const TokenTiming& timing : vocabTimings_) text += timing.token;
  return trimUnifiedText(text);
}

void StreamingUnifiedAsrManager::trimConsumedSamples() {
  // One full window before the consumed position is retained, because later windows reach back for
  // left context. With a window of 100 and 250 consumed, samples before 150 can go.
  const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  // Early in a stream keepFrom is negative or zero and nothing is dropped. The second condition
  // stops the erase from running past the end of the buffer.
  if (samplesGlobalStart_ < keepFrom &&
      static_cast<std::int64_t>(samples_.size()) >= keepFrom - samplesGlobalStart_) {
    samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - samplesGlobalStart_));
    // Must move together with the erase; otherwise each later global-to-local conversion would
    // point at the wrong audio.
    samplesGlobalStart_ = keepFrom;
  }
}

korvello::Task<std::string> StreamingUnifiedAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  co_return currentTranscript();
}

korvello::Task<void> StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  co_await korvello::hopTo(executor());
  partialCallback_ = std::move(callback);
}

korvello::Task<std::vector<TokenTiming>> StreamingUnifiedAsrManager::consumeTokenTimings() {
  co_await korvello::hopTo(executor());
  // The exchange empties the list, so each timing is handed out once. After that, a new token can
  // no longer shorten the end of one already returned.
  co_return std::exchange(pendingTokenTimings_, {});
}

korvello::Task<std::vector<WordTiming>> StreamingUnifiedAsrManager::consumeWordTimings() {
  co_await korvello::hopTo(executor());
  // Drains the same list as consumeTokenTimings, so whichever of the two is called first receives
  // the pending timings.
  co_return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

// Returns the stream to position zero but keeps the loaded models, the callback and the
// configuration, so new audio can follow without another load. Timings not yet consumed are lost.
korvello::Task<void> StreamingUnifiedAsrManager::reset() {
  co_await korvello::hopTo(executor());
  samples_.clear();
  samplesGlobalStart_ = 0;
  // These counters are positions on the same timeline as samplesGlobalStart_. Leaving one at its
  // old value would put the next stream's windows out of line with its samples.
  windower_.consumedSamples = 0;
  windower_.decodedFrames = 0;
  windower_.finalFlushEmitted = false;
  accumulatedTokenIds_.clear();
  transcriptCache_.clear();
  pendingTokenTimings_.clear();
  rescoredTranscript_.clear();
  vocabTimings_.clear();
  vocabAudio_.clear();
  processedChunks_ = 0;
  vocabAudioGlobalStart_ = 0;
  if (rnntDecoder_) rnntDecoder_->reset();
}

korvello::Task<void> StreamingUnifiedAsrManager::cleanup() {
  // The callback releases the models and everything built from them, after which ready() is false
  // until loadModels runs again. It captures this, so the manager must outlive the task.
  korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
      reset(), executor(),
      [this] {
        encoder_.reset();
        decoder_.reset();
        jointDecision_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        melExtractor_.reset();
      },
      logger_, "StreamingUnifiedAsrManager");
  co_await std::move(cleaning);
}

korvello::Task<std::int64_t> StreamingUnifiedAsrManager::TEST_retainedSampleCount() {
  co_await korvello::hopTo(executor());
  // Counts what is still in memory, not everything received; trimmed samples are excluded.
  co_return static_cast<std::int64_t>(samples_.size());
}

korvello::Task<std::int64_t> StreamingUnifiedAsrManager::TEST_vocabAudioCount() {
  co_await korvello::hopTo(executor());
  co_return static_cast<std::int64_t>(vocabAudio_.size());
}

korvello::Task<std::int64_t> StreamingUnifiedAsrManager::TEST_vocabAudioGlobalStart() {
  co_await korvello::hopTo(executor());
  co_return vocabAudioGlobalStart_;
}

korvello::Task<std::vector<std::int64_t>> StreamingUnifiedAsrManager::TEST_accumulatedTokenIds() {
  co_await korvello::hopTo(executor());
  co_return accumulatedTokenIds_;
}

korvello::Task<std::int64_t> StreamingUnifiedAsrManager::TEST_processedChunks() {
  co_await korvello::hopTo(executor());
  co_return processedChunks_;
}

korvello::Task<StreamingUnifiedAsrManager::StartingSnapshot> StreamingUnifiedAsrManager::TEST_startingSnapshot() {
  co_await korvello::hopTo(executor());
  // There is no suspension point between the hop and the return, so the fields describe one moment
  // of the stream.
  co_return StartingSnapshot{encoder_ != nullptr,
                             decoder_ != nullptr,
                             jointDecision_ != nullptr,
                             melExtractor_.has_value(),
                             tokenizer_.has_value(),
                             rnntDecoder_.has_value(),
                             static_cast<bool>(partialCallback_),
                             vocabularyBoosting_ != nullptr,
                             samplesGlobalStart_,
                             processedChunks_,
                             vocabAudioGlobalStart_,
                             windower_.consumedSamples,
                             windower_.decodedFrames,
                             windower_.finalFlushEmitted,
                             samples_.size(),
                             accumulatedTokenIds_.size(),
                             pendingTokenTimings_.size(),
                             vocabTimings_.size(),
                             vocabAudio_.size(),
                             transcriptCache_,
                             rescoredTranscript_};
}

korvello::Task<std::vector<korvello::MLComputeUnits>> StreamingUnifiedAsrManager::TEST_loadedComputeUnits() {
  co_await korvello::hopTo(executor());
  // Models that are not loaded leave no entry, so the list is empty before loading and after
  // cleanup.
  co_return loadedComputeUnits({encoder_, decoder_, jointDecision_});
}

}  // namespace sondrel
