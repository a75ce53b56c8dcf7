/*
 * Runs a speech model's decoder token by token over one encoded audio window and turns the sampled
 * tokens into a result. `decodeText` checks its arguments, gathers an attempt's data in a
 * `WindowState`, lets `runWindow` pass the prompt and then each sampled token through
 * `predictLogits`, the filters and the sampler, and has `finishWindow` cut and score the sequence.
 * `detectLanguage` is a single such step on the start-of-transcript token. The caller's inputs
 * carry caches and masks between steps, so they must arrive set up for position 0. Detached
 * progress tasks reach the loop only through the early-stop actor.
 */
#include "libs/lomarind/decoding/text_decoder.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "libs/brintholm_core/extensions.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/lomarind/decoding/logit_math.h"
#include "libs/lomarind/decoding/text_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/model_records.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {

namespace {

using brintholm::Logging;
using brintholm::ModelUtilities;
using korvello::MLMultiArray;
using korvello::Task;
using DecoderClock = std::chrono::steady_clock;

// The model's token context of 224 positions, less the one being predicted.
constexpr std::int64_t kMaxDecodedTokens = Constants::maxTokenContext - 1;
constexpr float kTimestampStep = 0.02f;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of the timings' absolute times.
constexpr double kAbsoluteTimeEpochOffset = 978307200.0;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
double secondsFrom(DecoderClock::time_point start) {
  return std::chrono::duration<double>(DecoderClock::now() - start).count();
}

// Uses the wall clock, since a steady clock has no date. 978307200 s since 1970 comes out as 0.
double absoluteTimeNow() {
  return korvello::secondsSince1970(std::chrono::system_clock::now()) - kAbsoluteTimeEpochOffset;
}

std::string decodedToken(const WhisperTokenizer& tokenizer, std::int64_t token) { return tokenizer.decode({token}); }

// Writes one element of an input or mask, refusing an index it does not have.
void setInputElement(const MultiArrayRef& array, std::int64_t index, float value) {
  // A null array takes the same path as a bad index and is reported as having 0 elements.
  if (!array || index < 0 || index >= array->count()) {
    throw WhisperError::decodingFailed(
        fmt::format("Invalid key-value cache layout: position {} lies outside an input of {} elements", index,
                    array ? array->count() : 0));
  }
  array->setFloatValue(index, value);
}

// softmax(logits)[token], 0 for a token outside them.
float probabilityOf(const MLMultiArray& logits, std::int64_t token) {
  const std::vector<float> values = logitsAsFloats(logits);
  if (token < 0 || token >= static_cast<std::int64_t>(values.size())) return 0;
  const logit_math::LogSumExp lse = logit_math::logSumExp(values);
  // When every score is −∞, or the maximum is NaN or +∞, there is no usable distribution; the
  // answer is then 0 instead of NaN.
  if (!std::isfinite(lse.max)) return 0;
  // Both terms are relative to the largest score, so the exponent never exceeds 0 and cannot
  // overflow: scores 2 and 2 give max 2, sum 2 and a probability of exp(0) / 2 = 0.5.
  return logit_math::exp1(values[static_cast<std::size_t>(token)] - lse.max) / lse.sum;
}

// Reports one step's progress off the decoding path: the text, mean and
// compression ratio are worked out here from copies, and a false answer
// after the prompt marks the window for stopping.
void reportProgress(TranscriptionCallback callback, std::vector<std::int64_t> tokens, std::vector<float> logProbs,
                    TranscriptionTimings timings, std::shared_ptr<const WhisperTokenizer> tokenizer,
                    bool skipSpecialTokens, bool isPrefill, std::shared_ptr<brintholm::EarlyStopActor> earlyStop,
                    korvello::Uuid windowId) {
  // The task owns copies or shared references of what it reads, so it may outlive the step, and
  // even the attempt, that spawned it; the loop does not wait for the callback.
  korvello::spawnDetached(korvello::TaskPriority::low,
                          [callback = std::move(callback), tokens = std::move(tokens), logProbs = std::move(logProbs),
                           timings, tokenizer = std::move(tokenizer), skipSpecialTokens, isPrefill,
                           earlyStop = std::move(earlyStop), windowId]() -> Task<void> {
                            try {
                              TranscriptionProgress progress;
                              progress.timings = timings;
                              std::vector<std::int64_t> shown = tokens;
                              // Only the text drops special tokens; `progress.tokens` and the
                              // compression ratio keep the full sequence.
                              if (skipSpecialTokens) {
                                const std::int64_t begin = tokenizer->specialTokens().specialTokenBegin;
                                std::erase_if(shown, [begin](std::int64_t id) { return id >= begin; });
                              }
                              progress.text = tokenizer->decode(shown);
                              progress.tokens = tokens;
                              // The mean includes the prompt's entries, which are 0: three prompt
                              // tokens and one sampled at −0.4 give −0.1. Without entries the
                              // field keeps its default.
                              if (!logProbs.empty()) {
                                progress.avgLogprob = std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) /
                                                      static_cast<float>(logProbs.size());
                              }
                              progress.compressionRatio = TextUtilities::compressionRatio(tokens);
                              progress.windowId = 0;
                              const std::optional<bool> answer = callback(progress);
                              // No answer and true both let decoding go on. During the prompt a
                              // false is ignored, since no sampled token has been kept yet.
                              if (answer == false && !isPrefill) {
                                Logging::debug("Early stopping");
                                co_await earlyStop->set(true, windowId);
                              }
                            } catch (const korvello::CancellationError&) {
                            } catch (const std::exception& error) {
                              Logging::error("Progress callback failed:", error.what());
                            }
                          });
}

}  // namespace

