/*
 * Alternates two updates: the responsibilities `q` give each speaker a variance `invL` and a mean
 * `alpha`, and these, with the priors `pi`, give new responsibilities and priors. vbx computes the
 * terms that do not depend on `q` once, before the loop, and calls vbxLogLikelihoods in each pass.
 * Too small a gain of the objective or the pass count ends the loop, and the caller gets `q` and
 * `pi` of the last pass.
 */
#include "libs/tessivane/clustering/vbx.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/clustering/matrix_functions.h"
#include "platform/accelerate/vector_ops.h"

namespace tessivane {
namespace {

constexpr float kLogTwoPi = 1.837877f;
constexpr float kVBxStopGain = 1e-4f;
// Added to a prior before its logarithm: a prior of 0 gives ln 1e-8, about −18.4, not minus
// infinity.
constexpr float kPriorFloor = 1e-8f;

}  // namespace

// Checks no shapes: the rows of `rho`, `invL` and `alpha` must hold at least phi.size() values,
// and `g` one value per row of `rho`.
FloatMatrix vbxLogLikelihoods(const FloatMatrix& rho, const FloatMatrix& invL, const FloatMatrix& alpha,
                              const FloatVector& phi, const FloatVector& g, float fa) {
  const std::size_t dimension = phi.size();
  // The second term depends on the speaker only.
  FloatVector spread(alpha.size());
  for (std::size_t s = 0; s < alpha.size(); ++s) {
    float total = 0;
    for (std::size_t d = 0; d < dimension; ++d) total += (invL[s][d] + alpha[s][d] * alpha[s][d]) * phi[d];
    spread[s] = total;
  }
  FloatMatrix logP(rho.size(), FloatVector(alpha.size()));
  for (std::size_t j = 0; j < rho.size(); ++j) {
    for (std::size_t s = 0; s < alpha.size(); ++s) {
      const float projection = korvello::accelerate::dotProduct(rho[j].data(), alpha[s].data(), dimension);
      logP[j][s] = fa * (projection - 0.5f * spread[s] + g[j]);
    }
  }
  return logP;
}

VBxResult vbx(const std::vector<std::int64_t>& labels, const FloatMatrix& features, std::int64_t maxIterations,
              bool logDecrease, float fa, float fb, float initSmoothing, const FloatVector& phi) {
  const std::size_t n = features.size();
  if (n == 0 || features.front().size() != kPLDADimension || phi.size() != kPLDADimension ||
      labels.size() != n) {
    return {};
  }
  const std::int64_t largest = *std::max_element(labels.begin(), labels.end());
  if (largest < 0) return {};
  const auto speakers = static_cast<std::size_t>(largest + 1);
  constexpr std::size_t D = kPLDADimension;

  FloatMatrix q(n, FloatVector(speakers, 0.0f));
  for (std::size_t j = 0; j < n; ++j) {
    // A negative label leaves its row at zeros, which the softmax turns into equal shares. With
    // two speakers and a smoothing of 7, the row 1, 0 becomes 7, 0 and then about 0.9991, 0.0009.
    if (labels[j] >= 0) q[j][static_cast<std::size_t>(labels[j])] = 1;
  }
  if (initSmoothing >= 0) {
    for (FloatVector& row : q) {
      for (float& value : row) value *= initSmoothing;
      row = softmax(row);
    }
  }
  FloatVector pi(speakers, 1.0f / static_cast<float>(speakers));

  FloatVector g(n);
  FloatMatrix rho(n, FloatVector(D));
  FloatVector v(D);
  for (std::size_t d = 0; d < D; ++d) v[d] = std::sqrt(phi[d]);
  for (std::size_t j = 0; j < n; ++j) {
    g[j] = -0.5f * (static_cast<float>(D) * kLogTwoPi + korvello::accelerate::sumOfSquares(features[j].data(), D));
    for (std::size_t d = 0; d < D; ++d) rho[j][d] = features[j][d] * v[d];
  }
  // Has to come before the loop, which compares the count only after a full pass, with 1 at the
  // earliest.
  if (maxIterations == 0) return {std::move(q), std::move(pi)};

  const float ratio = fa / fb;
  float previousElbo = 0;
  bool decreased = false;
  for (std::int64_t iteration = 0;; ++iteration) {
    FloatVector gsum(speakers, 0.0f);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t s = 0; s < speakers; ++s) gsum[s] += q[j][s];
    }
    FloatMatrix invL(speakers, FloatVector(D));
    for (std::size_t s = 0; s < speakers; ++s) {
      // With a ratio of 0.0875, a mass of 10 and a phi of 4 this is 1 / 4.5, about 0.222. A
      // speaker without mass gets 1, and its alpha becomes 0.
      for (std::size_t d = 0; d < D; ++d) invL[s][d] = 1.0f / (ratio * gsum[s] * phi[d] + 1.0f);
    }
    const FlatMatrix weighted = matrixMultiply(transpose(q), rho);  // K x D
    FloatMatrix alpha(speakers, FloatVector(D));
    for (std::size_t s = 0; s < speakers; ++s) {
      for (std::size_t d = 0; d < D; ++d) alpha[s][d] = ratio * invL[s][d] * weighted.values[s * D + d];
    }
    const FloatMatrix logP = vbxLogLikelihoods(rho, invL, alpha, phi, g, fa);

