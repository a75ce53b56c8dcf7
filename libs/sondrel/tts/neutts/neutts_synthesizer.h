// `NeuTtsSynthesizer`: one text spoken by the NeuTTS models. The prompt
// (reference transcript, text, reference speech tokens) goes through the
// prefill model once; its key-value cache is handed to a fresh state of the
// stateful decode model, which then yields one token per call, sampled top-k
// from seeded SplitMix64 draws. The speech tokens become codec codes, and the
// codec renders them as 24 kHz samples.
//
//   NeuTtsSynthesizer synthesizer{models};
//   NeuTtsSynthesizer::Result result =
//       co_await synthesizer.synthesize("Hello.", "emily", "neutral", 1.0f, 50, 42);
//
// The generation loop takes its logits from a source: the models' own (the
// prefill, the hand-off and the decode calls), or, in tests, a script, and
// then no language model runs. Sampling decisions: topK is clamped into
// 1 … (number of logits); a NaN temperature counts as the smallest one; a
// sample whose strongest-slot search found no token (no logit above −∞)
// fails with `missingOutput` "logits"; a draw that rounding leaves unspent
// after the last weight goes to the last slot holding a token, never to an
// empty one.
//
// Thread rule: `synthesize` is a task on the caller's executor (the manager
// awaits it from its actor) and suspends only in predictions, which end
// early when the task is cancelled. Each call has its own state, arrays and
// generator, so calls may interleave or run at once over one record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/tts/neutts/neutts_models.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_multi_array.h"
#include "platform/mlmodel/ml_state.h"

namespace sondrel {

struct NeuTtsSynthesizer {
  NeuTtsModels models;

  struct Result {
    std::vector<float> samples;
    // Codes taken from the generated tokens, before the codec's 2,000 limit.
    std::int64_t codeCount = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    double codecSeconds = 0;
    // Every sampled token, the final end token included.
    std::int64_t generatedTokenCount = 0;
  };

  class SynthesisError : public korvello::Error {
  public:
    enum class Case : int { missingOutput = 0, noSpeechGenerated = 1 };
    // "Model output '<text>' missing or has unexpected type"
    static SynthesisError missingOutput(std::string_view text);
    // "The language model produced no speech tokens"
    static SynthesisError noSpeechGenerated();
    Case errorCase() const { return case_; }
    const std::string& text() const { return text_; }

  private:
    SynthesisError(Case errorCase, std::string message, std::string text);
    Case case_;
    std::string text_;
  };

  // SplitMix64 with the seed as its state; each draw is a float in [0, 1).
  struct Generator {
    std::uint64_t state = 0;
    float next();
  };

  // One candidate of the top-k sampler; an empty slot holds id −1 and −∞.
  struct Slot {
    float value;
    std::int32_t id;
    friend bool operator==(const Slot&, const Slot&) = default;
  };

  // The k strongest logits in slot order (never sorted), k clamped into
  // 1 … logits.size(), the suppressed id skipped.
  static std::vector<Slot> topKSlots(std::span<const float> logits, int topK, std::optional<std::int32_t> suppressed);
  // One sample from the slots; draws from the generator only when the
  // weights sum to more than zero. `missingOutput` "logits" when no slot
  // holds a token where one is taken.
  static std::int32_t sample(std::span<const float> logits, int topK, std::optional<std::int32_t> suppressed,
                             Generator& generator, float temperature);

  // A multi-array's values in row-major order (through its strides): float16
  // widened, float32 copied, any other type `missingOutput`
  // "unexpected dataType <code>".
  static std::vector<float> readFloats(const korvello::MLMultiArray& array);

  korvello::Task<Result> synthesize(std::string text, std::string speaker, std::string emotion, float temperature,
                                    int topK, std::uint64_t seed) const;

  // Tests: logits in place of the language model. Called first with no token
  // (the position is the prompt length), then once per appended token with
  // its position. Set while no synthesis runs.
  using LogitsScript =
      std::function<std::shared_ptr<korvello::MLMultiArray>(std::optional<std::int32_t> token, std::int32_t position)>;
  static void TEST_setLogitsScript(LogitsScript script);
  // Tests: sees the prefill's outputs and the decode state right after the
  // hand-off. Set while no synthesis runs.
  using HandOffObserver = std::function<void(const korvello::MLFeatureProvider& prefillOutputs, korvello::MLState& state)>;
  static void TEST_setHandOffObserver(HandOffObserver observer);
};

}  // namespace sondrel