// Everything one decoding attempt works with; lives in `decodeText`'s frame.
struct TextDecoder::WindowState {
  // Given.
  MultiArrayRef encoderOutput;  // null when the encoder output is not a multi-array
  // Held as the base type; `runWindow` needs the concrete `DecodingInputs` and throws for another
  // kind.
  std::shared_ptr<DecodingInputsType> decoderInputs;
  std::shared_ptr<TokenSampling> sampler;
  DecodingOptions options;
  TranscriptionCallback callback;
  std::shared_ptr<const WhisperTokenizer> tokenizer;
  std::vector<std::shared_ptr<LogitsFiltering>> filters;
  // Also the filters' `sampleBegin`. Step `promptLength` − 1 predicts the first token that is
  // kept.
  std::int64_t promptLength = 0;
  std::int64_t loopCount = 0;
  // First such token in the prompt; empty when there is none, and then `noSpeechProb` stays 0.
  std::optional<std::int64_t> startOfTranscriptIndex;
  korvello::Uuid windowId;

  // Worked out by the loop.
  std::vector<std::int64_t> currentTokens;
  // Parallel to `currentTokens`: a push to one goes with a push to the other.
  std::vector<float> logProbs;
  // The token to feed to the model: forced from the prompt at first, then the last one sampled.
  std::int64_t nextToken = 0;
  // True only when the loop ended for this reason; `finishWindow` passes it to the fallback
  // decision.
  bool isFirstTokenLogProbTooLow = false;
  // Set once a step has written alignment weights; without it `finishWindow` hands out null rather
  // than an array that no step has filled.
  bool hasAlignmentWeights = false;
  float noSpeechProb = 0;
  TranscriptionTimings timings;
};

// A null source falls back to random ids. The actor is shared because detached progress tasks may
// still hold it when an attempt, or the decoder itself, is gone.
TextDecoder::TextDecoder(std::shared_ptr<korvello::UuidSource> windowIds)
    : earlyStopActor_(std::make_shared<brintholm::EarlyStopActor>()),
      windowIds_(windowIds ? std::move(windowIds) : std::make_shared<korvello::RandomUuidSource>()) {}

// The swap and the drop of the cached language filter happen under one lock. `languageFilterFor`
// compares the model under the same lock, so a detection still running on the old model cannot
// store its filter after the swap.
void TextDecoder::setModel(std::shared_ptr<korvello::MLModel> model) {
  std::lock_guard lock(languageFilterMutex_);
  model_.set(std::move(model));
  languageLogitsFilter_.reset();
  languageFilterModel_.reset();
}

// The local reference keeps the model alive while its description is read, even if `setModel`
// replaces it meanwhile; the size getters below do the same.
bool TextDecoder::supportsWordTimestamps() const {
  const auto held = model();
  return ModelUtilities::getModelOutputDimension(held.get(), "alignment_heads_weights", 0).has_value();
}

