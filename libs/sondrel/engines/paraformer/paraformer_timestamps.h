// Token times of the Paraformer engine, derived from its CIF firing weights:
// the weights are upsampled and integrated again to give one firing point
// per token, and each token is snapped to a run of speech energy near its
// point or, where the audio shows none, placed in the gap after the previous
// token. Pieces ending in "@@" are joined with the pieces that follow.
//
//   auto segments = buildTimestampedSegments({"你", "好"}, alphas, samples);
//
// Every token gets a segment, also when fewer firing points than tokens are
// found. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/engines/paraformer/paraformer_config.h"

namespace sondrel {

// The segments of the token texts (ids above 2 with a non-empty piece, in
// order), given the F CIF weights and the 16 kHz samples.
std::vector<TimestampedSegment> buildTimestampedSegments(const std::vector<std::string>& tokens,
                                                         std::span<const float> alphas,
                                                         std::span<const float> audio);

// Indices where the running sum reaches the threshold; 1 is taken off each time.
std::vector<std::int64_t> firePeaks(std::span<const float> values, float threshold);
// RMS of each complete frame of max(1, trunc(rate × seconds)) samples; none
// when a frame is not shorter than the audio.
std::vector<float> frameRMS(std::span<const float> samples, std::int64_t sampleRate, double frameSeconds);
// Centred mean over window / 2 on each side, ends clipped; unchanged for a
// window below 2 or not below the count.
std::vector<float> movingAverage(std::span<const float> values, std::int64_t window);
// The sorted element at trunc(q × (count − 1)); 0 for none.
float percentile(std::span<const float> values, float q);

}  // namespace sondrel
