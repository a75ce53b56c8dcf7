/*
 * Clusters projected speaker embeddings with variational Bayes, starting from labels found
 * beforehand, and falls back on k-means when the number of speakers breaks given bounds. `cluster`
 * calls `clusterWarmStart`, which packs the rows into flat row-major arrays, turns the labels into
 * a first gamma and passes both to `runVBx`. That loop alternates between speaker models computed
 * from gamma and a gamma computed from the models. `withinBounds` then takes the number of
 * speakers that win a row and, if it is outside the bounds, replaces the labels but not gamma or
 * pi.
 */
#include "libs/sondrel/diarization/offline/vbx_clustering.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "platform/accelerate/blas.h"

namespace sondrel {

namespace {

using korvello::accelerate::Transpose;

// The natural logarithm of 2π, for the Gaussian log density.
constexpr double kLog2Pi = 1.8378770664093453;
// The sizes are handed to BLAS as 32-bit ints, so larger ones must be refused before the casts.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Scales the row to sum to 1: {1, 3} becomes {0.25, 0.75}. A sum that is zero, negative or not
// finite gives equal shares instead, so {0, 0} becomes {0.5, 0.5} and no division by zero spreads
// NaN.
void normaliseRow(double* row, std::int64_t count) {
  double sum = 0;
  for (std::int64_t s = 0; s < count; ++s) sum += row[s];
  if (std::isfinite(sum) && sum > 0) {
    for (std::int64_t s = 0; s < count; ++s) row[s] /= sum;
  } else {
    for (std::int64_t s = 0; s < count; ++s) row[s] = 1.0 / static_cast<double>(count);
  }
}

// The strict comparison gives a tie to the lowest index: {0.2, 0.4, 0.4} yields 1. An empty row
// yields 0, so a caller that must tell the two apart checks for it first.
std::int64_t argmaxFirst(const std::vector<double>& row) {
  std::int64_t best = 0;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] > row[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(i);
  }
  return best;
}

std::vector<double> unitLength(const std::vector<double>& row) {
  double squared = 0;
  for (double v : row) squared += v * v;
  const double norm = std::sqrt(squared);
  // Written as a negation so that a NaN norm is caught too; such a row, or one of almost no
  // length, comes back unscaled.
  if (!(norm > 1e-10)) return row;
  std::vector<double> out(row);
  for (double& v : out) v /= norm;
  return out;
}

// Sums the squared distances from each row to its assigned centroid; lower is better. Rows whose
// label has no centroid add nothing.
double inertiaOf(const std::vector<std::vector<double>>& normalised, const KMeansClustering::Result& run) {
  double inertia = 0;
  for (std::size_t i = 0; i < normalised.size() && i < run.assignments.size(); ++i) {
    const std::int64_t label = run.assignments[i];
    if (label < 0 || label >= static_cast<std::int64_t>(run.centroids.size())) continue;
    const auto& centroid = run.centroids[static_cast<std::size_t>(label)];
    if (centroid.size() != normalised[i].size()) {
      // A centroid of the wrong length adds the largest double. The run can then no longer be
      // below the starting bound in `withinBounds`, and is not chosen.
      inertia += std::numeric_limits<double>::max();
      continue;
    }
    for (std::size_t d = 0; d < centroid.size(); ++d) {
      const double diff = normalised[i][d] - centroid[d];
      inertia += diff * diff;
    }
  }
  return inertia;
}

}  // namespace

// Counts by mixture weight, whether or not a speaker wins a row; without weights the stated number
// of clusters stands in.
std::int64_t VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  return std::count_if(pi.begin(), pi.end(), [](double p) { return p > activeClusterEpsilon; });
}

// Counts the distinct columns that hold some row's maximum. Rows {0.9, 0.1} and {0.6, 0.4} both
// choose column 0 and give 1, although there are two columns. Without a usable row it falls back
// on the count by weight.
std::int64_t VBxOutput::assignedClusterCount() const {
  if (gamma.empty()) return activeClusterCount();
  std::set<std::int64_t> columns;
  for (const auto& row : gamma) {
    if (!row.empty()) columns.insert(argmaxFirst(row));
  }
  return columns.empty() ? activeClusterCount() : static_cast<std::int64_t>(columns.size());
}

