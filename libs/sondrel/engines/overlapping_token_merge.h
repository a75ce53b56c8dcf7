// The join of the token ids of two overlapping audio windows used by the
// offline engines: the longest run of equal ids shared by the last
// `overlap` ids so far and the first `overlap` ids of the new window (the
// earliest of equal length, tail positions outer) is dropped from the new
// window when it holds at least `minMatch` ids; otherwise both are simply
// joined. Ids of the earlier window after the run stay. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sondrel {

std::vector<std::int64_t> mergeOverlappingTokenIds(const std::vector<std::int64_t>& merged,
                                                   const std::vector<std::int64_t>& next, std::size_t overlap,
                                                   std::size_t minMatch);

}  // namespace sondrel
