/*
 * Tests the generator, k-means and the speaker-count resolution through their results and their
 * log lines. The fixture lowers the log level and captures output, so tests can read the debug and
 * warning messages of the code under test. Most expectations are properties such as label ranges,
 * equal labels within a group or repeatability under one seed; exact values are used where they
 * can be derived by hand or depend only on the seeded generator.
 */
#include "libs/sondrel/diarization/offline/kmeans_clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/testing/capturing_log_sink.h"

namespace sondrel {
namespace {

using korvello::LogLevel;

// The level must be debug because the "Resolved constraints" lines are logged at that level.
// previous_ is read in the initialiser, before the body changes the level, and the destructor puts
// it back so that later tests are unaffected.
class KMeansTest : public ::testing::Test {
protected:
  KMeansTest() : previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
  }
  ~KMeansTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }
  std::vector<std::string> messages(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.category == category) out.push_back(line.message);
    }
    return out;
  }

  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
};

// The standard fixes the output of mt19937 but not the algorithm of normal_distribution, so the
// rows can differ between standard libraries. Tests should check properties of the result, not
// exact numbers.
std::vector<std::vector<double>> randomRows(std::size_t n, std::size_t dim, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
  for (auto& row : rows) {
    for (double& x : row) x = normal(random);
  }
  return rows;
}

TEST(LinearCongruentialGenerator, StepsAndDrawsInRange) {
  LinearCongruentialGenerator generator(0);
  // From state 0 the product vanishes and the first output is the bare increment.
  EXPECT_EQ(generator.next(), 1442695040888963407ULL);
  EXPECT_EQ(generator.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
  // The high word of r·m: with m = 2^32 it is the top half of r.
  LinearCongruentialGenerator a(99);
  LinearCongruentialGenerator b(99);
  EXPECT_EQ(a.draw(std::uint64_t{1} << 32), b.next() >> 32);
  // Bound 1 can give only 0. For 2^63 + 1 the rejection threshold is 2^63 - 1, so about half of
  // the products are redrawn and the loop in draw() gets real use.
  for (std::uint64_t m : {1ULL, 2ULL, 3ULL, 7ULL, 1000003ULL, (1ULL << 63) + 1}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(a.draw(m), m);
  }
}

TEST_F(KMeansTest, SeedsAndEarlyReturns) {
  const auto rows = randomRows(30, 4, 1);
  const auto seeded = KMeansClustering::cluster(rows, 3, 100, 12345);
  EXPECT_EQ(KMeansClustering::cluster(rows, 3, 100, 12345), seeded);
  // Passing no seed must behave exactly like seed 0.
  EXPECT_EQ(KMeansClustering::cluster(rows, 3, 100, 0), KMeansClustering::cluster(rows, 3, 100, std::nullopt));
  ASSERT_EQ(seeded.assignments.size(), 30u);
  EXPECT_EQ(seeded.centroids.size(), 3u);
  for (auto label : seeded.assignments) EXPECT_TRUE(label >= 0 && label < 3);

  // k at or above the row count: every row its own cluster, rows as given.
  const std::vector<std::vector<double>> three = {{3, 0}, {0, 2}, {1, 1}};
  const auto own = KMeansClustering::cluster(three, 4, 100, 1);
  EXPECT_THAT(own.assignments, ::testing::ElementsAre(0, 1, 2));
  EXPECT_EQ(own.centroids, three);

  // Identical rows: the first assignment is all zeros, equal to the start,
  // so the initial (unit) centroids come back.
  const auto same = KMeansClustering::cluster({{2, 0}, {2, 0}, {2, 0}}, 2, 100, 5);
  EXPECT_THAT(same.assignments, ::testing::ElementsAre(0, 0, 0));
  EXPECT_EQ(same.centroids, (std::vector<std::vector<double>>{{1, 0}, {1, 0}}));

  EXPECT_EQ(KMeansClustering::cluster({}, 2, 10, 1), KMeansClustering::Result{});
  // k equals the row count here, yet the labels are 0, 0 and not 0, 1, because the check for empty
  // rows comes first.
  EXPECT_THAT(KMeansClustering::cluster({{}, {}}, 2, 10, 1).assignments, ::testing::ElementsAre(0, 0));
  EXPECT_THAT(KMeansClustering::cluster({{1}, {2}}, 0, 10, 1).assignments, ::testing::ElementsAre(0, 0));
  // With no iterations allowed, the labels are the all-zero start, but the three starting
  // centroids are already drawn.
  const auto none = KMeansClustering::cluster(rows, 3, 0, 1);
  EXPECT_THAT(none.assignments, ::testing::Each(0));
  EXPECT_EQ(none.centroids.size(), 3u);
}

// After scaling, squared distances stay below about 0.01 within a group and above 1.8 between the
// groups. Which group becomes label 0 depends on the draw, so labels are compared only with each
// other.
TEST_F(KMeansTest, ConvergesToSeparatedGroups) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({1.0, 0.01 * i, 0});
  for (int i = 0; i < 10; ++i) rows.push_back({0, 1.0, 0.01 * i});
  const auto result = KMeansClustering::cluster(rows, 2, 100, 3);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(result.assignments[i], result.assignments[0]);
  for (int i = 11; i < 20; ++i) EXPECT_EQ(result.assignments[i], result.assignments[10]);
  EXPECT_NE(result.assignments[0], result.assignments[10]);
}

