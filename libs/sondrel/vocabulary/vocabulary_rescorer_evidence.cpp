/*
 * Places recognised words in the transcript text, records why each candidate was accepted or
 * refused, and applies the accepted replacements. A word gets a byte range only if the whole word
 * list fits the text in exactly one way; recorded candidates use these ranges to point back at the
 * text. Pending replacements are ranked and thinned until no two share a word, then written into
 * the working words, from which the output text is joined. Records start with a provisional
 * outcome that is settled once the surviving replacements are known.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/sondrel/vocabulary/string_similarity.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

// Goes by the first letter of the Unicode general category, so it covers letters and numbers of
// every script.
bool evidenceIsLetterOrNumber(char32_t c) {
  const std::string_view category = korvello::text::generalCategory(c);
  return !category.empty() && (category[0] == 'L' || category[0] == 'N');
}

const std::u32string& evidenceLeadingQuotes() {
  static const std::u32string set = U"\u0022\u201C\u00AB\u2039\u300C\u300E";
  return set;
}
const std::u32string& evidenceTrailingQuotes() {
  static const std::u32string set = U"\u0022\u201D\u00BB\u203A\u300D\u300F";
  return set;
}
const std::u32string& evidenceTrailingPunctuation() {
  static const std::u32string set = U"\u002E\u002C\u003B\u2026\u3002\u3001\uFF1B";
  return set;
}
const std::u32string& evidenceEdgeContent() {
  static const std::u32string set = U"#.@%&*/\\_-`'\u2019^";
  return set;
}

// A grapheme that is exactly one member of the set.
bool evidenceGraphemeIn(std::string_view grapheme, const std::u32string& set) {
  const std::u32string scalars = korvello::text::toUtf32(grapheme);
  return scalars.size() == 1 && set.find(scalars.front()) != std::u32string::npos;
}

// Tells whether a grapheme may stand at the edge of a trimmed word. Letters, numbers and the
// listed signs qualify, as do mathematical or currency symbols with or without combining marks:
// "$" and "+" pass, "!" and "(" do not.
bool evidenceIsEdgeContent(std::string_view grapheme) {
  const std::u32string scalars = korvello::text::toUtf32(grapheme);
  if (scalars.empty()) return false;
  if (evidenceIsLetterOrNumber(scalars.front())) return true;
  if (evidenceGraphemeIn(grapheme, evidenceEdgeContent())) return true;
  bool symbol = false;
  for (const char32_t c : scalars) {
    const std::string_view category = korvello::text::generalCategory(c);
    if (category == "Sm" || category == "Sc") {
      symbol = true;
    } else if (category != "Mn" && category != "Mc" && category != "Me") {
      return false;
    }
  }
  return symbol;
}

// Offsets are bytes, with `from` not beyond `to`. Spaces, punctuation and symbols may lie between
// words, but a letter or number there means that some text was not accounted for.
bool evidenceGapIsClean(std::string_view text, std::size_t from, std::size_t to) {
  for (const char32_t c : korvello::text::toUtf32(text.substr(from, to - from))) {
    if (evidenceIsLetterOrNumber(c)) return false;
  }
  return true;
}

std::size_t evidenceNextCodePoint(std::string_view text, std::size_t offset) {
  ++offset;
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  return offset;
}

// Counts the complete placements of words[k...] searched from `position`,
// up to two, remembering each (word, offset) so that runs of words that
// match everywhere stay polynomial.
class EvidencePlacementSearch {
public:
  EvidencePlacementSearch(std::string_view text, const std::vector<std::string>& words) : text_(text), words_(words) {}

  // Returns 0, 1 or 2, where 2 stands for two or more, since the caller only needs to know whether
  // the placement is unique. The word "-" in the text "--" fits at byte 0 and at byte 1, each time
  // leaving only punctuation around it, so the count is 2.
  int count(std::size_t k, std::size_t position) {
    // After the last word the rest of the text must be clean too, otherwise trailing words would
    // go unnoticed.
    if (k == words_.size()) return evidenceGapIsClean(text_, position, text_.size()) ? 1 : 0;
    const auto key = std::make_pair(k, position);
    if (const auto found = memo_.find(key); found != memo_.end()) return found->second;
    int total = 0;
    for (std::size_t at = text_.find(words_[k], position); at != std::string_view::npos && total < 2;
         at = nextOccurrence(k, at)) {
      // Gaps only grow, so once a letter or number lies in one no later occurrence can be clean.
      if (!evidenceGapIsClean(text_, position, at)) break;
      total = std::min(2, total + count(k + 1, at + words_[k].size()));
    }
    // A total of 0 is stored as well, so dead ends are not searched twice.
    memo_.emplace(key, total);
    return total;
  }

  // The start of each word in the single placement.
  std::vector<std::size_t> placement() {
    std::vector<std::size_t> starts;
    std::size_t position = 0;
    for (std::size_t k = 0; k < words_.size(); ++k) {
      for (std::size_t at = text_.find(words_[k], position); at != std::string_view::npos; at = nextOccurrence(k, at)) {
        if (!evidenceGapIsClean(text_, position, at)) break;
        if (count(k + 1, at + words_[k].size()) > 0) {
          starts.push_back(at);
          position = at + words_[k].size();
          break;
        }
      }
    }
    return starts;
  }

private:
  // Moves on by one character rather than by the word's length, so overlapping occurrences are
  // found too. Matches that would begin in the middle of a character are passed over.
  std::size_t nextOccurrence(std::size_t k, std::size_t at) const {
    const std::size_t from = evidenceNextCodePoint(text_, at);
    if (from >= text_.size()) return std::string_view::npos;
    for (std::size_t found = text_.find(words_[k], from); found != std::string_view::npos;
         found = text_.find(words_[k], found + 1)) {
      if ((static_cast<unsigned char>(text_[found]) & 0xC0) != 0x80) return found;
    }
    return std::string_view::npos;
  }

  // The text and the words are borrowed, so both must outlive the search.
  std::string_view text_;
  const std::vector<std::string>& words_;
  std::map<std::pair<std::size_t, std::size_t>, int> memo_;
};

// Narrows a placed word to its content and returns byte offsets into the whole text, end
// exclusive. A word `"Hi,"` with its quotes, starting at byte 4, loses one grapheme in front and
// two behind and gives {5, 7}.
std::optional<IntRange> evidenceTrimmedRange(std::string_view text, std::size_t start, std::size_t length) {
  const std::string_view word = text.substr(start, length);
  const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(word);
  // Boundaries hold 0 and the end; graphemes lie between neighbours.
  std::size_t first = 0;
  std::size_t last = bounds.size() - 1;
  const auto grapheme = [&](std::size_t index) {
    return word.substr(bounds[index], bounds[index + 1] - bounds[index]);
  };
  while (first < last && evidenceGraphemeIn(grapheme(first), evidenceLeadingQuotes())) ++first;
  // Quotes and punctuation are peeled in one loop because they can follow each other in either
  // order, as in `,"` and `".`.
  while (last > first && (evidenceGraphemeIn(grapheme(last - 1), evidenceTrailingQuotes()) ||
                          evidenceGraphemeIn(grapheme(last - 1), evidenceTrailingPunctuation()))) {
    --last;
  }
  if (first >= last) return std::nullopt;
  // Whatever is left must begin and end with real content. "(Hi)" gets no range, because brackets
  // are neither trimmed nor accepted at an edge.
  if (!evidenceIsEdgeContent(grapheme(first)) || !evidenceIsEdgeContent(grapheme(last - 1))) return std::nullopt;
  return IntRange{static_cast<std::int64_t>(start + bounds[first]), static_cast<std::int64_t>(start + bounds[last])};
}

bool evidenceOnBoundary(const std::vector<std::size_t>& bounds, std::int64_t offset) {
  // A negative offset has to be refused before the cast, which would turn it into a huge unsigned
  // value. The search relies on the bounds being in ascending order.
  return offset >= 0 && std::binary_search(bounds.begin(), bounds.end(), static_cast<std::size_t>(offset));
}

std::optional<float> evidenceFinite(std::optional<float> value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> evidenceFiniteTime(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

// The result has one entry per word, in the same order. If the words cannot be placed, or can be
// placed in more than one way, all entries stay empty; after a unique placement a single word can
// still lack a range because of its edges.
std::vector<std::optional<IntRange>> VocabularyRescorer::wordUTF8Ranges(std::string_view text,
                                                                        const std::vector<std::string>& words) {
  std::vector<std::optional<IntRange>> ranges(words.size());
  // An empty word would match at any position and make the placement meaningless.
  if (std::any_of(words.begin(), words.end(), [](const std::string& word) { return word.empty(); })) return ranges;
  EvidencePlacementSearch search(text, words);
  if (search.count(0, 0) != 1) return ranges;
  const std::vector<std::size_t> starts = search.placement();
  for (std::size_t k = 0; k < words.size() && k < starts.size(); ++k) {
    ranges[k] = evidenceTrimmedRange(text, starts[k], words[k].size());
  }
  return ranges;
}

// Settles the records whose comparison passed: those among the applied IDs keep their replacement,
// the others lost their words to another candidate. Records that did not pass keep the outcome
// they were given when recorded.
void VocabularyRescorer::EvidenceCollector::markOutcomes(const std::set<std::int64_t>& appliedIDs) {
  for (CandidateEvidence& record : candidates) {
    if (!record.comparisonPassed) continue;
    record.legacyOutcome = appliedIDs.contains(record.candidateID) ? LegacyApplicationOutcome::applied
                                                                    : LegacyApplicationOutcome::supersededByOverlap;
  }
}

// Swaps a reason that quotes a score comparison for wording without numbers. Texts with neither "
// > " nor " <= ", such as "No tokenizer available", pass through unchanged.
std::string VocabularyRescorer::evidenceReason(std::string_view reason, bool comparisonPerformed, bool passed) {
  if (reason.find(" > ") == std::string_view::npos && reason.find(" <= ") == std::string_view::npos) {
    return std::string(reason);
  }
  if (!comparisonPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (passed ? "passed" : "rejected") +
         ": one or more finite diagnostic scores were unavailable";
}

// Appends one record and returns its ID, or returns nothing when no evidence is being collected.
// The ID is the number of records already present, so it equals the new record's index.
std::optional<std::int64_t> VocabularyRescorer::recordEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               EvidenceCollector* evidence) {
  if (evidence == nullptr) return std::nullopt;
  const auto candidateID = static_cast<std::int64_t>(evidence->candidates.size());

  IntRange wordRange{0, 0};
  std::optional<IntRange> textRange;
  const auto& span = candidate.spanIndices;
  bool contiguous = !span.empty();
  // Only an unbroken run of words can be expressed as a range: {3, 4, 5} becomes {3, 6}, while {3,
  // 5} leaves the word range at {0, 0} and the text range empty.
  for (std::size_t k = 1; contiguous && k < span.size(); ++k) contiguous = span[k] == span[k - 1] + 1;
  if (contiguous && span.front() >= 0) {
    const std::int64_t first = span.front();
    const std::int64_t last = span.back();
    wordRange = {first, last + 1};
    const auto& ranges = evidence->wordUTF8Ranges;
    bool present = static_cast<std::int64_t>(ranges.size()) >= last + 1;
    // One word without a range is enough to drop the text range, even if it lies in the middle of
    // the span.
    for (std::int64_t k = first; present && k <= last; ++k) present = ranges[static_cast<std::size_t>(k)].has_value();
    if (present) {
      const std::int64_t lower = ranges[static_cast<std::size_t>(first)]->lowerBound;
      const std::int64_t upper = ranges[static_cast<std::size_t>(last)]->upperBound;
      const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(evidence->baseText);
      // The range must fit the base text and begin and end between graphemes, so the slice below
      // is in bounds and splits no character.
      if (lower <= upper && upper <= static_cast<std::int64_t>(evidence->baseText.size()) &&
          evidenceOnBoundary(bounds, lower) && evidenceOnBoundary(bounds, upper)) {
        const std::string_view slice = std::string_view(evidence->baseText)
                                           .substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
        // The slice has to read the same as the original phrase after normalization; otherwise the
        // record would point at the wrong text.
        if (normalizedForMatching(slice) == normalizedForMatching(candidate.originalPhrase)) {
          textRange = IntRange{lower, upper};
        }
      }
    }
  }

  const std::optional<float> vocabScore = evidenceFinite(result.rawVocabularyCTCScore);
  const std::optional<float> originalScore = evidenceFinite(result.rawOriginalCTCScore);
  const std::optional<float> boost = evidenceFinite(result.effectiveBoost);

  const bool passed = result.comparisonWasPerformed && result.shouldReplace;
  // A passed comparison counts as applied for now; markOutcomes changes this if the candidate
  // later loses to an overlapping one.
  const LegacyApplicationOutcome outcome =
      result.comparisonWasPerformed
          ? (passed ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison)
          : LegacyApplicationOutcome::unavailableEvidence;
  const std::string reason = !vocabScore || !originalScore || !boost
                                 ? evidenceReason(result.reason, result.comparisonWasPerformed, passed)
                                 : result.reason;

  evidence->candidates.push_back({candidateID, candidate.origin, candidate.originalPhrase, candidate.vocabTerm,
                                  candidate.matchedAlias, candidate.similarity, vocabScore, originalScore, boost,
                                  wordRange, candidate.tokenRange, textRange, evidenceFiniteTime(candidate.spanStartTime),
                                  evidenceFiniteTime(candidate.spanEndTime), passed, outcome, reason});
  return candidateID;
}

std::int64_t VocabularyRescorer::similarityBucket(float similarity) {
  return static_cast<std::int64_t>(std::round(similarity / 0.05f));
}

// Picks greedily from best to worst: higher bucket first, then the shorter span, then the exact
// similarity. Indices already in `usedIndices` block a replacement as well, and the set grows with
// each one kept.
std::vector<VocabularyRescorer::PendingReplacement> VocabularyRescorer::selectNonOverlapping(
    std::vector<PendingReplacement> pending, std::set<std::int64_t>& usedIndices) {
  // Comparing buckets instead of testing whether two similarities are close keeps the ordering
  // transitive, which sorting requires. Complete ties stay in input order.
  std::stable_sort(pending.begin(), pending.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
    const std::int64_t bucketA = similarityBucket(a.similarity);
    const std::int64_t bucketB = similarityBucket(b.similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
    return a.similarity > b.similarity;
  });
  std::vector<PendingReplacement> kept;
  for (PendingReplacement& replacement : pending) {
    const auto& span = replacement.candidate.spanIndices;
    // One shared word rules out the whole replacement; spans are never shortened to fit.
    if (std::any_of(span.begin(), span.end(), [&](std::int64_t index) { return usedIndices.contains(index); })) {
      continue;
    }
    usedIndices.insert(span.begin(), span.end());
    kept.push_back(std::move(replacement));
  }
  return kept;
}

std::vector<VocabularyRescorer::WorkingWord> VocabularyRescorer::workingWords(const std::vector<WordTiming>& words) {
  std::vector<WorkingWord> working;
  working.reserve(words.size());
  for (const WordTiming& word : words) working.push_back({word.word, word.startTime, word.endTime});
  return working;
}

// Updates `words` and `usedIndices` in place and appends to `replacements`, so the caller sees the
// changes besides the returned text.
VocabularyRescorer::RescoreOutput VocabularyRescorer::applyReplacements(const std::vector<PendingReplacement>& pending,
                                                                        std::vector<WorkingWord>& words,
                                                                        std::set<std::int64_t>& usedIndices,
                                                                        std::vector<RescoringResult>& replacements,
                                                                        EvidenceCollector* evidence) {
  const std::vector<PendingReplacement> kept = selectNonOverlapping(pending, usedIndices);
  std::set<std::int64_t> appliedIDs;
  for (const PendingReplacement& replacement : kept) {
    const auto& span = replacement.candidate.spanIndices;
    for (std::size_t k = 0; k < span.size(); ++k) {
      if (span[k] < 0 || span[k] >= static_cast<std::int64_t>(words.size())) continue;
      // The first word of the span takes the full replacement and the rest become empty instead of
      // being erased, so the indices held by other replacements remain valid.
      words[static_cast<std::size_t>(span[k])].text = k == 0 ? replacement.result.replacement.value_or("") : "";
    }
    usedIndices.insert(span.begin(), span.end());
    replacements.push_back({replacement.candidate.originalPhrase, replacement.result.originalScore,
                            replacement.result.replacement, replacement.result.boostedVocabScore, true,
                            replacement.result.reason});
    if (replacement.candidateID) appliedIDs.insert(*replacement.candidateID);
  }
  // Outcomes can only be settled here, when every surviving replacement has been applied.
  if (evidence != nullptr) evidence->markOutcomes(appliedIDs);
  std::string text;
  for (const WorkingWord& word : words) {
    // Emptied words are left out so that they add no extra spaces.
    if (word.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  // The list is copied because it belongs to the caller. The flag looks at the whole list, so
  // entries present before this call count too.
  return {std::move(text), replacements, !replacements.empty()};
}

}  // namespace sondrel
