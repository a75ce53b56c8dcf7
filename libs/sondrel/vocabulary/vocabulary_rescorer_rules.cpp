/*
 * Holds the rules that the rescoring passes share: how tokens become words, how terms and aliases
 * become comparable forms, which words are stop words and how strict a match must be.
 * makeWordTimings attaches to a word the range of tokens it came from, and spanTokenRange later
 * joins those ranges for a run of words. Terms, aliases and words go through the same
 * normalization, so their texts can be compared directly.
 */
#include <algorithm>
#include <sstream>

#include "core/text/text.h"
#include "libs/sondrel/vocabulary/string_similarity.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

// The order matters: spanStopwords takes the front of this list by count.
constexpr std::string_view kRulesSingleWordStopwords =
    "a an the some any no every each all and or but so if then than as in on at to for of with by from up down out "
    "about into over after before between under is are was were be been being am have has had do does did will would "
    "can could go goes went come comes came get got take took make made say said see saw know knew think thought i "
    "you he she it we they me him her us them my your his its our their this that these those who what which where "
    "when how why just also only even still now here there very well back way own new old good great first last";
constexpr std::string_view kRulesSpanStopwordsTail =
    "i you he she it we they me him her us them my your his its our their this that these those who what which where "
    "when how why";
// The first 54 words end with "could". Adding or removing a word before that point shifts the cut,
// so this number has to change with it.
constexpr std::size_t kRulesSpanStopwordsHead = 54;

std::vector<std::string> rulesWordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Works on code points, so a multi-byte space is removed whole. A text made only of such spaces
// becomes empty.
std::string rulesTrimmedHorizontally(std::string_view text) {
  std::u32string scalars = korvello::text::toUtf32(text);
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && korvello::text::isHorizontalWhitespace(scalars[first])) ++first;
  while (last > first && korvello::text::isHorizontalWhitespace(scalars[last - 1])) --last;
  return korvello::text::fromUtf32(std::u32string_view(scalars).substr(first, last - first));
}

// Counts the non-empty pieces between spaces: "a  b" gives 2, and an empty text gives 0.
std::int64_t rulesWordCount(std::string_view normalized) {
  std::int64_t count = 0;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    const std::size_t space = normalized.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? normalized.size() : space;
    if (end > start) ++count;
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return count;
}

}  // namespace

const std::set<std::string, std::less<>>& VocabularyRescorer::singleWordStopwords() {
  static const std::set<std::string, std::less<>> words = [] {
    const auto list = rulesWordsOf(kRulesSingleWordStopwords);
    return std::set<std::string, std::less<>>(list.begin(), list.end());
  }();
  return words;
}

