/*
 * Rules out tokens by overwriting their entries in a row of logits with −∞, in place, and hands
 * back the same pointer it was given. Three of the filters work out their index lists once, in the
 * constructor, and only decide per call whether to apply them. The timestamp filter instead
 * derives ranges on each call from the tokens so far, then compares the logits that are left.
 * Because that comparison reads the row, masks written earlier, by it or by another filter, affect
 * its outcome.
 */
#include "libs/lomarind/decoding/logits_filtering.h"

#include <algorithm>
#include <limits>

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/ml_multi_array_extensions.h"
#include "libs/lomarind/decoding/logit_math.h"
#include "platform/accelerate/half.h"

namespace lomarind {

namespace {

using korvello::MLMultiArray;

// In the sums of logit_math an entry of −∞ adds exactly 0, and it can't win a maximum over finite
// values, so a masked token drops out of later comparisons.
constexpr brintholm::Float16 kMaskedLogit{0xFC00};  // float16 −∞

// Each id becomes a full three-part position for a [1, 1, vocabulary] array: ids {7, 9} give {0,
// 0, 7} and {0, 0, 9}.
std::vector<std::vector<std::int64_t>> logitIndexes(const std::vector<std::int64_t>& ids) {
  std::vector<std::vector<std::int64_t>> indexes;
  indexes.reserve(ids.size());
  for (std::int64_t id : ids) indexes.push_back({0, 0, id});
  return indexes;
}

bool isVocabularyRow(const MLMultiArray& logits) {
  const auto& shape = logits.shape();
  return logits.dataType() == korvello::MLMultiArrayDataType::float16 && shape.size() == 3 && shape[0] == 1 &&
         shape[1] == 1;
}

// Masks [lower, upper) of the last dimension, cut to the vocabulary.
void maskRange(MLMultiArray& logits, std::int64_t lower, std::int64_t upper) {
  // Any other shape or element type is left untouched, since the bounds below assume a third
  // dimension and the mask is a float16 value.
  if (!isVocabularyRow(logits)) return;
  const std::int64_t vocabulary = logits.shape()[2];
  // With a vocabulary of 100, a range of [90, 120) becomes [90, 100), while [120, 130) becomes
  // [100, 100), which is empty and skips the fill.
  lower = std::clamp<std::int64_t>(lower, 0, vocabulary);
  upper = std::clamp<std::int64_t>(upper, 0, vocabulary);
  if (lower < upper) brintholm::fillLastDimension(logits, lower, upper, kMaskedLogit);
}

// Lists the complement of the language set within [0, logitsDim): a logitsDim of 5 with languages
// {2, 3} gives ids 0, 1 and 4.
std::vector<std::vector<std::int64_t>> nonLanguageIndexes(const std::set<std::int64_t>& languageTokens,
                                                          std::int64_t logitsDim) {
  std::vector<std::vector<std::int64_t>> indexes;
  for (std::int64_t id = 0; id < logitsDim; ++id) {
    if (!languageTokens.contains(id)) indexes.push_back({0, 0, id});
  }
  return indexes;
}

}  // namespace

SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens(std::move(suppressTokens)), suppressTokenIndexes(logitIndexes(this->suppressTokens)) {
  // The parameter has already been moved from and hides the member of the same name, so the ids
  // must be read through `this->`.
  if (std::any_of(this->suppressTokens.begin(), this->suppressTokens.end(), [](std::int64_t id) { return id < 0; })) {
    brintholm::Logging::debug(
        "SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress default "
        "non-speech tokens) is not supported");
  }
}

std::shared_ptr<MLMultiArray> SuppressTokensFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>&) const {
  if (logits) brintholm::fill(*logits, suppressTokenIndexes, kMaskedLogit);
  return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      suppressTokenIndexes(logitIndexes({specialTokens.whitespaceToken, specialTokens.endToken})) {}

std::shared_ptr<MLMultiArray> SuppressBlankFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                const std::vector<std::int64_t>& tokens) const {
  // Equality limits the mask to the step that picks the first sampled token; once one more token
  // is appended, whitespace and the end token are allowed again.
  if (logits && static_cast<std::int64_t>(tokens.size()) == sampleBegin) {
    brintholm::fill(*logits, suppressTokenIndexes, kMaskedLogit);
  }
  return logits;
}

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      maxInitialTimestampIndex(maxInitialTimestampIndex),
      isModelMultilingual(isModelMultilingual) {}

// Finds where sampled tokens start. A multilingual prompt must hold a task token among its first
// three tokens, otherwise there is no result and filterLogits applies no rules.
std::optional<std::int64_t> TimestampRulesFilter::sampleBeginIndex(const std::vector<std::int64_t>& tokens) const {
  if (!isModelMultilingual) return sampleBegin;
  const std::size_t searched = std::min<std::size_t>(3, tokens.size());
  for (std::size_t i = 0; i < searched; ++i) {
    if (tokens[i] == specialTokens.transcribeToken || tokens[i] == specialTokens.translateToken) {
      // Sampling starts after the task token but never before sampleBegin: a task token at index 2
      // gives 3 when sampleBegin is 1, and 5 when it is 5.
      return std::max(static_cast<std::int64_t>(i) + 1, sampleBegin);
    }
  }
  return std::nullopt;  // prompt tokens before the task: no rules at all
}

