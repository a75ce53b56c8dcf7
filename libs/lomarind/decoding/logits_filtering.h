// Logits filters: each masks, in place, the tokens that must not come next
// in a decoding step, by writing float16 −∞ into their logits (shape
// 1 × 1 × V, element [0, 0, t] the score of token t). The text decoder runs
// its list in order before the sampler chooses, each filter seeing what the
// ones before it left:
//
//   `SuppressTokensFilter`  a fixed list of ids, at every step;
//   `SuppressBlankFilter`   blank and end-of-text as the first sampled token;
//   `TimestampRulesFilter`  the grammar of timestamp tokens;
//   `LanguageLogitsFilter`  everything but the language tokens (language
//                           detection).
//
//   for (const auto& filter : filters) logits = filter->filterLogits(logits, tokens);
//
// `tokens` is the window's whole current sequence: the prompt the decoder
// started with, then what was sampled so far; `sampleBegin` is the prompt's
// length. Masking never writes outside the logits: ids that are negative or
// not below V are skipped, ranges are cut to [0, V), and logits of another
// shape or element type are left alone.
//
// Thread rule: filters hold only immutable configuration and may be shared
// by any number of decodings; the logits array belongs to the one step that
// passes it in. Ownership rule: filters are shared references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "libs/lomarind/models/whisper_tokenizer.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

class LogitsFiltering {
public:
  virtual ~LogitsFiltering() = default;
  // Returns the logits to pass on: the same array, changed in place.
  virtual std::shared_ptr<korvello::MLMultiArray> filterLogits(std::shared_ptr<korvello::MLMultiArray> logits,
                                                               const std::vector<std::int64_t>& tokens) const = 0;
};

// Masks every listed id that is a valid index, at every step. A negative id
// (such as the −1 "default non-speech tokens" sentinel, which is not
// supported) is kept in the lists, logged once at debug level here, and
// never masks anything.
class SuppressTokensFilter final : public LogitsFiltering {
public:
  explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

  const std::vector<std::int64_t> suppressTokens;
  const std::vector<std::vector<std::int64_t>> suppressTokenIndexes;  // [0, 0, id] per listed id

  std::shared_ptr<korvello::MLMultiArray> filterLogits(std::shared_ptr<korvello::MLMultiArray> logits,
                                                       const std::vector<std::int64_t>& tokens) const override;
};

// At the first sampling step only (exactly `sampleBegin` tokens): masks the
// whitespace token and the end-of-text token.
class SuppressBlankFilter final : public LogitsFiltering {
public:
  SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

  const SpecialTokens specialTokens;
  const std::int64_t sampleBegin;
  const std::vector<std::vector<std::int64_t>> suppressTokenIndexes;

  std::shared_ptr<korvello::MLMultiArray> filterLogits(std::shared_ptr<korvello::MLMultiArray> logits,
                                                       const std::vector<std::int64_t>& tokens) const override;
};

// The timestamp grammar (tb = first timestamp id, eot = end of text):
// from the start index s on (the prompt's end; for a multilingual model just
// past the task token among the first three tokens, and no rules at all
// without one) the no-timestamps token is masked; after a timestamp that
// follows text only a timestamp or a special token may come, after two
// timestamps in a row (or a lone first one) no timestamp; timestamps never
// decrease, and repeat only to close a segment where the next begins. Then,
// when the timestamps' probability mass exceeds the best text token's
// (strictly, on the logits as masked so far), all text is masked.
// `maxInitialTimestampIndex` is kept but no rule reads it.
class TimestampRulesFilter final : public LogitsFiltering {
public:
  TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                       std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);

  const SpecialTokens specialTokens;
  const std::int64_t sampleBegin;
  const std::optional<std::int64_t> maxInitialTimestampIndex;
  const bool isModelMultilingual;

  std::shared_ptr<korvello::MLMultiArray> filterLogits(std::shared_ptr<korvello::MLMultiArray> logits,
                                                       const std::vector<std::int64_t>& tokens) const override;

private:
  std::optional<std::int64_t> sampleBeginIndex(const std::vector<std::int64_t>& tokens) const;
  // Logs one error line and answers false when the logits cannot be read.
  bool timestampProbabilityDominates(const korvello::MLMultiArray& logits, std::int64_t timeTokenBegin) const;
};

// From `sampleBegin` tokens on: masks every id of [0, logitsDim) that is not
// a language token.
class LanguageLogitsFilter final : public LogitsFiltering {
public:
  LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);

  const std::set<std::int64_t> allLanguageTokens;
  const std::int64_t logitsDim;
  const std::int64_t sampleBegin;
  const std::vector<std::vector<std::int64_t>> nonLanguageTokenIndexes;  // increasing ids

  std::shared_ptr<korvello::MLMultiArray> filterLogits(std::shared_ptr<korvello::MLMultiArray> logits,
                                                       const std::vector<std::int64_t>& tokens) const override;
};

}  // namespace lomarind
