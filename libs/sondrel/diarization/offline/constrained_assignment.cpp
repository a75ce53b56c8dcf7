/*
 * Solves each chunk as its own assignment problem and then relaxes the outcome. Positions are
 * grouped by chunk index, adjacent or not, optimalAssignment spreads each group over distinct
 * clusters, and a second pass lets an embedding move to its best cluster when nobody it is heard
 * with holds it.
 */
#include "libs/sondrel/diarization/offline/constrained_assignment.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>

#include "libs/sondrel/diarization/online/optimal_assignment.h"

namespace sondrel {

std::vector<std::int64_t> assignWithinChunks(const std::vector<std::vector<double>>& scores,
                                             const std::vector<std::int64_t>& chunkIndices) {
  // With everybody counted as heard together, the second pass can only hand out a cluster that no
  // other member holds, so clusters stay distinct.
  return assignWithinChunks(scores, chunkIndices, [](std::size_t, std::size_t) { return true; });
}

std::vector<std::int64_t> assignWithinChunks(const std::vector<std::vector<double>>& scores,
                                             const std::vector<std::int64_t>& chunkIndices,
                                             const std::function<bool(std::size_t, std::size_t)>& heardTogether) {
  assert(scores.size() == chunkIndices.size());
  const std::size_t count = std::min(scores.size(), chunkIndices.size());
  // Positions that get no column keep kNoCluster.
  std::vector<std::int64_t> result(scores.size(), kNoCluster);
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < count; ++i) groups[chunkIndices[i]].push_back(i);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> rows;
    rows.reserve(members.size());
    for (std::size_t position : members) rows.push_back(scores[position]);
    const auto columns = optimalAssignment(rows);
    for (std::size_t k = 0; k < members.size(); ++k) result[members[k]] = columns[k] >= 0 ? columns[k] : kNoCluster;
    for (std::size_t i : members) {
      const std::vector<double>& row = scores[i];
      std::int64_t best = -1;
      for (std::size_t c = 0; c < row.size(); ++c) {
        // Non-finite scores are skipped, and the strict comparison keeps the lower cluster on a
        // tie.
        if (std::isfinite(row[c]) && (best < 0 || row[c] > row[static_cast<std::size_t>(best)])) {
          best = static_cast<std::int64_t>(c);
        }
      }
      if (best < 0 || result[i] == best) continue;
      // Moves made earlier in this loop already count here. Rows {0.614, 0.861} and {0.484, 0.846}
      // first get 0 and 1 (1.460 against 1.345); if never heard together, the first then joins 1.
      const bool apart = std::none_of(members.begin(), members.end(), [&](std::size_t k) {
        return k != i && result[k] == best && heardTogether(i, k);
      });
      if (apart) result[i] = best;
    }
  }
  return result;
}

}  // namespace sondrel
