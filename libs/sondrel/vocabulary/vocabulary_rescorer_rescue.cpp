/*
 * Compares words of the transcript with vocabulary terms that the keyword spotter hears in the
 * log-probabilities, whatever the text says. Each detection's time span is mapped to a run of
 * words, filtered by text and similarity, and then scored by compareCTC. Compared candidates go to
 * the evidence collector, and those that should replace their words are added to the pending list.
 * Nothing is written to the transcript here.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/text.h"
#include "libs/sondrel/vocabulary/string_similarity.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {

std::vector<std::int64_t> VocabularyRescorer::wordIndicesOverlapping(double start, double end,
                                                                     const std::vector<WordTiming>& words) {
  std::vector<std::int64_t> indices;
  // The negated test also rejects NaN bounds.
  if (words.empty() || !(start < end)) return indices;
  std::vector<std::int64_t> collected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].endTime < start) continue;
    // Leaving the loop early relies on start times that do not decrease.
    if (words[i].startTime > end) break;
    collected.push_back(static_cast<std::int64_t>(i));
  }
  if (!collected.empty()) {
    indices.push_back(collected.front());
    // Only the first run of neighbouring indices is kept: {0, 2} becomes {0}, so a span never
    // jumps over a word.
    for (std::size_t k = 1; k < collected.size() && collected[k] == collected[k - 1] + 1; ++k) {
      indices.push_back(collected[k]);
    }
    return indices;
  }
  // No word touches the span, so the word whose centre is nearest to its middle stands in for it.
  const double middle = (start + end) / 2;
  std::size_t nearest = 0;
  double nearestDistance = std::abs((words[0].startTime + words[0].endTime) / 2 - middle);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const double distance = std::abs((words[i].startTime + words[i].endTime) / 2 - middle);
    // The strict comparison keeps the earlier word on a tie.
    if (distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  indices.push_back(static_cast<std::int64_t>(nearest));
  return indices;
}

void VocabularyRescorer::runSpotterRescue(const std::vector<WordTiming>& words, const LogProbs& logProbs,
                                          const std::set<std::string, std::less<>>& vocabularyForms,
                                          std::vector<PendingReplacement>& pending, EvidenceCollector* evidence,
                                          double frameDuration, float cbw, double marginSeconds) const {
  auto detections = spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
  if (detections.empty()) return;
  // The best-scored detection comes first, so it is the one that survives the duplicate check
  // below. Equal scores keep the spotter's order.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  std::set<std::string, std::less<>> seenSpans;
  const auto& stopwords = singleWordStopwords();
  for (const auto& detection : detections) {
    const CustomVocabularyTerm& term = detection.term;
    if (static_cast<std::int64_t>(korvello::text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
    const std::vector<std::int64_t> span = wordIndicesOverlapping(detection.startTime, detection.endTime, words);
    // Longer runs are dropped, as one term is not allowed to replace more than four words.
    if (span.empty() || span.size() > 4) continue;
    // First index and length identify the span because its indices are consecutive. A term heard
    // over words 1 to 3 gives "kubernetes:1:3".
    const std::string key = term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
    if (!seenSpans.insert(key).second) continue;

    std::string phrase;
    std::vector<std::string> spanForms;
    for (const std::int64_t index : span) {
      const std::string& word = words[static_cast<std::size_t>(index)].word;
      if (!phrase.empty()) phrase += ' ';
      phrase += word;
      spanForms.push_back(normalizedForMatching(word));
    }
    const std::string normalized = normalizedForMatching(phrase);
    const std::vector<NormalizedForm> forms = normalizedForms(term);
    std::set<std::string, std::less<>> termForms;
    for (const NormalizedForm& form : forms) termForms.insert(form.normalized);
    // The words already read as another term of the vocabulary, which must not be overwritten.
    if (vocabularyForms.contains(normalized) && !termForms.contains(normalized)) continue;
    // The words already read as this term or one of its aliases.
    if (normalized == normalizedForMatching(term.text) || termForms.contains(normalized)) continue;

    // The CTC ids win whenever they are set. If that list is empty, the detection is skipped and
    // tokenIds is not tried.
    const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!tokens || tokens->empty()) continue;

    const bool allStopwords = std::all_of(spanForms.begin(), spanForms.end(),
                                          [&](const std::string& form) { return stopwords.contains(form); });
    if (allStopwords) continue;  // for one word: that word is a stop word

    // The comparison is strict and the forms start with the term's own text, so on a tie the term
    // wins over an alias and no alias is reported.
    float best = 0;
    std::optional<std::string> alias;
    for (const NormalizedForm& form : forms) {
      const float similarity = normalizedSimilarity(normalized, form.normalized);
      if (similarity > best) {
        best = similarity;
        alias = form.matchedAlias;
      }
    }
    // The term's own threshold can raise the configured floor but not lower it: 0.5 configured and
    // 0.3 on the term gives 0.5.
    const float floor = std::max(span.size() == 1 ? config.spotterRescueMinSimilarity
                                                  : config.spotterRescueMultiWordMinSimilarity,
                                 term.minSimilarity.value_or(0.0f));
    if (best < floor) continue;

    CTCMatchCandidate candidate;
    candidate.origin = CandidateOrigin::spotterRescue;
    candidate.originalPhrase = phrase;
    candidate.vocabTerm = term.text;
    candidate.matchedAlias = alias;
    candidate.vocabTokens = *tokens;
    candidate.similarity = best;
    candidate.spanLength = static_cast<std::int64_t>(span.size());
    candidate.spanIndices = span;
    candidate.tokenRange = spanTokenRange(span, words);
    candidate.spanStartTime = words[static_cast<std::size_t>(span.front())].startTime;
    candidate.spanEndTime = words[static_cast<std::size_t>(span.back())].endTime;
    const CTCMatchResult result = compareCTC(candidate, logProbs, frameDuration, cbw, marginSeconds);
    // Runs before the decision is looked at, so rejected candidates are handed over as well.
    const std::optional<std::int64_t> id = recordEvidence(candidate, result, evidence);
    if (result.shouldReplace) pending.push_back({id, candidate, result, candidate.similarity});
  }
}

}  // namespace sondrel
