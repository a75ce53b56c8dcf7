/*
 * Turns cluster labels or VBx output into centroid rows, then matches embeddings to those rows by
 * cosine similarity and lays the answers out for reconstruction and for callers. A `Centroids`
 * value pairs the rows with a map from cluster label to row number, and the two are filled
 * together so that they stay aligned. After that step speakers are row numbers, not the original
 * labels. Nothing is kept between calls, and odd input such as mismatched lengths mostly yields
 * zeros, defaults or empty results instead of an exception.
 */
#include "libs/sondrel/diarization/offline/cluster_centroids.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace sondrel {

namespace {

// Works on the common prefix only: `sum` keeps its length, a shorter vector leaves the tail
// untouched, and extra components of a longer one are ignored.
void addScaled(std::vector<double>& sum, const std::vector<double>& vector, double weight) {
  const std::size_t n = std::min(sum.size(), vector.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += weight * vector[i];
}

void scale(std::vector<double>& vector, double factor) {
  for (double& v : vector) v *= factor;
}

// A zero vector comes back unchanged, which avoids a division by zero and makes its dot product
// with any finite row 0. A NaN component makes `squared > 0` false, so such a vector is also
// returned as it was.
std::vector<double> unitScaled(const std::vector<double>& vector) {
  double squared = 0;
  for (double v : vector) squared += v * v;
  std::vector<double> out(vector);
  if (squared > 0) scale(out, 1.0 / std::sqrt(squared));
  return out;
}

}  // namespace

std::vector<std::size_t> finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& values = embeddings[i].embedding256;
    if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) kept.push_back(i);
  }
  // With no finite embedding at all, every index is kept, so the result is empty only when the
  // input is.
  if (kept.empty()) {
    for (std::size_t i = 0; i < embeddings.size(); ++i) kept.push_back(i);
  }
  return kept;
}

// The ordered map decides the row order, whatever order the labels arrive in: labels {7, 3, 7}
// give row 0 for label 3 and row 1 for label 7, the latter averaged over two vectors.
Centroids computeLabelMeanCentroids(const std::vector<std::vector<double>>& vectors,
                                    const std::vector<std::int64_t>& labels) {
  if (vectors.empty() || vectors.size() != labels.size()) return {};
  std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Only the first vector of a label creates the entry, so that vector also fixes the length of
    // the label's centroid.
    auto [entry, inserted] = sums.try_emplace(labels[i], std::vector<double>(vectors[i].size(), 0.0), 0.0);
    addScaled(entry->second.first, vectors[i], 1.0);
    entry->second.second += 1;
  }
  Centroids out;
  for (auto& [label, sum] : sums) {
    scale(sum.first, 1.0 / sum.second);
    // The size is read before the row is appended, so it is the number that row is about to get.
    out.second[label] = static_cast<std::int64_t>(out.first.size());
    out.first.push_back(std::move(sum.first));
  }
  return out;
}