// Each pass computes the speaker models from gamma, then a new gamma from the models, then pi, and
// records the ELBO. It touches no member data: all buffers are local, flat and row-major, with T
// rows by S speakers or D dimensions. With no iterations allowed, the result is the smoothed start
// with equal weights.
VBxClustering::Iterations VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                                std::int64_t dimension, const std::vector<double>& phi,
                                                std::vector<double> initialGamma, std::int64_t speakerCount,
                                                std::int64_t maxIterations, double tolerance, double fa, double fb,
                                                double smoothing) {
  if (frameCount > kInt32Max) throw ASRError::processingFailed("VBx frame count exceeds supported range");
  if (speakerCount > kInt32Max) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
  if (dimension > kInt32Max) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
  // Negative sizes count as zero, and there is at least one speaker, so the divisions by S below
  // are defined.
  const std::int64_t T = std::max<std::int64_t>(frameCount, 0);
  const std::int64_t S = std::max<std::int64_t>(speakerCount, 1);
  const std::int64_t D = std::max<std::int64_t>(dimension, 0);
  // Both factors fit in 32 bits, so the product cannot overflow the 64-bit type before it is
  // tested.
  if (S * D >= (std::int64_t{1} << 31)) {
    throw ASRError::processingFailed("VBx speaker count times feature dimension exceeds supported range");
  }
  // Short inputs are outside the contract; padding keeps every read inside the buffers.
  std::vector<double> gamma = std::move(initialGamma);
  gamma.resize(static_cast<std::size_t>(T * S), 0.0);
  std::vector<double> X(features.begin(), features.begin() + std::min<std::int64_t>(T * D, features.size()));
  X.resize(static_cast<std::size_t>(T * D), 0.0);

  // A softmax of the scaled start that softens hard labels: with smoothing 7, {1, 0} becomes about
  // {0.9991, 0.0009}. Subtracting the maximum makes the largest exponent 0, so exp cannot
  // overflow. An all-zero row comes out uniform, and a negative smoothing skips the step.
  if (smoothing >= 0) {
    for (std::int64_t t = 0; t < T; ++t) {
      double* row = gamma.data() + t * S;
      double m = -std::numeric_limits<double>::infinity();
      for (std::int64_t s = 0; s < S; ++s) m = std::max(m, smoothing * row[s]);
      double z = 0;
      for (std::int64_t s = 0; s < S; ++s) {
        row[s] = std::exp(smoothing * row[s] - m);
        z += row[s];
      }
      if (std::isfinite(z) && z > 0) {
        for (std::int64_t s = 0; s < S; ++s) row[s] /= z;
      } else {
        for (std::int64_t s = 0; s < S; ++s) row[s] = 1.0 / static_cast<double>(S);
      }
    }
  }
  // Needed when smoothing was skipped, as the given rows need not sum to 1; after a softmax it
  // changes next to nothing.
  for (std::int64_t t = 0; t < T; ++t) normaliseRow(gamma.data() + t * S, S);

  std::vector<double> pi(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S));
  std::vector<double> phiPrime(static_cast<std::size_t>(D), 1.0);
  std::vector<double> V(static_cast<std::size_t>(D), 1.0);
  for (std::int64_t d = 0; d < D; ++d) {
    const double p = d < static_cast<std::int64_t>(phi.size()) ? phi[static_cast<std::size_t>(d)] : 1.0;
    // The floor keeps the square root real and also replaces a NaN, for which the comparison is
    // false. Dimensions beyond the end of phi count as 1.
    phiPrime[static_cast<std::size_t>(d)] = p > 1e-12 ? p : 1e-12;
    V[static_cast<std::size_t>(d)] = std::sqrt(phiPrime[static_cast<std::size_t>(d)]);
  }
  std::vector<double> rho(X.size());
  std::vector<double> G(static_cast<std::size_t>(T));
  for (std::int64_t t = 0; t < T; ++t) {
    double squared = 0;
    for (std::int64_t d = 0; d < D; ++d) {
      const double x = X[static_cast<std::size_t>(t * D + d)];
      rho[static_cast<std::size_t>(t * D + d)] = x * V[static_cast<std::size_t>(d)];
      squared += x * x;
    }
    // The row's log density under a standard normal. It is the same for every speaker, so it
    // cancels out of gamma and only shifts the ELBO.
    G[static_cast<std::size_t>(t)] = -0.5 * (squared + static_cast<double>(D) * kLog2Pi);
  }

  Iterations out;
  out.elbos.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxIterations, 1)));
  double previousElbo = std::numeric_limits<double>::lowest();
  const double ratio = fa / fb;
  const int t32 = static_cast<int>(T), s32 = static_cast<int>(S), d32 = static_cast<int>(D);
  // BLAS requires a leading dimension of at least 1, even for an empty matrix.
  const int ldS = std::max(1, s32), ldD = std::max(1, d32);
  std::vector<double> ones(static_cast<std::size_t>(T), 1.0);
  std::vector<double> N(static_cast<std::size_t>(S)), invL(static_cast<std::size_t>(S * D));
  std::vector<double> alpha(static_cast<std::size_t>(S * D)), Q(static_cast<std::size_t>(S));
  std::vector<double> logp(static_cast<std::size_t>(T * S)), lpi(static_cast<std::size_t>(S));
  const bool nonEmpty = T > 0 && D > 0;

  for (std::int64_t ii = 0; ii < maxIterations; ++ii) {
    // Checked once per pass, so a cancelled run stops at the latest when the current pass ends.
    korvello::checkCancellation();
    std::fill(N.begin(), N.end(), 0.0);
    std::fill(alpha.begin(), alpha.end(), 0.0);
    std::fill(logp.begin(), logp.end(), 0.0);
    // gammaᵀ times a vector of ones: N[s] is the sum of column s, the soft number of rows held by
    // speaker s.
    if (T > 0) korvello::accelerate::dgemv(Transpose::yes, t32, s32, 1.0, gamma.data(), ldS, ones.data(), 0.0, N.data());
    // alpha starts as gammaᵀ·rho and is scaled in place below.
    if (nonEmpty) {
      korvello::accelerate::dgemm(Transpose::yes, Transpose::no, s32, d32, t32, 1.0, gamma.data(), ldS, rho.data(),
                                  ldD, 0.0, alpha.data(), ldD);
    }
    for (std::int64_t s = 0; s < S; ++s) {
      double q = 0;
      for (std::int64_t d = 0; d < D; ++d) {
        const std::size_t k = static_cast<std::size_t>(s * D + d);
        // The posterior precision of the speaker's model in this dimension. With ratio 0.5, N 10
        // and phi 2 it is 11, so invL is 1/11; a sum of 22 in alpha then becomes the mean 0.5 * 22
        // / 11 = 1. A speaker with no rows gets precision 1 and mean 0, which is the prior.
        const double denominator = 1.0 + ratio * N[static_cast<std::size_t>(s)] * phiPrime[static_cast<std::size_t>(d)];
        invL[k] = denominator > 1e-12 ? 1.0 / denominator : 1e12;
        alpha[k] = ratio * invL[k] * alpha[k];
        // Variance plus squared mean is the expected square of the speaker variable; weighted by
        // phi it becomes the penalty that is halved and subtracted from each score below.
        q += (invL[k] + alpha[k] * alpha[k]) * phiPrime[static_cast<std::size_t>(d)];
      }
      Q[static_cast<std::size_t>(s)] = q;
    }
    if (nonEmpty) {
      // rho times alphaᵀ: entry (t, s) is the match of row t with the mean of speaker s.
      korvello::accelerate::dgemm(Transpose::no, Transpose::yes, t32, s32, d32, 1.0, rho.data(), ldD, alpha.data(),
                                  ldD, 0.0, logp.data(), ldS);
    }
    for (std::int64_t s = 0; s < S; ++s) {
      // A speaker may have lost all its weight; the floor keeps its logarithm at about -18.4
      // instead of minus infinity.
      lpi[static_cast<std::size_t>(s)] = std::log(std::max(pi[static_cast<std::size_t>(s)], 1e-8));
    }
    double total = 0;
    for (std::int64_t t = 0; t < T; ++t) {
      double* a = logp.data() + t * S;
      double m = -std::numeric_limits<double>::infinity();
      for (std::int64_t s = 0; s < S; ++s) {
        a[s] = fa * (a[s] - 0.5 * Q[static_cast<std::size_t>(s)] + G[static_cast<std::size_t>(t)]) +
               lpi[static_cast<std::size_t>(s)];
        m = std::max(m, a[s]);
      }
      double z = 0;
      for (std::int64_t s = 0; s < S; ++s) {
        // Subtracting the row's maximum first avoids underflow. Scores {-1000, -1001} would both
        // become 0 under exp; shifted they give 1 and 0.368, hence shares of 0.731 and 0.269. The
        // shift is added back as m + log(z), the row's log likelihood.
        a[s] = std::exp(a[s] - m);
        z += a[s];
      }
      double* g = gamma.data() + t * S;
      if (std::isfinite(z) && z > 0) {
        for (std::int64_t s = 0; s < S; ++s) g[s] = a[s] / z;
        total += m + std::log(z);
      } else {
        for (std::int64_t s = 0; s < S; ++s) g[s] = 1.0 / static_cast<double>(S);
        total += m;
      }
    }
    // The new weight of a speaker is its mean share over all rows; with no rows, `normaliseRow`
    // returns equal weights.
    std::fill(pi.begin(), pi.end(), 0.0);
    for (std::int64_t t = 0; t < T; ++t) {
      for (std::int64_t s = 0; s < S; ++s) pi[static_cast<std::size_t>(s)] += gamma[static_cast<std::size_t>(t * S + s)];
    }
    normaliseRow(pi.data(), S);
    // Together with the S * D added below and the factor one half, this is the negative divergence
    // of the speaker posteriors from their standard normal priors.
    double regulariser = 0;
    for (std::size_t k = 0; k < invL.size(); ++k) {
      regulariser += std::log(invL[k]) - invL[k] - alpha[k] * alpha[k];
    }
    const double elbo = total + fb * 0.5 * (regulariser + static_cast<double>(S * D));
    out.elbos.push_back(elbo);
    // The first pass has no earlier value to compare with. The test comes after the updates, so
    // gamma and pi already belong to the last recorded ELBO.
    if (ii > 0 && std::abs(elbo - previousElbo) < tolerance) break;
    previousElbo = elbo;
  }
  out.gamma = std::move(gamma);
  out.pi = std::move(pi);
  return out;
}

