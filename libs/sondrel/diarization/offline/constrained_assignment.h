// The final assignment of embeddings to clusters when the local speakers of
// one analysis window must stay apart: within every chunk the embeddings get
// pairwise different clusters with the largest summed score, except that
// local speakers never heard at the same time may share one. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sondrel {

// The no-cluster value of the cluster stage's assignments.
inline constexpr std::int64_t kNoCluster = -2;

// scores: one row per embedding (one value per cluster, rows of one length),
// larger is better; chunkIndices: the chunk of every embedding (same length).
// Returns a cluster per embedding, or kNoCluster for an embedding its chunk
// had no cluster left for.
std::vector<std::int64_t> assignWithinChunks(const std::vector<std::vector<double>>& scores,
                                             const std::vector<std::int64_t>& chunkIndices);

// The same, where `heardTogether(i, k)` tells whether the local speakers of
// embeddings i and k (of one chunk) are active in a common frame. One kept
// from its best cluster only by local speakers it is never heard with takes
// that cluster: the segmentation may split one voice into two local
// speakers, one after the other, and forced apart the second one's speech
// became a turn of the nearest other voice.
std::vector<std::int64_t> assignWithinChunks(const std::vector<std::vector<double>>& scores,
                                             const std::vector<std::int64_t>& chunkIndices,
                                             const std::function<bool(std::size_t, std::size_t)>& heardTogether);

}  // namespace sondrel
