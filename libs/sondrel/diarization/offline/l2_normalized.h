// `l2Normalized`: the unit-length form of an embedding that every diarizer
// of the library stores and compares. Pure function; any thread.
#pragma once

#include <vector>

namespace sondrel {

// Each value divided by the vector's Euclidean norm, the norm floored at
// 1e-12 so that an all-zero vector comes back all zero; an empty vector
// stays empty; a non-finite norm is not replaced.
std::vector<float> l2Normalized(const std::vector<float>& vector);

}  // namespace sondrel
