// `bestTokenIds`: the greedy pick of CTC-style decoders, the index of the
// largest logit of each frame of a [1, F, V] array. NaN never wins, equal
// maxima give the lowest index, and a frame of NaNs gives 0. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

// The first `count` frames' picks (at most F; none for a count ≤ 0 or an
// array of rank below 3). Float32 is read in place through the strides;
// other element types are converted per element.
std::vector<std::int64_t> bestTokenIds(const korvello::MLMultiArray& logits, std::int64_t count);

}  // namespace sondrel
