/*
 * Holds the two pieces of decoding logic behind the window records: putting the decoder inputs
 * back to the start of a window, and judging whether a decoded window has to be decoded again. The
 * first writes into shared tensors in place, while the second only compares numbers with the
 * options.
 */
#include "libs/lomarind/models/decoding_records.h"

#include <fmt/format.h>

namespace lomarind {

// Takes over the references without copying tensors or checking them for null; reset checks the
// three it writes to.
DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, MultiArrayRef inputIds,
                               MultiArrayRef cacheLength, MultiArrayRef keyCache, MultiArrayRef valueCache,
                               MultiArrayRef alignmentWeights, MultiArrayRef kvCacheUpdateMask,
                               MultiArrayRef decoderKeyPaddingMask)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)) {}

void DecodingInputs::reset(std::int64_t maxTokenContext) {
  // Checked before the first write, so a refused context leaves the arrays
  // exactly as they were instead of writing past a mask's end.
  const std::int64_t updateCount = kvCacheUpdateMask_ ? kvCacheUpdateMask_->count() : 0;
  // A null array counts as 0 elements, so the check below refuses it and the writes can
  // dereference freely.
  const std::int64_t paddingCount = decoderKeyPaddingMask_ ? decoderKeyPaddingMask_->count() : 0;
  const std::int64_t cacheCount = cacheLength_ ? cacheLength_->count() : 0;
  // A context equal to a mask's length fits: 224 with masks of 224 elements writes indices 0 to
  // 223.
  if (maxTokenContext < 1 || maxTokenContext > updateCount || maxTokenContext > paddingCount || cacheCount < 1) {
    throw DecodingInputsError(fmt::format(
        "A token context of {} does not fit masks of {} and {} elements and a cache length of {}", maxTokenContext,
        updateCount, paddingCount, cacheCount));
  }
  cacheLength_->setFloatValue(0, 0);
  decoderKeyPaddingMask_->setFloatValue(0, 0);
  kvCacheUpdateMask_->setFloatValue(0, 1);
  // The two masks use opposite conventions: 0 is open in the padding mask, whereas 1 marks the
  // position to write in the update mask.
  for (std::int64_t i = 1; i < maxTokenContext; ++i) {
    decoderKeyPaddingMask_->setFloatValue(i, -10000);
    kvCacheUpdateMask_->setFloatValue(i, 0);
  }
}

// An absent threshold switches its rule off. A returned value does not by itself mean decoding
// again: silence comes back with needsFallback false, so callers must read that flag.
std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb) {
  if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
  // Tested before the ratio and the average, so silence overrides both: with default options, a
  // no-speech probability of 0.7 and a ratio of 3.0 give "silence" and no retry.
  if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) return DecodingFallback{false, "silence"};
  if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
    return DecodingFallback{true, "compressionRatioThreshold"};
  }
  // Lower is worse here, unlike the two rules above: with the default of -1.0, an average of -1.2
  // fires.
  if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
    return DecodingFallback{true, "logProbThreshold"};
  }
  return std::nullopt;
}

}  // namespace lomarind
