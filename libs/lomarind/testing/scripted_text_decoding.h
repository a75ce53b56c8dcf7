// A scripted text decoder for tests of the window loop: every decoding
// attempt is answered from a table keyed by window and attempt, every call
// is recorded, and the decoder inputs count their resets; and decoder
// inputs of a foreign making, which the library must refuse or convert.
//
//   ScriptedTextDecoding decoder(tokenizer);
//   decoder.attempts[{0, 0}] = {.tokens = {sot, t0, hello, t100, eot}};
//   decoder.attempts[{0, 1}] = {.tokens = ..., .fallback = DecodingFallback{true, "logProbThreshold"}};
//   ... run ...
//   decoder.calls();  // window, attempt, temperature, options of each call
//
// A window is told from the last by its encoder output (a new stage value
// per window, as `FixedAudioEncoder` gives). A missing table entry throws
// `std::logic_error`, so an unplanned attempt ends the run visibly. When a
// callback is given, each attempt calls it once with its tokens; an answer
// of false keeps only the entry's first `stopAfter` tokens (all without it).
//
// Thread rule: configure before the run; the records are guarded by a mutex.
// Ownership rule: shares the tokenizer; keeps the last encoder output alive
// so that its address cannot return for the next window.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/lomarind/decoding/text_decoding.h"

namespace lomarind::testing {

struct ScriptedAttempt {
  std::vector<std::int64_t> tokens{};
  // Empty: every token at `logProb`.
  std::vector<std::map<std::int64_t, float>> tokenLogProbs{};
  float logProb = 0;
  std::optional<DecodingFallback> fallback{};
  float noSpeechProb = 0;
  float avgLogProb = 0;
  float compressionRatio = 1;
  // Null: the result's cache has no alignment weights.
  MultiArrayRef alignmentWeights{};
  std::string language = "en";
  std::optional<std::size_t> stopAfter{};
  std::exception_ptr failure{};
};

struct ScriptedDecoderCall {
  enum class Kind { detectLanguage, decodeText };
  Kind kind = Kind::decodeText;
  int window = 0;
  int attempt = 0;
  float temperature = 0;
  std::optional<std::string> language;  // of the options the call got
  bool verbose = false;
  std::optional<bool> callbackAnswer;
};

// Counts its resets; the prompt is whatever the prefill last wrote.
class CountingDecodingInputs final : public DecodingInputsType {
public:
  const std::vector<std::int64_t>& initialPrompt() const override { return prompt_; }
  void setInitialPrompt(std::vector<std::int64_t> value) override { prompt_ = std::move(value); }
  const MultiArrayRef& inputIds() const override { return ids_; }
  void setInputIds(MultiArrayRef value) override { ids_ = std::move(value); }
  const MultiArrayRef& cacheLength() const override { return length_; }
  void setCacheLength(MultiArrayRef value) override { length_ = std::move(value); }
  void reset(std::int64_t maxTokenContext) override;

  int resets() const;
  std::int64_t lastResetContext() const;

private:
  std::vector<std::int64_t> prompt_;
  MultiArrayRef ids_;
  MultiArrayRef length_;
  mutable std::mutex mutex_;
  int resets_ = 0;                   // guarded by mutex_
  std::int64_t lastResetContext_ = 0;  // guarded by mutex_
};

// Decoder inputs that are not the library's own: a start-of-transcript and
// first-timestamp prompt, one-element int32 arrays, and a reset that does
// nothing.
class ForeignDecodingInputs final : public DecodingInputsType {
public:
  const std::vector<std::int64_t>& initialPrompt() const override { return prompt_; }
  void setInitialPrompt(std::vector<std::int64_t> value) override { prompt_ = std::move(value); }
  const MultiArrayRef& inputIds() const override { return ids_; }
  void setInputIds(MultiArrayRef value) override { ids_ = std::move(value); }
  const MultiArrayRef& cacheLength() const override { return length_; }
  void setCacheLength(MultiArrayRef value) override { length_ = std::move(value); }
  void reset(std::int64_t) override {}

private:
  std::vector<std::int64_t> prompt_{50258, 50364};
  MultiArrayRef ids_ = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::int32);
  MultiArrayRef length_ = korvello::MLMultiArray::make({1}, korvello::MLMultiArrayDataType::int32);
};

class ScriptedTextDecoding final : public TextDecoding {
public:
  explicit ScriptedTextDecoding(std::shared_ptr<const WhisperTokenizer> tokenizer);

  // Keyed by (window, attempt), both from 0.
  std::map<std::pair<int, int>, ScriptedAttempt> attempts;
  // Keyed alike; a missing entry or an absent language fails the detection.
  std::map<std::pair<int, int>, std::optional<std::string>> detections;
  // Thrown by `prepareDecoderInputs`, or by the first prefill of the run.
  std::exception_ptr prepareFailure;
  std::exception_ptr prefillFailure;
  // Thrown by every language detection.
  std::exception_ptr detectionFailure;

  std::vector<ScriptedDecoderCall> calls() const;
  // The options of each prefill, in order.
  std::vector<DecodingOptions> prefills() const;
  // The inputs `prepareDecoderInputs` made last.
  std::shared_ptr<CountingDecodingInputs> inputs() const;

  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override { tokenizer_ = std::move(tokenizer); }
  bool isModelMultilingual() const override { return multilingual_; }
  void setIsModelMultilingual(bool multilingual) override { multilingual_ = multilingual; }
  bool supportsWordTimestamps() const override { return true; }
  std::optional<std::int64_t> logitsSize() const override { return 51865; }
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override { return {}; }
  void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>>) override {}
  std::optional<std::int64_t> kvCacheEmbedDim() const override { return 64; }
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return 224; }
  std::optional<std::int64_t> windowSize() const override { return 1500; }
  std::optional<std::int64_t> embedSize() const override { return 384; }

  korvello::Task<std::shared_ptr<TextDecoderOutputType>> predictLogits(
      std::shared_ptr<const TextDecoderInputType> inputs) override;
  std::shared_ptr<DecodingInputsType> prepareDecoderInputs(std::vector<std::int64_t> prompt) override;
  korvello::Task<std::shared_ptr<DecodingInputsType>> prefillDecoderInputs(
      std::shared_ptr<DecodingInputsType> decoderInputs, std::optional<DecodingOptions> options) override;
  korvello::Task<DecodingResult> decodeText(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                            std::shared_ptr<DecodingInputsType> decoderInputs,
                                            std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                            TranscriptionCallback callback) override;
  korvello::Task<DecodingResult> detectLanguage(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                std::shared_ptr<DecodingInputsType> decoderInputs,
                                                std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                                brintholm::Float16 temperature) override;

private:
  // The (window, attempt) of a call with this encoder output; a decoding
  // closes its attempt. Locks mutex_.
  std::pair<int, int> place(const std::shared_ptr<const AudioEncoderOutputType>& encoderOutput, bool decodes);

  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  bool multilingual_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<const AudioEncoderOutputType> lastEncoderOutput_;  // guarded by mutex_
  int window_ = -1;                                                  // guarded by mutex_
  int attempt_ = 0;                                                  // guarded by mutex_
  bool attemptDecoded_ = false;                                      // guarded by mutex_
  std::vector<ScriptedDecoderCall> calls_;                           // guarded by mutex_
  std::vector<DecodingOptions> prefills_;                            // guarded by mutex_
  std::shared_ptr<CountingDecodingInputs> inputs_;                   // guarded by mutex_
};

}  // namespace lomarind::testing
