// `AHCClustering`: the agglomerative warm start of the offline diarizer. It
// scales the embeddings to unit length, merges them bottom-up by centroid
// linkage (cluster_kernel.h) and cuts the dendrogram at a distance threshold.
//
//   const auto labels = sondrel::AHCClustering{}.cluster(embeddings, 0.6);  // 0, 1, ... by first appearance
//
// Never throws: a kernel failure gives every embedding its own cluster and an
// error line; a threshold outside [0, 2] is clamped (NaN becomes 0) with a
// warning. Immutable and shareable; calls keep no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "core/trace_interval.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// The signposter of the offline diarizer's trace intervals.
const korvello::TraceSignposter& diarizationSignposter();

struct AHCClustering {
  AppLogger logger{"OfflineAHC"};
  const korvello::TraceSignposter* signposter = &diarizationSignposter();  // outlives the clustering

  // One label per embedding. Every embedding must have the length of the first.
  std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddings, double threshold) const;
};

}  // namespace sondrel
