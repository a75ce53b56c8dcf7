/*
 * Transcribes a complete recording in one pass. The samples are cut into overlapping windows, and
 * each goes through mel extraction, the encoder and a freshly reset RNN-T decoder. The window
 * tokens are merged into one sequence, from which text and timings are built, and an installed
 * rescorer may then replace the text. The streaming calls are fitted on top: audio is only
 * collected until `finish` transcribes it all. Models must be loaded first, and work that spans a
 * suspension holds its own references, because other calls can change the members meanwhile.
 */
#include "libs/sondrel/streaming/unified_asr_manager.h"

#include <algorithm>
#include <utility>

#include "libs/sondrel/asr/chunking/chunk_token_merging.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/vocabulary/vocabulary_boosting_session.h"

namespace sondrel {

namespace fs = std::filesystem;

UnifiedAsrManager::UnifiedAsrManager(std::optional<korvello::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      layout_(config),
      mlConfiguration_(unifiedManagerConfiguration(std::move(configuration))) {}

// Read on the executor, since a load can replace the stored configuration.
korvello::Task<korvello::MLModelConfiguration> UnifiedAsrManager::mlConfiguration() {
  co_await korvello::hopTo(executor());
  co_return mlConfiguration_;
}

korvello::Task<std::string> UnifiedAsrManager::displayName() { co_return "Parakeet Unified 0.6B (offline 15s batch)"; }

// Each part is stored as soon as it is ready, so a failure leaves the earlier ones in place. The
// RNN-T decoder is built from the decoder and joint and has to come after both.
korvello::Task<void> UnifiedAsrManager::loadModels(fs::path folder) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading Parakeet Unified offline models from " + folder.string() + "...");
  {
    korvello::Task<std::shared_ptr<const korvello::MLModel>> loading =
        loadUnifiedEncoder(folder / ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_),
                           unifiedEncoderConfiguration(mlConfiguration_, encoderPrecision_), encoderPrecision_, logger_);
    encoder_ = co_await std::move(loading);
  }
  {
    korvello::Task<void> loading = loadUnifiedDecoderAndJoint(folder, decoder_, jointDecision_);
    co_await std::move(loading);
  }
  tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetUnified::vocab);
  rnntDecoder_.emplace(decoder_, jointDecision_, config_);
  // 15 s of 10 ms hops plus one frame: the encoder's 1501 mel frames.
  melExtractor_ = UnifiedMelExtractor::make(config_, 15 * config_.sampleRate);
  logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

korvello::Task<void> UnifiedAsrManager::loadModels(std::optional<fs::path> modelsRoot,
                                                   std::optional<korvello::MLModelConfiguration> configuration,
                                                   ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  // The new configuration stays for later loads, even if this one fails.
  if (configuration) mlConfiguration_ = *configuration;
  // The callback runs the folder overload on this object, so the manager must outlive the awaited
  // call.
  korvello::Task<void> recovering = loadUnifiedWithRecovery(
      std::move(modelsRoot), std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
      std::string(encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline"),
      std::move(progressHandler), [this](fs::path folder) { return loadModels(std::move(folder)); });
  co_await std::move(recovering);
}

korvello::Task<void> UnifiedAsrManager::loadModels() {
  // Without a configuration argument, the one already stored is used.
  korvello::Task<void> loading = loadModels(std::optional<fs::path>(), std::nullopt, ProgressHandler{});
  co_await std::move(loading);
}

// The new rescorer is installed only once its session exists, so a failed creation leaves the
// previous one active.
korvello::Task<void> UnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                                    CtcModels ctcModels,
                                                                    std::optional<VocabularyRescorer::Config> config) {
  co_await korvello::hopTo(executor());
  // Counted before the vocabulary is moved into the session.
  const std::size_t terms = vocabulary.terms.size();
  const VocabularyRescorer::Config rescorerConfig = config ? *config : VocabularyBoostingSession::itnDefaultConfig();
  korvello::Task<VocabularyBoostingSession> creating =
      VocabularyBoostingSession::create(std::move(vocabulary), std::move(ctcModels), rescorerConfig);
  VocabularyBoostingSession session = co_await std::move(creating);
  co_await korvello::hopTo(executor());
  vocabularyBoosting_ = makeBoostingRescorer(std::move(session));
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

korvello::Task<void> UnifiedAsrManager::TEST_setVocabularyRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer) {
  co_await korvello::hopTo(executor());
  vocabularyBoosting_ = std::move(rescorer);
}

