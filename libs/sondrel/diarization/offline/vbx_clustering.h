// Variational-Bayes refinement of the agglomerative warm start over PLDA
// features: responsibilities, speaker priors, one hard label per row and
// the evidence lower bound of every iteration. With speaker-count bounds
// that the result misses, the embeddings are re-clustered by k-means to the
// nearest bound.
//
//   VBxClustering vbx{config, plda};
//   VBxOutput out = vbx.cluster(rho, embeddings, warmStartLabels, constraints);
//
// Stateless; runs on its caller's thread. It throws only what its caller
// must see: the task's cancellation (checked every iteration) and an
// allocation that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/trace_interval.h"
#include "libs/sondrel/diarization/offline/ahc_clustering.h"
#include "libs/sondrel/diarization/offline/kmeans_clustering.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

struct VBxOutput {
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;  // T rows of S responsibilities
  std::vector<double> pi;                  // S priors
  std::vector<std::vector<std::int64_t>> hardClusters;  // one list: a label per row
  std::vector<std::vector<double>> centroids;           // only after re-clustering
  std::int64_t numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  std::optional<std::int64_t> originalClusterCount;

  // Priors above the epsilon (NaN never counts); numClusters when pi is empty.
  std::int64_t activeClusterCount() const;
  // Distinct argmax columns of gamma's rows (first maximum wins); the active
  // count when gamma has no rows or only empty ones.
  std::int64_t assignedClusterCount() const;

  friend bool operator==(const VBxOutput&, const VBxOutput&) = default;
};

struct VBxClustering {
  OfflineDiarizerConfig config;
  PLDATransform pldaTransform;
  AppLogger logger{"OfflineVBx"};
  const korvello::TraceSignposter* signposter = &diarizationSignposter();  // outlives the clustering

  struct Iterations {
    std::vector<double> gamma;  // T·S row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };

  VBxOutput cluster(const std::vector<std::vector<double>>& features, const std::vector<std::vector<double>>& embeddings,
                    const std::vector<std::int64_t>& warmStartLabels,
                    const std::optional<ResolvedSpeakerCount>& constraints) const;
  VBxOutput clusterWarmStart(const std::vector<std::vector<double>>& features,
                             const std::vector<std::int64_t>& warmStartLabels) const;
  // `out` unchanged when `speakerCount` (the speakers it holds) lies within
  // the bounds; else the embeddings re-clustered by k-means to the nearest
  // bound. `cluster` counts VBx's assigned speakers; a caller that knows how
  // many of them survive on the timeline passes that count.
  VBxOutput withinBounds(VBxOutput out, const std::vector<std::vector<double>>& embeddings,
                         const ResolvedSpeakerCount& constraints, std::int64_t speakerCount) const;

  // Throws ASRError::processingFailed when T, S or D exceed 32 bits or S·D
  // reaches 2^31.
  static Iterations runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                           const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                           std::int64_t maxIterations, double tolerance, double fa, double fb, double smoothing);
};

}  // namespace sondrel
