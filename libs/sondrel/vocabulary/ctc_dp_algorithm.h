// `CtcDPAlgorithm`: where, and how well, a keyword given as CTC token ids
// occurs in per-frame CTC log-probabilities. A Viterbi alignment over the CTC
// topology (blanks between and around the tokens) that may start and end at
// any frame, where the id -1 is a wildcard matching any frame for free.
//
//   auto found = CtcDPAlgorithm::findOccurrences(logProbs, {12, 40, 7}, true, blankId, -15.0f);
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

struct CtcDPAlgorithm {
  CtcDPAlgorithm() = delete;

  // Unreachable cells, and the bound at or below which a predecessor counts
  // as unreachable.
  static constexpr float minScore = -3.4028235e38f;
  static constexpr float unreachableBound = -1.7014117e38f;

  struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind;
    std::int64_t tokenId = 0;  // for a token
    friend bool operator==(const ExpandedSymbol&, const ExpandedSymbol&) = default;
  };

  struct Occurrence {
    float score;
    std::int64_t startFrame;
    std::int64_t endFrame;  // exclusive
    friend bool operator==(const Occurrence&, const Occurrence&) = default;
  };

  // T+1 rows (frames seen) by N+1 columns (keyword prefix length).
  struct Tables {
    std::vector<std::vector<float>> scores;
    std::vector<std::vector<std::int64_t>> startFrames;
    std::vector<std::vector<std::int64_t>> endFrames;
  };

  static std::vector<ExpandedSymbol> expandedSymbols(const std::vector<std::int64_t>& keywordTokens);
  static Tables fillTable(const std::vector<std::vector<float>>& logProbs,
                          const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId);
  static std::int64_t nonWildcardTokenCount(const std::vector<std::int64_t>& keywordTokens);
  static std::vector<Occurrence> findOccurrences(const std::vector<std::vector<float>>& logProbs,
                                                 const std::vector<std::int64_t>& keywordTokens,
                                                 bool mergeOverlapping, std::int64_t blankId, float minScore);
};

}  // namespace sondrel
