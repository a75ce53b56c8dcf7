// How the embedding stage reads multi-arrays: the four segmentation arrays
// of a chunk, a reshaped view of an array, the rows of an embeddings array
// and one speaker's values across a window.
//
// Pure functions; any thread. A view shares its source's memory and keeps
// the source alive; writes through one are seen through the other, so the
// two belong to one worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/tessivane/models/segmenter_features.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace tessivane {

// "sliding_window_waveform" (3 dimensions), "speaker_activity" (2),
// "speaker_ids" (3), "overlapped_speaker_activity" (2), checked in this
// order; the first missing or misshapen one fails with `invalidModelOutput`
// "Missing required segmenter model output" (as every placeholder does).
std::array<std::shared_ptr<korvello::MLMultiArray>, 4> segmenterArrays(const SpeakerSegmenterOutput& output);

// The same memory under `shape` with row-major strides, no copy. Fails with
// `invalidModelOutput` "Cannot reshape [12] to [5, 2]" when the element
// counts differ (or overflow), and passes the runtime's refusal on.
std::shared_ptr<korvello::MLMultiArray> reshaped(const std::shared_ptr<korvello::MLMultiArray>& array,
                                                 const std::vector<std::int64_t>& shape);

// The rows (0, i, ·) of a [batch, N, D] array as N lists of D floats. An
// absent array, or one of fewer than three dimensions, gives no rows and an
// error line "[SpeakerEmbedder] No embeddings to convert to float arrays".
std::vector<std::vector<float>> floatArrays(const std::shared_ptr<korvello::MLMultiArray>& array);

// The elements (window, i, speaker) for i over dimension 1 of a
// three-dimensional array; empty when the array has other dimensions or an
// index lies outside it.
std::vector<float> frameValues(const korvello::MLMultiArray& array, std::int64_t window, std::int64_t speaker);

}  // namespace tessivane
