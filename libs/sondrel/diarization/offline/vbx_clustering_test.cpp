/*
 * Compares the variational-Bayes clustering with a deliberately plain reference implementation,
 * then pins its edge cases: a single row, zero iterations, a psi of the wrong length, sizes out of
 * range and speaker counts outside their bounds. The reference takes rows of vectors and returns
 * the same flattened result as the code under test, so the two can be compared element by element.
 * The re-clustering tests feed identical features, which leaves one speaker, and put the real
 * group structure in the embeddings alone. Random data comes from a fixed seed, so each run sees
 * the same numbers.
 */
#include "libs/sondrel/diarization/offline/vbx_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {
namespace {

// The iterations written out element by element, with nothing shared with the code under test.
VBxClustering::Iterations naiveVBx(const std::vector<std::vector<double>>& X, const std::vector<double>& phi,
                                   std::vector<std::vector<double>> gamma, int iterations, double tolerance, double fa,
                                   double fb, double smoothing) {
  const std::size_t T = X.size(), D = X[0].size(), S = gamma[0].size();
  // A softmax of the scaled warm start. Subtracting the row maximum first keeps exp from
  // overflowing. With smoothing 7 and three columns a one-hot row becomes about 0.9982, 0.0009,
  // 0.0009, so no speaker starts at exactly zero.
  for (auto& row : gamma) {
    double m = -INFINITY, z = 0;
    for (double v : row) m = std::max(m, smoothing * v);
    for (double& v : row) z += (v = std::exp(smoothing * v - m));
    for (double& v : row) v /= z;
  }
  std::vector<double> pi(S, 1.0 / S), elbos;
  double previous = std::numeric_limits<double>::lowest();
  for (int ii = 0; ii < iterations; ++ii) {
    std::vector<std::vector<double>> invL(S, std::vector<double>(D)), alpha(S, std::vector<double>(D));
    std::vector<double> Q(S, 0.0);
    for (std::size_t s = 0; s < S; ++s) {
      double n = 0;
      for (std::size_t t = 0; t < T; ++t) n += gamma[t][s];
      for (std::size_t d = 0; d < D; ++d) {
        // Posterior variance per speaker and dimension. A column without any responsibility (n =
        // 0) falls back to the prior: variance 1 and, as its sum is 0, mean 0. With fa 0.07, fb
        // 0.8, n = 10 and phi = 2 it shrinks to 1 / 2.75, about 0.364.
        invL[s][d] = 1.0 / (1.0 + fa / fb * n * phi[d]);
        double sum = 0;
        for (std::size_t t = 0; t < T; ++t) sum += gamma[t][s] * X[t][d] * std::sqrt(phi[d]);
        alpha[s][d] = fa / fb * invL[s][d] * sum;
        Q[s] += (invL[s][d] + alpha[s][d] * alpha[s][d]) * phi[d];
      }
    }
    double total = 0;
    for (std::size_t t = 0; t < T; ++t) {
      double g = 0;
      for (std::size_t d = 0; d < D; ++d) g += X[t][d] * X[t][d];
      // This term is the same for every speaker, so it cancels out of gamma, but it still counts
      // in the evidence through `total`.
      g = -0.5 * (g + D * std::log(2 * M_PI));
      std::vector<double> a(S);
      for (std::size_t s = 0; s < S; ++s) {
        double dot = 0;
        for (std::size_t d = 0; d < D; ++d) dot += X[t][d] * std::sqrt(phi[d]) * alpha[s][d];
        // The floor under the prior keeps the logarithm finite once a speaker's share has dropped
        // to zero.
        a[s] = fa * (dot - 0.5 * Q[s] + g) + std::log(std::max(pi[s], 1e-8));
      }
      // Log-sum-exp: the largest exponent becomes 0, so z is at least 1 and the division below is
      // defined even when the scores are far below zero.
      double m = *std::max_element(a.begin(), a.end()), z = 0;
      for (double v : a) z += std::exp(v - m);
      for (std::size_t s = 0; s < S; ++s) gamma[t][s] = std::exp(a[s] - m) / z;
      total += m + std::log(z);
    }
    double sum = 0;
    for (std::size_t s = 0; s < S; ++s) {
      pi[s] = 0;
      for (std::size_t t = 0; t < T; ++t) pi[s] += gamma[t][s];
      sum += pi[s];
    }
    for (double& p : pi) p /= sum;
    double reg = 0;
    for (std::size_t s = 0; s < S; ++s)
      for (std::size_t d = 0; d < D; ++d) reg += std::log(invL[s][d]) - invL[s][d] - alpha[s][d] * alpha[s][d];
    // Adding S·D makes an unused speaker cost nothing: with variance 1 and mean 0 each dimension
    // gives log 1 - 1 - 0 + 1 = 0.
    const double elbo = total + fb * 0.5 * (reg + double(S * D));
    elbos.push_back(elbo);
    // Tested after the push and after gamma and pi were updated, so the converging iteration is
    // part of the result. The comparison is strict: tolerance 0 never stops early.
    if (ii > 0 && std::abs(elbo - previous) < tolerance) break;
    previous = elbo;
  }
  VBxClustering::Iterations out;
  for (auto& row : gamma) out.gamma.insert(out.gamma.end(), row.begin(), row.end());
  out.pi = pi;
  out.elbos = elbos;
  return out;
}

// Psi is the only part of the transform these tests vary; their features are handed straight to
// the clustering.
PLDATransform plda(std::vector<double> psi) { return PLDATransform(nullptr, std::move(psi)); }

// Runs twice on the same data: tolerance 1e-4 exercises the convergence test, and 0 forces the
// full 15 iterations.
TEST(VBxClustering, AgreesWithNaiveLoopsOnRandomData) {
  std::mt19937 generator(7);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.2, 3.0);
  const std::size_t T = 40, D = 12, S = 3;
  std::vector<std::vector<double>> X(T, std::vector<double>(D));
  std::vector<double> flat;
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t d = 0; d < D; ++d) flat.push_back(X[t][d] = normal(generator) + (t % S == 0 ? 2.0 : -1.0));
  std::vector<double> phi(D);
  for (double& p : phi) p = uniform(generator);
  std::vector<std::vector<double>> initial(T, std::vector<double>(S, 0.0));
  std::vector<double> initialFlat;
  for (std::size_t t = 0; t < T; ++t) {
    // 7 leaves remainder 1 on division by 3, so the labels run 0, 1, 2, 0 and so on. Column 0
    // starts with exactly the rows shifted by +2, while columns 1 and 2 split the rows shifted by
    // -1.
    initial[t][(t * 7) % S] = 1.0;
    initialFlat.insert(initialFlat.end(), initial[t].begin(), initial[t].end());
  }
  for (const double tolerance : {1e-4, 0.0}) {
    const auto expected = naiveVBx(X, phi, initial, 15, tolerance, 0.07, 0.8, 7.0);
    const auto actual = VBxClustering::runVBx(flat, T, D, phi, initialFlat, S, 15, tolerance, 0.07, 0.8, 7.0);
    // Fatal on mismatch, because the last loop indexes `actual.elbos` up to the expected size.
    ASSERT_EQ(actual.elbos.size(), expected.elbos.size()) << tolerance;
    for (std::size_t i = 0; i < expected.gamma.size(); ++i) EXPECT_NEAR(actual.gamma[i], expected.gamma[i], 1e-9);
    for (std::size_t i = 0; i < S; ++i) EXPECT_NEAR(actual.pi[i], expected.pi[i], 1e-9);
    // The evidence sums over all rows and dimensions, so its error is bounded relative to its
    // size.
    for (std::size_t i = 0; i < expected.elbos.size(); ++i)
      EXPECT_NEAR(actual.elbos[i], expected.elbos[i], 1e-7 * std::abs(expected.elbos[i]));
  }
}

