// The tuning constants of the TDT greedy decoding loop. Plain value; the
// shared default is built once and read from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

struct TdtConfig {
  bool includeTokenDuration = true;   // carried for callers; the decoders do not read it
  std::int64_t maxSymbolsPerStep = 10;  // emissions at one frame that force the loop on
  std::vector<std::int64_t> durationBins = {0, 1, 2, 3, 4};  // duration index → frames to advance
  std::int64_t blankId = 8192;
  std::int64_t boundarySearchFrames = 20;  // start positions of the duplicate search between windows
  std::int64_t maxTokensPerChunk = 150;    // non-blank emissions one decode call accepts
  std::int64_t consecutiveBlankLimit = 5;  // blanks in a row that end the last-chunk flush

  // The values above.
  static const TdtConfig& defaultConfig() {
    static const TdtConfig config;
    return config;
  }

  friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

}  // namespace sondrel