// The first row sets the dimension: longer rows are cut to it and shorter ones padded with zeros.
// Input without rows or without dimensions returns a default output.
VBxOutput VBxClustering::clusterWarmStart(const std::vector<std::vector<double>>& features,
                                          const std::vector<std::int64_t>& warmStartLabels) const {
  const std::int64_t T = static_cast<std::int64_t>(features.size());
  if (T == 0) return {};
  const std::int64_t D = static_cast<std::int64_t>(features.front().size());
  if (D == 0) {
    logger.error("VBx received empty feature vectors");
    return {};
  }
  const auto interval = signposter->beginInterval("VBx Clustering Algorithm");

  std::vector<double> phi = pldaTransform.psi;
  if (static_cast<std::int64_t>(phi.size()) != D) {
    logger.warning(fmt::format("PLDA psi dimension ({}) mismatches rho dimension ({}); falling back to identity",
                               phi.size(), D));
    // With ones, the scaling by the square root of phi leaves the features as they are.
    phi.assign(static_cast<std::size_t>(D), 1.0);
  }

  std::map<std::int64_t, std::int64_t> histogram;
  for (std::int64_t label : warmStartLabels) ++histogram[label];
  // One speaker for each distinct label, so the labels should run from 0 without gaps; the clamp
  // below puts anything higher in the last column.
  const std::int64_t S = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
  std::string entries;
  for (const auto& [label, count] : histogram) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("{}: {}", label, count);
  }
  logger.debug(fmt::format("VBx warm start clusters: {} histogram: [{}]", S, entries));

  std::vector<double> X(static_cast<std::size_t>(T * D), 0.0);
  for (std::int64_t t = 0; t < T; ++t) {
    const auto& row = features[static_cast<std::size_t>(t)];
    std::copy_n(row.begin(), std::min<std::size_t>(row.size(), static_cast<std::size_t>(D)), X.begin() + t * D);
  }

  std::vector<double> initial(static_cast<std::size_t>(T * S), 0.0);
  if (!warmStartLabels.empty()) {
    // Rows beyond the last label stay all zero, which the smoothing in `runVBx` turns into equal
    // shares. Labels beyond the last row place nothing, though they were counted in S.
    const std::size_t labelled = std::min(warmStartLabels.size(), static_cast<std::size_t>(T));
    for (std::size_t i = 0; i < labelled; ++i) {
      const std::int64_t column = std::clamp<std::int64_t>(warmStartLabels[i], 0, S - 1);
      initial[i * static_cast<std::size_t>(S) + static_cast<std::size_t>(column)] = 1.0;
    }
  } else {
    // Without labels S is 1, so each row belongs wholly to the single speaker.
    std::fill(initial.begin(), initial.end(), 1.0 / static_cast<double>(S));
  }

  Iterations iterations;
  try {
    // `initial` is passed as a copy, because the handler below still needs it. The final 7.0 is
    // the smoothing.
    iterations = runVBx(X, T, D, phi, initial, S, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                        config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
  } catch (const ASRError& error) {
    logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
    // If the sizes are refused, the warm start itself becomes the result, with equal weights and
    // no ELBO values, so the labels below follow the given ones.
    iterations.gamma = initial;
    iterations.pi.assign(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S));
    iterations.elbos.clear();
  }

  VBxOutput out;
  out.gamma.reserve(static_cast<std::size_t>(T));
  std::vector<std::int64_t> labels;
  labels.reserve(static_cast<std::size_t>(T));
  for (std::int64_t t = 0; t < T; ++t) {
    out.gamma.emplace_back(iterations.gamma.begin() + t * S, iterations.gamma.begin() + (t + 1) * S);
    labels.push_back(argmaxFirst(out.gamma.back()));
  }
  if (iterations.pi.empty()) {
    logger.debug("VBx mixture weights unavailable");
  } else {
    const auto [low, high] = std::minmax_element(iterations.pi.begin(), iterations.pi.end());
    logger.debug(fmt::format("VBx mixture weights \u2013 min: {}, max: {}, count: {}", *low, *high, S));
  }
  out.pi = std::move(iterations.pi);
  out.hardClusters = {std::move(labels)};
  // The number of speakers at the start, including those that have since lost every row;
  // `assignedClusterCount` gives the number still in use.
  out.numClusters = S;
  out.elbos = std::move(iterations.elbos);
  return out;
}