// With one column each responsibility is exactly 1, so the second iteration repeats the first to
// the last bit. The difference of 0 is under the tolerance and ends the run after two of the five
// allowed iterations.
TEST(VBxClustering, SingleRowGivesOneClusterAndRepeatedElbo) {
  OfflineDiarizerConfig config;
  config.vbx.maxIterations = 5;
  const VBxClustering vbx{config, plda({1, 1})};
  const auto out = vbx.clusterWarmStart({{0.5, -0.2}}, {0});
  EXPECT_EQ(out.gamma, (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_EQ(out.pi, std::vector<double>{1.0});
  EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0}}));
  ASSERT_EQ(out.elbos.size(), 2u);
  EXPECT_EQ(out.elbos[0], out.elbos[1]);
  EXPECT_EQ(out.numClusters, 1);
  EXPECT_FALSE(out.wasAdjusted);
}

// Without iterations the output shows the initial state: uniform priors and the softmaxed one-hot
// labels. Labels 0, 0, 5 give two columns, and the high entry is 1 / (1 + e^-7), about 0.9991.
TEST(VBxClustering, ZeroIterationsKeepSmoothedWarmStartAndLabelsAreClamped) {
  OfflineDiarizerConfig config;
  config.vbx.maxIterations = 0;
  const VBxClustering vbx{config, plda({1, 1})};
  const auto out = vbx.clusterWarmStart({{1, 0}, {0, 1}, {1, 1}}, {0, 0, 5});
  EXPECT_EQ(out.numClusters, 2);
  EXPECT_TRUE(out.elbos.empty());
  EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
  const double high = 1.0 / (1.0 + std::exp(-7.0));
  EXPECT_NEAR(out.gamma[0][0], high, 1e-12);
  EXPECT_NEAR(out.gamma[2][1], high, 1e-12);  // label 5 lands in the last column
  EXPECT_EQ(out.hardClusters[0], (std::vector<std::int64_t>{0, 0, 1}));
}

