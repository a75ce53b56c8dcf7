/*
 * Turns real scores into integer costs measured down from the best score, pads them to a square
 * matrix, solves that exactly and drops the padding from the answer. The solver places one row at
 * a time: it searches for the cheapest augmenting path to a free column, adjusts the potentials on
 * the way and then shifts earlier rows along the path. Integer costs make the comparisons exact,
 * so ties depend on the scan order alone.
 */
#include "libs/sondrel/diarization/online/optimal_assignment.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace sondrel {
namespace {

constexpr std::int64_t kInfinity = 2305843009213693951;  // 2^61 − 1
// Scaled costs are capped so that sums of them along an augmenting path stay
// far below the sentinel; below the cap (score spreads up to about 10^6) the
// costs are exact.
constexpr double kMaximumCost = 1099511627776.0;  // 2^40

}  // namespace

std::vector<std::int64_t> minimumCostAssignment(const std::vector<std::int64_t>& costs, std::int64_t size) {
  if (size <= 0) return {};
  const auto n = static_cast<std::size_t>(size);
  assert(costs.size() >= n * n);
  // Rows and columns count from 1 here; column 0 is virtual and holds the row being placed.
  const auto cost = [&](std::size_t row, std::size_t column) { return costs[(row - 1) * n + (column - 1)]; };
  std::vector<std::int64_t> u(n + 1, 0);
  std::vector<std::int64_t> v(n + 1, 0);
  std::vector<std::size_t> match(n + 1, 0);  // column → row, 0 for none
  std::vector<std::size_t> way(n + 1, 0);
  std::vector<std::int64_t> minv(n + 1);
  std::vector<char> used(n + 1);

  for (std::size_t i = 1; i <= n; ++i) {
    match[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), kInfinity);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = match[j0];
      std::int64_t delta = kInfinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const std::int64_t current = cost(i0, j) - u[i0] - v[j];
        // The reduced cost of reaching column j from row i0; way[j] keeps the column the path came
        // from.
        if (current < minv[j]) {
          minv[j] = current;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Moving the potentials by delta keeps matched pairs at reduced cost zero and the others
      // non-negative, which the next step of the search relies on.
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[match[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (match[j0] != 0);
    // Walks the path back to column 0, handing each column the row of its predecessor. For costs
    // {4, 1, 2, 0}, row 1 first takes column 2; row 2 then takes column 1, for a total of 3
    // instead of 4.
    do {
      const std::size_t j1 = way[j0];
      match[j0] = match[j1];
      j0 = j1;
    } while (j0 != 0);
  }

  std::vector<std::int64_t> result(n, -1);
  for (std::size_t j = 1; j <= n; ++j) {
    if (match[j] != 0) result[match[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return result;
}

std::vector<std::int64_t> optimalAssignment(const std::vector<std::vector<double>>& scores) {
  if (scores.empty()) return {};
  const std::size_t rows = scores.size();
  const std::size_t columns = scores.front().size();
  if (columns == 0) return std::vector<std::int64_t>(rows, -1);

  // Cells beyond a shorter row read as non-finite, so a ragged matrix is
  // never read past its rows.
  const auto cell = [&](std::size_t r, std::size_t c) {
    return c < scores[r].size() ? scores[r][c] : std::numeric_limits<double>::quiet_NaN();
  };
  bool anyFinite = false;
  double best = 0;
  double smallest = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double s = cell(r, c);
      if (!std::isfinite(s)) continue;
      best = anyFinite ? std::max(best, s) : s;
      smallest = anyFinite ? std::min(smallest, s) : s;
      anyFinite = true;
    }
  }
  const double floor = anyFinite ? smallest - 1 : -1;
  if (!anyFinite) best = 0;

  const std::size_t n = std::max(rows, columns);
  // Padding cells stay at 0. The number of rows that land in padding columns is fixed by the
  // shape, so this adds no preference between real assignments.
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double s = cell(r, c);
      const double value = std::isfinite(s) ? s : floor;
      // With a best score of 0.9, a score of 0.7 costs 200000. The cap applies before the
      // conversion, because a double beyond 64 bits has no defined integer value.
      const double scaled = std::round((best - value) * 1000000.0);
      costs[r * n + c] = static_cast<std::int64_t>(std::min(scaled, kMaximumCost));
    }
  }
  const auto assignment = minimumCostAssignment(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> result(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    if (assignment[r] >= 0 && static_cast<std::size_t>(assignment[r]) < columns) result[r] = assignment[r];
  }
  return result;
}

}  // namespace sondrel
