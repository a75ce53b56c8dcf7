// `PLDATransform`: projects 256-value speaker embeddings into the 128-value
// PLDA space ("rho" vectors) through the PldaRho model, in batches of at
// most 32, and carries the PLDA psi (across-class covariance diagonal) for
// VBx; `score` is the cosine similarity of two rho vectors.
//
//   PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
//   auto rho = co_await plda.transform(embeddings);  // one row per embedding, in order
//
// A value: copies share the model and the buffer pool (both guard
// themselves); one transform runs on its caller's task at a time, batch after
// batch, and honours cancellation between batches.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct PLDATransform {
  std::shared_ptr<const korvello::MLModel> pldaRhoModel;
  std::vector<double> psi;
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer = std::make_shared<AlignedMemoryOptimizer>();
  AppLogger logger{"OfflinePLDA"};
  std::int64_t embeddingDimension = 256;
  std::int64_t rhoDimension = 128;
  std::int64_t maxBatchSize = 32;

  PLDATransform(std::shared_ptr<const korvello::MLModel> model, std::vector<double> psi);

  const std::vector<double>& phiParameters() const { return psi; }

  // One rho vector per embedding, in input order; nothing predicted for an
  // empty list. Throws OfflineDiarizationError: invalidConfiguration for an
  // embedding of another length (before any prediction), invalidBatchSize,
  // processingFailed for a missing or malformed "rho" output; prediction and
  // allocation errors pass through; CancellationError between batches.
  korvello::Task<std::vector<std::vector<double>>> transform(std::vector<std::vector<float>> embeddings) const;
  // The rho vector of one embedding; empty when the model returned nothing.
  korvello::Task<std::vector<double>> transformOne(std::vector<float> embedding) const;

  // Cosine similarity; 0 unless both have rhoDimension values and neither is zero.
  double score(const std::vector<double>& a, const std::vector<double>& b) const;

  // One throw-away prediction on zeros; failures are only logged.
  korvello::Task<void> warmUp() const;
  // One prediction for at most maxBatchSize embeddings.
  korvello::Task<std::vector<std::vector<double>>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                                  std::size_t begin, std::size_t end) const;
};

}  // namespace sondrel
