// The clustering core: centroid linkage against the primitive reference,
// k-means with the answers of tools/kmeans_reference.py (the same steps in
// numpy float32), VBx against a naive double-precision loop, and the small
// matrix functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "core/testing/centroid_linkage_reference.h"
#include "libs/tessivane/clustering/centroid_linkage.h"
#include "libs/tessivane/clustering/cosine_distance.h"
#include "libs/tessivane/clustering/kmeans.h"
#include "libs/tessivane/clustering/matrix_functions.h"
#include "libs/tessivane/clustering/vbx.h"

namespace tessivane {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;

// Fills the rows in order from the caller's generator, so a seed fixes the points, and anything
// drawn from the same generator beforehand would change them. The distribution is local, so no
// value it may have cached carries over into the next call.
FloatMatrix randomClusteringPoints(std::mt19937_64& random, std::size_t n, std::size_t dimension) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  FloatMatrix points(n, FloatVector(dimension));
  for (FloatVector& point : points) {
    for (float& value : point) value = normal(random);
  }
  return points;
}

// The across-class variances of the tests: falling from about 25.9 to 0.57.
FloatVector syntheticPhi() {
  FloatVector phi(kPLDADimension);
  for (std::size_t d = 0; d < kPLDADimension; ++d) {
    // Geometric decay: the exponent runs from 0 at the first entry to 127/127 = 1 at the last of
    // the 128, so the ends are exactly the two constants up to rounding, and every value stays
    // positive, as the square roots in naiveVBx need.
    phi[d] = 25.882383f * std::pow(0.569605f / 25.882383f, static_cast<float>(d) / 127.0f);
  }
  return phi;
}

TEST(CentroidLinkageTest, MatchesThePrimitiveReferenceOnRandomPoints) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 random(seed);
    // Over the 40 seeds n takes each value from 2 to 40 (seed 38 gives 40, seed 39 wraps to 2),
    // and the dimension cycles through 1 to 16, one-dimensional points included.
    const std::size_t n = 2 + seed % 39;
    const std::size_t dimension = 1 + seed % 16;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", n " << n << ", dimension " << dimension);
    const FloatMatrix points = randomClusteringPoints(random, n, dimension);
    std::vector<double> flat;
    for (const FloatVector& point : points) flat.insert(flat.end(), point.begin(), point.end());
    const auto expected = korvello::testing::bruteForceCentroidLinkage(flat, n, dimension);
    const LinkageMatrix linkage = centroidLinkage(points);
    ASSERT_EQ(linkage.size(), expected.size());
    for (std::size_t r = 0; r < linkage.size(); ++r) {
      // Ids and sizes compare exactly because they are whole numbers below 80, which a float holds
      // without rounding. The distances get a relative tolerance plus a small absolute one, since
      // the reference is fed doubles and the library works in single precision.
      EXPECT_EQ(linkage[r][0], static_cast<float>(expected[r].a)) << "row " << r;
      EXPECT_EQ(linkage[r][1], static_cast<float>(expected[r].b)) << "row " << r;
      EXPECT_NEAR(linkage[r][2], expected[r].distance, 1e-4 * expected[r].distance + 1e-6) << "row " << r;
      EXPECT_EQ(linkage[r][3], static_cast<float>(expected[r].size)) << "row " << r;
    }
  }
}

