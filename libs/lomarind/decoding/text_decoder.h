// `TextDecoder`: the Whisper text decoder over the model "TextDecoder". It
// decodes one audio window autoregressively, one prediction per token
// position, keeping the keys and values of every earlier position in the
// decoder inputs' caches so that each prediction feeds only the newest
// token; it also names a window's spoken language with one prediction.
//
//   TextDecoder decoder;
//   co_await decoder.loadModel(folder / "TextDecoder.mlmodelc", units, false);
//   decoder.setTokenizer(tokenizer);
//   auto inputs = co_await decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({}), options);
//   auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, tokenizer->specialTokens().endToken, options);
//   DecodingResult result = co_await decoder.decodeText(encoded, inputs, sampler, options, callback);
//
// A window: the prompt is forced through position by position (a timestamp
// predicted at the first sampling step replaces a closing timestamp of the
// prompt); then every step masks the logits with the configured filters and
// the window's own (blank and token suppression, timestamp rules), samples,
// and writes the step's keys, values and alignment weights into the
// caches. It ends at an end-of-text token after the prompt, a first token
// whose log-probability is below `firstTokenLogProbThreshold`, 223 tokens,
// `sampleLength`, or a stop asked for by the progress callback. The result
// holds the tokens from start of transcript to end of text, their mean
// log-probability, the compression ratio of the text tokens, the language,
// the no-speech probability (the softmax at the no-speech token of the raw
// logits predicted after the start-of-transcript token) and the fallback
// verdict.
//
// Failures (WhisperError): tokenizerUnavailable "Tokenizer is unavailable";
// prepareDecoderInputsFailed "Initial prompt must not be empty",
// "DecodingInputsType must be DecodingInputs", "Input must be
// MLMultiArray"; decodingLogitsFailed "Unable to decode logits" (no model,
// or a prediction without "logits"); decodingFailed "Invalid model output"
// (no cache updates), a `maxInitialTimestamp` that is not finite or whose
// timestamp index no Int holds, a `sampleLength` that makes the loop bound
// negative or overflow, and refused cache layouts. The model runtime's
// errors, the sampler's and CancellationError pass through unchanged.
//
// Thread rule: one decoder serves any number of windows at once. The model
// slot is guarded (a prediction keeps the model it read); the language
// filter is built once per loaded model under `languageFilterMutex_`; the
// tokenizer, `isModelMultilingual` and the extra filters are set by model
// loading, which callers serialise with decoding. Each attempt's state lives
// in the call, the caller's decoder inputs and the caller's sampler (neither
// shared between concurrent attempts). The progress callback runs on a
// detached low-priority task with copies of what it reports and reaches
// the loop only through the early-stop actor, keyed by a fresh identifier
// per attempt, which every way out of the attempt removes again.
// Ownership rule: models, tokenizer, filters and the early-stop actor are
// shared references; the result's cache is the decoder inputs' own arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/uuid.h"
#include "libs/brintholm_core/early_stop_actor.h"
#include "libs/brintholm_core/protected.h"
#include "libs/lomarind/decoding/text_decoding.h"
#include "libs/lomarind/models/whisper_ml_model.h"

namespace lomarind {

class TextDecoder final : public TextDecoding, public WhisperMLModel {
public:
  // `windowIds` names the attempts' early-stop flags; absent: random UUIDs.
  explicit TextDecoder(std::shared_ptr<korvello::UuidSource> windowIds = nullptr);

  std::shared_ptr<korvello::MLModel> model() const override { return model_.get(); }
  // Also drops the language filter, which belongs to the model it was built for.
  void setModel(std::shared_ptr<korvello::MLModel> model) override;

  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override { tokenizer_ = std::move(tokenizer); }
  bool isModelMultilingual() const override { return isModelMultilingual_; }
  void setIsModelMultilingual(bool multilingual) override { isModelMultilingual_ = multilingual; }
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override { return logitsFilters_; }
  void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) override {
    logitsFilters_ = std::move(filters);
  }
  const std::shared_ptr<brintholm::EarlyStopActor>& earlyStopActor() const { return earlyStopActor_; }