// Dimension 2 is the vocabulary size V of the 1 × 1 × V logits.
std::optional<std::int64_t> TextDecoder::logitsSize() const {
  const auto held = model();
  return ModelUtilities::getModelOutputDimension(held.get(), "logits", 2);
}

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
  const auto held = model();
  return ModelUtilities::getModelInputDimension(held.get(), "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
  const auto held = model();
  return ModelUtilities::getModelInputDimension(held.get(), "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const {
  const auto held = model();
  return ModelUtilities::getModelInputDimension(held.get(), "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const {
  const auto held = model();
  return ModelUtilities::getModelInputDimension(held.get(), "encoder_output_embeds", 1);
}

// Runs the model once. Only the multi-array kind of input is accepted, and a null one fails the
// same cast. With no model set, the answer has null logits and no cache, which `runWindow` and
// `detectLanguage` turn into an error.
Task<std::shared_ptr<TextDecoderOutputType>> TextDecoder::predictLogits(
    std::shared_ptr<const TextDecoderInputType> inputs) {
  const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(inputs.get());
  if (!arrays) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
  const std::shared_ptr<korvello::MLModel> held = model();
  if (!held) co_return std::make_shared<TextDecoderMLMultiArrayOutputType>(nullptr, std::nullopt);
  auto features = std::make_shared<const TextDecoderInput>(arrays->inputIds, arrays->cacheLength, arrays->keyCache,
                                                           arrays->valueCache, arrays->kvCacheUpdateMask,
                                                           arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask);
  // The loop comes through here at every step, so a cancelled decoding stops before its next
  // prediction rather than at the end of the window.
  korvello::checkCancellation();
  std::unique_ptr<korvello::MLFeatureProvider> prediction = co_await brintholm::asyncPrediction(*held, features);
  // An output the model does not give becomes a null reference, not an error: alignment weights
  // are optional, and the callers check the logits and caches they need.
  const auto arrayOf = [&prediction](std::string_view name) -> MultiArrayRef {
    const auto value = prediction->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  co_return std::make_shared<TextDecoderMLMultiArrayOutputType>(
      arrayOf("logits"),
      DecodingCache{arrayOf("key_cache_updates"), arrayOf("value_cache_updates"), arrayOf("alignment_heads_weights")});
}

// An empty answer means that no model is set or that the output is of another kind; the logits
// inside a filled answer can still be null.
Task<std::optional<TextDecoderMLMultiArrayOutputType>> TextDecoder::predictLogits(
    MultiArrayRef inputIds, MultiArrayRef cacheLength, MultiArrayRef keyCache, MultiArrayRef valueCache,
    MultiArrayRef kvCacheUpdateMask, MultiArrayRef encoderOutputEmbeds, MultiArrayRef decoderKeyPaddingMask) {
  if (!model()) co_return std::nullopt;
  auto inputs = std::make_shared<const TextDecoderMLMultiArrayInputType>(
      std::move(inputIds), std::move(cacheLength), std::move(keyCache), std::move(valueCache),
      std::move(kvCacheUpdateMask), std::move(encoderOutputEmbeds), std::move(decoderKeyPaddingMask));
  const std::shared_ptr<TextDecoderOutputType> output = co_await predictLogits(std::move(inputs));
  const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
  if (!arrays) co_return std::nullopt;
  co_return *arrays;
}

// Filters run in list order: those set on the decoder first and the timestamp rules last, because
// these weigh timestamps against text on logits the others have already masked.
std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::prepareLogitsFilters(
    const DecodingOptions& options, std::int64_t sampleBegin, const WhisperTokenizer& tokenizer) const {
  std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters_.value_or(decltype(filters){});
  const SpecialTokens& special = tokenizer.specialTokens();
  if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, sampleBegin));
  if (!options.suppressTokens.empty()) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id : options.suppressTokens) {
      // Ids from `specialTokenBegin` up cannot be suppressed this way. Negative ids pass this test
      // and are left to the filter, which skips them.
      if (id < special.specialTokenBegin) ids.push_back(id);
    }
    filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(ids)));
  }
  if (!options.withoutTimestamps) {
    std::optional<std::int64_t> maxInitialTimestampIndex;
    if (options.maxInitialTimestamp) {
      // Seconds to a timestamp index, cut toward zero: 1.0 s gives 50, and 0.05 s gives 2.
      const float index = std::trunc(*options.maxInitialTimestamp / kTimestampStep);
      // Beyond ±2^63 no Int holds the index (and NaN or ∞ name no timestamp at all).
      if (!std::isfinite(index) || std::fabs(index) >= 9.2e18f) {
        throw WhisperError::decodingFailed(
            fmt::format("Invalid maxInitialTimestamp {}: it names no timestamp", *options.maxInitialTimestamp));
      }
      maxInitialTimestampIndex = static_cast<std::int64_t>(index);
    }
    filters.push_back(
        std::make_shared<TimestampRulesFilter>(special, sampleBegin, maxInitialTimestampIndex, isModelMultilingual_));
  }
  return filters;
}

