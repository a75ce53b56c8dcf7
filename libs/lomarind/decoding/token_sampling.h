// Token samplers: how one decoding step's logits become the next token.
// `GreedyTokenSampler` takes the most probable token at temperature 0 and
// otherwise draws among the `topK` most probable tokens of the
// temperature-scaled softmax; `finalize` closes a sequence with the
// end-of-text token. `BeamSearchTokenSampler` holds a beam search's
// configuration only: its steps are not implemented and stop the process.
//
//   GreedyTokenSampler sampler(0.0f, specialTokens.endToken, options);
//   SamplingResult step = co_await sampler.update(tokens, logits, logProbs);
//   if (step.completed) ...
//   SamplingResult done = sampler.finalize(step.tokens, step.logProbs);
//
// Logits are a multi-array whose last axis is the vocabulary (every other
// axis 1), normally float16; they are read once into single precision and
// worked there. Log-probabilities are natural logarithms of the softmax over
// the whole vocabulary. Failures throw WhisperError (decodingFailed): logits
// of another shape, none at all, or a `topK` outside 1 ... vocabulary size
// when drawing.
//
// Thread rule: a sampler is not synchronized; it belongs to one decoding
// attempt, which awaits each step. The system random source may be shared
// by any number of threads. Ownership rule: samplers share their random
// source; the logits are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/ml_multi_array_extensions.h"
#include "libs/lomarind/models/decoding_options.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

// Where the draws of top-k sampling come from: the system's secure random
// generator in production, chosen bytes in tests.
class RandomBytesSource {
public:
  virtual ~RandomBytesSource() = default;
  // Fills every byte. Any thread.
  virtual void fill(std::span<std::uint8_t> bytes) = 0;
};

// `getrandom(2)`; a failure of the system call (which the kernel does not
// give once it has booted) throws WhisperError (decodingFailed).
class SystemRandomBytesSource final : public RandomBytesSource {
public:
  void fill(std::span<std::uint8_t> bytes) override;
};

// The process's one system source.
std::shared_ptr<RandomBytesSource> systemRandomBytesSource();

struct SamplingResult {
  std::vector<std::int64_t> tokens;  // the sequence passed in plus the new token
  std::vector<float> logProbs;       // likewise, plus the new token's log-probability
  bool completed = false;            // the new token is the end-of-text token

  friend bool operator==(const SamplingResult&, const SamplingResult&) = default;
};

class TokenSampling {
public:
  virtual ~TokenSampling() = default;
  // The two lists need not be equally long; each gains one element.
  virtual korvello::Task<SamplingResult> update(std::vector<std::int64_t> tokens,
                                                std::shared_ptr<korvello::MLMultiArray> logits,
                                                std::vector<float> logProbs) = 0;
  virtual SamplingResult finalize(std::vector<std::int64_t> tokens, std::vector<float> logProbs) = 0;
};

struct SampledToken {
  std::int64_t token = 0;
  float logProb = 0;
  friend bool operator==(const SampledToken&, const SampledToken&) = default;
};

class GreedyTokenSampler final : public TokenSampling {
public:
  // No checks here; `random` absent: the system source.
  GreedyTokenSampler(float temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                     std::shared_ptr<RandomBytesSource> random = nullptr);

  // 0 (either sign) picks the largest logit (the first of equal ones); any
  // other value draws r in [0, S) at 24-bit resolution over the sum S of the
  // k largest probabilities (largest first, the lower id first among equal
  // ones) and takes the first whose cumulative sum exceeds r.
  brintholm::Float16 temperature;
  std::int64_t eotToken;
  DecodingOptions decodingOptions;  // only `topK` is read

  // One step's choice, without touching any sequence.
  SampledToken nextToken(const korvello::MLMultiArray& logits);

  korvello::Task<SamplingResult> update(std::vector<std::int64_t> tokens,
                                        std::shared_ptr<korvello::MLMultiArray> logits,
                                        std::vector<float> logProbs) override;
  // Appends the end-of-text token with log-probability 0 unless the sequence
  // already ends with one; always completed.
  SamplingResult finalize(std::vector<std::int64_t> tokens, std::vector<float> logProbs) override;

private:
  SampledToken greedy(std::span<const float> logits) const;
  SampledToken topK(std::span<float> logits);

  std::shared_ptr<RandomBytesSource> random_;
};

class BeamSearchTokenSampler final : public TokenSampling {
public:
  // `maxCandidates` = beamSize × patience in single precision, truncated; a
  // product below 1 stops the process ("Invalid beam size <b> or patience <p>").
  BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience = 1.0f);

  std::int64_t beamSize;
  std::int64_t eotToken;
  float patience;
  std::int64_t maxCandidates;
  std::vector<float> finishedSequences;

  void reset() { finishedSequences.clear(); }
  // Not implemented: both stop the process.
  korvello::Task<SamplingResult> update(std::vector<std::int64_t> tokens,
                                        std::shared_ptr<korvello::MLMultiArray> logits,
                                        std::vector<float> logProbs) override;
  SamplingResult finalize(std::vector<std::int64_t> tokens, std::vector<float> logProbs) override;
};

// The logits' last axis in single precision. Throws WhisperError
// (decodingFailed) for an empty array or one with another axis above 1.
std::vector<float> logitsAsFloats(const korvello::MLMultiArray& logits);

}  // namespace lomarind
