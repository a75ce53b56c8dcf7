/*
 * Finds where a keyword, given as token ids, occurs in per-frame log-probabilities. The keyword is
 * expanded with blanks around its tokens, and a table keeps the best alignment ending at each
 * frame and symbol, along with its start and end frames. findOccurrences fills that table, divides
 * the score of the complete keyword by its token count, and picks peaks over time that reach the
 * threshold. Overlapping hits can then be merged. Start frames are inclusive and end frames
 * exclusive.
 */
#include "libs/sondrel/vocabulary/ctc_dp_algorithm.h"

#include <algorithm>

#include "libs/sondrel/vocabulary/context_biasing_constants.h"

namespace sondrel {
namespace {

using DpSymbol = CtcDPAlgorithm::ExpandedSymbol;

// Log-probability of one frame under a symbol. A token id outside the row scores minScore, but a
// blank id outside it costs nothing, as does a wildcard on any frame.
float dpEmission(const DpSymbol& symbol, const std::vector<float>& row, std::int64_t blankId) {
  const auto inside = [&row](std::int64_t id) { return id >= 0 && id < static_cast<std::int64_t>(row.size()); };
  switch (symbol.kind) {
    case DpSymbol::Kind::token:
      return inside(symbol.tokenId) ? row[static_cast<std::size_t>(symbol.tokenId)] : CtcDPAlgorithm::minScore;
    case DpSymbol::Kind::blank:
      return inside(blankId) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
    case DpSymbol::Kind::wildcard:
      return 0.0f;
  }
  return CtcDPAlgorithm::minScore;
}

// Tells whether a path may jump over the blank before symbol s. Two equal tokens need that blank,
// since without it they would collapse into one; two wildcards need it as well. Blanks themselves
// are never reached by a jump.
bool dpSkipAllowed(const std::vector<DpSymbol>& symbols, std::size_t s) {
  if (s < 2) return false;
  const DpSymbol& here = symbols[s];
  const DpSymbol& before = symbols[s - 2];
  if (here.kind == DpSymbol::Kind::token) {
    return !(before.kind == DpSymbol::Kind::token && before.tokenId == here.tokenId);
  }
  if (here.kind == DpSymbol::Kind::wildcard) return before.kind != DpSymbol::Kind::wildcard;
  return false;
}

}  // namespace

// Token i, counted from 1, lands at index 2i − 1 and the blank after it at 2i. Two tokens thus
// give five symbols. fillTable relies on this layout when it reads its results.
std::vector<DpSymbol> CtcDPAlgorithm::expandedSymbols(const std::vector<std::int64_t>& keywordTokens) {
  std::vector<DpSymbol> symbols{{DpSymbol::Kind::blank}};
  for (std::int64_t id : keywordTokens) {
    if (id == ContextBiasingConstants::wildcardTokenId) {
      symbols.push_back({DpSymbol::Kind::wildcard});
    } else {
      symbols.push_back({DpSymbol::Kind::token, id});
    }
    symbols.push_back({DpSymbol::Kind::blank});
  }
  return symbols;
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillTable(const std::vector<std::vector<float>>& logProbs,
                                                 const std::vector<std::int64_t>& keywordTokens,
                                                 std::int64_t blankId) {
  const std::size_t frames = logProbs.size();
  const std::size_t n = keywordTokens.size();
  const std::vector<DpSymbol> symbols = expandedSymbols(keywordTokens);
  const std::size_t width = symbols.size();
  // Row j stands for the first j frames. d holds the best score, b the start frame and e the end
  // frame of that alignment.
  std::vector<std::vector<float>> d(frames + 1, std::vector<float>(width, minScore));
  std::vector<std::vector<std::int64_t>> b(frames + 1, std::vector<std::int64_t>(width, 0));
  std::vector<std::vector<std::int64_t>> e(frames + 1, std::vector<std::int64_t>(width, 0));
  for (std::size_t j = 0; j <= frames; ++j) {
    // Score 0 at the leading blank on every row lets the keyword begin at any frame without paying
    // for the frames before it.
    d[j][0] = 0.0f;
    b[j][0] = static_cast<std::int64_t>(j);
  }
  Tables tables;
  tables.scores.assign(frames + 1, std::vector<float>(n + 1, minScore));
  tables.startFrames.assign(frames + 1, std::vector<std::int64_t>(n + 1, 0));
  tables.endFrames.assign(frames + 1, std::vector<std::int64_t>(n + 1, 0));
  for (std::size_t j = 0; j <= frames; ++j) tables.scores[j][0] = 0.0f;
  if (n == 0) return tables;

  for (std::size_t j = 1; j <= frames; ++j) {
    const std::size_t f = j - 1;
    for (std::size_t s = 1; s < width; ++s) {
      const float emission = dpEmission(symbols[s], logProbs[f], blankId);
      const float stay = d[j - 1][s];
      const float advance = d[j - 1][s - 1];
      const float skip = dpSkipAllowed(symbols, s) ? d[j - 1][s - 2] : minScore;
      enum class From { stay, advance, skip } from;
      float chosen;
      // On ties staying beats advancing, and a skip must be strictly better than both.
      if (stay >= advance) {
        from = skip > stay ? From::skip : From::stay;
      } else {
        from = skip > advance ? From::skip : From::advance;
      }
      chosen = from == From::stay ? stay : (from == From::advance ? advance : skip);
      // Emissions must not be added to an unreachable score, so the cell is reset to minScore and
      // its frames stay 0.
      if (chosen <= unreachableBound) {
        d[j][s] = minScore;
        continue;
      }
      d[j][s] = emission + chosen;
      switch (from) {
        case From::stay: b[j][s] = b[j - 1][s]; break;
        case From::skip: b[j][s] = b[j - 1][s - 2]; break;
        // Entering the first symbol fixes the start frame; later moves only carry it along.
        case From::advance: b[j][s] = s == 1 ? static_cast<std::int64_t>(f) : b[j - 1][s - 1]; break;
      }
      // Blanks carry the end forward, so trailing silence does not lengthen the match. Other
      // symbols set it to j, one past the current frame: a token matched on frame 3 alone has
      // start 3 and end 4.
      if (symbols[s].kind == DpSymbol::Kind::blank) {
        e[j][s] = from == From::stay ? e[j - 1][s] : (from == From::advance ? e[j - 1][s - 1] : e[j - 1][s - 2]);
      } else {
        e[j][s] = static_cast<std::int64_t>(j);
      }
    }
  }

  for (std::size_t j = 0; j <= frames; ++j) {
    for (std::size_t i = 1; i <= n; ++i) {
      // The keyword's first i tokens may end on token i or on the blank after it. The better
      // column supplies score and frames together, and a tie goes to the token.
      const float a = d[j][2 * i - 1];
      const float bScore = d[j][2 * i];
      const std::size_t column = a >= bScore ? 2 * i - 1 : 2 * i;
      tables.scores[j][i] = d[j][column];
      tables.startFrames[j][i] = b[j][column];
      tables.endFrames[j][i] = e[j][column];
    }
  }
  return tables;
}

std::int64_t CtcDPAlgorithm::nonWildcardTokenCount(const std::vector<std::int64_t>& keywordTokens) {
  return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                       [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::findOccurrences(
    const std::vector<std::vector<float>>& logProbs, const std::vector<std::int64_t>& keywordTokens,
    bool mergeOverlapping, std::int64_t blankId, float threshold) {
  if (keywordTokens.empty() || logProbs.empty()) return {};
  const Tables tables = fillTable(logProbs, keywordTokens, blankId);
  const std::int64_t count = nonWildcardTokenCount(keywordTokens);
  // Wildcards add nothing to the score, so they are left out of the average. A keyword made only
  // of wildcards divides by 1.
  const float norm = count == 0 ? 1.0f : static_cast<float>(count);
  const std::size_t frames = logProbs.size();
  const std::size_t n = keywordTokens.size();
  // Each token takes at least one frame, so fewer frames than tokens cannot hold the keyword. For
  // the same reason the scans below start at row n.
  if (frames < n) return {};
  const auto score = [&](std::size_t row) { return tables.scores[row][n] / norm; };
  const auto occurrenceAt = [&](std::size_t row) {
    return Occurrence{score(row), tables.startFrames[row][n], tables.endFrames[row][n]};
  };

  std::vector<Occurrence> found;
  for (std::size_t j = n; j <= frames; ++j) {
    const float current = score(j);
    const float previous = j > n ? score(j - 1) : minScore;
    const float next = j < frames ? score(j + 1) : minScore;
    // Accepts equality on the left only, so a plateau is reported once, at its last row: scores
    // −3, −1, −1, −2 give the third. Missing neighbours at either end count as minScore.
    if (previous <= current && next < current && current >= threshold) found.push_back(occurrenceAt(j));
  }
  if (found.empty()) {
    float best = minScore;
    // Row 0 is never scanned, so it marks that no row rose above minScore. This is reported only
    // when the threshold is that low, with both frames 0.
    std::size_t bestRow = 0;
    for (std::size_t j = n; j <= frames; ++j) {
      if (score(j) > best) {
        best = score(j);
        bestRow = j;
      }
    }
    if (best >= threshold) {
      found.push_back(bestRow == 0 ? Occurrence{best, tables.startFrames[0][n], tables.endFrames[0][n]}
                                   : occurrenceAt(bestRow));
    }
  }
  if (!mergeOverlapping) return found;

  // Peaks come in row order, but merging compares each hit with the last merged one only, which
  // needs them ordered by start.
  std::stable_sort(found.begin(), found.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
  std::vector<Occurrence> merged;
  for (const Occurrence& next : found) {
    // Ends are exclusive, so hits that merely touch are merged too.
    if (!merged.empty() && merged.back().endFrame >= next.startFrame) {
      Occurrence& last = merged.back();
      const bool nextWins = next.score > last.score;
      // The better score decides the start, while the later end is kept: 0–5 at −1 and 3–8 at −0.5
      // become 3–8 at −0.5. On equal scores the earlier start stays.
      last = Occurrence{std::max(last.score, next.score), nextWins ? next.startFrame : last.startFrame,
                        std::max(last.endFrame, next.endFrame)};
    } else {
      merged.push_back(next);
    }
  }
  return merged;
}

}  // namespace sondrel