TEST_F(KMeansTest, WarnsFromTheEightySecondIterationOn) {
  // Duplicated rows leave clusters empty again and again; each is reseeded
  // with a drawn row, which keeps the assignment moving: with this seed it
  // settles only in iteration 116.
  std::vector<std::vector<double>> rows = {{-3, -3}};
  for (int i = 0; i < 5; ++i) rows.push_back({-3, -2});
  const auto settled = KMeansClustering::cluster(rows, 4, 1000, 3);
  // Drops the warnings of the uncapped run, which would otherwise be counted below.
  log_.clear();
  const auto capped = KMeansClustering::cluster(rows, 4, 100, 3);
  std::vector<std::string> warnings;
  for (const auto& line : log_.lines()) {
    // Messages sent through warning() are expected at level error, so filtering on a warning level
    // would not match them.
    if (line.category == "KMeansClustering" && line.level == LogLevel::error) warnings.push_back(line.message);
  }
  // Rounds 82 to 100 warn once each, which makes 19; the last one warns before the limit ends the
  // run.
  ASSERT_EQ(warnings.size(), 19u);
  EXPECT_EQ(warnings.front(), "K-Means slow convergence at iteration 82");
  EXPECT_EQ(warnings.back(), "K-Means slow convergence at iteration 100");
  EXPECT_EQ(capped.assignments.size(), 6u);
  EXPECT_EQ(capped.centroids.size(), 4u);
  EXPECT_EQ(KMeansClustering::cluster(rows, 4, 100, 3), capped);
  // A different outcome with the limit at 1000 shows that 100 rounds really cut the run short.
  EXPECT_TRUE(settled.assignments != capped.assignments || settled.centroids != capped.centroids);
}

TEST_F(KMeansTest, SpeakerCountResolutionTable) {
  // Each row lists the embedding count, the wished number, minimum and maximum, then the expected
  // number, minimum and maximum. Zero embeddings still resolve to one speaker, and a minimum of 2
  // for one embedding falls to 1.
  struct Case {
    std::int64_t embeddings;
    std::optional<std::int64_t> num, min, max;
    ResolvedSpeakerCount expected;
  } cases[] = {
      {10, 3, std::nullopt, std::nullopt, {3, 3, 3}},
      {10, 0, std::nullopt, std::nullopt, {1, 1, 1}},
      {4, 7, std::nullopt, std::nullopt, {4, 4, 4}},
      {10, std::nullopt, 5, 2, {2, 2, 2}},
      {3, std::nullopt, std::nullopt, 8, {std::nullopt, 1, 3}},
      {1, std::nullopt, 2, std::nullopt, {1, 1, 1}},
      {0, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1}},
      {10, std::nullopt, 2, 4, {std::nullopt, 2, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.num, c.min, c.max), c.expected)
        << c.embeddings << " embeddings";
  }
  // The captured lines cover all rows of the table, hence Contains. The nil line comes from 3
  // embeddings with a maximum of 8, the last one from asking for 7 speakers with 4 embeddings.
  const auto lines = messages("SpeakerCountConstraints");
  EXPECT_THAT(lines, ::testing::Contains("minSpeakers (5) > maxSpeakers (2); clamping minSpeakers to 2"));
  EXPECT_THAT(lines, ::testing::Contains("Resolved constraints: numSpeakers=nil, min=1, max=3"));
  EXPECT_THAT(lines, ::testing::Contains("Resolved constraints: numSpeakers=4, min=4, max=4"));
}

}  // namespace
}  // namespace sondrel
