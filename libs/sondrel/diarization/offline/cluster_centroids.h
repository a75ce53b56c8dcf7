// From a clustering to final answers: which embeddings take part, one
// centroid per speaker, one speaker per embedding, the window-by-slot table
// that reconstruction reads, and the public chunk embeddings.
//
//   auto [centroids, map] = computeVBxCentroids(usable, vbx, labels);
//   auto speakers = assignToNearestCentroid(all, centroids);
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/diarization/offline/timed_embedding.h"
#include "libs/sondrel/diarization/offline/vbx_clustering.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

using Centroids = std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>>;

// Indices whose embedding is all finite (an empty one counts); all indices when none is.
std::vector<std::size_t> finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings);
// Means per label, in ascending label order; empty for no vectors or a count mismatch.
Centroids computeLabelMeanCentroids(const std::vector<std::vector<double>>& vectors,
                                    const std::vector<std::int64_t>& labels);
// VBx's own centroids when it re-clustered; else responsibility-weighted means
// of the active clusters; else label means.
Centroids computeVBxCentroids(const std::vector<std::vector<double>>& vectors, const VBxOutput& vbx,
                              const std::vector<std::int64_t>& labels);
std::vector<std::vector<double>> computeGlobalCentroid(const std::vector<std::vector<double>>& vectors);
// Cosines of unit-scaled rows; 0 for a length mismatch or empty rows.
std::vector<std::vector<double>> cosineSimilarities(const std::vector<std::vector<double>>& embeddings,
                                                    const std::vector<std::vector<double>>& centroids);
std::vector<std::int64_t> assignToNearestCentroid(const std::vector<std::vector<double>>& embeddings,
                                                  const std::vector<std::vector<double>>& centroids);
// numChunks × numSpeakers cells of centroid indices, −2 where none.
std::vector<std::vector<std::int64_t>> buildChunkSpeakerAssignments(const SegmentationOutput& segmentation,
                                                                    const std::vector<TimedEmbedding>& embeddings,
                                                                    const std::vector<std::int64_t>& speakers,
                                                                    std::int64_t centroidCount);
// Empty, with a warning, when the counts differ.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<std::int64_t>& speakers,
                                                       const AppLogger& logger);

}  // namespace sondrel
