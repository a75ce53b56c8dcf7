/*
 * Joins the token lists of neighbouring chunks and removes words repeated in a different case.
 * Lists that do not overlap in time are concatenated; otherwise mergeChunkTokens pairs equal
 * tokens near the seam, first as one contiguous run, then as a common subsequence, and with no
 * usable pairs cuts at the middle of the overlap. mergeAlignedTokens turns the pairs into output.
 * The ids from wordBoundaryTokenIds keep the change from left to right off the inside of a word,
 * and the map from lowercasedTokenIndex lets tokens pair across case.
 */
#include "libs/sondrel/asr/chunking/chunk_token_merging.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"

namespace sondrel {
namespace {

// One encoder frame: 1280 samples at 16000 Hz.
constexpr double kMergeFrameSeconds = 0.08;
constexpr std::string_view kMergeWordMark = "\u2581";

bool opensWord(std::string_view text) { return text.starts_with(kMergeWordMark) || text.starts_with(' '); }

double tokenStartSeconds(const ChunkToken& token) { return static_cast<double>(token.timestamp) * kMergeFrameSeconds; }

// The first position from `from` whose id is in the set.
std::optional<std::size_t> nextBoundary(const std::vector<ChunkToken>& tokens, std::size_t from,
                                        const WordBoundarySet& boundaries) {
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (boundaries.contains(tokens[i].token)) return i;
  }
  return std::nullopt;
}

void appendRange(std::vector<ChunkToken>& out, const std::vector<ChunkToken>& from, std::size_t begin,
                 std::size_t end) {
  // An empty or crossed range adds nothing, so callers can pass computed bounds without checking
  // them.
  if (begin < end) out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                              from.begin() + static_cast<std::ptrdiff_t>(end));
}

// Keeps left tokens that start before the middle and right tokens from there on. With leftEnd
// 10.00 and rightStart 9.12 the middle is 9.56, so frame 119 (9.52 s) comes from the left and
// frame 120 (9.60 s) from the right.
std::vector<ChunkToken> midpointCut(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                    double leftEnd, double rightStart,
                                    const std::optional<WordBoundarySet>& boundaries) {
  const double mid = (leftEnd + rightStart) / 2;
  auto firstAtOrAfter = [mid](const std::vector<ChunkToken>& tokens) {
    std::size_t i = 0;
    while (i < tokens.size() && tokenStartSeconds(tokens[i]) < mid) ++i;
    return i;
  };
  std::size_t k = firstAtOrAfter(left);
  std::size_t r = firstAtOrAfter(right);
  if (boundaries) {
    // Moves the cut forward to finish the word the left list is in; with no later word start, all
    // of left stays. A cut at 0 takes nothing from left and has no word to finish.
    if (k > 0 && k < left.size()) k = nextBoundary(left, k, *boundaries).value_or(left.size());
    // Skips the rest of a word begun before the cut. If no word starts later, the cut stays put
    // rather than losing the whole remainder.
    if (r < right.size()) r = nextBoundary(right, r, *boundaries).value_or(r);
  }
  std::vector<ChunkToken> out;
  appendRange(out, left, 0, k);
  appendRange(out, right, r, right.size());
  return out;
}

// The text with one leading word mark or blank (one grapheme) removed.
std::string_view withoutWordMark(std::string_view text) {
  if (!opensWord(text)) return text;
  return text.substr(korvello::text::prefixGraphemes(text, 1).size());
}

bool trimmedFromCore(char32_t c) { return korvello::text::isPunctuation(c) || korvello::text::isHorizontalWhitespace(c); }

// Strips punctuation and blanks from both ends but not from the middle, so "don't," becomes
// "don't". Pure punctuation leaves an empty core, which removeDuplicateWords does not count as a
// duplicate.
std::string wordCore(std::string_view raw) {
  std::u32string scalars = korvello::text::toUtf32(raw);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && trimmedFromCore(scalars[begin])) ++begin;
  while (end > begin && trimmedFromCore(scalars[end - 1])) --end;
  return korvello::text::fromUtf32(std::u32string_view(scalars).substr(begin, end - begin));
}

bool endsWithSentenceMark(std::string_view raw) {
  if (raw.empty()) return false;
  const auto boundaries = korvello::text::graphemeBoundaries(raw);
  // The second to last boundary is where the last grapheme starts. Only that grapheme is compared,
  // so a full stop followed by a closing quote does not count as a sentence end.
  const std::size_t lastStart = boundaries.size() >= 2 ? boundaries[boundaries.size() - 2] : 0;
  const std::string_view last = raw.substr(lastStart);
  return last == "." || last == "?" || last == "!" || last == ":";
}

