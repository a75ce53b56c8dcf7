/*
 * Proposes vocabulary terms for runs of one to four transcript words and replaces the runs that
 * the acoustic scores support. The rescorer normalizes every word once, then at each start word
 * passes up to three followers to the candidate search, which compares spellings either term by
 * term or through a BK-tree and returns matches best first. Each match then has to clear stricter,
 * span-dependent thresholds before the costlier CTC comparison. Winners are only collected during
 * the scan, and the transcript is rebuilt from them in one final step, so word indices stay valid
 * throughout.
 */
#include <algorithm>
#include <cmath>

#include "core/text/text.h"
#include "libs/sondrel/vocabulary/string_similarity.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

// Both floors only raise a term's own threshold, and only for spans of two or more words; a stop
// word in the span brings in the higher one.
constexpr float kWordCentricSpanFloor = 0.55f;
constexpr float kWordCentricStopwordFloor = 0.85f;

// Scales similarity by the square root of the shorter length over the longer, so joined words
// can't score well against a term of quite different length. With 4 and 9 graphemes the factor is
// sqrt(4/9), about 0.67, and a plain 0.6 becomes 0.4.
float wordCentricLengthWeighted(std::string_view span, std::string_view term) {
  const float plain = normalizedSimilarity(span, term);
  const auto spanLength = static_cast<float>(korvello::text::graphemeCount(span));
  const auto termLength = static_cast<float>(korvello::text::graphemeCount(term));
  const float longer = std::max(spanLength, termLength);
  // Both texts are empty here, and the ratio below would be 0/0.
  if (longer <= 0) return plain;
  return plain * std::sqrt(std::min(spanLength, termLength) / longer);
}

// The count must not exceed the size of the following words, since the loop indexes them
// unchecked.
std::string wordCentricSpaced(std::string_view word, const std::vector<std::string>& following, std::size_t count) {
  std::string text(word);
  for (std::size_t k = 0; k < count; ++k) text += ' ' + following[k];
  return text;
}

}  // namespace

