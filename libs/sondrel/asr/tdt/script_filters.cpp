/*
 * Overwrites a decoded token and its confidence in place with a better suited top-K candidate.
 * Each filter is a chain of early returns, so when a guard fails both values stay as they were,
 * and a blank token is left alone. The script filter leaves the choice to bestTokenMatchingScript,
 * while the French one picks its winner here by passing over listed ids and non-Latin texts.
 */
#include "libs/sondrel/asr/tdt/script_filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sondrel {

const std::set<std::int64_t>& frenchExcludedTokenIds() {
  static const std::set<std::int64_t> ids = {
      506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535, 1647, 1714, 1842, 1868,
      1960, 1974, 1976, 2336, 2530, 2681, 2783, 3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020,
      4223, 4250, 4333, 4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
  return ids;
}

// Finiteness is tested first because NaN would pass through this min and max unchanged; positive
// infinity gives 0, not 1.
float clampedFilterConfidence(float value) {
  return std::isfinite(value) ? std::max(std::min(value, 1.0f), 0.0f) : 0.0f;
}

void applyScriptFilter(std::int64_t& token, float& confidence, const std::vector<std::int64_t>* topKIds,
                       const std::vector<float>* topKLogits, std::optional<Language> language,
                       const TokenVocabulary* vocabulary, std::int64_t blankId) {
  if (token == blankId) return;
  if (!language || vocabulary == nullptr || topKIds == nullptr || topKLogits == nullptr) return;
  if (topKIds->empty() || vocabulary->empty()) return;
  const auto entry = vocabulary->find(token);
  if (entry == vocabulary->end()) return;
  const std::string text = withoutWordMarks(entry->second);
  if (text.empty()) return;
  const Script wanted = script(*language);
  if (!leavesScript(text, wanted)) return;
  const auto best = bestTokenMatchingScript(*topKIds, *topKLogits, *vocabulary, wanted);
  if (!best) return;
  token = best->first;
  confidence = clampedFilterConfidence(best->second);
}

void applyFrenchTokenFilter(std::int64_t& token, float& confidence, const std::vector<std::int64_t>& topKIds,
                            const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                            std::int64_t blankId) {
  const auto& excluded = frenchExcludedTokenIds();
  if (token == blankId || !excluded.contains(token)) return;
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;
  std::optional<std::size_t> winner;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t id = topKIds[i];
    if (id == blankId || excluded.contains(id)) continue;
    const auto entry = vocabulary.find(id);
    if (entry == vocabulary.end()) continue;
    const std::string text = withoutWordMarks(entry->second);
    // A text that is empty once its word marks are gone still qualifies.
    if (!text.empty() && containsNonLatinCharacter(text)) continue;
    // On equal logits the earlier candidate stays.
    if (!winner || topKLogits[i] > topKLogits[*winner]) winner = i;
  }
  if (!winner) return;
  token = topKIds[*winner];
  // The confidence is a softmax share over the full logit list, passed-over candidates included.
  // Subtracting the maximum keeps finite exponents at or below 0, so exp cannot overflow: for
  // logits 4.5, 3, -1 and 0.25 with 3 as the winner, exp(-1.5) / 1.2415 is about 0.18.
  float maximum = -std::numeric_limits<float>::infinity();
  for (float logit : topKLogits) maximum = std::max(maximum, logit);
  float sum = 0;
  for (float logit : topKLogits) sum += std::exp(logit - maximum);
  // A NaN sum fails the comparison as well.
  confidence = sum > 0 ? std::exp(topKLogits[*winner] - maximum) / sum : 0.0f;
}

}  // namespace sondrel