// Decodes the samples from `start` up to but not including `end`, which may span at most 15 s
// because they are copied into a buffer of that size. Returned token times are frames of the whole
// recording, not of the window.
korvello::Task<std::vector<ChunkToken>> UnifiedAsrManager::decodeWindow(std::shared_ptr<const std::vector<float>> samples,
                                                                        std::int64_t start, std::int64_t end) {
  if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
  // The buffer always has the full length, with zeros after the real samples. At 16 kHz a 4 s tail
  // fills 64000 of 240000 places, and the true length is passed to the extractor separately.
  std::vector<float> buffer(static_cast<std::size_t>(15 * config_.sampleRate), 0.0F);
  std::copy(samples->begin() + start, samples->begin() + end, buffer.begin());
  auto [mel, melLength] = melExtractor_->extract(buffer, end - start);
  korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> encoding =
      runUnifiedEncoder(encoder_, std::move(mel), std::move(melLength));
  const auto [encoded, length] = co_await std::move(encoding);
  // Checked again because a cleanup can have removed the decoder while the encoder ran.
  if (!rnntDecoder_) throw ASRError::notInitialized();
  // Reset and decode without a suspension between them, so a second
  // transcription never meets this window's decoder state.
  rnntDecoder_->reset();
  // The smaller of the two counts keeps decoding inside the encoder's array and out of the frames
  // it reports as not valid.
  const std::int64_t valid = std::min(encoded->shape()[2], length);
  // The last argument places the window on the recording's frame axis. With 1280 samples per
  // frame, a window starting at sample 204800 begins at frame 160. The division drops any
  // remainder.
  const std::vector<UnifiedRnntDecoder::Emission> emissions =
      rnntDecoder_->decode(*encoded, 0, valid, start / config_.frameSamples);
  std::vector<ChunkToken> tokens;
  tokens.reserve(emissions.size());
  for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
  co_return tokens;
}

// Decodes the windows one after another and folds each into the tokens so far. The tokenizer is
// passed in, so a cleanup during a suspension cannot take the vocabulary away.
korvello::Task<std::vector<ChunkToken>> UnifiedAsrManager::decodeAllWindows(
    std::shared_ptr<const std::vector<float>> samples, std::shared_ptr<const Tokenizer> tokenizer) {
  const auto total = static_cast<std::int64_t>(samples->size());
  // Used here for its token merging and duplicate removal only; the windows themselves come from
  // `layout_`.
  const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(*samples), total, AppLogger("ChunkProcessor"),
                                 2.0, 1280, 0);
  const std::optional<WordBoundarySet> boundaries = wordBoundaryTokenIds(tokenizer->idToToken());
  const std::optional<CanonicalTokenMap> canonical = lowercasedTokenIndex(tokenizer->idToToken());
  std::vector<ChunkToken> merged;
  for (const std::int64_t start : layout_.windowStarts(total)) {
    // The last window is cut at the end of the recording: with 20 s of audio, a 15 s window
    // starting at 13 s ends at 20 s, not 28 s.
    const std::int64_t end = std::min(total, start + layout_.windowSamples());
    korvello::Task<std::vector<ChunkToken>> decoding = decodeWindow(samples, start, end);
    std::vector<ChunkToken> tokens = co_await std::move(decoding);
    // Until some window yields tokens there is nothing to merge with, so the first tokens found
    // are taken as they are.
    merged = merged.empty() ? std::move(tokens) : processor.mergeChunkTokens(merged, tokens, boundaries, canonical);
  }
  // A stable sort matters because an RNN-T decoder can emit several tokens on one frame; these
  // must keep their order or the word's pieces would be shuffled.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
  co_return processor.removeDuplicateWords(merged, tokenizer->idToToken());
}

// Joins the pieces before replacing marks and trimming, so only the ends of the whole text lose
// their spaces. Ids missing from the vocabulary are skipped, just as in `buildTokenTimings`, which
// keeps text and timings on the same tokens.
std::string UnifiedAsrManager::textOf(const std::vector<ChunkToken>& tokens, const TokenVocabulary& vocabulary) const {
  std::string text;
  for (const ChunkToken& token : tokens) {
    const auto entry = vocabulary.find(token.token);
    if (entry != vocabulary.end()) text += entry->second;
  }
  return trimUnifiedText(unifiedPieceText(text));
}