bool startsWithLetter(std::string_view text) {
  const std::u32string scalars = korvello::text::toUtf32(text);
  return !scalars.empty() && korvello::text::generalCategory(scalars.front()).front() == 'L';
}

// One word of the merged list: the token that opens it and those up to the next opener, so the
// word is kept or dropped as a unit. The core is the text used for comparison.
struct MergeWord {
  std::vector<ChunkToken> tokens;
  std::string core;
  std::int64_t startTimestamp = 0;
  bool endsSentence = false;
};

}  // namespace

std::optional<WordBoundarySet> wordBoundaryTokenIds(const TokenVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  WordBoundarySet boundaries;
  for (const auto& [id, text] : vocabulary) {
    // Empty text has no non-punctuation scalar either and would otherwise be inserted by the test
    // below.
    if (text.empty()) continue;
    if (opensWord(text) || !containsNonPunctuationScalar(text)) boundaries.insert(id);
  }
  return boundaries;
}

// Maps ids whose texts differ only in case to one shared id. If "The" is 7 and "the" is 12, both
// map to 12, the one already in lower case; with only "The" 7 and "THE" 9, both map to 7, the
// smallest. An id with no partner gets no entry and matches only itself.
std::optional<CanonicalTokenMap> lowercasedTokenIndex(const TokenVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::map<std::string, std::vector<std::int64_t>> groups;
  for (const auto& [id, text] : vocabulary) groups[korvello::text::lowercasedUtf8(text)].push_back(id);
  CanonicalTokenMap canonical;
  for (const auto& [lowered, ids] : groups) {
    if (ids.size() < 2) continue;
    std::int64_t chosen = *std::min_element(ids.begin(), ids.end());
    for (std::int64_t id : ids) {
      if (vocabulary.at(id) == lowered) {
        chosen = id;
        break;
      }
    }
    for (std::int64_t id : ids) canonical[id] = chosen;
  }
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

// Pairs index the overlap lists, whose entries carry the position in the full list; leftAt and
// rightAt make that step. Pairs must ascend on both sides. Output starts with everything in left
// before the first pair, and right's tokens before it are dropped.
std::vector<ChunkToken> mergeAlignedTokens(const std::vector<SequenceMatch>& alignment,
                                           const std::vector<IndexedToken>& leftOverlap,
                                           const std::vector<IndexedToken>& rightOverlap,
                                           const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                           const std::optional<WordBoundarySet>& boundaries) {
  std::vector<ChunkToken> out;
  if (alignment.empty()) return out;
  auto leftAt = [&](std::size_t pair) {
    return static_cast<std::size_t>(leftOverlap[static_cast<std::size_t>(alignment[pair].leftStartIndex)].index);
  };
  auto rightAt = [&](std::size_t pair) {
    return static_cast<std::size_t>(rightOverlap[static_cast<std::size_t>(alignment[pair].rightStartIndex)].index);
  };
  appendRange(out, left, 0, leftAt(0));
  for (std::size_t i = 0; i < alignment.size(); ++i) {
    out.push_back(left[leftAt(i)]);
    if (i + 1 < alignment.size()) {
      const std::size_t leftGapBegin = leftAt(i) + 1;
      const std::size_t leftGapEnd = leftAt(i + 1);
      const std::size_t rightGapBegin = rightAt(i) + 1;
      const std::size_t rightGapEnd = rightAt(i + 1);
      const std::size_t leftGap = leftGapBegin < leftGapEnd ? leftGapEnd - leftGapBegin : 0;
      const std::size_t rightGap = rightGapBegin < rightGapEnd ? rightGapEnd - rightGapBegin : 0;
      // Between two pairs the side with more tokens wins, and a tie goes to left. Pairs at left 4
      // and 6 and right 10 and 13 leave a gap of 1 against 2, so right's tokens 11 and 12 are
      // taken.
      if (leftGap < rightGap) {
        appendRange(out, right, rightGapBegin, rightGapEnd);
      } else {
        appendRange(out, left, leftGapBegin, leftGapEnd);
      }
    }
  }
  const std::size_t lastLeft = leftAt(alignment.size() - 1);
  const std::size_t lastRight = rightAt(alignment.size() - 1);
  const std::size_t tail = lastRight + 1;
  if (tail >= right.size()) return out;
  // The next right token opens a word, or boundaries are unknown, so right can follow the last
  // pair directly.
  if (!boundaries || boundaries->contains(right[tail].token)) {
    appendRange(out, right, tail, right.size());
    return out;
  }
  std::optional<std::size_t> wordStart;
  // The last pair sits inside a word here. The search goes back from that pair to where right's
  // version of the word starts; the countdown tests index 0 and stops without wrapping.
  for (std::size_t w = lastRight + 1; w-- > 0;) {
    if (boundaries->contains(right[w].token)) {
      wordStart = w;
      break;
    }
  }
  if (wordStart) {
    for (std::size_t o = out.size(); o-- > 0;) {
      if (boundaries->contains(out[o].token)) {
        // Replaces the unfinished word with right's whole version. If left has "walk" "ed", right
        // has "walk" "ing" and only "walk" pairs, the output drops its "walk" and continues with
        // right's "walk" "ing".
        out.resize(o);
        appendRange(out, right, *wordStart, right.size());
        return out;
      }
    }
  }
  // With no word start to go back to on one side, left finishes its current word and right resumes
  // at its next word start, or straight after the pair if it has none.
  const std::size_t leftStop = nextBoundary(left, lastLeft + 1, *boundaries).value_or(left.size());
  appendRange(out, left, lastLeft + 1, leftStop);
  appendRange(out, right, nextBoundary(right, tail, *boundaries).value_or(tail), right.size());
  return out;
}

std::vector<ChunkToken> enforceMonotonicTimestamps(const std::vector<ChunkToken>& tokens) {
  std::vector<ChunkToken> out = tokens;
  // Compares with the already adjusted neighbour, so a raised value carries on: 5, 9, 7, 8 becomes
  // 5, 9, 9, 9. Order and durations stay as they are.
  for (std::size_t i = 1; i < out.size(); ++i) out[i].timestamp = std::max(out[i].timestamp, out[i - 1].timestamp);
  return out;
}

std::vector<ChunkToken> ChunkProcessor::mergeChunkTokens(const std::vector<ChunkToken>& left,
                                                         const std::vector<ChunkToken>& right,
                                                         const std::optional<WordBoundarySet>& boundaries,
                                                         const std::optional<CanonicalTokenMap>& canonical) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  // The last token counts as one frame long, whatever its duration field says.
  const double leftEnd = tokenStartSeconds(left.back()) + kMergeFrameSeconds;
  const double rightStart = tokenStartSeconds(right.front());
  if (leftEnd <= rightStart) {
    std::vector<ChunkToken> out = left;
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<IndexedToken> leftOverlap;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double start = tokenStartSeconds(left[i]);
    // The seam region reaches one overlap length beyond the other list's edge. With an overlap of
    // 2.0 s and right starting at 20.0 s, left tokens ending after 18.0 s take part. The stored
    // index is the position in the full list.
    if (start + kMergeFrameSeconds > rightStart - overlapSeconds_) {
      leftOverlap.push_back({static_cast<std::int64_t>(i), left[i], start, start + kMergeFrameSeconds});
    }
  }
  std::vector<IndexedToken> rightOverlap;
  for (std::size_t i = 0; i < right.size(); ++i) {
    const double start = tokenStartSeconds(right[i]);
    if (start < leftEnd + overlapSeconds_) {
      rightOverlap.push_back({static_cast<std::int64_t>(i), right[i], start, start + kMergeFrameSeconds});
    }
  }
  // A single token on either side is too little to align, so time alone decides.
  if (leftOverlap.size() < 2 || rightOverlap.size() < 2) return midpointCut(left, right, leftEnd, rightStart, boundaries);

  // Equal tokens pair only when they start less than half the overlap apart, 1.0 s for 2.0 s,
  // which keeps a word said again later from pairing. The comparison is strict, so an overlap of 0
  // pairs nothing and ends in the midpoint cut.
  const double tolerance = overlapSeconds_ * 0.5;
  const bool useCanonical = canonical && !canonical->empty();
  auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
    bool sameId = a.token.token == b.token.token;
    if (!sameId && useCanonical) {
      const auto first = canonical->find(a.token.token);
      const auto second = canonical->find(b.token.token);
      // Both ids need an entry; two ids missing from the map must not count as equal.
      sameId = first != canonical->end() && second != canonical->end() && first->second == second->second;
    }
    return sameId && std::abs(a.start - b.start) < tolerance;
  };

  std::size_t bestLeft = 0;
  std::size_t bestRight = 0;
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < leftOverlap.size(); ++i) {
    for (std::size_t j = 0; j < rightOverlap.size(); ++j) {
      std::size_t k = 0;
      while (i + k < leftOverlap.size() && j + k < rightOverlap.size() && matches(leftOverlap[i + k], rightOverlap[j + k])) ++k;
      // Strictly longer, so among equal runs the earliest in left, then in right, is kept.
      if (k > bestLength) {
        bestLeft = i;
        bestRight = j;
        bestLength = k;
      }
    }
  }
  // A run must cover half of left's seam tokens, rounded down and at least 1: 9 tokens need 4, and
  // 2 need 1.
  const std::size_t required = std::max<std::size_t>(leftOverlap.size(), 3) / 2;
  if (bestLength >= required && bestLength > 0) {
    std::vector<SequenceMatch> run;
    for (std::size_t k = 0; k < bestLength; ++k) {
      // One pair per token, because mergeAlignedTokens copies a single token for each pair.
      run.push_back({static_cast<std::int64_t>(bestLeft + k), static_cast<std::int64_t>(bestRight + k), 1});
    }
    return mergeAlignedTokens(run, leftOverlap, rightOverlap, left, right, boundaries);
  }
  // Unlike the run above, these pairs may have unmatched tokens between them, which the gap rule
  // in mergeAlignedTokens settles.
  const auto aligned = longestCommonSubsequenceMatch(leftOverlap, rightOverlap, matches);
  if (aligned.empty()) return midpointCut(left, right, leftEnd, rightStart, boundaries);
  return mergeAlignedTokens(aligned, leftOverlap, rightOverlap, left, right, boundaries);
}

