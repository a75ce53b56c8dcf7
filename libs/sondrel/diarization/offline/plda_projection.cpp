/*
 * Turns the PLDA parameter arrays into a fixed projection and applies it to speaker embeddings.
 * Loading checks the array shapes, builds and inverts two 128×128 matrices and solves one
 * eigenproblem; projecting then only reads the stored results. An embedding passes through two
 * centre-and-scale steps and two matrix products. The last function wraps a projection as a
 * computed model, so that a prediction from "embeddings" to "rho" runs the same arithmetic.
 * Matrices are flat row-major vectors, with element (i, j) at i * columns + j.
 */
#include "libs/sondrel/diarization/offline/plda_projection.h"

#include <cmath>

#include <fmt/format.h>

#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "platform/accelerate/blas.h"
#include "platform/accelerate/lapack.h"

namespace sondrel {
namespace {

constexpr int kE = PldaProjection::kEmbeddingDimension;
constexpr int kR = PldaProjection::kRhoDimension;

// The inverse of a symmetric matrix, made exactly symmetric again.
std::vector<double> symmetricInverse(std::vector<double> m, int n, std::string_view what) {
  // The inversion works in place on the by-value copy. A false result becomes an error that names
  // the matrix through `what`.
  if (!korvello::accelerate::invert(m, n)) {
    throw OfflineDiarizationError::processingFailed(fmt::format("PLDA {} is singular", what));
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // Rounding can leave mirrored entries of a computed inverse slightly apart, while the
      // symmetric eigenproblem needs them equal. Both take their mean: 2.0 and 2.2 would each
      // become 2.1.
      const double mean = 0.5 * (m[static_cast<std::size_t>(i) * n + j] + m[static_cast<std::size_t>(j) * n + i]);
      m[static_cast<std::size_t>(i) * n + j] = m[static_cast<std::size_t>(j) * n + i] = mean;
    }
  }
  return m;
}

// Rescales v in place to the given Euclidean length: (3, 4) with length 10 has norm 5 and becomes
// (6, 8). The test for a positive norm keeps a zero vector at zero instead of dividing by zero.
void l2Scale(std::vector<double>& v, double length) {
  double sum = 0;
  for (double x : v) sum += x * x;
  const double norm = std::sqrt(sum);
  for (double& x : v) x = norm > 0 ? x / norm * length : 0.0;
}

// Adapts the projection to the model interface. It holds no state of its own beyond the shared,
// const projection, which it keeps alive for as long as the model uses it.
class PldaRhoComputation final : public korvello::MLModelComputation {
public:
  explicit PldaRhoComputation(std::shared_ptr<const PldaProjection> projection) : projection_(std::move(projection)) {}

  std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>>& inputs) const override {
    // A missing "embeddings" entry makes at() throw std::out_of_range. The batch size is the first
    // dimension of the input's shape.
    const auto& embeddings = inputs.at("embeddings");
    const std::int64_t batch = embeddings->shape().front();
    auto rho = korvello::MLMultiArray::make({batch, kR}, korvello::MLMultiArrayDataType::float32);
    const auto* in = static_cast<const float*>(embeddings->dataPointer());
    auto* out = static_cast<float*>(rho->dataPointer());
    for (std::int64_t b = 0; b < batch; ++b) {
      // Rows are read as packed float32 values, so row 2 starts at value 512. The projection
      // computes in double, and the result is narrowed to float only when it is stored.
      const auto row = projection_->rho(in + b * kE);
      for (int k = 0; k < kR; ++k) out[b * kR + k] = static_cast<float>(row[static_cast<std::size_t>(k)]);
    }
    return {{"rho", std::move(rho)}};
  }

private:
  std::shared_ptr<const PldaProjection> projection_;
};

}  // namespace

PldaProjection PldaProjection::load(const std::filesystem::path& pldaFile, const std::filesystem::path& transformFile) {
  return fromArrays(readNpz(pldaFile), readNpz(transformFile));
}

