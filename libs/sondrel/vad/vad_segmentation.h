// The Silero detector's rules over chunk probabilities, as pure functions:
// speech segmentation (hysteresis between two thresholds, a minimum speech
// length, a pause that ends speech, over-long speech split at its best
// pause, padding) and the streaming detector's step. One chunk is 4,096
// samples at 16 kHz; chunk i starts at sample i × 4,096 whatever its real
// length. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "libs/sondrel/vad/vad_types.h"

namespace sondrel {

// Sample ranges [start, end).
using VadSampleRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct VadThresholds {
  float speech;  // T: at or above it a chunk is speech
  float lower;   // Tn: below it a chunk is silence
};

// T is the default threshold without a negative threshold, else
// min(negativeThreshold + offset, 1); Tn is effectiveNegativeThreshold(T).
VadThresholds vadThresholds(const VadSegmentationConfig& config, float defaultThreshold);

// The speech ranges of the probabilities (one per chunk) in audio of
// `totalSamples` samples, padded and limited to [0, totalSamples].
VadSampleRanges vadSpeechRanges(std::span<const float> probabilities, std::int64_t totalSamples,
                                const VadSegmentationConfig& config, float defaultThreshold);
// The padding step alone: the first start and the last end move out by
// `pad`; between two ranges, each side moves by `pad`, or by half the gap
// when the gap is below 2 × pad. Ranges left empty are dropped.
VadSampleRanges padVadSpeechRanges(VadSampleRanges ranges, std::int64_t pad, std::int64_t totalSamples);

// The ranges as seconds; none for no results or no samples.
std::vector<VadSegment> vadSpeechSegments(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config, float defaultThreshold);

// One step of the streaming detector: the chunk's result (its model state
// already advanced) applied to the state before it. `chunkLength` is the
// chunk's real length. With `returnSeconds`, events carry their time
// rounded to `timeResolution` decimal digits.
VadStreamResult advanceVadStream(const VadStreamState& state, const VadResult& chunkResult,
                                 std::int64_t chunkLength, const VadSegmentationConfig& config,
                                 float defaultThreshold, bool returnSeconds, int timeResolution);

}  // namespace sondrel
