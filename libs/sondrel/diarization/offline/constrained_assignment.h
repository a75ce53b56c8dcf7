// The final assignment of embeddings to clusters when the local speakers of
// one analysis window must stay apart: within every chunk the embeddings get
// pairwise different clusters with the largest summed score. Pure; any thread.
#pragma once

#include <cstdint>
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

}  // namespace sondrel
