/*
 * Gives each collected embedding a speaker label. clusterEmbeddings sorts the actor's stored
 * embeddings, hands them to clusterChain, writes the labels back and lets resultCentroids average
 * the embeddings per final label. In clusterChain only embeddings above the ratio threshold shape
 * the speakers: flatClusterLabels cuts their linkage into first labels, vbx refines these, and
 * K-means takes over when another count is requested. The resulting centroids then label all
 * embeddings, trained or not; without centroids the labels from before are tried, and last a
 * single cluster 0.
 */
#include "libs/tessivane/clustering/vbx_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/clustering/cosine_distance.h"
#include "libs/tessivane/clustering/kmeans.h"
#include "libs/tessivane/clustering/matrix_functions.h"
#include "libs/tessivane/clustering/vbx.h"

namespace tessivane {
namespace {

using brintholm::Logging;

FloatVector normalizedVector(const FloatVector& vector) {
  float squares = 0;
  for (float value : vector) squares += value * value;
  // Written as a negation so that a NaN sum also returns the vector unchanged, as a zero vector
  // does; dividing by its norm would give NaN. The vector 3, 4 becomes 0.6, 0.8.
  if (!(squares > 0)) return vector;
  const float norm = std::sqrt(squares);
  FloatVector result(vector.size());
  for (std::size_t i = 0; i < vector.size(); ++i) result[i] = vector[i] / norm;
  return result;
}

// One centroid per weight row: the weighted mean of `vectors` (zeros for a
// row whose weights do not add up above 0).
FloatMatrix softCentroids(const FloatMatrix& weights, const FloatMatrix& vectors) {
  if (weights.empty() || vectors.empty() || vectors.front().empty()) return {};
  const std::size_t dimension = vectors.front().size();
  FloatMatrix centroids;
  for (const FloatVector& row : weights) {
    FloatVector centroid(dimension, 0.0f);
    // The weights of a row need not add up to 1, since the sum is divided by their total: weights
    // 0.6 and 0.2 on the vectors (1, 0) and (0, 1) give (0.75, 0.25).
    const float total = std::accumulate(row.begin(), row.end(), 0.0f);
    if (total > 0) {
      const std::size_t members = std::min(row.size(), vectors.size());
      for (std::size_t j = 0; j < members; ++j) {
        if (vectors[j].size() < dimension) continue;
        for (std::size_t d = 0; d < dimension; ++d) centroid[d] += row[j] * vectors[j][d];
      }
      for (float& value : centroid) value /= total;
    }
    centroids.push_back(std::move(centroid));
  }
  return centroids;
}

// `count` centroids: the mean of the vectors of each label (zeros for a
// label without members).
FloatMatrix hardCentroids(const std::vector<std::int64_t>& labels, const FloatMatrix& vectors, std::int64_t count) {
  if (vectors.empty() || vectors.front().empty() || count <= 0) return {};
  const std::size_t dimension = vectors.front().size();
  FloatMatrix sums(static_cast<std::size_t>(count), FloatVector(dimension, 0.0f));
  std::vector<std::size_t> members(static_cast<std::size_t>(count), 0);
  const std::size_t positions = std::min(labels.size(), vectors.size());
  for (std::size_t j = 0; j < positions; ++j) {
    const std::int64_t label = labels[j];
    // A skipped vector enters neither the sum nor the member count, so the mean covers just the
    // vectors that were added.
    if (label < 0 || label >= count || vectors[j].size() < dimension) continue;
    const auto l = static_cast<std::size_t>(label);
    for (std::size_t d = 0; d < dimension; ++d) sums[l][d] += vectors[j][d];
    ++members[l];
  }
  for (std::size_t l = 0; l < sums.size(); ++l) {
    if (members[l] == 0) continue;
    for (float& value : sums[l]) value /= static_cast<float>(members[l]);
  }
  return sums;
}

// Per embedding, the centroid with the highest 2 − cosine distance; the
// lower index on equal scores.
std::vector<std::int64_t> nearestCentroidLabels(const std::vector<SpeakerEmbedding>& embeddings,
                                                const FloatMatrix& centroids) {
  std::vector<std::int64_t> labels;
  labels.reserve(embeddings.size());
  for (const SpeakerEmbedding& embedding : embeddings) {
    // Stays 0 when no score beats minus infinity, as with NaN scores, so each embedding gets a
    // label that is a valid index as long as there is a centroid.
    std::int64_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const float score = 2 - cosineDistance(embedding.embedding, centroids[c]);
      if (score > bestScore) {
        bestScore = score;
        best = static_cast<std::int64_t>(c);
      }
    }
    labels.push_back(best);
  }
  return labels;
}

bool isTrainable(const SpeakerEmbedding& embedding, float threshold) {
  return embedding.nonOverlappedFrameRatio > threshold;  // a NaN ratio never trains
}

// Returns one label per entry of `embeddings`, in the same order, on each of its three ways out.
// The labels are centroid indices or 0, so with centroids from VBx or K-means their numbers need
// not follow first appearance.
std::vector<std::int64_t> clusterChain(const std::vector<SpeakerEmbedding>& embeddings,
                                       const VBxClusteringParameters& parameters) {
  FloatMatrix raw;
  FloatMatrix normalized;
  FloatMatrix plda;
  // The three lists grow together, so index j means the same embedding in all of them; the labels
  // and weights computed from one list are later applied to another. A missing PLDA vector
  // therefore becomes an empty row and is not left out.
  for (const SpeakerEmbedding& embedding : embeddings) {
    if (!isTrainable(embedding, parameters.trainableRatioThreshold)) continue;
    raw.push_back(embedding.embedding);
    normalized.push_back(normalizedVector(embedding.embedding));
    plda.push_back(embedding.pldaEmbedding.value_or(FloatVector{}));
  }

  // Without trainable embeddings this still holds the one label 0. vbx then returns empty lists
  // because it has no features, and hardCentroids finds no vectors, which leads to the last
  // return.
  const std::vector<std::int64_t> initialLabels =
      flatClusterLabels(centroidLinkage(normalized), normalized.size(), parameters.threshold);

  Logging::debug("Calling vbx with " + std::to_string(plda.size()) + " embeddings");
  const VBxResult refined = vbx(initialLabels, plda, parameters.maxIterations, false, parameters.fa, parameters.fb,
                                parameters.initSmoothing, parameters.pldaPhi);

  std::vector<std::size_t> kept;
  for (std::size_t s = 0; s < refined.speakerPriors.size(); ++s) {
    if (refined.speakerPriors[s] > parameters.speakerPriorThreshold) kept.push_back(s);
  }
  // When no prior passes the threshold, all speakers stay, so the filter alone cannot leave the
  // chain without centroids. If vbx returned nothing, `kept` stays empty.
  if (kept.empty()) {
    kept.resize(refined.speakerPriors.size());
    std::iota(kept.begin(), kept.end(), std::size_t{0});
  }
  FloatMatrix restricted;
  for (const FloatVector& row : refined.responsibilities) {
    FloatVector keptRow;
    for (std::size_t s : kept) {
      if (s < row.size()) keptRow.push_back(row[s]);
    }
    restricted.push_back(std::move(keptRow));
  }
  // Turns one row per embedding into one row per kept speaker, the shape softCentroids expects.
  // The rows no longer add up to 1 after speakers were dropped, which does no harm because
  // softCentroids divides by each speaker's total.
  const FloatMatrix weights = transpose(restricted);

  // Per embedding the kept speaker with the largest weight: the rows 0.9, 0.2 and 0.1, 0.8 give
  // the labels 0, 1. These labels are used only in the fallback below, when there are no
  // centroids.
  const std::vector<std::int64_t> vbxLabels = weights.empty() ? initialLabels : maxIndices(weights, false);
  FloatMatrix centroids = softCentroids(weights, raw);
  const auto vbxSpeakers = static_cast<std::int64_t>(centroids.size());
  Logging::debug("VBx clustering completed with " + std::to_string(vbxSpeakers) + " speakers");

  if (parameters.numberOfSpeakers && *parameters.numberOfSpeakers != vbxSpeakers) {
    const std::int64_t requested = *parameters.numberOfSpeakers;
    Logging::debug("K-Means correction: VBx gave " + std::to_string(vbxSpeakers) + " speakers, requested " +
                   std::to_string(requested));
    // Groups the unit-length vectors, while the centroids are averaged from the raw ones under the
    // same indices. This also runs when VBx found 0 speakers. A requested count of 0 or less gives
    // no centroids and leads to the fallback.
    const std::vector<std::int64_t> kMeansLabels = kMeans(normalized, requested, 300, 3, 42);
    centroids = hardCentroids(kMeansLabels, raw, requested);
  }

  if (!centroids.empty()) {
    // Also relabels the embeddings that trained, so a final label can differ from the one VBx or
    // K-means gave.
    std::vector<std::int64_t> labels = nearestCentroidLabels(embeddings, centroids);
    Logging::debug("Cluster reassignment completed");
    return labels;
  }
  // Labels count from 0, so the largest plus one is the number of clusters: 0, 1, 0 gives 2.
  const std::int64_t fallbackCount =
      vbxLabels.empty() ? 0 : *std::max_element(vbxLabels.begin(), vbxLabels.end()) + 1;
  if (fallbackCount >= 1) {
    const FloatMatrix fallback = hardCentroids(vbxLabels, raw, fallbackCount);
    if (!fallback.empty()) {
      std::vector<std::int64_t> labels = nearestCentroidLabels(embeddings, fallback);
      Logging::debug("Cluster reassignment from AHC fallback completed");
      return labels;
    }
  }
  Logging::debug("No trainable embeddings; assigning all to cluster 0");
  return std::vector<std::int64_t>(embeddings.size(), 0);
}

// Averages the raw embeddings by final label, so these centroids can differ from the ones that
// made the assignment. With `trainableOnly`, a speaker with no embedding above the threshold has
// no entry in the map.
std::map<std::int64_t, std::vector<float>> resultCentroids(const std::vector<SpeakerEmbedding>& embeddings,
                                                           const std::vector<std::int64_t>& labels,
                                                           const VBxClusteringParameters& parameters) {
  std::map<std::int64_t, std::vector<float>> sums;
  std::map<std::int64_t, std::size_t> counts;
  for (std::size_t i = 0; i < embeddings.size() && i < labels.size(); ++i) {
    const SpeakerEmbedding& embedding = embeddings[i];
    const std::int64_t label = labels[i];
    if (label < 0 || embedding.embedding.empty()) continue;
    // A NaN ratio is not skipped here, unlike in training.
    if (parameters.centroidSource == SpeakerCentroidSource::trainableOnly &&
        embedding.nonOverlappedFrameRatio <= parameters.trainableRatioThreshold) {
      continue;
    }
    auto found = sums.find(label);
    if (found == sums.end()) {
      // The first embedding of a label starts its sum and sets its length; later ones of another
      // length are left out of sum and count. The count is therefore at least 1 at the division
      // below.
      sums.emplace(label, embedding.embedding);
      counts[label] = 1;
      continue;
    }
    if (found->second.size() != embedding.embedding.size()) continue;
    for (std::size_t d = 0; d < found->second.size(); ++d) found->second[d] += embedding.embedding[d];
    ++counts[label];
  }
  for (auto& [label, sum] : sums) {
    for (float& value : sum) value /= static_cast<float>(counts[label]);
  }
  return sums;
}

}  // namespace