// Decodes one window in three stages: checks and set-up, the loop, the result. The argument checks
// come before the early-stop flag is set, so a refused call leaves no flag behind.
Task<DecodingResult> TextDecoder::decodeText(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                             std::shared_ptr<DecodingInputsType> decoderInputs,
                                             std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                             TranscriptionCallback callback) {
  // The window keeps this one tokenizer to the end, whatever `tokenizer_` is set to meanwhile.
  const std::shared_ptr<const WhisperTokenizer> words = tokenizer_;
  if (!words) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  if (!decoderInputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
  if (decoderInputs->initialPrompt().empty()) {
    throw WhisperError::prepareDecoderInputsFailed("Initial prompt must not be empty");
  }
  if (!sampler) throw WhisperError::decodingFailed("A sampler is required");

  WindowState window;
  window.encoderOutput = stageMultiArray(encoderOutput.get());
  window.decoderInputs = std::move(decoderInputs);
  window.sampler = std::move(sampler);
  window.callback = std::move(callback);
  window.tokenizer = words;
  const std::vector<std::int64_t>& prompt = window.decoderInputs->initialPrompt();
  window.promptLength = static_cast<std::int64_t>(prompt.size());
  window.currentTokens = prompt;
  // Prompt tokens are given, not sampled, so they count as certain: log probability 0, which is
  // probability 1.
  window.logProbs.assign(prompt.size(), 0.0f);
  window.nextToken = prompt.back();
  const SpecialTokens& special = words->specialTokens();
  // The prompt may hold other tokens in front of the start of transcript; the first match is the
  // one whose step yields the no-speech probability.
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == special.startOfTranscriptToken) {
      window.startOfTranscriptIndex = static_cast<std::int64_t>(i);
      break;
    }
  }
  // Has to read `options` here, before it is moved into the window further down.
  window.filters = prepareLogitsFilters(options, window.promptLength, *words);

  std::int64_t bound = 0;
  // The first `promptLength` − 1 steps only feed the prompt, and each later one samples. A prompt
  // of 4 and a `sampleLength` of 10 bound the loop at 13: steps 0 to 2 feed, steps 3 to 12 sample
  // 10 tokens. A bound of 0 is accepted and skips the loop.
  if (__builtin_add_overflow(window.promptLength - 1, options.sampleLength, &bound) || bound < 0) {
    throw WhisperError::decodingFailed(
        fmt::format("Invalid sampleLength {} for a prompt of {} tokens", options.sampleLength, window.promptLength));
  }
  // The cap of 223 keeps the mask writes at `tokenIndex` + 1 inside the context: the last step is
  // 222 and the last position written is 223, the end of 224 positions.
  window.loopCount = std::min(bound, kMaxDecodedTokens);
  window.options = std::move(options);
  Logging::debug("Running main loop for a maximum of " + std::to_string(window.loopCount) + " iterations");

  // The attempt's early-stop flag: set up here and removed on every way
  // out, a failure or a cancellation included, so the actor never keeps
  // flags of attempts that are over. A destructor cannot await the actor,
  // so the guard is the catch-all around the loop.
  window.windowId = windowIds_->next();
  // Has to precede the loop, which reads the flag after each completed step and whose progress
  // tasks may set it.
  co_await earlyStopActor_->set(false, window.windowId);
  std::exception_ptr failure;
  try {
    co_await runWindow(window);
  } catch (...) {
    // C++ forbids `co_await` inside a handler, so the exception is carried out of it and rethrown
    // once the flag is removed.
    failure = std::current_exception();
  }
  const std::optional<bool> removed = co_await earlyStopActor_->remove(window.windowId);
  if (failure) std::rethrow_exception(failure);
  // A missing flag is only logged; the decoded window is still returned.
  if (!removed) Logging::error("Early stop flag not found for window: " + window.windowId.uuidString());
  co_return finishWindow(window);
}

