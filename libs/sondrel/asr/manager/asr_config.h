// The configuration of the Parakeet recognition manager. Built only through
// its constructor, which clamps the chunk concurrency to at least 1 and the
// smallest repaired seam gap to at least 0.5 s (NaN gives 0.5); a derived
// configuration is built through it again. Immutable value; the shared
// default is built once and read from any thread.
#pragma once

#include <cstdint>

#include "libs/sondrel/asr/tdt/tdt_config.h"

namespace sondrel {

class ASRConfig {
public:
  ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
            std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
            bool melChunkContext, bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

  // 16000 Hz, the default TDT configuration, width 1024, 4 chunks at once,
  // streaming above 480000 samples, mel chunk context, no dual decode, seam
  // repair from 1.5 s.
  static const ASRConfig& defaultConfig();

  std::int64_t sampleRate() const { return sampleRate_; }
  const TdtConfig& tdtConfig() const { return tdtConfig_; }
  std::int64_t encoderHiddenSize() const { return encoderHiddenSize_; }
  std::int64_t parallelChunkConcurrency() const { return parallelChunkConcurrency_; }
  bool streamingEnabled() const { return streamingEnabled_; }
  std::int64_t streamingThreshold() const { return streamingThreshold_; }  // samples
  bool melChunkContext() const { return melChunkContext_; }
  bool dualDecodeArbitration() const { return dualDecodeArbitration_; }
  bool seamGapRepair() const { return seamGapRepair_; }
  double seamGapRepairMinGapSeconds() const { return seamGapRepairMinGapSeconds_; }

  friend bool operator==(const ASRConfig&, const ASRConfig&) = default;

private:
  std::int64_t sampleRate_;
  TdtConfig tdtConfig_;
  std::int64_t encoderHiddenSize_;
  std::int64_t parallelChunkConcurrency_;
  bool streamingEnabled_;
  std::int64_t streamingThreshold_;
  bool melChunkContext_;
  bool dualDecodeArbitration_;
  bool seamGapRepair_;
  double seamGapRepairMinGapSeconds_;
};

}  // namespace sondrel