  // True when the model gives "alignment_heads_weights" with a dimension 0.
  bool supportsWordTimestamps() const override;
  // "logits" dimension 2; "key_cache" dimensions 1 and 3;
  // "encoder_output_embeds" dimensions 3 and 1.
  std::optional<std::int64_t> logitsSize() const override;
  std::optional<std::int64_t> kvCacheEmbedDim() const override;
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
  std::optional<std::int64_t> windowSize() const override;
  std::optional<std::int64_t> embedSize() const override;

  // Inputs of another kind throw transcriptionFailed ("Input must be
  // TextDecoderMLMultiArrayInputType"). Without a model: an output whose
  // logits and cache are absent. Otherwise one prediction (after a
  // cancellation check) whose "logits", cache updates and alignment weights
  // are each absent when the model gave none.
  korvello::Task<std::shared_ptr<TextDecoderOutputType>> predictLogits(
      std::shared_ptr<const TextDecoderInputType> inputs) override;
  // The same with the seven arrays; nothing without a model.
  korvello::Task<std::optional<TextDecoderMLMultiArrayOutputType>> predictLogits(
      MultiArrayRef inputIds, MultiArrayRef cacheLength, MultiArrayRef keyCache, MultiArrayRef valueCache,
      MultiArrayRef kvCacheUpdateMask, MultiArrayRef encoderOutputEmbeds, MultiArrayRef decoderKeyPaddingMask);

  korvello::Task<DecodingResult> decodeText(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                            std::shared_ptr<DecodingInputsType> decoderInputs,
                                            std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                            TranscriptionCallback callback) override;

  // Writes only element 0 of the input ids and the cache length. Unsupported
  // codes give "en" (with an error line) while `languageProbs` keeps the
  // detected code. Failures: tokenizerUnavailable; modelsUnavailable "Failed
  // to read logits size from model"; prepareDecoderInputsFailed as for
  // decoding; decodingLogitsFailed "Unable to decode logits from the model
  // output"; decodingFailed "Language detection failed" when the sampler
  // gives no token.
  korvello::Task<DecodingResult> detectLanguage(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                std::shared_ptr<DecodingInputsType> decoderInputs,
                                                std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                                brintholm::Float16 temperature) override;

  // A window's filters: the configured ones, then blank suppression, token
  // suppression (the ids below `specialTokenBegin`) and the timestamp rules,
  // as the options ask.
  std::vector<std::shared_ptr<LogitsFiltering>> prepareLogitsFilters(const DecodingOptions& options,
                                                                     std::int64_t sampleBegin,
                                                                     const WhisperTokenizer& tokenizer) const;

  // The language filter the detections on the current model share; none
  // before the first detection.
  std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter() const;

private:
  struct WindowState;

  korvello::Task<void> runWindow(WindowState& window);
  DecodingResult finishWindow(WindowState& window);
  // The filter for `held`, built under the mutex when it has none yet.
  std::shared_ptr<const LanguageLogitsFilter> languageFilterFor(const std::shared_ptr<korvello::MLModel>& held,
                                                                std::int64_t logitsDim,
                                                                const WhisperTokenizer& tokenizer);

  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  bool isModelMultilingual_ = false;
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters_{
      std::vector<std::shared_ptr<LogitsFiltering>>{}};
  const std::shared_ptr<brintholm::EarlyStopActor> earlyStopActor_;
  const std::shared_ptr<korvello::UuidSource> windowIds_;

  mutable std::mutex languageFilterMutex_;
  // Guarded by languageFilterMutex_: the filter and the model it was built for.
  std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter_;
  std::weak_ptr<korvello::MLModel> languageFilterModel_;
};

}  // namespace lomarind