    FloatVector logPi(speakers);
    for (std::size_t s = 0; s < speakers; ++s) {
      logPi[s] = pi[s] > -kPriorFloor ? std::log(pi[s] + kPriorFloor) : -std::numeric_limits<float>::infinity();
    }
    float logPxTotal = 0;
    for (std::size_t j = 0; j < n; ++j) {
      FloatVector values(speakers);
      for (std::size_t s = 0; s < speakers; ++s) values[s] = logP[j][s] + logPi[s];
      const float logPx = logSumExp(values);
      logPxTotal += logPx;
      float top = -std::numeric_limits<float>::infinity();
      for (float& value : values) {
        value -= logPx;
        top = std::max(top, value);
      }
      float total = 0;
      for (std::size_t s = 0; s < speakers; ++s) {
        // The largest value becomes exp(0) = 1, so a row of very negative values does not
        // underflow to a total of 0: −1000 and −1001 give 1 and 0.368, then 0.731 and 0.269.
        q[j][s] = std::exp(values[s] - top);
        total += q[j][s];
      }
      for (std::size_t s = 0; s < speakers; ++s) {
        q[j][s] = total == 0 ? 1.0f / static_cast<float>(speakers) : q[j][s] / total;
      }
    }
    float priorTotal = 0;
    for (std::size_t s = 0; s < speakers; ++s) {
      float column = 0;
      for (std::size_t j = 0; j < n; ++j) column += q[j][s];
      // The next pass weighs the speakers by these priors: a column sum of 15 over 30 vectors
      // gives 0.5.
      pi[s] = column;
      priorTotal += column;
    }
    for (float& prior : pi) prior /= priorTotal;

    float regulariser = 0;
    for (std::size_t s = 0; s < speakers; ++s) {
      for (std::size_t d = 0; d < D; ++d) {
        if (invL[s][d] > 0) regulariser += std::log(invL[s][d]) - invL[s][d] - alpha[s][d] * alpha[s][d] + 1;
      }
    }
    const float elbo = logPxTotal + fb / 2 * regulariser;
    // The first pass has no earlier value to compare with. A fall also counts as too small a gain
    // and stops the loop, with this pass's `q` and `pi` kept.
    if (iteration > 0 && elbo - previousElbo < kVBxStopGain) {
      decreased = elbo - previousElbo < 0;
      break;
    }
    if (iteration + 1 == maxIterations) break;
    previousElbo = elbo;
  }
  if (decreased && logDecrease) brintholm::Logging::error("[VBx] Value of auxiliary function has decreased!");
  return {std::move(q), std::move(pi)};
}

}  // namespace tessivane