const std::set<std::string, std::less<>>& VocabularyRescorer::spanStopwords() {
  static const std::set<std::string, std::less<>> words = [] {
    auto list = rulesWordsOf(kRulesSingleWordStopwords);
    // Drops the words from "go" onwards; the tail then puts the pronouns and question words back.
    list.resize(kRulesSpanStopwordsHead);
    for (auto& word : rulesWordsOf(kRulesSpanStopwordsTail)) list.push_back(std::move(word));
    return std::set<std::string, std::less<>>(list.begin(), list.end());
  }();
  return words;
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::makeWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
  std::vector<WordTiming> words;
  std::string text;
  double start = 0;
  double end = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool contiguous = true;
  bool skipped = false;
  bool open = false;
  // Ends the open word, if there is one. A word that is only whitespace is dropped, and a word
  // with a gap in its tokens is kept without a token range.
  const auto close = [&] {
    if (!open) return;
    std::string trimmed = rulesTrimmedHorizontally(text);
    if (!trimmed.empty()) {
      std::optional<IntRange> range;
      if (contiguous) range = IntRange{first, last + 1};
      words.push_back({std::move(trimmed), start, end, range});
    }
    open = false;
  };
  for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
    const TokenTiming& token = tokenTimings[i];
    if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
      // Remembered until the next real token, which decides whether the gap lies inside a word or
      // between two.
      skipped = true;
      continue;
    }
    const bool boundary = isWordBoundary(token.token);
    // The text is also empty after a marker that strips to nothing. The next piece then starts the
    // word afresh, with its own start time and index.
    if (boundary || text.empty()) {
      if (!text.empty()) close();
      text = boundary ? stripWordBoundaryPrefix(token.token) : token.token;
      start = token.startTime;
      first = static_cast<std::int64_t>(i);
      contiguous = true;
      open = true;
    } else {
      text += token.token;
      // "ku", "<blank>", "ber" still gives the word "kuber", but its tokens are not consecutive
      // and no range can describe them. A gap before a new word does no harm, since that word
      // starts as contiguous.
      if (skipped) contiguous = false;
    }
    skipped = false;
    end = token.endTime;
    last = static_cast<std::int64_t>(i);
  }
  // The loop closes a word only when the next one begins, so the last word is still open here.
  close();
  return words;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::makeNormalizedForms(
    std::string_view text, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  std::set<std::string, std::less<>> seen;
  const auto add = [&](std::string_view input, std::optional<std::string> alias) {
    std::string normalized = normalizedForMatching(input);
    // The first form wins. The term's text is added before the aliases, so an alias that
    // normalizes to the same text is dropped and the form keeps no alias.
    if (normalized.empty() || !seen.insert(normalized).second) return;
    const std::int64_t count = rulesWordCount(normalized);
    forms.push_back({std::move(normalized), count, std::move(alias)});
  };
  add(text, std::nullopt);
  for (const std::string& alias : aliases) add(alias, alias);
  return forms;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term) const {
  // The same term may be listed more than once with different aliases, so they are gathered from
  // all entries that share its lowercased text. The term's own may be added twice;
  // makeNormalizedForms removes the repeats.
  std::vector<std::string> aliases;
  for (const CustomVocabularyTerm& other : vocabulary.terms) {
    if (other.textLowercased == term.textLowercased && other.aliases) {
      aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    }
  }
  if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
  return makeNormalizedForms(term.text, aliases);
}

std::set<std::string, std::less<>> VocabularyRescorer::vocabularyFormSet() const {
  std::set<std::string, std::less<>> forms;
  const auto add = [&](std::string_view text) {
    std::string normalized = normalizedForMatching(text);
    if (!normalized.empty()) forms.insert(std::move(normalized));
  };
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    add(term.text);
    if (term.aliases) {
      for (const std::string& alias : *term.aliases) add(alias);
    }
  }
  return forms;
}

// Raises the threshold for a short word set against a much longer term, where a few shared letters
// mean little. "kub" against "Kubernetes" is 3 / 10 = 0.3, so a threshold of 0.3 becomes 0.8.
// "kube" against "kubes" is 4 / 5 = 0.8 and keeps its own.
float VocabularyRescorer::lengthAdjustedThreshold(std::string_view word, std::string_view term, float /*similarity*/,
                                                  float threshold) {
  const auto wordLength = korvello::text::graphemeCount(normalizedForMatching(word));
  const auto termLength = korvello::text::graphemeCount(term);
  // Avoids a division by zero.
  if (termLength == 0) return threshold;
  const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
  if (ratio < 0.75f && wordLength <= 4) return std::max(threshold, 0.8f);
  return threshold;
}

// Joins the words' half-open token ranges into one: [4, 6) and [6, 9) give [4, 9). There is no
// result if an index is out of bounds or out of sequence, a word has no range, or tokens lie
// between two words.
std::optional<IntRange> VocabularyRescorer::spanTokenRange(const std::vector<std::int64_t>& spanIndices,
                                                           const std::vector<WordTiming>& words) {
  if (spanIndices.empty()) return std::nullopt;
  const auto wordAt = [&](std::int64_t index) -> const WordTiming* {
    if (index < 0 || index >= static_cast<std::int64_t>(words.size())) return nullptr;
    return &words[static_cast<std::size_t>(index)];
  };
  const WordTiming* first = wordAt(spanIndices.front());
  if (first == nullptr || !first->tokenRange) return std::nullopt;
  IntRange range = *first->tokenRange;
  for (std::size_t k = 1; k < spanIndices.size(); ++k) {
    if (spanIndices[k] != spanIndices[k - 1] + 1) return std::nullopt;
    const WordTiming* word = wordAt(spanIndices[k]);
    // The next word must begin exactly where the last one ended; a skipped blank between them
    // breaks the range.
    if (word == nullptr || !word->tokenRange || word->tokenRange->lowerBound != range.upperBound) return std::nullopt;
    range.upperBound = word->tokenRange->upperBound;
  }
  return range;
}

}  // namespace sondrel
