// The exact linear assignment of the library: the minimum-cost one-to-one
// assignment of a square integer cost matrix (Hungarian method with row and
// column potentials), and the maximum-score assignment of a rectangular
// matrix of real scores built on it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

// costs: size × size, row-major. Returns the column of every row (distinct
// columns). Among equally cheap assignments the strict comparisons of the
// method decide, lowest column first. Costs must stay far below 2^61 − 1 so
// that potentials do not overflow.
std::vector<std::int64_t> minimumCostAssignment(const std::vector<std::int64_t>& costs, std::int64_t size);

// scores: rows of one length (the first row's). Returns the column of every
// row, or −1 for a row left without one (more rows than columns). Scores
// become integer costs round((best − score) × 10^6); a non-finite score
// counts as the smallest finite score minus 1.
std::vector<std::int64_t> optimalAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace sondrel