// Drops one of two successive words that are equal except for case, such as "Hello hello". Words
// with identical cores, such as "very very", both stay, since that may be real speech.
std::vector<ChunkToken> ChunkProcessor::removeDuplicateWords(const std::vector<ChunkToken>& tokens,
                                                             const TokenVocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() <= 1) return tokens;
  // The overlap in whole frames, 25 for 2.0 s; rounding absorbs the error of dividing by 0.08.
  const std::int64_t window = saturatingFrameCount(std::round(overlapSeconds_ / kMergeFrameSeconds));
  auto textOf = [&](std::int64_t id) -> std::string_view {
    const auto found = vocabulary.find(id);
    // An id without an entry reads as empty text, so its token joins the current word instead of
    // being lost.
    return found == vocabulary.end() ? std::string_view() : std::string_view(found->second);
  };
  std::vector<MergeWord> words;
  std::vector<std::string> raws;
  for (const ChunkToken& token : tokens) {
    const std::string_view text = textOf(token.token);
    // The first token starts a word even without a mark, so there is a word to append to.
    if (words.empty() || opensWord(text)) {
      words.push_back({{}, {}, token.timestamp, false});
      raws.emplace_back();
    }
    words.back().tokens.push_back(token);
    raws.back() += withoutWordMark(text);
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Done only once a word's pieces are joined, because punctuation at the edge of a piece may
    // lie inside the word.
    words[i].core = wordCore(raws[i]);
    words[i].endsSentence = endsWithSentenceMark(raws[i]);
  }
  std::vector<bool> kept(words.size(), true);
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const MergeWord& current = words[i];
    bool duplicate = false;
    if (previous) {
      // Compared with the last kept word, not simply the one before. A sentence mark on that word
      // rules out a duplicate, since a capital after it is expected.
      const MergeWord& before = words[*previous];
      duplicate = !before.core.empty() && !current.core.empty() && before.core != current.core &&
                  korvello::text::lowercasedUtf8(before.core) == korvello::text::lowercasedUtf8(current.core) &&
                  startsWithLetter(current.core) && !before.endsSentence &&
                  current.startTimestamp - before.startTimestamp <= window;
    }
    if (!duplicate) {
      previous = i;
      continue;
    }
    const bool currentLower = korvello::text::lowercasedUtf8(current.core) == current.core;
    const bool previousLower = korvello::text::lowercasedUtf8(words[*previous].core) == words[*previous].core;
    // The later word wins only if it is all lower case and the earlier one is not. "The the the"
    // therefore loses its first word, and the remaining two have equal cores and stay.
    if (!currentLower || previousLower) {
      kept[i] = false;
    } else {
      kept[*previous] = false;
      previous = i;
    }
  }
  std::vector<ChunkToken> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A dropped word takes all its tokens with it, including punctuation attached to it.
    if (kept[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
  }
  return out;
}

}  // namespace sondrel