// Expects normalized input, because the words are compared with normalized terms as they stand.
// One term may come back several times with different span lengths, so callers have to judge each
// match separately.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    std::string_view word, const std::vector<std::string>& followingWords, std::optional<float> searchThreshold,
    float minSimilarity) const {
  std::vector<CandidateMatch> matches;
  if (word.empty()) return matches;
  const auto thresholdOf = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
  // Both search paths end here, so a term's own minimum applies however the term was found. A NaN
  // similarity fails the comparison, which keeps the sort below well ordered.
  const auto add = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
    if (similarity >= thresholdOf(term)) matches.push_back({term, similarity, span});
  };
  const std::string w(word);
  const bool hasFirst = !followingWords.empty() && !followingWords[0].empty();
  // Requires the first follower too, so a three-word join can't skip over an empty word.
  const bool hasSecond = followingWords.size() >= 2 && hasFirst && !followingWords[1].empty();

  if (!useBKTree || !bkTree) {
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
      const std::string normalized = normalizedForMatching(term.text);
      if (normalized.empty()) continue;
      const bool singleWord = normalized.find(' ') == std::string::npos;
      if (singleWord) {
        add(term, normalizedSimilarity(w, normalized), 1);
        // Speech recognition can split one word into pieces, so the words are joined without a
        // space and compared with single-word terms; the length weighting curbs chance joins.
        if (hasFirst) add(term, wordCentricLengthWeighted(w + followingWords[0], normalized), 2);
        if (hasSecond) {
          const std::string glued = w + followingWords[0] + followingWords[1];
          // Three joined words need at least six graphemes, the same limit as the length check in
          // the tree path.
          if (korvello::text::graphemeCount(glued) >= 6) add(term, wordCentricLengthWeighted(glued, normalized), 3);
        }
      } else if (!followingWords.empty()) {
        // A term with spaces is compared with the spaced text instead, using one to three
        // followers and so spans of two to four words.
        const std::size_t most = std::min<std::size_t>(followingWords.size(), 3);
        for (std::size_t i = 1; i <= most; ++i) {
          add(term, normalizedSimilarity(wordCentricSpaced(w, followingWords, i), normalized),
              static_cast<std::int64_t>(i + 1));
        }
      }
    }
  } else {
    // The lower threshold gives the wider radius. The tree only preselects, and add still applies
    // each term's real minimum.
    const float loose = searchThreshold ? std::min(minSimilarity, *searchThreshold) : minSimilarity;
    const float radiusFactor = 1.0f - loose;
    // A radius that is not a finite product gives no search at all.
    const auto radiusFor = [&](float length, std::int64_t cap) -> std::optional<std::int64_t> {
      const float product = radiusFactor * length;
      // Converting NaN or infinity to an integer is undefined in C++, so this test has to precede
      // the cast.
      if (!std::isfinite(product)) return std::nullopt;
      return std::min<std::int64_t>(cap, static_cast<std::int64_t>(std::trunc(product)));
    };
    const auto searchAndAdd = [&](const std::string& text, std::optional<std::int64_t> radius, std::int64_t span,
                                  bool weighted) {
      if (!radius) return;
      for (const BKTree::SearchResult& result : bkTree->search(text, *radius)) {
        const float similarity = weighted ? wordCentricLengthWeighted(text, result.normalizedText)
                                          : normalizedSimilarity(text, result.normalizedText);
        add(result.term, similarity, span);
      }
    };
    // Counting short texts as three graphemes keeps their radius from truncating to zero: at a
    // threshold of 0.6, two graphemes would give 0.8 and so 0, while three give 1.2 and so 1.
    const auto paddedLength = [](const std::string& text) {
      return static_cast<float>(std::max<std::size_t>(korvello::text::graphemeCount(text), 3));
    };
    searchAndAdd(w, radiusFor(paddedLength(w), bkTreeMaxDistance), 1, false);
    if (!followingWords.empty()) {
      if (hasFirst) {
        const std::string glued = w + followingWords[0];
        searchAndAdd(glued, radiusFor(paddedLength(glued), bkTreeMaxDistance), 2, true);
      }
      if (hasSecond) {
        const std::string glued = w + followingWords[0] + followingWords[1];
        const auto length = korvello::text::graphemeCount(glued);
        if (length > 5) searchAndAdd(glued, radiusFor(static_cast<float>(length), bkTreeMaxDistance), 3, true);
      }
      const std::size_t most = std::min<std::size_t>(followingWords.size(), 3) + 1;
      for (std::size_t i = 2; i <= most; ++i) {
        const std::string spaced = wordCentricSpaced(w, followingWords, i - 1);
        // Spaced text gets one more edit in its cap than glued text.
        searchAndAdd(spaced, radiusFor(paddedLength(spaced), bkTreeMaxDistance + 1), static_cast<std::int64_t>(i),
                     false);
      }
    }
  }

  // Equal similarity puts the longer span first; full ties keep the order in which they were
  // found.
  std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