PldaProjection PldaProjection::fromArrays(const std::map<std::string, NpyArray, std::less<>>& plda,
                                          const std::map<std::string, NpyArray, std::less<>>& transform) {
  PldaProjection p;
  p.mu_ = npzArray(plda, "mu", {kR}, "plda.npz").values;
  const auto& tr = npzArray(plda, "tr", {kR, kR}, "plda.npz").values;
  const auto& psi = npzArray(plda, "psi", {kR}, "plda.npz").values;
  p.mean1_ = npzArray(transform, "mean1", {kE}, "xvec_transform.npz").values;
  p.mean2_ = npzArray(transform, "mean2", {kR}, "xvec_transform.npz").values;
  p.lda_ = npzArray(transform, "lda", {kE, kR}, "xvec_transform.npz").values;
  // These values are divisors below and must be finite and above zero. Writing the test as !(v >
  // 0) also catches NaN, for which v <= 0 would be false.
  for (double v : psi) {
    if (!(v > 0) || !std::isfinite(v)) throw OfflineDiarizationError::processingFailed("PLDA psi must be positive");
  }

  // Accumulates trᵀtr and trᵀ·diag(1/psi)·tr in one pass. Entry (i, j) sums over the rows k of tr,
  // so psi[k] weights a whole row. Both are still the inverses of the matrices wanted, and the
  // names fit only after symmetricInverse has run.
  std::vector<double> within(static_cast<std::size_t>(kR) * kR), between(within.size());
  for (int i = 0; i < kR; ++i) {
    for (int j = 0; j < kR; ++j) {
      double plain = 0, scaled = 0;
      for (int k = 0; k < kR; ++k) {
        const double product = tr[static_cast<std::size_t>(k) * kR + i] * tr[static_cast<std::size_t>(k) * kR + j];
        plain += product;
        scaled += product / psi[static_cast<std::size_t>(k)];
      }
      within[static_cast<std::size_t>(i) * kR + j] = plain;
      between[static_cast<std::size_t>(i) * kR + j] = scaled;
    }
  }
  // Problems this small gain nothing from OpenBLAS's threads, which on a busy
  // machine cost seconds; the whisper engine runs it single-threaded too.
  korvello::accelerate::useSingleThreadedBlas();
  std::vector<double> w = symmetricInverse(std::move(within), kR, "within-class matrix");
  std::vector<double> b = symmetricInverse(std::move(between), kR, "across-class matrix");

  // Since both matrices come from the same tr, the eigenvalues are the psi values up to rounding.
  // With tr as the identity, w is the identity and b is diag(psi), so psi (1, 3, 2) gives phi (3,
  // 2, 1) after the reversal below.
  std::vector<double> values, vectors;
  if (!korvello::accelerate::generalizedSymmetricEigen(b, w, kR, values, vectors)) {
    throw OfflineDiarizationError::processingFailed("PLDA eigenproblem has no solution");
  }
  // Descending eigenvalues, and the eigenvectors' columns in the same order.
  p.phi_.assign(values.rbegin(), values.rend());
  p.eigenvectors_.resize(static_cast<std::size_t>(kR) * kR);
  for (int k = 0; k < kR; ++k) {
    for (int j = 0; j < kR; ++j) {
      // Column 0 is taken from source column 127, matching the reversed eigenvalues. The two
      // reversals must stay together, or phi_[k] would no longer belong to column k of the
      // projection.
      p.eigenvectors_[static_cast<std::size_t>(j) * kR + k] = vectors[static_cast<std::size_t>(j) * kR + (kR - 1 - k)];
    }
  }
  return p;
}

// Reads exactly 256 floats from the pointer, so the caller must guarantee that many. The order of
// steps matters: mean2 is subtracted before the second scaling and mu after it, and the scaling is
// not linear.
std::vector<double> PldaProjection::rho(const float* embedding) const {
  std::vector<double> centred(kE);
  for (int i = 0; i < kE; ++i) centred[static_cast<std::size_t>(i)] = embedding[i] - mean1_[static_cast<std::size_t>(i)];
  // The target length √256 = 16 gives the components a mean square of 1, as √128 does for the
  // shorter vector below.
  l2Scale(centred, std::sqrt(static_cast<double>(kE)));
  std::vector<double> x(kR, 0.0);
  for (int i = 0; i < kE; ++i) {
    const double v = centred[static_cast<std::size_t>(i)];
    // Adds lda's row i, weighted by v, to all outputs. This computes ldaᵀ·centred while walking
    // the matrix in storage order; the eigenvector product below works the same way.
    const double* row = lda_.data() + static_cast<std::size_t>(i) * kR;
    for (int j = 0; j < kR; ++j) x[static_cast<std::size_t>(j)] += row[j] * v;
  }
  for (int j = 0; j < kR; ++j) x[static_cast<std::size_t>(j)] -= mean2_[static_cast<std::size_t>(j)];
  l2Scale(x, std::sqrt(static_cast<double>(kR)));
  std::vector<double> rho(kR, 0.0);
  for (int j = 0; j < kR; ++j) {
    const double v = x[static_cast<std::size_t>(j)] - mu_[static_cast<std::size_t>(j)];
    const double* row = eigenvectors_.data() + static_cast<std::size_t>(j) * kR;
    for (int k = 0; k < kR; ++k) rho[static_cast<std::size_t>(k)] += v * row[k];
  }
  return rho;
}

std::shared_ptr<korvello::MLModel> makePldaRhoModel(std::shared_ptr<const PldaProjection> projection) {
  using korvello::MLFeatureDescription;
  korvello::MLMultiArrayConstraint embeddings;
  // The feature names and the widths here must agree with what PldaRhoComputation::predict looks
  // up and returns. Equal lower and upper bounds pin the second axis to 256 or 128, while the
  // batch axis starts at 1.
  embeddings.shape = {-1, kE};
  embeddings.shapeConstraint.type = korvello::MLMultiArrayShapeConstraintType::range;
  embeddings.shapeConstraint.sizeRangeForDimension = {{1, -1}, {kE, kE}};
  korvello::MLMultiArrayConstraint rho;
  rho.shape = {-1, kR};
  rho.shapeConstraint.type = korvello::MLMultiArrayShapeConstraintType::range;
  rho.shapeConstraint.sizeRangeForDimension = {{1, -1}, {kR, kR}};
  korvello::MLModelDescription description;
  description.inputDescriptionsByName.emplace(
      "embeddings", MLFeatureDescription{"embeddings", korvello::MLFeatureType::multiArray, embeddings});
  description.outputDescriptionsByName.emplace("rho",
                                               MLFeatureDescription{"rho", korvello::MLFeatureType::multiArray, rho});
  return korvello::MLModel::computed(std::move(description), std::make_shared<PldaRhoComputation>(std::move(projection)));
}

}  // namespace sondrel