std::vector<std::int64_t> flatClusterLabels(const LinkageMatrix& linkage, std::size_t observations, float threshold) {
  if (observations < 2 || linkage.empty()) return std::vector<std::int64_t>(std::max<std::size_t>(observations, 1), 0);
  // The points have the ids 0 to n − 1 and the merge in row m creates the id n + m. Five points
  // need at most four merges, hence nine ids.
  const std::size_t ids = 2 * observations - 1;
  std::vector<std::size_t> parent(ids);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto root = [&parent](std::size_t id) {
    while (parent[id] != id) {
      // Points the id at its grandparent on the way up, which shortens later walks without
      // changing the root.
      parent[id] = parent[parent[id]];
      id = parent[id];
    }
    return id;
  };
  for (std::size_t m = 0; m < linkage.size(); ++m) {
    const std::array<float, 4>& merge = linkage[m];
    if (merge[2] > threshold) break;  // a NaN distance goes on
    const std::size_t joined = observations + m;
    if (joined >= ids) break;
    const auto valid = [ids](float id) { return std::isfinite(id) && id >= 0 && static_cast<std::size_t>(id) < ids; };
    // Checked as a float first, because converting a negative, NaN or too large value to an index
    // is undefined. A skipped row still uses up its id, since `joined` comes from the row number.
    if (!valid(merge[0]) || !valid(merge[1])) continue;
    // Joins the roots and not the ids themselves, since an id may already belong to a larger
    // cluster that must move as a whole.
    const std::size_t a = root(static_cast<std::size_t>(merge[0]));
    const std::size_t b = root(static_cast<std::size_t>(merge[1]));
    parent[a] = joined;
    parent[b] = joined;
    // Keeps the new id a root even if an earlier row already named it; otherwise the parents could
    // form a circle and `root` would not end.
    parent[joined] = joined;
  }
  std::map<std::size_t, std::int64_t> labelOfRoot;
  std::vector<std::int64_t> labels;
  labels.reserve(observations);
  for (std::size_t i = 0; i < observations; ++i) {
    const std::size_t r = root(i);
    // emplace leaves an existing entry alone, so a known root keeps its number and a new one gets
    // the next: the roots 5, 5, 6, 6, 4 give 0, 0, 1, 1, 2.
    const auto [entry, added] = labelOfRoot.emplace(r, static_cast<std::int64_t>(labelOfRoot.size()));
    labels.push_back(entry->second);
  }
  return labels;
}