TEST(CentroidLinkageTest, SmallExamplesAndTies) {
  EXPECT_TRUE(centroidLinkage({{1.0f, 2.0f}}).empty());
  EXPECT_TRUE(centroidLinkage({}).empty());
  const LinkageMatrix two = centroidLinkage({{0, 0}, {3, 4}});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_THAT(two[0], ElementsAre(0, 1, 5, 2));
  // 0, 1 and 3 on a line: the merged pair sits at 0.5, 2.5 from the third point.
  const LinkageMatrix line = centroidLinkage({{0}, {1}, {3}});
  ASSERT_EQ(line.size(), 2u);
  EXPECT_THAT(line[0], ElementsAre(0, 1, 1, 2));
  // With three points the first merge makes cluster 3, so the second row joins point 2 with id 3.
  // The smaller id stands first even though it is the single point.
  EXPECT_THAT(line[1], ElementsAre(2, 3, 2.5f, 3));
  // Four points 1 apart: every first merge ties; the lowest indices go first.
  const LinkageMatrix ties = centroidLinkage({{0}, {1}, {2}, {3}});
  ASSERT_EQ(ties.size(), 3u);
  EXPECT_THAT(ties[0], ElementsAre(0, 1, 1, 2));
  // After the first merge its centroid lies at 0.5, which is 1.5 from point 2, while point 3 is 1
  // away. So the two remaining points pair up before either joins cluster 4.
  EXPECT_THAT(ties[1], ElementsAre(2, 3, 1, 2));
  // Clusters 4 and 5 have their centroids at 0.5 and 2.5, hence the distance 2.
  EXPECT_THAT(ties[2], ElementsAre(4, 5, 2, 4));
  // Both neighbours of point 0 lie 1 away: the lower index is its nearest.
  const LinkageMatrix between = centroidLinkage({{0}, {-1}, {1}});
  ASSERT_EQ(between.size(), 2u);
  EXPECT_THAT(between[0], ElementsAre(0, 1, 1, 2));
  // Points 0 and 1 merge at −0.5, leaving the point at 1 a distance of 1.5 away.
  EXPECT_THAT(between[1], ElementsAre(2, 3, 1.5f, 3));

  const CondensedDistances condensed = condensedEuclideanDistances({{0, 0}, {3, 4}, {6, 8}});
  EXPECT_EQ(condensed.count, 3u);
  // The pairs come in the order (0,1), (0,2), (1,2). For the last one the index formula gives 3·1
  // − 1 + (2 − 1 − 1) = 2.
  EXPECT_THAT(condensed.distances, ElementsAre(5, 10, 5));
}