TEST(VBxClustering, MismatchedPsiFallsBackToIdentityAndEmptyInputsAreQuiet) {
  korvello::testing::CapturingLogSink log;
  OfflineDiarizerConfig config;
  // Psi values of 3 rather than 1, so that using them despite the wrong length would change the
  // result.
  const VBxClustering wrong{config, plda(std::vector<double>(127, 3.0))};
  const VBxClustering identity{config, plda(std::vector<double>(128, 1.0))};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 6; ++i) {
    rows.emplace_back(128, 0.0);
    for (int d = 0; d < 128; ++d) rows.back()[d] = std::sin(i * 3 + d) + (i < 3 ? 1 : -1);
  }
  const std::vector<std::int64_t> labels{0, 0, 0, 1, 1, 1};
  // VBxOutput compares its doubles exactly, so the fallback has to behave just like a psi of ones.
  EXPECT_EQ(wrong.clusterWarmStart(rows, labels), identity.clusterWarmStart(rows, labels));
  EXPECT_TRUE(log.contains("PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity",
                           korvello::LogLevel::error));

  // No rows at all, and one row without values, both yield the default output instead of an
  // exception.
  EXPECT_EQ(identity.clusterWarmStart({}, {}), VBxOutput{});
  EXPECT_EQ(identity.clusterWarmStart({{}}, {0}), VBxOutput{});
  EXPECT_TRUE(log.contains("VBx received empty feature vectors", korvello::LogLevel::error));
}

// The vectors passed here are far too short for the sizes claimed, so the range checks must come
// before any element is read.
TEST(VBxClustering, RangeErrorsAreReported) {
  EXPECT_THROW(VBxClustering::runVBx({}, std::int64_t{1} << 32, 1, {1}, {}, 1, 1, 0, 1, 1, 7), ASRError);
  try {
    VBxClustering::runVBx({}, 1, 1, {1}, {}, std::int64_t{1} << 32, 1, 0, 1, 1, 7);
    FAIL();
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: VBx speaker count exceeds supported range");
  }
  // Each size fits 32 bits on its own, but 2^15 speakers times 2^16 dimensions is 2^31, the first
  // product refused.
  EXPECT_THROW(VBxClustering::runVBx({}, 1, std::int64_t{1} << 16, {1}, {}, std::int64_t{1} << 15, 1, 0, 1, 1, 7),
               ASRError);
}

