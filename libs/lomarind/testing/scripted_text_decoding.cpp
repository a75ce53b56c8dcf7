/*
 * Plays the text decoder from tables, with no model behind it. Both decodeText and detectLanguage
 * ask `place` for their window and attempt, look that pair up, and record the call; the answer is
 * then built outside the lock. Numbering follows the order of calls, so windows must be decoded
 * one after another, not interleaved. Prefilling writes a short prompt into the inputs, but
 * decoding does not read it.
 */
#include "libs/lomarind/testing/scripted_text_decoding.h"

#include <stdexcept>

#include "libs/lomarind/decoding/token_sampling.h"

namespace lomarind::testing {

// Leaves the prompt and arrays as they are; just the count and the last argument change.
void CountingDecodingInputs::reset(std::int64_t maxTokenContext) {
  std::lock_guard lock(mutex_);
  ++resets_;
  lastResetContext_ = maxTokenContext;
}

int CountingDecodingInputs::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

std::int64_t CountingDecodingInputs::lastResetContext() const {
  std::lock_guard lock(mutex_);
  return lastResetContext_;
}

ScriptedTextDecoding::ScriptedTextDecoding(std::shared_ptr<const WhisperTokenizer> tokenizer)
    : tokenizer_(std::move(tokenizer)) {}

std::vector<ScriptedDecoderCall> ScriptedTextDecoding::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<DecodingOptions> ScriptedTextDecoding::prefills() const {
  std::lock_guard lock(mutex_);
  return prefills_;
}

std::shared_ptr<CountingDecodingInputs> ScriptedTextDecoding::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

korvello::Task<std::shared_ptr<TextDecoderOutputType>> ScriptedTextDecoding::predictLogits(
    std::shared_ptr<const TextDecoderInputType> /*inputs*/) {
  // With no co_ keyword in the body this is a plain function, so it throws at the call itself, not
  // when the task is awaited.
  throw std::logic_error("the scripted decoder makes no predictions");
}

std::shared_ptr<DecodingInputsType> ScriptedTextDecoding::prepareDecoderInputs(std::vector<std::int64_t> prompt) {
  // Thrown before `inputs_` is replaced, so inputs() still gives the ones made earlier, or null.
  if (prepareFailure) std::rethrow_exception(prepareFailure);
  auto made = std::make_shared<CountingDecodingInputs>();
  made->setInitialPrompt(std::move(prompt));
  std::lock_guard lock(mutex_);
  inputs_ = made;
  return made;
}

korvello::Task<std::shared_ptr<DecodingInputsType>> ScriptedTextDecoding::prefillDecoderInputs(
    std::shared_ptr<DecodingInputsType> decoderInputs, std::optional<DecodingOptions> options) {
  {
    std::lock_guard lock(mutex_);
    // Recorded ahead of the failure, so a failing prefill shows up too; absent options are stored
    // as defaults.
    prefills_.push_back(options.value_or(DecodingOptions()));
  }
  if (prefillFailure) std::rethrow_exception(prefillFailure);
  const SpecialTokens& special = tokenizer_->specialTokens();
  std::vector<std::int64_t> prompt{special.startOfTranscriptToken};
  if (options && options->language) {
    // Language "en" is looked up as "<|en|>". If the tokenizer does not know it, the prompt is
    // just start-of-transcript and the first timestamp.
    if (auto id = tokenizer_->convertTokenToId("<|" + *options->language + "|>")) prompt.push_back(*id);
  }
  prompt.push_back(special.timeTokenBegin);
  decoderInputs->setInitialPrompt(std::move(prompt));
  co_return decoderInputs;
}

// The caller must hold `mutex_`. Windows are told apart by pointer, so the output must not be
// null: the initial null would match it and leave the window at -1. For one new output, detect,
// decode, decode, detect, decode give attempts 0, 0, 1, 2, 2: a call opens a new attempt only
// after a decoding has closed the previous one.
std::pair<int, int> ScriptedTextDecoding::place(const std::shared_ptr<const AudioEncoderOutputType>& encoderOutput,
                                                bool decodes) {
  if (encoderOutput != lastEncoderOutput_) {
    lastEncoderOutput_ = encoderOutput;
    ++window_;
    attempt_ = 0;
    attemptDecoded_ = false;
  } else if (attemptDecoded_) {
    ++attempt_;
    attemptDecoded_ = false;
  }
  if (decodes) attemptDecoded_ = true;
  return {window_, attempt_};
}

korvello::Task<DecodingResult> ScriptedTextDecoding::decodeText(
    std::shared_ptr<const AudioEncoderOutputType> encoderOutput, std::shared_ptr<DecodingInputsType> /*decoderInputs*/,
    std::shared_ptr<TokenSampling> sampler, DecodingOptions options, TranscriptionCallback callback) {
  ScriptedDecoderCall call;
  ScriptedAttempt attempt;
  {
    std::lock_guard lock(mutex_);
    const auto [window, index] = place(encoderOutput, true);
    call.window = window;
    call.attempt = index;
    const auto found = attempts.find({window, index});
    if (found == attempts.end()) {
      // Leaves before the call is recorded, although `place` has already closed the attempt.
      throw std::logic_error("no scripted attempt " + std::to_string(index) + " of window " + std::to_string(window));
    }
    // Copied, so the entry can be used after the lock ends.
    attempt = found->second;
  }
  const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(sampler.get());
  // -1 marks a sampler that is null or not a GreedyTokenSampler.
  call.temperature = greedy != nullptr ? greedy->temperature.toFloat() : -1.0f;
  call.language = options.language;
  call.verbose = options.verbose;

  DecodingResult result;
  result.tokens = attempt.tokens;
  result.tokenLogProbs = attempt.tokenLogProbs;
  if (result.tokenLogProbs.empty()) {
    // One map per token keeps both lists the same length: tokens {5, 6} at -0.5 become {5: -0.5}
    // and {6: -0.5}.
    for (std::int64_t token : attempt.tokens) result.tokenLogProbs.push_back({{token, attempt.logProb}});
  }
  if (callback) {
    TranscriptionProgress progress;
    progress.tokens = result.tokens;
    progress.temperature = call.temperature;
    progress.avgLogprob = attempt.avgLogProb;
    progress.compressionRatio = attempt.compressionRatio;
    progress.windowId = -1;
    // Runs with the mutex free, so the callback may itself ask for calls(). It sees the whole
    // token list, before any cut.
    call.callbackAnswer = callback(progress);
    // An empty answer does not stop the decoding; it takes an explicit false. With five tokens,
    // stopAfter 3 keeps three, and 5 or more changes nothing. The scripted averages are not
    // recomputed after a cut.
    if (call.callbackAnswer == false && attempt.stopAfter && *attempt.stopAfter < result.tokens.size()) {
      result.tokens.resize(*attempt.stopAfter);
      result.tokenLogProbs.resize(*attempt.stopAfter);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Comes after the callback, to include its answer, and before the failure, so that failing
    // attempts are recorded as well.
    calls_.push_back(call);
  }
  if (attempt.failure) std::rethrow_exception(attempt.failure);

  std::vector<std::int64_t> textTokens;
  for (std::int64_t token : result.tokens) {
    // Special and timestamp tokens stay in result.tokens but are kept out of the text, which is
    // decoded after any cut.
    if (token < tokenizer_->specialTokens().specialTokenBegin) textTokens.push_back(token);
  }
  result.text = tokenizer_->decode(textTokens);
  result.language = attempt.language;
  result.languageProbs = {{attempt.language, 1.0f}};
  result.avgLogProb = attempt.avgLogProb;
  result.noSpeechProb = attempt.noSpeechProb;
  result.temperature = call.temperature;
  result.compressionRatio = attempt.compressionRatio;
  if (attempt.alignmentWeights) result.cache = DecodingCache{nullptr, nullptr, attempt.alignmentWeights};
  TranscriptionTimings timings;
  timings.totalDecodingLoops = static_cast<double>(result.tokens.size());
  timings.decodingPredictions = 0.001;
  result.timings = timings;
  result.fallback = attempt.fallback;
  co_return result;
}

korvello::Task<DecodingResult> ScriptedTextDecoding::detectLanguage(
    std::shared_ptr<const AudioEncoderOutputType> encoderOutput, std::shared_ptr<DecodingInputsType> /*decoderInputs*/,
    std::shared_ptr<TokenSampling> /*sampler*/, DecodingOptions options, brintholm::Float16 temperature) {
  std::optional<std::string> language;
  {
    std::lock_guard lock(mutex_);
    // Passing false leaves the attempt open, so the decoding that follows on the same output gets
    // the same index.
    const auto [window, index] = place(encoderOutput, false);
    ScriptedDecoderCall call;
    call.kind = ScriptedDecoderCall::Kind::detectLanguage;
    call.window = window;
    call.attempt = index;
    call.temperature = temperature.toFloat();
    call.language = options.language;
    call.verbose = options.verbose;
    calls_.push_back(call);
    const auto found = detections.find({window, index});
    if (found != detections.end()) language = found->second;
  }
  if (detectionFailure) std::rethrow_exception(detectionFailure);
  // A missing entry and one without a language end alike here, as a runtime_error; a missing
  // decoding attempt is a logic_error instead.
  if (!language) throw std::runtime_error("the scripted detection finds no language");
  DecodingResult result;
  result.language = *language;
  result.languageProbs = {{*language, 1.0f}};
  TranscriptionTimings timings;
  timings.decodingPredictions = 0.01;
  timings.decodingSampling = 0.02;
  result.timings = timings;
  co_return result;
}

}  // namespace lomarind::testing
