/*
 * Stores the recognition settings and supplies the shared default set. Two values are clamped in
 * the initialiser list, so later readers can rely on their lower bounds without checking again.
 */
#include "libs/sondrel/asr/manager/asr_config.h"

#include <cmath>

namespace sondrel {

// Out-of-range input is replaced silently, not reported: a concurrency of 0 or -3 becomes 1, and a
// gap of 0.2 becomes 0.5 while 1.5 is kept.
ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     bool melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds)
    : sampleRate_(sampleRate),
      tdtConfig_(std::move(tdtConfig)),
      encoderHiddenSize_(encoderHiddenSize),
      parallelChunkConcurrency_(parallelChunkConcurrency <= 1 ? 1 : parallelChunkConcurrency),
      streamingEnabled_(streamingEnabled),
      streamingThreshold_(streamingThreshold),
      melChunkContext_(melChunkContext),
      dualDecodeArbitration_(dualDecodeArbitration),
      seamGapRepair_(seamGapRepair),
      // std::fmax would give 0.5 for NaN as well; the comparison says so plainly.
      seamGapRepairMinGapSeconds_(std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5
                                      ? 0.5
                                      : seamGapRepairMinGapSeconds) {}

const ASRConfig& ASRConfig::defaultConfig() {
  // Initialised on the first call, which C++ makes thread-safe for a function-local static.
  static const ASRConfig config(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, true, false, true, 1.5);
  return config;
}

}  // namespace sondrel