VBxOutput VBxClustering::cluster(const std::vector<std::vector<double>>& features,
                                 const std::vector<std::vector<double>>& embeddings,
                                 const std::vector<std::int64_t>& warmStartLabels,
                                 const std::optional<ResolvedSpeakerCount>& constraints) const {
  VBxOutput out = clusterWarmStart(features, warmStartLabels);
  if (!constraints) return out;
  // Taken in a statement of its own, because the order in which arguments are evaluated is not
  // fixed and the output could already have been moved from.
  const std::int64_t h = out.assignedClusterCount();
  return withinBounds(std::move(out), embeddings, *constraints, h);
}

// Both bounds are inclusive, and the target is the nearer one: within [2, 4], a count of 6 goes to
// 4 and a count of 1 goes to 2.
VBxOutput VBxClustering::withinBounds(VBxOutput out, const std::vector<std::vector<double>>& embeddings,
                                      const ResolvedSpeakerCount& constraints, std::int64_t h) const {
  if (constraints.minSpeakers <= h && h <= constraints.maxSpeakers) return out;
  const std::int64_t target = h < constraints.minSpeakers ? constraints.minSpeakers : constraints.maxSpeakers;
  logger.info(fmt::format("Speaker count {} outside bounds [{}, {}]; re-clustering to {}", h,
                          constraints.minSpeakers, constraints.maxSpeakers, target));

  KMeansClustering::Result chosen;
  // Runs are compared only if there are more embeddings than speakers; otherwise a single run with
  // seed 0 decides.
  if (target < static_cast<std::int64_t>(embeddings.size())) {
    std::vector<std::vector<double>> normalised;
    normalised.reserve(embeddings.size());
    for (const auto& row : embeddings) normalised.push_back(unitLength(row));
    // A speaker of a handful of embeddings (stray windows of overlapped
    // speech) wins no frame of the timeline, which then shows fewer speakers
    // than asked: the best run whose every speaker holds a share of the
    // embeddings comes first, the best of all only when no run has one.
    const std::size_t share = std::max<std::size_t>(2, embeddings.size() / (4 * static_cast<std::size_t>(target)));
    // With 100 embeddings and a target of 3, the share is 100 / 12 = 8. With 10 it would be 0, so
    // the minimum of 2 applies.
    const auto everySpeakerHoldsAShare = [&](const KMeansClustering::Result& run) {
      std::vector<std::size_t> members(static_cast<std::size_t>(target), 0);
      for (std::int64_t label : run.assignments) {
        if (label >= 0 && label < target) ++members[static_cast<std::size_t>(label)];
      }
      return std::all_of(members.begin(), members.end(), [&](std::size_t count) { return count >= share; });
    };
    double bound = std::numeric_limits<double>::max(), sharedBound = bound;
    bool kept = false, shared = false;
    KMeansClustering::Result sharedChoice;
    // Ten fixed seeds, each starting k-means afresh. The strict comparisons keep the earliest run
    // when two have equal inertia.
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      auto run = KMeansClustering::cluster(embeddings, target, 100, seed);
      const double inertia = inertiaOf(normalised, run);
      if (inertia < sharedBound && everySpeakerHoldsAShare(run)) {
        sharedBound = inertia;
        // A copy, and made before the next block, which may move the run's contents away.
        sharedChoice = run;
        shared = true;
      }
      if (inertia < bound) {
        bound = inertia;
        chosen = std::move(run);
        kept = true;
      }
    }
    // A run in which each speaker holds its share wins even over one with lower inertia.
    if (shared) chosen = std::move(sharedChoice);
    // Reached when no inertia was below the largest double, for instance because the centroids
    // have the wrong length; `shared` cannot be set in that case.
    if (!kept) chosen = KMeansClustering::cluster(embeddings, target, 100, 0);
  } else {
    chosen = KMeansClustering::cluster(embeddings, target, 100, 0);
  }

  VBxOutput adjusted;
  // gamma, pi and the ELBO values still describe the VBx run, while labels and centroids come from
  // k-means. Column s of gamma is therefore not label s, pi need not have `numClusters` entries,
  // and `assignedClusterCount` on this output still gives the count before the adjustment.
  adjusted.gamma = std::move(out.gamma);
  adjusted.pi = std::move(out.pi);
  adjusted.elbos = std::move(out.elbos);
  adjusted.hardClusters = {std::move(chosen.assignments)};
  adjusted.centroids = std::move(chosen.centroids);
  adjusted.numClusters = target;
  adjusted.wasAdjusted = true;
  adjusted.originalClusterCount = h;
  return adjusted;
}

}  // namespace sondrel