// Tries three sources in turn and returns from the first that applies. `labels` matters only for
// the last one, so the map's keys are VBx cluster indices in the first two cases and the caller's
// labels in the third.
Centroids computeVBxCentroids(const std::vector<std::vector<double>>& vectors, const VBxOutput& vbx,
                              const std::vector<std::int64_t>& labels) {
  if (vectors.empty()) return {};
  const std::size_t d = vectors.front().size();
  if (vbx.wasAdjusted && !vbx.centroids.empty()) {
    // The re-clustered centroids already are the rows, so each index maps to itself.
    Centroids out{vbx.centroids, {}};
    for (std::size_t i = 0; i < vbx.centroids.size(); ++i) {
      out.second[static_cast<std::int64_t>(i)] = static_cast<std::int64_t>(i);
    }
    return out;
  }
  if (!vbx.gamma.empty() && !vbx.pi.empty()) {
    std::vector<std::size_t> active;
    for (std::size_t k = 0; k < vbx.pi.size(); ++k) {
      if (vbx.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
    }
    if (!active.empty()) {
      Centroids out;
      // Vectors and gamma rows are paired by position; whatever the longer list has beyond the
      // shorter one is left out.
      const std::size_t rows = std::min(vectors.size(), vbx.gamma.size());
      for (std::size_t p = 0; p < active.size(); ++p) {
        const std::size_t k = active[p];
        // Inactive clusters get no row, so the numbers close up: active clusters 0 and 2 become
        // rows 0 and 1.
        out.second[static_cast<std::int64_t>(k)] = static_cast<std::int64_t>(p);
        std::vector<double> sum(d, 0.0);
        double weight = 0;
        for (std::size_t j = 0; j < rows; ++j) {
          // A row without this column is outside the contract: it adds nothing.
          const double w = k < vbx.gamma[j].size() ? vbx.gamma[j][k] : 0.0;
          // The test also drops a NaN responsibility, which would otherwise spoil the whole sum.
          if (w > 0) {
            addScaled(sum, vectors[j], w);
            weight += w;
          }
        }
        // An active cluster that no row supports keeps a zero centroid. Dropping it here would
        // break the map entry written above and shift the rows after it.
        if (weight > 0) {
          scale(sum, 1.0 / weight);
        } else {
          sum.assign(d, 0.0);
        }
        out.first.push_back(std::move(sum));
      }
      return out;
    }
  }
  // Reached when gamma or pi is empty, or when no prior exceeds the epsilon.
  return computeLabelMeanCentroids(vectors, labels);
}

// The first vector sets the length, and the divisor counts every vector, including those shorter
// than the first. The mean is wrapped as a single row, so it has the same shape as the other
// centroid lists.
std::vector<std::vector<double>> computeGlobalCentroid(const std::vector<std::vector<double>>& vectors) {
  if (vectors.empty()) return {};
  std::vector<double> sum(vectors.front().size(), 0.0);
  for (const auto& vector : vectors) addScaled(sum, vector, 1.0);
  scale(sum, 1.0 / static_cast<double>(vectors.size()));
  return {std::move(sum)};
}

std::vector<std::vector<double>> cosineSimilarities(const std::vector<std::vector<double>>& embeddings,
                                                    const std::vector<std::vector<double>>& centroids) {
  std::vector<std::vector<double>> unitCentroids;
  unitCentroids.reserve(centroids.size());
  for (const auto& centroid : centroids) unitCentroids.push_back(unitScaled(centroid));
  std::vector<std::vector<double>> matrix;
  matrix.reserve(embeddings.size());
  for (const auto& embedding : embeddings) {
    const auto unit = unitScaled(embedding);
    std::vector<double> row(centroids.size(), 0.0);
    for (std::size_t c = 0; c < unitCentroids.size(); ++c) {
      // The cell keeps its initial 0, so a length mismatch scores the same as a right angle and
      // still beats a negative cosine.
      if (unit.empty() || unit.size() != unitCentroids[c].size()) continue;
      double dot = 0;
      for (std::size_t i = 0; i < unit.size(); ++i) dot += unit[i] * unitCentroids[c][i];
      row[c] = dot;
    }
    matrix.push_back(std::move(row));
  }
  return matrix;
}

// Returns row numbers of `centroids`. Without centroids each embedding gets 0, so the result still
// has one entry per embedding.
std::vector<std::int64_t> assignToNearestCentroid(const std::vector<std::vector<double>>& embeddings,
                                                  const std::vector<std::vector<double>>& centroids) {
  if (embeddings.empty()) return {};
  if (centroids.empty()) return std::vector<std::int64_t>(embeddings.size(), 0);
  std::vector<std::int64_t> out;
  out.reserve(embeddings.size());
  for (const auto& row : cosineSimilarities(embeddings, centroids)) {
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t index = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The strict comparison gives ties to the lower index: 0.2, 0.9, 0.9 picks 1. A NaN is never
      // greater, so it cannot win, and a row of nothing but NaN stays at 0.
      if (row[c] > best) {
        best = row[c];
        index = static_cast<std::int64_t>(c);
      }
    }
    out.push_back(index);
  }
  return out;
}

std::vector<std::vector<std::int64_t>> buildChunkSpeakerAssignments(const SegmentationOutput& segmentation,
                                                                    const std::vector<TimedEmbedding>& embeddings,
                                                                    const std::vector<std::int64_t>& speakers,
                                                                    std::int64_t centroidCount) {
  // Negative counts are raised to 0 first, because a cast to an unsigned size would turn them into
  // huge ones.
  std::vector<std::vector<std::int64_t>> table(
      static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0)),
      std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2));
  for (std::size_t i = 0; i < embeddings.size() && i < speakers.size(); ++i) {
    const auto& embedding = embeddings[i];
    const std::int64_t c = speakers[i];
    if (embedding.chunkIndex < 0 || embedding.chunkIndex >= static_cast<std::int64_t>(table.size())) continue;
    auto& row = table[static_cast<std::size_t>(embedding.chunkIndex)];
    if (embedding.speakerIndex < 0 || embedding.speakerIndex >= static_cast<std::int64_t>(row.size())) continue;
    // An index without a centroid leaves the cell at -2. When several embeddings name the same
    // cell, the last valid one wins.
    if (c < 0 || c >= centroidCount) continue;
    row[static_cast<std::size_t>(embedding.speakerIndex)] = c;
  }
  return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<std::int64_t>& speakers,
                                                       const AppLogger& logger) {
  // Embeddings and speakers are paired by position, so with unequal counts no pairing can be
  // relied on.
  if (embeddings.size() != speakers.size()) {
    logger.warning(fmt::format("buildPublicChunkEmbeddings: timedEmbeddings.count ({}) != assignments.count ({}); "
                               "chunkEmbeddings will be empty",
                               embeddings.size(), speakers.size()));
    return {};
  }
  std::vector<ChunkEmbedding> out;
  out.reserve(embeddings.size());
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    // Public ids count from 1: speaker 0 becomes "S1". The input order is kept.
    out.push_back(ChunkEmbedding{"S" + std::to_string(speakers[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime,
                                 e.endTime, e.embedding256, e.rho128});
  }
  return out;
}

}  // namespace sondrel