// Gives each known token a length of one frame, then shortens it where the next token or the end
// of the audio comes sooner. Tokens are expected in time order.
std::vector<TokenTiming> UnifiedAsrManager::buildTokenTimings(const std::vector<ChunkToken>& tokens,
                                                              const TokenVocabulary& vocabulary, double audioDuration,
                                                              double secondsPerFrame) {
  std::vector<TokenTiming> timings;
  for (const ChunkToken& token : tokens) {
    const auto entry = vocabulary.find(token.token);
    if (entry == vocabulary.end()) continue;
    const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
    // With 0.08 s frames, two tokens on frame 10 both start at 0.80 s, so the first shrinks from
    // 0.80–0.88 to an empty span at 0.80. The maximum keeps an end from falling before its own
    // start.
    if (!timings.empty() && start < timings.back().endTime) {
      timings.back().endTime = std::max(start, timings.back().startTime);
    }
    timings.push_back({unifiedPieceText(entry->second), token.token, start, start + secondsPerFrame, token.confidence});
  }
  // The last frame can reach past the recording: in 1.00 s of audio, a token at 0.96 s would end
  // at 1.04 s and is cut to 1.00 s.
  if (!timings.empty() && audioDuration < timings.back().endTime) {
    timings.back().endTime = std::max(audioDuration, timings.back().startTime);
  }
  return timings;
}

// Returns the text unchanged when no rescorer is installed, when the tokenizer has gone since
// decoding, or when the rescorer gives no result.
korvello::Task<std::string> UnifiedAsrManager::applyVocabularyBoosting(std::string text, std::vector<ChunkToken> tokens,
                                                                        std::vector<float> samples) {
  if (!vocabularyBoosting_ || !tokenizer_) co_return text;
  // Seconds per encoder frame: 1280 samples at 16 kHz make 0.08 s.
  const double step = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
  std::vector<TokenTiming> timings =
      buildTokenTimings(tokens, tokenizer_->idToToken(),
                        static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate), step);
  // Held locally so that replacing the rescorer during the wait does not destroy the one in use.
  const std::shared_ptr<SlidingWindowRescorer> rescorer = vocabularyBoosting_;
  korvello::Task<std::optional<SlidingWindowRescoring>> rescoring =
      rescorer->rescore(text, std::move(timings), std::move(samples));
  std::optional<SlidingWindowRescoring> output = co_await std::move(rescoring);
  co_await korvello::hopTo(executor());
  co_return output ? output->text : text;
}

korvello::Task<std::string> UnifiedAsrManager::transcribe(std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  // Tested before the empty check, so a manager without models throws even for empty input.
  if (!tokenizer_) throw ASRError::notInitialized();
  if (samples.empty()) co_return "";
  // Own references to the vocabulary and the samples keep both valid through every window,
  // whatever happens to the members.
  const std::shared_ptr<const Tokenizer> tokenizer = tokenizer_;
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
  korvello::Task<std::vector<ChunkToken>> decoding = decodeAllWindows(shared, tokenizer);
  std::vector<ChunkToken> tokens = co_await std::move(decoding);
  std::string text = textOf(tokens, tokenizer->idToToken());
  korvello::Task<std::string> boosting = applyVocabularyBoosting(std::move(text), std::move(tokens), *shared);
  co_return co_await std::move(boosting);
}