std::shared_ptr<MLMultiArray> TimestampRulesFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>& tokens) const {
  if (!logits) return logits;
  const std::optional<std::int64_t> start = sampleBeginIndex(tokens);
  // Besides waiting for the prompt to be complete, this keeps `tokens.begin() + *start` below from
  // running past the end.
  if (!start || static_cast<std::int64_t>(tokens.size()) < *start) return logits;
  const std::int64_t tb = specialTokens.timeTokenBegin;
  const std::int64_t vocabulary = logits->shape().empty() ? 0 : logits->shape().back();

  maskRange(*logits, specialTokens.noTimestampsToken, specialTokens.noTimestampsToken + 1);

  const auto sampledBegin = tokens.begin() + *start;
  const auto sampledCount = tokens.end() - sampledBegin;
  if (sampledCount > 0) {
    const bool lastWasTimestamp = tokens.back() >= tb;
    // A single sampled token counts as following a timestamp, so a lone opening timestamp must be
    // followed by text. Take tb = 100: after {100} or {100, 5, 120, 120} timestamps are masked,
    // while after {100, 5, 120} ordinary text is masked.
    const bool penultimateWasTimestamp = sampledCount < 2 || *(tokens.end() - 2) >= tb;
    if (lastWasTimestamp) {
      if (penultimateWasTimestamp) {
        maskRange(*logits, tb, vocabulary);  // after a closed pair (or a lone first one): no timestamp
      } else {
        // The end token itself stays available, as do ids above it, so the next token can be a
        // timestamp or the end.
        maskRange(*logits, 0, specialTokens.endToken);  // a timestamp after text: the segment ends
      }
    }
    // Keeps the most recent timestamp, not the largest, by letting later ones overwrite earlier
    // ones.
    std::optional<std::int64_t> lastTimestamp;
    for (auto it = sampledBegin; it != tokens.end(); ++it) {
      if (*it >= tb) lastTimestamp = *it;
    }
    if (lastTimestamp) {
      // Directly after a closing timestamp the next may repeat it (one
      // segment ends where the next begins); otherwise it must be larger.
      const std::int64_t bound = lastWasTimestamp && !penultimateWasTimestamp ? *lastTimestamp : *lastTimestamp + 1;
      // Keeps time from running backwards. With tb = 100, {100, 5, 120} masks [100, 120), so 120
      // may repeat; {100, 5, 120, 6} masks [100, 121), so the next timestamp is at least 121.
      maskRange(*logits, tb, bound);
    }
  }

  // This has to come after the masks above, so that timestamps already ruled out add nothing to
  // the sum. If all of them are masked the sum is −∞, the test fails and text stays available.
  if (timestampProbabilityDominates(*logits, tb)) maskRange(*logits, 0, tb);
  return logits;
}

bool TimestampRulesFilter::timestampProbabilityDominates(const MLMultiArray& logits,
                                                         std::int64_t timeTokenBegin) const {
  // An unsupported layout logs an error and answers false, so the caller doesn't mask text on the
  // strength of logits it couldn't read.
  if (!isVocabularyRow(logits)) {
    brintholm::Logging::error("Cannot create `logprobsInputDescriptor`");
    return false;
  }
  const auto vocabulary = static_cast<std::size_t>(logits.shape()[2]);
  const std::int64_t stride = logits.strides()[2];
  const auto* halves = static_cast<const std::uint16_t*>(logits.dataPointer());
  std::vector<float> values(vocabulary);
  if (stride == 1) {
    korvello::accelerate::convertHalfToFloat(halves, values.data(), vocabulary);
  } else {
    for (std::size_t i = 0; i < vocabulary; ++i) {
      // Neighbouring vocabulary entries lie `stride` elements apart, so they are gathered one by
      // one into the contiguous buffer the reductions need.
      values[i] = korvello::accelerate::halfToFloat(halves[static_cast<std::int64_t>(i) * stride]);
    }
  }
  // Both sides of log-softmax(x)[timestamps] summed vs. its best text entry
  // carry the same normaliser, so comparing log Σ exp over the timestamps
  // with the best text logit is the same test without rounding it twice.
  const auto split = static_cast<std::size_t>(std::clamp<std::int64_t>(timeTokenBegin, 0, logits.shape()[2]));
  const std::span<const float> all(values);
  // Many modest timestamps can together outweigh one stronger text token: three at 1.0 give 1 + ln
  // 3 ≈ 2.10, which beats a best text logit of 2.0. The comparison is strict, so a tie leaves text
  // allowed.
  const float timestampLogSum = logit_math::logSumExp(all.subspan(split)).value();
  return timestampLogSum > logit_math::maxOf(all.first(split));
}

LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                                           std::int64_t sampleBegin)
    : allLanguageTokens(std::move(allLanguageTokens)),
      logitsDim(logitsDim),
      sampleBegin(sampleBegin),
      nonLanguageTokenIndexes(nonLanguageIndexes(this->allLanguageTokens, logitsDim)) {}

std::shared_ptr<MLMultiArray> LanguageLogitsFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>& tokens) const {
  // Unlike the blank filter, this one applies at sampleBegin and at every longer token count, so
  // only language tokens remain for as long as it is in use.
  if (logits && static_cast<std::int64_t>(tokens.size()) >= sampleBegin) {
    brintholm::fill(*logits, nonLanguageTokenIndexes, kMaskedLogit);
  }
  return logits;
}

}  // namespace lomarind