// One pass is one model call for one position. With a prompt of 4, steps 0 to 2 only fill the
// caches, step 3 feeds the last prompt token and gives the first kept sample, and later steps feed
// the sample before them. The order within a step matters: predict, read the no-speech score,
// filter, sample, test for the end, append, then update caches and masks for the next position.
Task<void> TextDecoder::runWindow(WindowState& window) {
  const WhisperTokenizer& words = *window.tokenizer;
  const SpecialTokens& special = words.specialTokens();
  const std::int64_t promptLength = window.promptLength;
  const bool debugging = Logging::sharedLoggingEnabled(Logging::LogLevel::debug);
  TranscriptionTimings& timings = window.timings;

  for (std::int64_t tokenIndex = 0; tokenIndex < window.loopCount; ++tokenIndex) {
    const auto stepStart = DecoderClock::now();
    const bool isFirstToken = tokenIndex == promptLength - 1;
    const bool isPrefill = tokenIndex < promptLength - 1;
    const auto position = static_cast<std::size_t>(tokenIndex);

    if (tokenIndex < promptLength) {
      const std::int64_t promptToken = window.currentTokens[position];
      // The prompt overrides what the model predicted, with one exception: when the last prompt
      // token is a timestamp and the step before predicted a timestamp too, the model's own takes
      // its place. If the prompt ends in the first timestamp and the model predicted the one 0.4 s
      // later, the later one is fed and kept.
      const bool replaced =
          isFirstToken && promptToken >= special.timeTokenBegin && window.nextToken >= special.timeTokenBegin;
      if (replaced) {
        window.currentTokens[position] = window.nextToken;
      } else {
        window.nextToken = promptToken;
      }
      if (debugging) {
        Logging::debug(
            std::string(replaced ? "Skipping" : "Forcing") + " prompt tokenIndex: " + std::to_string(tokenIndex) +
            ", token: " + std::to_string(window.nextToken) + ", text: " + decodedToken(words, window.nextToken));
      }
    }

    auto* inputs = dynamic_cast<DecodingInputs*>(window.decoderInputs.get());
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    // The model gets one token and its position; what came before reaches it through the caches
    // and masks.
    setInputElement(inputs->inputIds(), 0, static_cast<float>(window.nextToken));
    setInputElement(inputs->cacheLength(), 0, static_cast<float>(tokenIndex));
    if (tokenIndex < 4) logDecoderInputs(*inputs);

    const auto predictionStart = DecoderClock::now();
    // A missing encoder output shows up at the first step, before any prediction is made.
    if (!window.encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    const std::shared_ptr<TextDecoderOutputType> output =
        co_await predictLogits(std::make_shared<const TextDecoderMLMultiArrayInputType>(
            inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
            inputs->kvCacheUpdateMask(), window.encoderOutput, inputs->decoderKeyPaddingMask()));
    const auto* prediction = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
    if (!prediction || !prediction->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
    timings.decodingPredictions += secondsFrom(predictionStart);
    const auto nonPredictionStart = DecoderClock::now();

    // The raw scores after the start of transcript say how likely the window
    // holds no speech at all, before any filter reshapes them.
    if (window.startOfTranscriptIndex == tokenIndex) {
      window.noSpeechProb = probabilityOf(*prediction->logits, special.noSpeechToken);
    }

    const auto filteringStart = DecoderClock::now();
    MultiArrayRef logits = prediction->logits;
    // `currentTokens` holds the whole prompt from step 0, so a filter that looks for exactly
    // `sampleBegin` tokens, such as `SuppressBlankFilter`, acts on the prefill steps as well as on
    // the first kept sample.
    for (const auto& filter : window.filters) logits = filter->filterLogits(std::move(logits), window.currentTokens);
    timings.decodingFiltering += secondsFrom(filteringStart);

    const auto samplingStart = DecoderClock::now();
    // Sampling runs on prefill steps too. Its token is dropped there, except that a timestamp
    // predicted just before the last prompt token may replace that token.
    const SamplingResult sampled = co_await window.sampler->update(window.currentTokens, logits, window.logProbs);
    if (sampled.tokens.empty() || sampled.logProbs.empty()) {
      throw WhisperError::decodingFailed("The sampler gave no token");
    }
    window.nextToken = sampled.tokens.back();
    const float nextLogProb = sampled.logProbs.back();
    if (debugging) {
      Logging::debug("Predicted next tokenIndex: " + std::to_string(tokenIndex + 1) + ", token: " +
                     std::to_string(window.nextToken) + ", text: " + decodedToken(words, window.nextToken));
    }
    timings.decodingSampling += secondsFrom(samplingStart);

    // Rewritten at each step, but a true value ends the loop at once, so it survives until
    // `finishWindow` reads it.
    window.isFirstTokenLogProbTooLow = isFirstToken && window.options.firstTokenLogProbThreshold &&
                                       nextLogProb < *window.options.firstTokenLogProbThreshold;
    // Three ways to end: a first token below its threshold, a sampler that calls the sequence
    // complete, or 223 tokens reached. Completion is ignored during the prompt, whose predictions
    // are not kept. The token sampled in this step is not appended; closing the sequence is left
    // to the sampler's `finalize`.
    if (window.isFirstTokenLogProbTooLow || (sampled.completed && !isPrefill) ||
        static_cast<std::int64_t>(window.currentTokens.size()) >= kMaxDecodedTokens) {
      // Booked here because the break skips the bookkeeping at the end of the pass.
      timings.decodingNonPrediction += secondsFrom(nonPredictionStart);
      timings.decodingLoop += secondsFrom(stepStart);
      timings.totalDecodingLoops += 1;
      break;
    }

    // On prefill steps the next position already holds a prompt token, so nothing is appended.
    // From the first kept sample on, the list has `tokenIndex` + 2 tokens after this: 5 at step 3
    // with a prompt of 4.
    if (!isPrefill) {
      window.currentTokens.push_back(window.nextToken);
      window.logProbs.push_back(nextLogProb);
    }

    const std::optional<DecodingCache>& cache = prediction->cache;
    // Checked after the test for the end, so the step that ends the loop there needs no caches in
    // the model output.
    if (!cache || !cache->keyCache || !cache->valueCache) throw WhisperError::decodingFailed("Invalid model output");
    const auto cachingStart = DecoderClock::now();
    if (!inputs->keyCache() || !inputs->valueCache()) {
      throw WhisperError::decodingFailed("Invalid key-value cache layout: the decoder inputs have no caches");
    }
    // The step's keys and values go into the inputs' caches at `tokenIndex` before the next
    // prediction, which would otherwise miss this token.
    updateKVCache(*inputs->keyCache(), *cache->keyCache, *inputs->valueCache(), *cache->valueCache, tokenIndex);
    // Moves the inputs on by one position: after step 5 the padding mask has 0 at 6, and the 1 in
    // the update mask has gone from 5 to 6. Without clearing the old 1, two positions would be
    // marked for update.
    setInputElement(inputs->decoderKeyPaddingMask(), tokenIndex + 1, 0);
    setInputElement(inputs->kvCacheUpdateMask(), tokenIndex, 0);
    setInputElement(inputs->kvCacheUpdateMask(), tokenIndex + 1, 1);
    // A model without alignment output skips this; one that has it needs inputs with an array to
    // collect the weights.
    if (cache->alignmentWeights) {
      if (!inputs->alignmentWeights()) {
        throw WhisperError::decodingFailed(
            "Invalid key-value cache layout: the decoder inputs have no alignment weights");
      }
      updateAlignmentWeights(*inputs->alignmentWeights(), *cache->alignmentWeights, tokenIndex);
      window.hasAlignmentWeights = true;
    }
    timings.decodingKvCaching += secondsFrom(cachingStart);
    timings.totalKVUpdateRuns += 1;

    // Each step spawns its own task with copies of the lists, so reports may run late or out of
    // order, and a stop they ask for takes effect at whichever check of the flag comes next.
    if (window.callback) {
      reportProgress(window.callback, window.currentTokens, window.logProbs, timings, window.tokenizer,
                     window.options.skipSpecialTokens, isPrefill, earlyStopActor_, window.windowId);
    }

    timings.decodingNonPrediction += secondsFrom(nonPredictionStart);
    timings.decodingLoop += secondsFrom(stepStart);
    if (tokenIndex == 0) {
      Logging::debug("Found first token at: " + korvello::formatIso8601(std::chrono::system_clock::now()));
      timings.firstTokenTime = absoluteTimeNow();
    }

    // Read after the token was appended and cached, so an early stop keeps the token of this step.
    if (co_await earlyStopActor_->get(window.windowId)) break;
    timings.totalDecodingLoops += 1;
  }
}

DecodingResult TextDecoder::finishWindow(WindowState& window) {
  const WhisperTokenizer& words = *window.tokenizer;
  const SpecialTokens& special = words.specialTokens();
  DecodingResult result;

  if (const auto* inputs = dynamic_cast<const DecodingInputs*>(window.decoderInputs.get())) {
    result.cache = DecodingCache{inputs->keyCache(), inputs->valueCache(),
                                 window.hasAlignmentWeights ? inputs->alignmentWeights() : nullptr};
  }

  // The sampler has the last word on the sequence, such as closing it with an end token; the cut
  // below works on its answer and not on the window's own lists.
  const SamplingResult finalized = window.sampler->finalize(window.currentTokens, window.logProbs);
  const std::vector<std::int64_t>& all = finalized.tokens;
  // Cuts from the first start-of-transcript token through the first end token, that one included.
  // In 7 tokens with the start at 2 and ends at 5 and 6, `start` is 2 and `end` is 6, which keeps
  // 4 tokens and drops what precedes the start. Without a start token the cut begins at 0.
  const auto startIt = std::find(all.begin(), all.end(), special.startOfTranscriptToken);
  const std::size_t start = startIt == all.end() ? 0 : static_cast<std::size_t>(startIt - all.begin());
  const auto endIt = std::find(all.begin(), all.end(), special.endToken);
  // A sampler that did not close the sequence keeps all of it.
  const std::size_t end = endIt == all.end() ? all.size() : static_cast<std::size_t>(endIt - all.begin()) + 1;
  // An end token ahead of the start token leaves the result empty; the test keeps `assign` from
  // getting a reversed range.
  if (start < end)
    result.tokens.assign(all.begin() + static_cast<std::ptrdiff_t>(start),
                         all.begin() + static_cast<std::ptrdiff_t>(end));
  std::vector<float> cutLogProbs;
  // The second bound covers a sampler that returns fewer log probabilities than tokens.
  for (std::size_t i = start; i < end && i < finalized.logProbs.size(); ++i)
    cutLogProbs.push_back(finalized.logProbs[i]);

  // The mean also runs over the prompt tokens inside the cut, at 0 each: three of them with
  // samples at −0.5 and −0.7 give −1.2 / 5 = −0.24.
  float sum = 0;
  for (float logProb : cutLogProbs) sum += logProb;
  result.avgLogProb = sum / static_cast<float>(cutLogProbs.size());
  // One single-entry map per token, index for index with `result.tokens`; a token without a log
  // probability gets 0. The language lookup further down relies on this match.
  for (std::size_t i = 0; i < result.tokens.size(); ++i) {
    result.tokenLogProbs.push_back({{result.tokens[i], i < cutLogProbs.size() ? cutLogProbs[i] : 0.0f}});
  }
  // Special tokens stay out of the ratio here, unlike in the progress reports, so the two ratios
  // for the same tokens can differ.
  std::vector<std::int64_t> textTokens;
  for (std::int64_t id : result.tokens) {
    if (id < special.specialTokenBegin) textTokens.push_back(id);
  }
  result.compressionRatio = TextUtilities::compressionRatio(textTokens);

  // A greedy sampler's own temperature takes precedence over the option. Rounding to 3 decimals
  // hides the error of half precision, where 0.2 is held as about 0.19995.
  if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(window.sampler.get())) {
    result.temperature = brintholm::rounded(greedy->temperature.toFloat(), 3);
  } else {
    result.temperature = window.options.temperature;
  }

  // A requested language is reported as it is, with 0 as its log probability. Otherwise the first
  // language token among the kept ones names it, and without one the default code is used.
  if (window.options.language) {
    result.language = *window.options.language;
    result.languageProbs = {{result.language, 0.0f}};
  } else {
    const std::set<std::int64_t>& languageTokens = words.allLanguageTokens();
    const auto found = std::find_if(result.tokens.begin(), result.tokens.end(),
                                    [&](std::int64_t id) { return languageTokens.contains(id); });
    if (found != result.tokens.end()) {
      // The same index fits `tokenLogProbs`, whose map at that place was built from this very
      // token, so `at` finds its key.
      const auto index = static_cast<std::size_t>(found - result.tokens.begin());
      result.language = trimmingSpecialTokenCharacters(decodedToken(words, *found));
      result.languageProbs = {{result.language, result.tokenLogProbs[index].at(*found)}};
    } else {
      result.language = std::string(Constants::defaultLanguageCode);
      result.languageProbs = {{result.language, 0.0f}};
    }
  }

  // Decoded from all the kept tokens, special ones included; `skipSpecialTokens` shapes only the
  // progress text here.
  result.text = words.decode(result.tokens);
  Logging::debug("Completed window: " + result.text);

  result.noSpeechProb = window.noSpeechProb;
  // Comes after the no-speech probability, compression ratio and mean log probability are set,
  // since the decision is made from them.
  result.fallback = DecodingFallback::make(window.options, window.isFirstTokenLogProbTooLow, result.noSpeechProb,
                                           result.compressionRatio, result.avgLogProb);
  result.timings = window.timings;
  return result;
}

// Null until a detection has stored a filter, and again after `setModel`.
std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
  std::lock_guard lock(languageFilterMutex_);
  return languageLogitsFilter_;
}

