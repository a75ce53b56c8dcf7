/*
 * Walks the vocabulary instead of the transcript: for each usable term it slides spans over the
 * recognized words and keeps those spelled closely enough like one of the term's forms. Surviving
 * spans go to the acoustic comparison, which decides whether the term beats the recognized words.
 * Approved spans of all terms collect in one pending list, and the optional spotter rescue may add
 * to it. Only then does applyReplacements settle overlaps and write the text, so every span index
 * refers to the unmodified input words.
 */
#include <algorithm>

#include "core/text/text.h"
#include "libs/sondrel/vocabulary/string_similarity.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

// The two floors can only raise a threshold: a term asking for 0.4 still needs 0.55 on a merged
// span, while one asking for 0.7 keeps 0.7.
constexpr float kTermCentricSpanFloor = 0.55f;
constexpr float kTermCentricStopwordFloor = 0.85f;
constexpr float kTermCentricMergeBlock = 0.9f;
constexpr std::size_t kTermCentricRescueMaxTerms = 10;

// Does no bounds check: callers keep start + length within words.
std::string termCentricJoined(const std::vector<VocabularyRescorer::WordTiming>& words, std::size_t start,
                              std::size_t length) {
  std::string phrase;
  for (std::size_t k = start; k < start + length; ++k) {
    if (k > start) phrase += ' ';
    phrase += words[k].word;
  }
  return phrase;
}

std::vector<std::int64_t> termCentricIndices(std::size_t start, std::size_t length) {
  std::vector<std::int64_t> indices;
  for (std::size_t k = start; k < start + length; ++k) indices.push_back(static_cast<std::int64_t>(k));
  return indices;
}

}  // namespace

