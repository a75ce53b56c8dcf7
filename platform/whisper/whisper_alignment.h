// Token times from cross-attention: the weights that the alignment heads give
// each decoded token over the audio positions of its window, normalized per
// head, smoothed along time and averaged, then aligned to the audio by
// dynamic time warping, monotone in both tokens and time. And the heads
// themselves: the published ones of each model size, or those of the last
// layers.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_transformer.h"

namespace korvello::whisper {

// `weights` holds heads × rows × stride attention weights (as
// WhisperTransformer::decodeCapturing leaves them); only the first
// `positions` of each row are audio. Row j stands for token j. Returns, per
// row, the first position the alignment path gives it: non-decreasing, each
// within [0, positions). Empty when there is nothing to align.
std::vector<int64_t> alignedStarts(const std::vector<float>& weights, int heads, int rows, int64_t stride,
                                   int64_t positions);

// The heads a context aligns with: those the preset names when they fit the
// model, else the published ones of the size its shape shows, else every
// head of its last `nTop` layers (half its text layers when `nTop` is not
// positive). Empty for WHISPER_AHEADS_NONE.
std::vector<WhisperTransformer::Head> alignmentHeads(const whisper_context_params& params,
                                                     const WhisperHParams& hparams);

}  // namespace korvello::whisper