TEST(VBxClustering, ReclustersToNearestBoundWithTheBestOfTenSeeds) {
  korvello::testing::CapturingLogSink log;
  OfflineDiarizerConfig config;
  const VBxClustering vbx{config, plda({1, 1})};
  // Identical features keep VBx on one column; the embeddings form two groups.
  const std::vector<std::vector<double>> features(6, {0.1, 0.1});
  std::vector<std::vector<double>> embeddings;
  for (int i = 0; i < 6; ++i) embeddings.push_back(i < 3 ? std::vector<double>{1, 0.1 * i} : std::vector<double>{0.1 * i, 1});
  // One speaker is below the lower bound of 2, so the target is 2, the nearest bound, and not 4.
  const auto out = vbx.cluster(features, embeddings, {0, 0, 0, 0, 0, 0}, ResolvedSpeakerCount{std::nullopt, 2, 4});
  EXPECT_TRUE(out.wasAdjusted);
  EXPECT_EQ(out.originalClusterCount, 1);
  EXPECT_EQ(out.numClusters, 2);
  EXPECT_TRUE(log.contains("Speaker count 1 outside bounds [2, 4]; re-clustering to 2", korvello::LogLevel::info));
  const auto& labels = out.hardClusters.at(0);
  // Which group gets label 0 depends on the seeding, so only equality within and between the
  // groups is checked.
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_EQ(labels[0], labels[2]);
  EXPECT_NE(labels[0], labels[3]);
  EXPECT_EQ(labels[3], labels[5]);
  // The lowest seed among the best inertias wins.
  bool matched = false;
  for (std::uint64_t seed = 0; seed < 10 && !matched; ++seed) {
    const auto run = KMeansClustering::cluster(embeddings, 2, 100, seed);
    matched = run.assignments == labels && run.centroids == out.centroids;
  }
  EXPECT_TRUE(matched);

  // As many speakers as rows: each embedding becomes its own speaker, numbered in row order.
  const auto full = vbx.cluster({{1, 0}, {1, 0}, {1, 0}}, {{1, 0}, {0, 1}, {1, 1}}, {0, 0, 0},
                                ResolvedSpeakerCount{3, 3, 3});
  EXPECT_EQ(full.hardClusters[0], (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(full.numClusters, 3);

  // One speaker already lies within [1, 2], so the result comes back without re-clustering.
  const auto inside = vbx.cluster(features, embeddings, {0, 0, 0, 0, 0, 0}, ResolvedSpeakerCount{std::nullopt, 1, 2});
  EXPECT_FALSE(inside.wasAdjusted);
}

// Three voices of sixteen embeddings, each drawn out along a line, and two
// stray ones far from all: asked for four speakers, the nearest k-means puts
// one on the strays, which would win no frame of the timeline; a voice is
// split instead, and every speaker holds a share of the embeddings.
TEST(VBxClustering, AskedSpeakersEachHoldAShareOfTheEmbeddings) {
  OfflineDiarizerConfig config;
  const VBxClustering vbx{config, plda({1, 1})};
  std::vector<std::vector<double>> embeddings;
  for (int voice = 0; voice < 3; ++voice) {
    for (int i = 0; i < 16; ++i) {
      std::vector<double> row(3, 0.0);
      row[static_cast<std::size_t>(voice)] = 1;
      // Runs from -0.6 at i = 0 to +0.6 at i = 15, which stretches each voice enough to be worth
      // splitting.
      row[static_cast<std::size_t>((voice + 1) % 3)] = 0.6 * (i / 7.5 - 1);
      embeddings.push_back(row);
    }
  }
  embeddings.push_back({-1, -1, -0.9});
  embeddings.push_back({-1, -0.9, -1});
  const std::vector<std::vector<double>> features(embeddings.size(), {0.1, 0.1});
  const std::vector<std::int64_t> oneCluster(embeddings.size(), 0);

  // The best inertia alone: the strays are a speaker of their own.
  double bound = std::numeric_limits<double>::max();
  KMeansClustering::Result nearest;
  // Distances are taken from unit-length embeddings, the scale of the centroids. The strict
  // comparison below keeps the lowest seed on a tie.
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    auto run = KMeansClustering::cluster(embeddings, 4, 100, seed);
    double inertia = 0;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
      double squared = 0, length = 0;
      for (double v : embeddings[i]) length += v * v;
      for (std::size_t d = 0; d < 3; ++d) {
        const double diff = embeddings[i][d] / std::sqrt(length) - run.centroids[static_cast<std::size_t>(run.assignments[i])][d];
        squared += diff * diff;
      }
      inertia += squared;
    }
    if (inertia < bound) {
      bound = inertia;
      nearest = run;
    }
  }
  // Guards the premise: the last embedding is a stray, and its cluster must have just two members.
  // Otherwise the check on the real output would prove nothing.
  ASSERT_EQ(std::count(nearest.assignments.begin(), nearest.assignments.end(), nearest.assignments.back()), 2);

  const auto out = vbx.cluster(features, embeddings, oneCluster, ResolvedSpeakerCount{4, 4, 4});
  EXPECT_EQ(out.numClusters, 4);
  const auto& labels = out.hardClusters.at(0);
  for (std::int64_t speaker = 0; speaker < 4; ++speaker) {
    // Three is one more than the strays can supply, so a speaker made of them alone fails.
    EXPECT_GE(std::count(labels.begin(), labels.end(), speaker), 3) << speaker;
  }
}

// Walks the fallbacks in turn: no priors gives numClusters, and no usable gamma gives the active
// count. With gamma present both rows peak in column 0, so one speaker is assigned although two
// priors are active.
TEST(VBxOutput, DerivedCounts) {
  VBxOutput out;
  out.numClusters = 4;
  EXPECT_EQ(out.activeClusterCount(), 4);
  out.pi = {0.6, 0.4, 0.0, std::nan("")};
  EXPECT_EQ(out.activeClusterCount(), 2);
  EXPECT_EQ(out.assignedClusterCount(), 2);
  out.gamma = {{0.9, 0.1}, {0.8, 0.2}};
  EXPECT_EQ(out.assignedClusterCount(), 1);
  out.gamma = {{}, {}};
  EXPECT_EQ(out.assignedClusterCount(), 2);
}

}  // namespace
}  // namespace sondrel