// Tests each start word's matches independently, so pending replacements may overlap; they are
// handed on together with an empty set of used indices.
VocabularyRescorer::RescoreOutput VocabularyRescorer::wordCentricRescore(std::string_view transcript,
                                                                         const std::vector<WordTiming>& words,
                                                                         const LogProbs& logProbs,
                                                                         EvidenceCollector* evidence,
                                                                         double frameDuration, float cbw,
                                                                         double marginSeconds,
                                                                         float minSimilarity) const {
  if (words.empty() || logProbs.empty()) return {std::string(transcript), {}, false};
  std::vector<WorkingWord> working = workingWords(words);
  std::vector<PendingReplacement> pending;
  const std::set<std::string, std::less<>> formSet = vocabularyFormSet();
  const auto& singleStopwords = singleWordStopwords();
  const auto& multiStopwords = spanStopwords();

  // The tree must be searched as loosely as the most lenient term needs: with a default of 0.7 and
  // one term at 0.5, the radius follows 0.5.
  float searchThreshold = minSimilarity;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    searchThreshold = std::min(searchThreshold, term.minSimilarity.value_or(minSimilarity));
  }
  std::vector<std::string> normalized;
  normalized.reserve(words.size());
  for (const WordTiming& word : words) normalized.push_back(normalizedForMatching(word.word));

  for (std::size_t j = 0; j < words.size(); ++j) {
    if (normalized[j].empty()) continue;
    std::vector<std::string> following;
    // Stops at the first word that normalizes to nothing, so entry k of the followers is always
    // word j + 1 + k and a span length maps directly to word indices.
    for (std::size_t k = j + 1; k < words.size() && k <= j + 3 && !normalized[k].empty(); ++k) {
      following.push_back(normalized[k]);
    }
    for (const CandidateMatch& match : findCandidateMatches(normalized[j], following, searchThreshold, minSimilarity)) {
      const CustomVocabularyTerm& term = match.term;
      if (static_cast<std::int64_t>(korvello::text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
      // A CTC token list that is present but empty doesn't fall back to the other list; the term
      // is skipped.
      const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
      if (!tokens || tokens->empty()) continue;
      const auto length = static_cast<std::size_t>(match.spanLength);
      if (length == 0 || j + length > words.size()) continue;
      std::string phrase = words[j].word;
      std::string spanForm = normalized[j];
      for (std::size_t k = j + 1; k < j + length; ++k) {
        phrase += ' ' + words[k].word;
        spanForm += ' ' + normalized[k];
      }
      // The span already reads as the term, so there is nothing to correct.
      if (spanForm == normalizedForMatching(term.text)) continue;
      // Text that matches a known vocabulary form may be rewritten only by the term owning that
      // form; otherwise one term could overwrite another's correct spelling.
      if (formSet.contains(spanForm)) {
        const std::vector<NormalizedForm> forms = normalizedForms(term);
        const bool own = std::any_of(forms.begin(), forms.end(),
                                     [&](const NormalizedForm& form) { return form.normalized == spanForm; });
        if (!own) continue;
      }
      float threshold = term.minSimilarity.value_or(minSimilarity);
      if (length > 1) {
        // For a term minimum of 0.5, a two-word span needs 0.55, or 0.85 once either word is a
        // stop word.
        threshold = std::max(threshold, kWordCentricSpanFloor);
        for (std::size_t k = j; k < j + length; ++k) {
          if (multiStopwords.contains(normalized[k])) {
            threshold = std::max(threshold, kWordCentricStopwordFloor);
            break;
          }
        }
      } else {
        threshold = lengthAdjustedThreshold(normalized[j], term.text, match.similarity, threshold);
        // A lone stop word is never replaced, whatever its similarity.
        if (singleStopwords.contains(normalized[j])) continue;
      }
      if (match.similarity < threshold) continue;

      CTCMatchCandidate candidate;
      candidate.origin = CandidateOrigin::wordCentric;
      candidate.originalPhrase = std::move(phrase);
      candidate.vocabTerm = term.text;
      candidate.vocabTokens = *tokens;
      candidate.similarity = match.similarity;
      candidate.spanLength = match.spanLength;
      for (std::size_t k = j; k < j + length; ++k) candidate.spanIndices.push_back(static_cast<std::int64_t>(k));
      candidate.tokenRange = spanTokenRange(candidate.spanIndices, words);
      candidate.spanStartTime = words[j].startTime;
      candidate.spanEndTime = words[j + length - 1].endTime;
      const CTCMatchResult result = compareCTC(candidate, logProbs, frameDuration, cbw, marginSeconds);
      // Recorded before the decision is tested, so rejected candidates reach the evidence step as
      // well; the id ties a pending replacement to its record.
      const std::optional<std::int64_t> id = recordEvidence(candidate, result, evidence);
      if (result.shouldReplace) pending.push_back({id, candidate, result, candidate.similarity});
    }
  }
  std::set<std::int64_t> used;
  std::vector<RescoringResult> replacements;
  return applyReplacements(pending, working, used, replacements, evidence);
}

}  // namespace sondrel
