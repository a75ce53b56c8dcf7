#include "libs/sondrel/diarization/offline/constrained_assignment.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "libs/sondrel/diarization/online/optimal_assignment.h"

namespace sondrel {

std::vector<std::int64_t> assignWithinChunks(const std::vector<std::vector<double>>& scores,
                                             const std::vector<std::int64_t>& chunkIndices) {
  assert(scores.size() == chunkIndices.size());
  const std::size_t count = std::min(scores.size(), chunkIndices.size());
  std::vector<std::int64_t> result(scores.size(), kNoCluster);
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < count; ++i) groups[chunkIndices[i]].push_back(i);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> rows;
    rows.reserve(members.size());
    for (std::size_t position : members) rows.push_back(scores[position]);
    const auto columns = optimalAssignment(rows);
    for (std::size_t k = 0; k < members.size(); ++k) result[members[k]] = columns[k] >= 0 ? columns[k] : kNoCluster;
  }
  return result;
}

}  // namespace sondrel
