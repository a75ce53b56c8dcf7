// VBx: variational-Bayes clustering of PLDA-projected embeddings (the
// simplified form without hidden-Markov transitions), which refines the
// initial clusters of the agglomerative step and estimates how many
// speakers there are.
//
// Features live in the 128-dimensional PLDA space: the within-class
// covariance is the identity, the mean zero, and `phi` the diagonal of the
// across-class covariance, which comes with the PLDA model.
//
// Pure functions; any thread. The only log line is the warning of a
// decreasing objective, at error level, when asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "libs/tessivane/clustering/float_matrix.h"

namespace tessivane {

inline constexpr std::size_t kPLDADimension = 128;

struct VBxResult {
  FloatMatrix responsibilities;  // one row per feature vector, one column per speaker
  FloatVector speakerPriors;     // one per speaker
};

// K = largest label + 1 speakers. Both lists are empty unless `features` is
// not empty, its first row and `phi` hold 128 values and there is one label
// per row. Iterates until the objective gains less than 1e-4 or
// `maxIterations` passes ran; 0 returns the initial responsibilities (the
// one-hot rows of the labels, times `initSmoothing` through a softmax when
// it is 0 or more) and uniform priors.
VBxResult vbx(const std::vector<std::int64_t>& labels, const FloatMatrix& features, std::int64_t maxIterations,
              bool logDecrease, float fa, float fb, float initSmoothing, const FloatVector& phi);

// log p[j][s] = fa · (Σ_d rho[j][d]·alpha[s][d] − ½ Σ_d (invL[s][d] + alpha[s][d]²)·phi[d] + g[j]).
FloatMatrix vbxLogLikelihoods(const FloatMatrix& rho, const FloatMatrix& invL, const FloatMatrix& alpha,
                              const FloatVector& phi, const FloatVector& g, float fa);

}  // namespace tessivane
