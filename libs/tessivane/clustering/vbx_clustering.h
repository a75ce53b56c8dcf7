// `VBxClustering`: turns the speaker embeddings of one diarization into
// speakers. The reliable (trainable) embeddings are clustered by centroid
// linkage cut at a distance threshold, VBx refines those clusters over their
// PLDA vectors, K-means corrects the speaker count when the caller asked for
// one, and every embedding then goes to the nearest speaker centroid by
// cosine distance.
//
//   auto clustering = std::make_shared<VBxClustering>();
//   co_await clustering->addEmbeddings(embeddings);
//   ClusteringResult result = co_await clustering->clusterEmbeddings(parameters);
//
// Thread rule: actor: members run on its executor; the clustering is one
// synchronous computation there. Ownership rule: shared by the diarizer and
// its embedding task; one per diarizer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/tessivane/clustering/centroid_linkage.h"
#include "libs/tessivane/clustering/float_matrix.h"
#include "libs/tessivane/configuration/diarization_options.h"
#include "libs/tessivane/models/speaker_embedding.h"

namespace tessivane {

struct VBxClusteringParameters {
  float threshold = 0.6f;  // where the agglomerative linkage is cut
  float fa = 0.07f;
  float fb = 0.8f;
  float speakerPriorThreshold = 1e-7f;    // a VBx speaker survives above this prior
  float trainableRatioThreshold = 0.2f;   // embeddings above this non-overlapped share train
  std::int64_t maxIterations = 20;
  float initSmoothing = 7.0f;
  std::optional<std::int64_t> numberOfSpeakers;  // corrects the count to this when VBx finds another
  SpeakerCentroidSource centroidSource = SpeakerCentroidSource::finalAssignment;
  // The PLDA model's across-class variances (128 values); empty without a
  // PLDA model, and VBx then finds no speakers.
  FloatVector pldaPhi;
};

struct ClusteringResult {
  std::vector<std::int64_t> clusterIds;     // per embedding, in sorted order
  std::vector<SpeakerEmbedding> embeddings;  // sorted, each with its cluster id
  std::map<std::int64_t, std::vector<float>> centroids;
};

// What the pipeline needs of a clusterer: collect, empty, read and cluster.
class Clusterer {
public:
  virtual ~Clusterer() = default;
  virtual korvello::Task<void> addEmbeddings(std::vector<SpeakerEmbedding> embeddings) = 0;
  virtual korvello::Task<void> clearEmbeddings() = 0;
  virtual korvello::Task<std::vector<SpeakerEmbedding>> speakerEmbeddings() = 0;
  virtual korvello::Task<ClusteringResult> clusterEmbeddings(VBxClusteringParameters parameters) = 0;
};

class VBxClustering final : public korvello::Actor, public Clusterer {
public:
  korvello::Task<void> addEmbeddings(std::vector<SpeakerEmbedding> embeddings) override;
  korvello::Task<void> clearEmbeddings() override;
  korvello::Task<std::vector<SpeakerEmbedding>> speakerEmbeddings() override;
  // Sorts the collected embeddings by window and local speaker (stable),
  // clusters them and writes each one's cluster id. Nothing collected gives
  // the empty result and no log line.
  korvello::Task<ClusteringResult> clusterEmbeddings(VBxClusteringParameters parameters) override;

private:
  std::vector<SpeakerEmbedding> speakerEmbeddings_;  // actor state, in arrival order until clustered
};

// The labels of `observations` points after the merges of `linkage` up to,
// not including, the first whose distance exceeds `threshold`, numbered in
// order of first appearance. Fewer than two points give the one label 0.
std::vector<std::int64_t> flatClusterLabels(const LinkageMatrix& linkage, std::size_t observations, float threshold);

}  // namespace tessivane
