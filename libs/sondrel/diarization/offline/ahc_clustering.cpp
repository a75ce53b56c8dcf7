/*
 * Groups embeddings by centroid linkage: rows are scaled to unit length, the kernel builds a merge
 * tree, and the tree is cut at the threshold. The labels are finally renumbered from 0 by first
 * appearance, so they do not depend on the order in which the tree was walked.
 */
#include "libs/sondrel/diarization/offline/ahc_clustering.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "libs/sondrel/diarization/offline/cluster_kernel.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {

// Allocated once and never deleted, so it stays usable while other statics are destroyed.
const korvello::TraceSignposter& diarizationSignposter() {
  static const auto* signposter = new korvello::TraceSignposter("com.sondrel.diarization", "PointsOfInterest");
  return *signposter;
}

// The first row sets the dimension, so every other row must have at least as many values.
std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddings,
                                                 double threshold) const {
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  const std::size_t dimension = embeddings.front().size();
  if (dimension == 0) return std::vector<std::int64_t>(n, 0);
  if (n == 1) return {0};

  const auto interval = signposter->beginInterval("Agglomerative Hierarchical Clustering");

  std::vector<double> unit(n * dimension);
  for (std::size_t row = 0; row < n; ++row) {
    const double* in = embeddings[row].data();
    double* out = unit.data() + row * dimension;
    double squares = 0;
    for (std::size_t k = 0; k < dimension; ++k) squares += in[k] * in[k];
    // A zero vector stays zero instead of dividing by zero; (3, 4) becomes (0.6, 0.8). Unit
    // vectors are at most 2 apart, hence the threshold's range.
    const double scale = squares > 0 ? 1.0 / std::sqrt(squares) : 0.0;
    for (std::size_t k = 0; k < dimension; ++k) out[k] = in[k] * scale;
  }

  std::vector<double> linkage(4 * (n - 1), 0.0);
  const std::int32_t status =
      clusterkernel_compute_centroid_linkage(unit.data(), n, dimension, linkage.data(), linkage.size());
  if (status != 0) {
    logger.error(fmt::format("clusterkernel failed with status {}", status));
    // On failure nothing is merged: each embedding keeps its own label.
    std::vector<std::int64_t> own(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<std::int64_t>(i);
    return own;
  }

  double cut = threshold;
  // NaN needs its own test, as both range comparisons are false for it.
  if (std::isnan(threshold)) {
    logger.warning("Clustering threshold is NaN; disabling AHC merging");
    cut = 0;
  } else if (threshold < 0 || threshold > 2) {
    logger.warning("Clustering threshold " + shortestDoubleText(threshold) + " outside [0, 2]; clamping");
    cut = threshold < 0 ? 0 : 2;
  }

  // Top-down cut: a cluster low enough becomes one label, a higher one is
  // opened; ids n + r are the clusters of linkage row r.
  const auto left = [&](std::size_t id) { return static_cast<std::size_t>(linkage[(id - n) * 4 + 0]); };
  const auto right = [&](std::size_t id) { return static_cast<std::size_t>(linkage[(id - n) * 4 + 1]); };
  const auto height = [&](std::size_t id) { return linkage[(id - n) * 4 + 2]; };

  std::vector<std::int64_t> labels(n, -1);
  std::int64_t next = 0;
  // The root is the last row, n − 2, whose id is 2n − 2.
  std::vector<std::size_t> stack{2 * n - 2};
  std::vector<std::size_t> below;
  while (!stack.empty()) {
    const std::size_t id = stack.back();
    stack.pop_back();
    if (id < n) {
      if (labels[id] == -1) labels[id] = next++;
      continue;
    }
    // Everything below is taken without looking at its height, because centroid linkage can place
    // a child higher than its parent.
    if (height(id) <= cut) {
      below.assign(1, id);
      while (!below.empty()) {
        const std::size_t node = below.back();
        below.pop_back();
        if (node < n) {
          labels[node] = next;
        } else {
          below.push_back(left(node));
          below.push_back(right(node));
        }
      }
      ++next;
    } else {
      stack.push_back(left(id));
      stack.push_back(right(id));
    }
  }
  // An embedding the walk did not reach gets a label of its own.
  for (auto& label : labels) {
    if (label == -1) label = next++;
  }

  std::unordered_map<std::int64_t, std::int64_t> renumbered;
  for (auto& label : labels) {
    // The size is read before the insertion, so a new label gets the count of those seen: {2, 0,
    // 2, 1} becomes {0, 1, 0, 2}.
    const auto [it, inserted] = renumbered.try_emplace(label, static_cast<std::int64_t>(renumbered.size()));
    label = it->second;
  }
  return labels;
}

}  // namespace sondrel