// Guards three-word merges: if either following word already resembles a form at 0.9 or more, it
// is a hit of its own and must not be absorbed into a longer span.
bool VocabularyRescorer::anyFormMatchesEither(const std::vector<NormalizedForm>& forms, std::string_view first,
                                              std::string_view second) {
  return std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& form) {
    return normalizedSimilarity(form.normalized, first) >= kTermCentricMergeBlock ||
           normalizedSimilarity(form.normalized, second) >= kTermCentricMergeBlock;
  });
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::termCentricRescore(std::string_view transcript,
                                                                         const std::vector<WordTiming>& words,
                                                                         const LogProbs& logProbs,
                                                                         EvidenceCollector* evidence,
                                                                         double frameDuration, float cbw,
                                                                         double marginSeconds,
                                                                         float minSimilarity) const {
  // Hands back the transcript as given, without rebuilding it from the words.
  if (words.empty() || logProbs.empty()) return {std::string(transcript), {}, false};
  std::vector<WorkingWord> working = workingWords(words);
  std::vector<PendingReplacement> pending;
  const std::set<std::string, std::less<>> formSet = vocabularyFormSet();
  const auto& singleStopwords = singleWordStopwords();
  const auto& multiStopwords = spanStopwords();

  // Runs parallel to words, so index k means the same word in both. An entry is empty when
  // normalization leaves nothing of the word.
  std::vector<std::string> normalizedWords;
  normalizedWords.reserve(words.size());
  for (const WordTiming& word : words) normalizedWords.push_back(normalizedForMatching(word.word));

  // Evidence is recorded before the decision is looked at, so rejected comparisons reach the
  // collector too; only approved ones become pending.
  const auto compareAndKeep = [&](CTCMatchCandidate candidate) {
    const CTCMatchResult result = compareCTC(candidate, logProbs, frameDuration, cbw, marginSeconds);
    const std::optional<std::int64_t> id = recordEvidence(candidate, result, evidence);
    if (result.shouldReplace) pending.push_back({id, candidate, result, candidate.similarity});
  };

  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    const auto termLength = static_cast<std::int64_t>(korvello::text::graphemeCount(term.text));
    if (termLength < vocabulary.minTermLength) continue;
    const float baseThreshold = term.minSimilarity.value_or(minSimilarity);
    // The choice depends on presence, not content: a ctcTokenIds that is present but empty skips
    // the term and tokenIds is not consulted.
    const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!tokens || tokens->empty()) continue;
    const std::vector<NormalizedForm> forms = normalizedForms(term);
    if (forms.empty()) continue;
    const std::string canonical = normalizedForMatching(term.text);
    std::set<std::string, std::less<>> termForms;
    std::vector<NormalizedForm> multiWord;
    std::vector<NormalizedForm> oneWord;
    // Multi-word and one-word forms take separate passes below because they are compared
    // differently: with spaces kept, or with neighbouring words glued together.
    for (const NormalizedForm& form : forms) {
      termForms.insert(form.normalized);
      if (form.wordCount >= 2) multiWord.push_back(form);
      if (form.wordCount == 1) oneWord.push_back(form);
    }
    // Text that already spells a different term is left to that term. A form shared with this term
    // does not count as foreign.
    const auto isOtherTermsForm = [&](const std::string& form) {
      return formSet.contains(form) && !termForms.contains(form);
    };

    const auto makeCandidate = [&](CandidateOrigin origin, std::string phrase, const std::optional<std::string>& alias,
                                   float similarity, std::size_t start, std::size_t length) {
      CTCMatchCandidate candidate;
      candidate.origin = origin;
      candidate.originalPhrase = std::move(phrase);
      candidate.vocabTerm = term.text;
      candidate.matchedAlias = alias;
      candidate.vocabTokens = *tokens;
      candidate.similarity = similarity;
      candidate.spanLength = static_cast<std::int64_t>(length);
      candidate.spanIndices = termCentricIndices(start, length);
      candidate.tokenRange = spanTokenRange(candidate.spanIndices, words);
      candidate.spanStartTime = words[start].startTime;
      candidate.spanEndTime = words[start + length - 1].endTime;
      return candidate;
    };

    if (!multiWord.empty()) {
      std::int64_t smallest = multiWord.front().wordCount;
      std::int64_t largest = multiWord.front().wordCount;
      for (const NormalizedForm& form : multiWord) {
        smallest = std::min(smallest, form.wordCount);
        largest = std::max(largest, form.wordCount);
      }
      // Spans may be one word longer than the longest form, to catch a term that recognition
      // split. Forms of two words give lengths 2 and 3; forms of two and four words give 2 to 4,
      // as the cap cuts off 5.
      const std::int64_t lower = std::max<std::int64_t>(2, smallest);
      const std::int64_t upper = std::min<std::int64_t>(4, largest + 1);
      for (std::int64_t length = lower; length <= upper && length <= static_cast<std::int64_t>(words.size());
           ++length) {
        const auto spanLength = static_cast<std::size_t>(length);
        for (std::size_t start = 0; start + spanLength <= words.size(); ++start) {
          std::string phrase = termCentricJoined(words, start, spanLength);
          const std::string normalized = normalizedForMatching(phrase);
          if (normalized.empty()) continue;
          float best = 0;
          std::optional<std::string> alias;
          for (const NormalizedForm& form : multiWord) {
            const float similarity = normalizedSimilarity(normalized, form.normalized);
            // Strictly greater, so on equal similarity the earlier form and its alias stay.
            if (similarity > best) {
              best = similarity;
              alias = form.matchedAlias;
            }
          }
          // The exact canonical spelling needs no replacement. An exact alias passes on, since it
          // still has to become the term.
          if (normalized == canonical || isOtherTermsForm(normalized)) continue;
          if (best < std::max(baseThreshold, kTermCentricSpanFloor)) continue;
          compareAndKeep(
              makeCandidate(CandidateOrigin::termCentricMultiWord, std::move(phrase), alias, best, start, spanLength));
        }
      }
    }

    if (!oneWord.empty()) {
      for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& x = normalizedWords[k];
        if (x.empty() || x == canonical || isOtherTermsForm(x)) continue;
        float best = 0;
        std::optional<std::string> alias;
        std::size_t span = 1;
        // Shares best, alias and span across calls. A longer span must strictly beat the shorter
        // one already considered, so a tie keeps fewer words.
        const auto consider = [&](const std::string& text, std::size_t length) {
          for (const NormalizedForm& form : oneWord) {
            const float similarity = normalizedSimilarity(text, form.normalized);
            if (similarity > best) {
              best = similarity;
              alias = form.matchedAlias;
              span = length;
            }
          }
        };
        consider(x, 1);
        const std::string* x1 = k + 1 < words.size() && !normalizedWords[k + 1].empty() ? &normalizedWords[k + 1]
                                                                                        : nullptr;
        // Words are glued without a space, so "kuber" and "netes" are measured as "kubernetes". A
        // next word that matches by itself blocks the merge.
        if (x1 != nullptr && termLength >= 4) {
          const bool nextMatches = std::any_of(oneWord.begin(), oneWord.end(), [&](const NormalizedForm& form) {
            return normalizedSimilarity(form.normalized, *x1) >= kTermCentricMergeBlock;
          });
          if (!nextMatches) consider(x + *x1, 2);
        }
        if (x1 != nullptr && k + 2 < words.size() && !normalizedWords[k + 2].empty() && termLength >= 8 &&
            !anyFormMatchesEither(oneWord, *x1, normalizedWords[k + 2])) {
          consider(x + *x1 + normalizedWords[k + 2], 3);
        }

        float threshold = baseThreshold;
        // With a base of 0.5, a merged span needs 0.55, and 0.85 once one of its words is a span
        // stopword.
        if (span > 1) {
          threshold = std::max(threshold, kTermCentricSpanFloor);
          for (std::size_t j = k; j < k + span; ++j) {
            if (multiStopwords.contains(normalizedWords[j])) {
              threshold = std::max(threshold, kTermCentricStopwordFloor);
              break;
            }
          }
        } else {
          threshold = lengthAdjustedThreshold(x, term.text, best, threshold);
          // Stops a lone stopword from being replaced here; as part of a merged span it can still
          // go, under the stricter floor.
          if (singleStopwords.contains(x)) continue;
        }
        if (best < threshold) continue;
        // The phrase keeps the words as recognized, with spaces, although similarity was measured
        // on normalized, glued text.
        std::string phrase = span == 1 ? words[k].word : termCentricJoined(words, k, span);
        compareAndKeep(makeCandidate(CandidateOrigin::termCentricSingleWord, std::move(phrase), alias, best, k, span));
      }
    }
  }

  // The limit counts all listed terms, including those the loop skipped. The rescue runs last and
  // receives the replacements already pending.
  if (config.spotterRescueEnabled && vocabulary.terms.size() <= kTermCentricRescueMaxTerms) {
    runSpotterRescue(words, logProbs, formSet, pending, evidence, frameDuration, cbw, marginSeconds);
  }
  std::set<std::int64_t> used;
  std::vector<RescoringResult> replacements;
  return applyReplacements(pending, working, used, replacements, evidence);
}

}  // namespace sondrel