korvello::Task<void> VBxClustering::addEmbeddings(std::vector<SpeakerEmbedding> embeddings) {
  co_await korvello::hopTo(executor());
  speakerEmbeddings_.insert(speakerEmbeddings_.end(), std::make_move_iterator(embeddings.begin()),
                            std::make_move_iterator(embeddings.end()));
}

korvello::Task<void> VBxClustering::clearEmbeddings() {
  co_await korvello::hopTo(executor());
  speakerEmbeddings_.clear();
}

korvello::Task<std::vector<SpeakerEmbedding>> VBxClustering::speakerEmbeddings() {
  co_await korvello::hopTo(executor());
  // Hands out a copy, so the caller never holds a reference into the actor's state.
  co_return speakerEmbeddings_;
}

korvello::Task<ClusteringResult> VBxClustering::clusterEmbeddings(VBxClusteringParameters parameters) {
  // Nothing suspends after this hop, so the sort, the labels and the result all see the same
  // embeddings.
  co_await korvello::hopTo(executor());
  if (speakerEmbeddings_.empty()) co_return ClusteringResult{};
  // Sorted through an index order: equal keys keep their arrival order.
  std::vector<std::size_t> order(speakerEmbeddings_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const SpeakerEmbedding& left = speakerEmbeddings_[a];
    const SpeakerEmbedding& right = speakerEmbeddings_[b];
    if (left.windowIndex != right.windowIndex) return left.windowIndex < right.windowIndex;
    return left.speakerIndex < right.speakerIndex;
  });
  std::vector<SpeakerEmbedding> sorted;
  sorted.reserve(order.size());
  // Leaves the stored elements moved-from until the next statement puts the sorted list in their
  // place. The embeddings stay stored in this order, and a later call sorts them again together
  // with new arrivals.
  for (std::size_t i : order) sorted.push_back(std::move(speakerEmbeddings_[i]));
  speakerEmbeddings_ = std::move(sorted);
  std::vector<std::int64_t> labels = clusterChain(speakerEmbeddings_, parameters);
  for (std::size_t i = 0; i < speakerEmbeddings_.size(); ++i) speakerEmbeddings_[i].clusterId = labels[i];
  ClusteringResult result;
  // Has to read `labels` before the next line moves them away. The embeddings are copied last,
  // with their cluster ids already written.
  result.centroids = resultCentroids(speakerEmbeddings_, labels, parameters);
  result.clusterIds = std::move(labels);
  result.embeddings = speakerEmbeddings_;
  co_return result;
}

}  // namespace tessivane
