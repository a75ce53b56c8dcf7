/*
 * Compares the solver with an exhaustive search on small random matrices, then pins down fixed
 * examples, ties and extreme inputs. The random test compares totals rather than columns, since
 * several assignments can be equally good. Both helpers replace non-finite scores by the same
 * floor, which is what makes their totals comparable.
 */
#include "libs/sondrel/diarization/online/optimal_assignment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The largest total over every injective choice of columns for the rows (or
// of rows for the columns), with non-finite scores replaced as specified.
double bruteForceBest(const std::vector<std::vector<double>>& scores) {
  const std::size_t rows = scores.size();
  const std::size_t columns = scores[0].size();
  double smallest = kInf;
  for (const auto& row : scores) {
    for (double s : row) {
      if (std::isfinite(s)) smallest = std::min(smallest, s);
    }
  }
  // Without a finite score the minimum is still infinite, and the floor becomes -1.
  const double floor = std::isfinite(smallest) ? smallest - 1 : -1;
  const auto value = [&](std::size_t r, std::size_t c) { return std::isfinite(scores[r][c]) ? scores[r][c] : floor; };
  const std::size_t n = std::max(rows, columns);
  std::vector<std::size_t> permutation(n);
  // next_permutation stops after the last permutation in sorted order, so the search must start
  // from the ascending one to see them all.
  std::iota(permutation.begin(), permutation.end(), 0);
  double best = -kInf;
  do {
    double total = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      // Columns past the real ones are padding and add nothing, which is how a surplus row stays
      // unassigned.
      if (permutation[r] < columns) total += value(r, permutation[r]);
    }
    best = std::max(best, total);
  } while (std::next_permutation(permutation.begin(), permutation.end()));
  return best;
}

// Adds up the original scores, not the integer costs, so a mistake in the scaling shows up as a
// lower total. Rows at -1 count as zero.
double totalOf(const std::vector<std::vector<double>>& scores, const std::vector<std::int64_t>& assignment) {
  double smallest = kInf;
  for (const auto& row : scores) {
    for (double s : row) {
      if (std::isfinite(s)) smallest = std::min(smallest, s);
    }
  }
  const double floor = std::isfinite(smallest) ? smallest - 1 : -1;
  double total = 0;
  for (std::size_t r = 0; r < scores.size(); ++r) {
    if (assignment[r] >= 0) {
      const double s = scores[r][static_cast<std::size_t>(assignment[r])];
      total += std::isfinite(s) ? s : floor;
    }
  }
  return total;
}

TEST(OptimalAssignment, MatchesBruteForceOnRandomMatrices) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Sizes up to 6 keep the search at no more than 6! = 720 permutations per trial, and the fixed
  // seed repeats the same matrices.
  std::uniform_int_distribution<int> size(1, 6);
  std::uniform_int_distribution<int> special(0, 19);
  for (int trial = 0; trial < 300; ++trial) {
    const auto rows = static_cast<std::size_t>(size(random));
    const auto columns = static_cast<std::size_t>(size(random));
    std::vector<std::vector<double>> scores(rows, std::vector<double>(columns));
    for (auto& row : scores) {
      for (double& s : row) {
        const int kind = special(random);
        // On average three of twenty cells are non-finite.
        s = kind == 0 ? kNaN : kind == 1 ? kInf : kind == 2 ? -kInf : uniform(random);
      }
    }
    const auto assignment = optimalAssignment(scores);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << rows << "x" << columns);
    ASSERT_EQ(assignment.size(), rows);
    std::vector<bool> taken(columns, false);
    std::size_t assigned = 0;
    for (auto column : assignment) {
      if (column < 0) continue;
      // Must stop the test on failure, because the column indexes `taken` next.
      ASSERT_LT(column, static_cast<std::int64_t>(columns));
      EXPECT_FALSE(taken[static_cast<std::size_t>(column)]);
      taken[static_cast<std::size_t>(column)] = true;
      ++assigned;
    }
    // Leaving a row out is right only when the columns run out.
    EXPECT_EQ(assigned, std::min(rows, columns));
    // Costs are integers at 10^-6, so the total may trail the real optimum by
    // at most half a unit per row.
    EXPECT_NEAR(totalOf(scores, assignment), bruteForceBest(scores), 1e-6 * static_cast<double>(rows));
  }
}

TEST(OptimalAssignment, ExamplesWithTheirTies) {
  // 1 + 2 = 3 beats 4 + 0 = 4.
  EXPECT_THAT(minimumCostAssignment({4, 1, 2, 0}, 2), ::testing::ElementsAre(1, 0));
  // Both assignments cost 5; the tie goes to the first row keeping column 0.
  EXPECT_THAT(minimumCostAssignment({1, 2, 3, 4}, 2), ::testing::ElementsAre(0, 1));
  EXPECT_TRUE(minimumCostAssignment({}, 0).empty());
  EXPECT_THAT(minimumCostAssignment({5, 5, 5, 5, 5, 5, 5, 5, 5}, 3), ::testing::ElementsAre(0, 1, 2));

  EXPECT_THAT(optimalAssignment({{0.9, 0.1}, {0.8, 0.7}}), ::testing::ElementsAre(0, 1));
  // 0.9 + 0.7 = 1.6 is the best pair, so the last row gets no column; using its 0.6 reaches at
  // most 1.5.
  EXPECT_THAT(optimalAssignment({{0.9, 0.1}, {0.8, 0.7}, {0.5, 0.6}}), ::testing::ElementsAre(0, 1, -1));
  // The NaN counts as 0.3 - 1 = -0.7, so 0.5 + 0.4 beats -0.7 + 0.3.
  EXPECT_THAT(optimalAssignment({{kNaN, 0.5}, {0.4, 0.3}}), ::testing::ElementsAre(1, 0));
  // One row without columns yields one -1, while no rows yield an empty result.
  EXPECT_THAT(optimalAssignment({{}}), ::testing::ElementsAre(-1));
  EXPECT_TRUE(optimalAssignment({}).empty());
  // Scores closer than 10^-6 tie; the solver's order then decides.
  EXPECT_THAT(optimalAssignment({{0.5, 0.5 + 1e-8}, {0.5, 0.5}}), ::testing::ElementsAre(0, 1));
  // With best 0 and floor -1, every cell costs 1000000 and the tie order decides.
  EXPECT_THAT(optimalAssignment({{kNaN, kNaN}, {kNaN, kNaN}}), ::testing::ElementsAre(0, 1));

  const auto wide = optimalAssignment({{0.1, 0.9, 0.3}, {0.8, 0.7, 0.2}});
  EXPECT_THAT(wide, ::testing::ElementsAre(1, 0));
}

TEST(OptimalAssignment, RaggedAndHugeScoresStayInBounds) {
  // A shorter row reads its missing cells as non-finite; huge spreads are
  // capped instead of overflowing the integer costs.
  EXPECT_THAT(optimalAssignment({{0.1, 0.9}, {0.8}}), ::testing::ElementsAre(1, 0));
  // The diagonal costs 0 and the other two cells hit the cap of 2^40, so the right choice survives
  // the capping.
  EXPECT_THAT(optimalAssignment({{1e300, -1e300}, {-1e300, 1e300}}), ::testing::ElementsAre(0, 1));
}

}  // namespace
}  // namespace sondrel