// Returns the filter for this model and logits size, reusing the stored one when both match. The
// model is remembered through a weak reference, so the stored filter does not keep a replaced
// model alive.
std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageFilterFor(
    const std::shared_ptr<korvello::MLModel>& held, std::int64_t logitsDim, const WhisperTokenizer& tokenizer) {
  // Built under the lock, so two first detections at once build one filter;
  // a filter of another model (or of none) is never reused.
  std::lock_guard lock(languageFilterMutex_);
  if (languageLogitsFilter_ && languageFilterModel_.lock() == held && languageLogitsFilter_->logitsDim == logitsDim) {
    return languageLogitsFilter_;
  }
  // A `sampleBegin` of 0 makes the filter act at any sequence length, including the single token
  // used for detection.
  auto filter = std::make_shared<const LanguageLogitsFilter>(tokenizer.allLanguageTokens(), logitsDim, 0);
  // If the model was replaced while the detection was under way, its filter serves that detection
  // alone and is not stored for the new model.
  if (model_.get() == held) {
    languageLogitsFilter_ = filter;
    languageFilterModel_ = held;
  }
  return filter;
}

// Makes one prediction from the start-of-transcript token at position 0 and samples among the
// language tokens. The options and the temperature argument are not read. Caches and masks are
// passed to the model but not updated afterwards; the token and position written to the inputs are
// overwritten by the first step of a later `decodeText`.
Task<DecodingResult> TextDecoder::detectLanguage(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                 std::shared_ptr<DecodingInputsType> decoderInputs,
                                                 std::shared_ptr<TokenSampling> sampler, DecodingOptions,
                                                 brintholm::Float16) {
  const std::shared_ptr<const WhisperTokenizer> words = tokenizer_;
  if (!words) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  const std::shared_ptr<korvello::MLModel> held = model();
  // Also catches a decoder without a model, which has no logits size to read.
  const std::optional<std::int64_t> logitsDim = ModelUtilities::getModelOutputDimension(held.get(), "logits", 2);
  if (!logitsDim) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
  if (!sampler) throw WhisperError::decodingFailed("A sampler is required");
  const SpecialTokens& special = words->specialTokens();
  const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
  const std::vector<float> logProbs{0.0f};
  const std::shared_ptr<const LanguageLogitsFilter> filter = languageFilterFor(held, *logitsDim, *words);

  if (!decoderInputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
  setInputElement(decoderInputs->inputIds(), 0, static_cast<float>(special.startOfTranscriptToken));
  setInputElement(decoderInputs->cacheLength(), 0, 0);
  const auto predictionStart = DecoderClock::now();
  Logging::debug("Detecting language...");

  const MultiArrayRef encoded = stageMultiArray(encoderOutput.get());
  if (!encoded) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
  auto* inputs = dynamic_cast<DecodingInputs*>(decoderInputs.get());
  if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");

  const std::shared_ptr<TextDecoderOutputType> output =
      co_await predictLogits(std::make_shared<const TextDecoderMLMultiArrayInputType>(
          inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
          inputs->kvCacheUpdateMask(), encoded, inputs->decoderKeyPaddingMask()));
  const auto* prediction = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
  if (!prediction || !prediction->logits) {
    Logging::error("Unable to decode logits");
    throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
  }
  const double predictionTime = secondsFrom(predictionStart);

  // With the other ids at −∞, the language tokens are what is left for the sampler to choose from.
  MultiArrayRef logits = filter->filterLogits(prediction->logits, tokens);
  const auto samplingStart = DecoderClock::now();
  const SamplingResult sampled = co_await sampler->update(tokens, logits, logProbs);
  const double samplingTime = secondsFrom(samplingStart);
  if (sampled.tokens.empty()) throw WhisperError::decodingFailed("Language detection failed");

  DecodingResult result;
  const std::set<std::int64_t>& languageTokens = words->allLanguageTokens();
  // Keeps the language tokens of the sampler's answer, keyed by their trimmed text; other tokens
  // in it are passed over, and one without a log probability gets 0.
  for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
    if (languageTokens.contains(sampled.tokens[i])) {
      result.languageProbs[trimmingSpecialTokenCharacters(decodedToken(*words, sampled.tokens[i]))] =
          i < sampled.logProbs.size() ? sampled.logProbs[i] : 0.0f;
    }
  }
  // The newest token is the detected one, as in `runWindow`, where the last entry of the answer is
  // also the sampled token.
  const std::string detected = trimmingSpecialTokenCharacters(decodedToken(*words, sampled.tokens.back()));
  // An unknown code is not an error for the caller: the default language is returned instead, and
  // `languageProbs` may then hold no entry for it.
  if (Constants::languageCodes().contains(detected)) {
    Logging::debug("Detected language: " + detected);
    result.language = detected;
  } else {
    const std::string fallback(Constants::defaultLanguageCode);
    Logging::error("Detected language " + detected + " is not supported, defaulting to " + fallback);
    result.language = fallback;
  }
  // Only prediction and sampling times are filled in; tokens and text of the result keep their
  // defaults, since nothing was transcribed.
  TranscriptionTimings timings;
  timings.decodingPredictions = predictionTime;
  timings.decodingSampling = samplingTime;
  result.timings = timings;
  co_return result;
}

}  // namespace lomarind
