// The PLDA projection of speaker embeddings, computed here from the public
// PLDA parameters rather than by a model file: "plda.npz" (mu 128, tr
// 128×128, psi 128) and "xvec_transform.npz" (mean1 256, mean2 128, lda
// 256×128). At load, W = (trᵀtr)⁻¹ and B = (trᵀ diag(1/psi) tr)⁻¹ give the
// generalized eigenproblem B v = λ W v; its eigenvalues in descending order
// are Phi (the psi that VBx reads) and its eigenvectors V (Vᵀ W V = I) the
// projection. An embedding e becomes
//   x = √128·l2norm(ldaᵀ(√256·l2norm(e − mean1)) − mean2),  rho = (x − mu)·V.
// `makePldaRhoModel` offers it with the PldaRho interface: "embeddings"
// [batch, 256] to "rho" [batch, 128].
//
// Immutable after loading, shareable across threads.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "libs/sondrel/diarization/offline/npz_archive.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class PldaProjection {
public:
  static constexpr int kEmbeddingDimension = 256;
  static constexpr int kRhoDimension = 128;

  // Throws OfflineDiarizationError processingFailed for a missing array, a
  // wrong shape or parameters without a solution; file errors unchanged.
  static PldaProjection load(const std::filesystem::path& pldaFile, const std::filesystem::path& transformFile);
  static PldaProjection fromArrays(const std::map<std::string, NpyArray, std::less<>>& plda,
                                   const std::map<std::string, NpyArray, std::less<>>& transform);

  // Eigenvalues, descending.
  const std::vector<double>& phi() const { return phi_; }
  // 128 values of one 256-value embedding.
  std::vector<double> rho(const float* embedding) const;

private:
  std::vector<double> mean1_, mean2_, lda_, mu_;
  std::vector<double> eigenvectors_;  // row j, column k: V[j][k], columns by descending eigenvalue
  std::vector<double> phi_;
};

std::shared_ptr<korvello::MLModel> makePldaRhoModel(std::shared_ptr<const PldaProjection> projection);

}  // namespace sondrel