TEST(KMeansTest, SplitMix64AndItsDraws) {
  SplitMix64 zero(0);
  // These exact outputs pin the generator. A change to its constants or shifts would alter the
  // seeding of every k-means run, and with it the expected labels further down.
  EXPECT_EQ(zero.next(), 0xe220a8397b1dcdafull);
  EXPECT_EQ(zero.next(), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(zero.next(), 0x06c45d188009454full);
  SplitMix64 fortyTwo(42);
  std::vector<std::uint64_t> indices;
  for (int i = 0; i < 5; ++i) indices.push_back(fortyTwo.nextIndex(6));
  EXPECT_THAT(indices, ElementsAre(4, 0, 1, 2, 0));
  SplitMix64 floats(7);
  for (int i = 0; i < 1000; ++i) {
    // The range is half-open: 3 itself must not appear, even where rounding would produce it,
    // which is why the upper check is strict.
    const float value = floats.nextFloat(2.0f, 3.0f);
    ASSERT_GE(value, 2.0f);
    ASSERT_LT(value, 3.0f);
  }
}

TEST(KMeansTest, GroupsAndDegenerateCases) {
  const FloatMatrix two = {{0, 0}, {1, 0}, {0, 1}, {10, 10}, {11, 10}, {10, 11}};
  FloatMatrix three = two;
  three.insert(three.end(), {{-10, 10}, {-11, 10}, {-10, 11}});
  // The label numbers follow the order in which the seeding picked its centroids, not the order of
  // the points, so the first group need not be 0. Repeating the calls shows that nothing carries
  // over from one to the next.
  for (int run = 0; run < 3; ++run) {
    EXPECT_THAT(kMeans(two, 2, 300, 3, 42), ElementsAre(1, 1, 1, 0, 0, 0));
    EXPECT_THAT(kMeans(three, 3, 300, 3, 42), ElementsAre(2, 2, 2, 1, 1, 1, 0, 0, 0));
  }
  struct DegenerateCase {
    const char* name;
    FloatMatrix points;
    std::int64_t k;
    std::int64_t initializations;
    std::vector<std::int64_t> labels;
  };
  // Apart from the last row, these cases return without a clustering run: through the early exits
  // of kMeans, or, with no initializations, with the all-zero labels it starts from.
  const DegenerateCase cases[] = {
      {"no points", {}, 2, 3, {}},
      {"empty first point", {{}, {}}, 2, 3, {}},
      {"k 0", two, 0, 3, {0, 0, 0, 0, 0, 0}},
      {"k 1", two, 1, 3, {0, 0, 0, 0, 0, 0}},
      {"one point", {{5, 5}}, 4, 3, {0}},
      {"k at n", {{0}, {1}, {2}}, 3, 3, {0, 1, 2}},
      {"k above n", {{0}, {1}, {2}}, 9, 3, {0, 1, 2}},
      {"no initializations", two, 2, 0, {0, 0, 0, 0, 0, 0}},
      // Every point alike: the seeding takes points by index and all share one centroid.
      {"identical points", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 2, 1, {0, 0, 0, 0}},
  };
  for (const DegenerateCase& c : cases) EXPECT_EQ(kMeans(c.points, c.k, 300, c.initializations, 42), c.labels) << c.name;

  // The first point is at squared distance 1 from both centroids. The second is at 9 and 1, so it
  // takes label 1, and the inertia is 1 + 1 = 2.
  const NearestCentroids nearest = nearestCentroids({{0, 0}, {2, 0}}, {{1, 0}, {3, 0}});
  EXPECT_THAT(nearest.labels, ElementsAre(0, 1));  // the first point ties: the lower index
  EXPECT_EQ(nearest.inertia, 2.0f);
  EXPECT_EQ(nearestCentroids({}, {{1, 0}}).inertia, std::numeric_limits<float>::infinity());
}

// VBx step by step in double precision, without any of the library's helpers.
VBxResult naiveVBx(const std::vector<std::int64_t>& labels, const FloatMatrix& x, int iterations, double fa,
                   double fb, double smoothing, const FloatVector& phi) {
  const std::size_t n = x.size();
  const std::size_t d = kPLDADimension;
  std::size_t k = 0;
  // The number of speakers is the highest label plus one, so a label skipped in between still gets
  // a column.
  for (std::int64_t label : labels) k = std::max(k, static_cast<std::size_t>(label + 1));
  std::vector<std::vector<double>> q(n, std::vector<double>(k, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    q[j][static_cast<std::size_t>(labels[j])] = 1.0;
    double total = 0;
    // The row is one-hot here, so its softmax has e^smoothing in one place and 1 elsewhere. The
    // total must be complete before the next loop overwrites the entries. With smoothing 7 and
    // three speakers the point's own entry becomes 1096.6 / 1098.6 ≈ 0.998.
    for (double& v : q[j]) total += std::exp(v * smoothing);
    for (double& v : q[j]) v = std::exp(v * smoothing) / total;
  }
  std::vector<double> pi(k, 1.0 / static_cast<double>(k));
  std::vector<std::vector<double>> rho(n, std::vector<double>(d));
  std::vector<double> g(n);
  for (std::size_t j = 0; j < n; ++j) {
    double squares = 0;
    for (std::size_t i = 0; i < d; ++i) {
      rho[j][i] = x[j][i] * std::sqrt(static_cast<double>(phi[i]));
      squares += static_cast<double>(x[j][i]) * x[j][i];
    }
    // The log density of the point under a standard normal. It shifts all speakers' scores of that
    // point alike, so it cancels in the responsibilities, and it adds the same amount to the bound
    // in every iteration, so the stop rule does not depend on it.
    g[j] = -0.5 * (static_cast<double>(d) * std::log(2 * std::numbers::pi) + squares);
  }
  double previous = 0;
  for (int it = 0; it < iterations; ++it) {
    std::vector<std::vector<double>> invL(k, std::vector<double>(d)), alpha(k, std::vector<double>(d));
    for (std::size_t s = 0; s < k; ++s) {
      double gsum = 0;
      for (std::size_t j = 0; j < n; ++j) gsum += q[j][s];
      for (std::size_t i = 0; i < d; ++i) {
        // Lies in (0, 1] for positive fa and fb and falls as a speaker gathers weight. With fa/fb
        // = 0.0875, a weight of 4 and phi = 25.88 it is 1 / (9.06 + 1) ≈ 0.099. A speaker without
        // weight gets 1, and an alpha of 0 below.
        invL[s][i] = 1.0 / (fa / fb * gsum * phi[i] + 1.0);
        double weighted = 0;
        for (std::size_t j = 0; j < n; ++j) weighted += q[j][s] * rho[j][i];
        alpha[s][i] = fa / fb * invL[s][i] * weighted;
      }
    }
    double elbo = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> v(k);
      double top = -INFINITY;
      for (std::size_t s = 0; s < k; ++s) {
        double dot = 0, spread = 0;
        for (std::size_t i = 0; i < d; ++i) {
          dot += rho[j][i] * alpha[s][i];
          spread += (invL[s][i] + alpha[s][i] * alpha[s][i]) * phi[i];
        }
        // The 1e-8 keeps the logarithm finite when a speaker's prior has dropped to 0; the term is
        // then about −18.4.
        v[s] = fa * (dot - 0.5 * spread + g[j]) + std::log(pi[s] + 1e-8);
        top = std::max(top, v[s]);
      }
      double total = 0;
      // Taking out the largest score first makes the biggest term exactly 1, so the sum can
      // neither overflow nor vanish. Adding it back gives the log of the full sum, which
      // normalises the row below.
      for (double value : v) total += std::exp(value - top);
      const double logPx = top + std::log(total);
      elbo += logPx;
      for (std::size_t s = 0; s < k; ++s) q[j][s] = std::exp(v[s] - logPx);
    }
    double all = 0;
    for (std::size_t s = 0; s < k; ++s) {
      // The priors are recomputed from the responsibilities just updated. They take effect in the
      // next iteration's scores.
      pi[s] = 0;
      for (std::size_t j = 0; j < n; ++j) pi[s] += q[j][s];
      all += pi[s];
    }
    for (double& p : pi) p /= all;
    for (std::size_t s = 0; s < k; ++s) {
      // Each term is at most 0, and it is 0 when invL is 1 and alpha is 0, so a speaker without
      // weight leaves the bound as it is.
      for (std::size_t i = 0; i < d; ++i) elbo += fb / 2 * (std::log(invL[s][i]) - invL[s][i] - alpha[s][i] * alpha[s][i] + 1);
    }
    // The first iteration has nothing to compare with. The check comes after the updates, so on
    // stopping the result holds the newest responsibilities and priors. A falling bound stops the
    // loop as well.
    if (it > 0 && elbo - previous < 1e-4) break;
    previous = elbo;
  }
  VBxResult result;
  for (const auto& row : q) result.responsibilities.emplace_back(row.begin(), row.end());
  result.speakerPriors.assign(pi.begin(), pi.end());
  return result;
}

TEST(VBxTest, AgreesWithANaiveDoublePrecisionLoop) {
  const FloatVector phi = syntheticPhi();
  for (std::uint64_t seed : {3u, 11u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    FloatMatrix features = randomClusteringPoints(random, 12, kPLDADimension);
    for (float& value : features[0]) value *= 0.3f;
    std::vector<std::int64_t> labels;
    // The labels cycle through 0, 1, 2, four points each, whatever the random features look like,
    // so the start is not a ready-made solution.
    for (std::size_t j = 0; j < features.size(); ++j) labels.push_back(static_cast<std::int64_t>(j % 3));
    // The pipeline's 20 iterations, so the stop rule plays its part too.
    const VBxResult expected = naiveVBx(labels, features, 20, 0.07, 0.8, 7.0, phi);
    const VBxResult actual = vbx(labels, features, 20, false, 0.07f, 0.8f, 7.0f, phi);
    ASSERT_EQ(actual.responsibilities.size(), expected.responsibilities.size());
    ASSERT_EQ(actual.speakerPriors.size(), 3u);
    for (std::size_t j = 0; j < actual.responsibilities.size(); ++j) {
      for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_NEAR(actual.responsibilities[j][s], expected.responsibilities[j][s], 1e-4) << j << "," << s;
      }
    }
    for (std::size_t s = 0; s < 3; ++s) EXPECT_NEAR(actual.speakerPriors[s], expected.speakerPriors[s], 1e-4);
  }
}

TEST(VBxTest, TwoDistantClustersStayTwoSpeakers) {
  const FloatVector phi = syntheticPhi();
  std::mt19937_64 random(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  FloatMatrix features;
  std::vector<std::int64_t> labels;
  for (int j = 0; j < 20; ++j) {
    FloatVector point(kPLDADimension);
    for (float& value : point) value = noise(random);
    // The two clusters lie 10 apart along the first axis.
    point[0] += j < 10 ? -5.0f : 5.0f;
    features.push_back(point);
    labels.push_back(j < 10 ? 0 : 1);
  }
  const VBxResult first = vbx(labels, features, 20, true, 0.07f, 0.8f, 7.0f, phi);
  ASSERT_EQ(first.speakerPriors.size(), 2u);
  EXPECT_NEAR(first.speakerPriors[0], 0.5f, 0.01f);
  EXPECT_NEAR(first.speakerPriors[1], 0.5f, 0.01f);
  for (std::size_t j = 0; j < features.size(); ++j) {
    // The starting labels match the clusters, so what is checked is that the iterations neither
    // merge the two speakers nor swap their columns.
    EXPECT_GT(first.responsibilities[j][j < 10 ? 0 : 1], 0.9f) << j;
  }
  const VBxResult again = vbx(labels, features, 20, true, 0.07f, 0.8f, 7.0f, phi);
  // Exact equality, without a tolerance: the same input must reproduce every float.
  EXPECT_EQ(again.responsibilities, first.responsibilities);
  EXPECT_EQ(again.speakerPriors, first.speakerPriors);
}

TEST(VBxTest, InitialStateAndRefusedInputs) {
  const FloatVector phi = syntheticPhi();
  const FloatMatrix features(3, FloatVector(kPLDADimension, 0.1f));
  // With zero iterations the starting state comes back untouched: e^7 / (e^7 + 1) ≈ 0.99909 for
  // the point's own speaker. The priors are an even 1/2 each, although the labels are split two to
  // one.
  const VBxResult initial = vbx({0, 1, 0}, features, 0, false, 0.07f, 0.8f, 7.0f, phi);
  ASSERT_EQ(initial.responsibilities.size(), 3u);
  EXPECT_THAT(initial.responsibilities[0], ElementsAre(FloatNear(0.99909f, 1e-5f), FloatNear(0.00091f, 1e-5f)));
  EXPECT_THAT(initial.responsibilities[1], ElementsAre(FloatNear(0.00091f, 1e-5f), FloatNear(0.99909f, 1e-5f)));
  EXPECT_THAT(initial.speakerPriors, ElementsAre(0.5f, 0.5f));
  // A negative smoothing keeps the one-hot rows.
  EXPECT_THAT(vbx({0, 1, 0}, features, 0, false, 0.07f, 0.8f, -1.0f, phi).responsibilities[0], ElementsAre(1, 0));

  const FloatMatrix short127(3, FloatVector(127, 0.1f));
  const FloatVector phi127(phi.begin(), phi.end() - 1);
  struct RefusedCase {
    const char* name;
    std::vector<std::int64_t> labels;
    const FloatMatrix* features;
    const FloatVector* phi;
  };
  const FloatMatrix none;
  // Each case breaks one condition and keeps the others. In the last one the label count agrees
  // with the feature count, both 0, so it is the lack of features that is refused. The pointers
  // refer to locals that outlive the loop.
  const RefusedCase cases[] = {{"127 dimensions", {0, 1, 0}, &short127, &phi}, {"127 Phi values", {0, 1, 0}, &features, &phi127},
                               {"too few labels", {0, 1}, &features, &phi}, {"no features", {}, &none, &phi}};
  for (const RefusedCase& c : cases) {
    const VBxResult refused = vbx(c.labels, *c.features, 20, false, 0.07f, 0.8f, 7.0f, *c.phi);
    EXPECT_TRUE(refused.responsibilities.empty()) << c.name;
    EXPECT_TRUE(refused.speakerPriors.empty()) << c.name;
  }
}

TEST(ClusteringFunctionsTest, SmallFunctionsAndCosineDistances) {
  EXPECT_THAT(softmax({1, 1}), ElementsAre(0.5f, 0.5f));
  EXPECT_TRUE(softmax({}).empty());
  // The rows may differ in length, as each is normalised by itself. In the second one e^1000 would
  // overflow a float; measured from the largest value the terms are e^0 = 1 and e^−1000, which
  // becomes 0.
  EXPECT_THAT(softmaxRows({{0, 0, 0, 0}, {1000, 0}}), ElementsAre(ElementsAre(0.25f, 0.25f, 0.25f, 0.25f), ElementsAre(1, 0)));
  EXPECT_FLOAT_EQ(logSumExp({0, 0}), std::log(2.0f));
  EXPECT_FLOAT_EQ(logSumExp({1000, 1000}), 1000 + std::log(2.0f));  // no overflow
  EXPECT_EQ(logSumExp({}), -std::numeric_limits<float>::infinity());
  const FloatMatrix m = {{1, 5, 5}, {7, 2, 5}};
  EXPECT_THAT(maxIndices(m, true), ElementsAre(1, 0));  // the first maximum wins
  // Down the columns: 7 beats 1, 5 beats 2, and the tie of 5 and 5 goes to row 0.
  EXPECT_THAT(maxIndices(m, false), ElementsAre(1, 0, 0));
  EXPECT_TRUE(maxIndices({{}}, true).empty());
  EXPECT_THAT(transpose(m), ElementsAre(ElementsAre(1, 7), ElementsAre(5, 2), ElementsAre(5, 5)));
  EXPECT_TRUE(transpose({}).empty());
  EXPECT_EQ(flatten(m), (FlatMatrix{{1, 5, 5, 7, 2, 5}, 2, 3}));
  EXPECT_EQ(flatten({}), FlatMatrix{});
  // 1·1 + 5·0 + 5·2 = 11 and 7·1 + 2·0 + 5·2 = 17.
  EXPECT_EQ(matrixMultiply(m, {{1}, {0}, {2}}), (FlatMatrix{{11, 17}, 2, 1}));
  EXPECT_EQ(matrixMultiply(m, m), FlatMatrix{});  // 2 x 3 by 2 x 3
  // Two rows of three use six values; the seventh is dropped.
  EXPECT_THAT(reshape({1, 2, 3, 4, 5, 6, 7}, 2, 3), ElementsAre(ElementsAre(1, 2, 3), ElementsAre(4, 5, 6)));
  EXPECT_TRUE(reshape({1, 2}, 0, 2).empty());

  struct CosineCase {
    const char* name;
    FloatVector a;
    FloatVector b;
    float distance;
  };
  const CosineCase cosineCases[] = {
      {"itself", {0.3f, 0.7f, 0.2f}, {0.3f, 0.7f, 0.2f}, 0},
      {"orthogonal", {1, 0}, {0, 1}, 1},
      {"opposite", {1, 2}, {-1, -2}, 2},
      {"zero vector", {0, 0}, {1, 2}, 1},
      {"empty", {}, {}, 1},
      {"other lengths", {1, 2}, {1, 2, 3}, 1},
  };
  for (const CosineCase& c : cosineCases) EXPECT_NEAR(cosineDistance(c.a, c.b), c.distance, 1e-6f) << c.name;
  // The tolerance above would accept a tiny negative result, so the lower bound gets its own
  // check.
  EXPECT_GE(cosineDistance({0.3f, 0.7f, 0.2f}, {0.3f, 0.7f, 0.2f}), 0.0f);
  EXPECT_THAT(cosineDistanceMatrix({{1, 0}, {0, 1}}, {{1, 0}}), ElementsAre(ElementsAre(0), ElementsAre(1)));
  EXPECT_TRUE(cosineDistanceMatrix({}, {{1, 0}}).empty());
}

}  // namespace
}  // namespace tessivane