// Follows the same path as `transcribe` but also returns the timings. These describe the decoded
// tokens and are not rebuilt after rescoring, so a replaced text can differ from the pieces they
// list.
korvello::Task<UnifiedAsrManager::TranscriptionWithTimings> UnifiedAsrManager::transcribeWithTimings(
    std::vector<float> samples) {
  co_await korvello::hopTo(executor());
  if (!tokenizer_) throw ASRError::notInitialized();
  if (samples.empty()) co_return TranscriptionWithTimings{};
  const std::shared_ptr<const Tokenizer> tokenizer = tokenizer_;
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
  korvello::Task<std::vector<ChunkToken>> decoding = decodeAllWindows(shared, tokenizer);
  const std::vector<ChunkToken> tokens = co_await std::move(decoding);
  const double step = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
  TranscriptionWithTimings result;
  // Built before boosting, because the rescorer needs the timings along with the text.
  result.tokenTimings = buildTokenTimings(
      tokens, tokenizer->idToToken(), static_cast<double>(shared->size()) / static_cast<double>(config_.sampleRate),
      step);
  result.text = textOf(tokens, tokenizer->idToToken());
  if (vocabularyBoosting_) {
    const std::shared_ptr<SlidingWindowRescorer> rescorer = vocabularyBoosting_;
    korvello::Task<std::optional<SlidingWindowRescoring>> rescoring =
        rescorer->rescore(result.text, result.tokenTimings, *shared);
    std::optional<SlidingWindowRescoring> output = co_await std::move(rescoring);
    co_await korvello::hopTo(executor());
    if (output) result.text = output->text;
  }
  co_return result;
}

// Independent of the collected audio: the buffer is resampled and transcribed alone, and
// `lastTranscript_` stays as it was.
korvello::Task<std::string> UnifiedAsrManager::transcribe(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  korvello::Task<std::string> transcribing = transcribe(std::move(samples));
  co_return co_await std::move(transcribing);
}

// Only converts and stores. The samples pile up until `finish` or `reset` clears them.
korvello::Task<void> UnifiedAsrManager::appendAudio(korvello::AudioPCMBuffer buffer) {
  co_await korvello::hopTo(executor());
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

// Nothing to do here: decoding waits for `finish`, so no partial text appears while audio is being
// added.
korvello::Task<void> UnifiedAsrManager::processBufferedAudio() { co_return; }

// Transcribes a copy of the collected samples and clears them only afterwards, so they are still
// there if transcription throws. With nothing collected the result is empty, and the callback is
// still called with it.
korvello::Task<std::string> UnifiedAsrManager::finish() {
  co_await korvello::hopTo(executor());
  korvello::Task<std::string> transcribing = transcribe(bufferedSamples_);
  std::string text = co_await std::move(transcribing);
  bufferedSamples_.clear();
  lastTranscript_ = text;
  if (partialCallback_) partialCallback_(text);
  co_return text;
}

// Starts a new recording without reloading: the models, the tokenizer, the callback and the
// rescorer all stay.
korvello::Task<void> UnifiedAsrManager::reset() {
  co_await korvello::hopTo(executor());
  bufferedSamples_.clear();
  lastTranscript_.clear();
  if (rnntDecoder_) rnntDecoder_->reset();
}

korvello::Task<void> UnifiedAsrManager::cleanup() {
  korvello::Task<void> cleaning = StreamingAsrUtils::cleanUpAfterReset(
      reset(), executor(),
      [this] {
        encoder_.reset();
        decoder_.reset();
        jointDecision_.reset();
        rnntDecoder_.reset();
        melExtractor_.reset();
        tokenizer_.reset();
      },
      logger_, "UnifiedAsrManager");
  co_await std::move(cleaning);
}

korvello::Task<void> UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  co_await korvello::hopTo(executor());
  partialCallback_ = std::move(callback);
}

// The text of the last completed `finish`, empty after a reset; direct `transcribe` calls do not
// change it.
korvello::Task<std::string> UnifiedAsrManager::getPartialTranscript() {
  co_await korvello::hopTo(executor());
  co_return lastTranscript_;
}

korvello::Task<UnifiedAsrManager::StartingSnapshot> UnifiedAsrManager::TEST_startingSnapshot() {
  co_await korvello::hopTo(executor());
  co_return StartingSnapshot{encoder_ != nullptr,     decoder_ != nullptr,        jointDecision_ != nullptr,
                             rnntDecoder_.has_value(), tokenizer_ != nullptr,       melExtractor_.has_value(),
                             static_cast<bool>(partialCallback_), vocabularyBoosting_ != nullptr,
                             bufferedSamples_.size(), lastTranscript_};
}

// The order is encoder, decoder, joint.
korvello::Task<std::vector<korvello::MLComputeUnits>> UnifiedAsrManager::TEST_loadedComputeUnits() {
  co_await korvello::hopTo(executor());
  co_return loadedComputeUnits({encoder_, decoder_, jointDecision_});
}

}  // namespace sondrel
