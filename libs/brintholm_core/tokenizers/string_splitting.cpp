/*
 * Rewrites tokenizer patterns into ICU syntax, compiles them, and cuts UTF-8 text at the byte
 * ranges where they match. The regex-based splitters get their matches through `allMatches`,
 * mostly by way of `ranges`, and the plain-text one uses `rangesOfPlainText`; `split` and
 * `splitPlainText` then share `splitAt`. The cutting loops walk the ranges from left to right with
 * one running offset, so they need them in ascending order. Text after the last match becomes the
 * final piece, which is also where the rest of a text ends up when a search times out.
 */
#include "libs/brintholm_core/tokenizers/string_splitting.h"

#include <algorithm>

#include "core/text/text.h"
#include "libs/brintholm_core/logging.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// Tokenizer files are written for the regular expressions of the reference
// library, whose classes differ from ICU's: `\s` there is
// the White_Space property (ICU leaves out U+000B and U+0085, so a C1
// control would join the next word) and `\w` is letters, marks, decimal digits
// and connectors. The rest of the syntax these files use means the same in both.
std::string icuPattern(const std::string& pattern) {
  // Held without brackets so that it can be spliced into a class that is already open: `[\w-]`
  // becomes `[\p{L}\p{M}\p{Nd}\p{Pc}-]`, while a bare `\w` gets brackets of its own.
  static constexpr std::string_view kWord = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
  std::string out;
  out.reserve(pattern.size() + 16);
  int classDepth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      // Takes the escape as a pair, so in `\\s` the second backslash is not read as the start of
      // `\s`, and an escaped bracket never reaches the depth count below.
      const char next = pattern[++i];
      if (next == 's') {
        out += R"(\p{White_Space})";
      } else if (next == 'S') {
        out += R"(\P{White_Space})";
      } else if (next == 'w') {
        out += classDepth > 0 ? std::string(kWord) : "[" + std::string(kWord) + "]";
      } else if (next == 'W') {
        // A negated set cannot be spliced in as a bare list, so it keeps its brackets even inside
        // a class, where ICU reads a nested set as part of the union.
        out += "[^" + std::string(kWord) + "]";
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (c == '[') ++classDepth;
    if (c == ']' && classDepth > 0) --classDepth;
    out += c;
  }
  return out;
}

}  // namespace

// `regex_` is built from `pattern_`, so `pattern_` must stay declared first in the class.
// `pattern()` and the timeout log show the source as given, not the ICU rewrite.
SearchPattern::SearchPattern(std::string pattern, Origin origin)
    : pattern_(std::move(pattern)),
      regex_(icuPattern(pattern_), text::RegexOptions{.timeLimit = origin == Origin::file ? kFilePatternTimeLimit : 0}) {}

void SearchPattern::reportTimeout() const {
  // `exchange` returns the old value, so when several threads time out at once only one sees false
  // and logs.
  if (!timeoutReported_.exchange(true)) {
    Logging::error("Pattern search ran out of time and counts as no match:", pattern_);
  }
}

std::vector<text::RegexGroupMatch> SearchPattern::allMatches(std::string_view text) const {
  text::RegexSearch search = regex_.allMatches(text);
  if (search.timedOut) reportTimeout();
  return std::move(search.matches);
}

std::optional<text::RegexGroupMatch> SearchPattern::findFrom(std::string_view text, std::size_t from) const {
  bool timedOut = false;
  auto match = regex_.findFrom(text, from, timedOut);
  if (timedOut) reportTimeout();
  return match;
}

std::string SearchPattern::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
  text::RegexReplacement replaced = regex_.replacingMatches(text, replacementTemplate);
  if (replaced.timedOut) reportTimeout();
  return std::move(replaced.text);
}

std::vector<TextRange> ranges(std::string_view text, const SearchPattern& pattern) {
  // ICU steps over an empty match by one code point, as the reference does.
  std::vector<text::RegexGroupMatch> all = pattern.allMatches(text);
  std::vector<TextRange> out;
  out.reserve(all.size());
  for (const auto& m : all) out.push_back(m.range);
  return out;
}

std::vector<TextRange> rangesOfPlainText(std::string_view text, std::string_view target) {
  std::vector<TextRange> out;
  // An empty target would be found again at the same offset forever, since the step below is its
  // length.
  if (target.empty()) return out;
  for (std::size_t at = text.find(target); at != std::string_view::npos; at = text.find(target, at + target.size())) {
    out.push_back(TextRange{at, at + target.size()});
  }
  return out;
}

std::vector<std::string> matchedPieces(std::string_view text, const SearchPattern& pattern) {
  std::vector<std::string> out;
  for (const TextRange& r : ranges(text, pattern)) out.emplace_back(text.substr(r.begin, r.end - r.begin));
  return out;
}

namespace {

// With matches [1,2) and [3,5) in "a-b--c" this yields "a", "-", "b", "--", "c", or just "a", "b",
// "c" without separators. An empty match adds no piece but still cuts: [1,1) in "ab" gives "a" and
// "b".
std::vector<std::string> splitAt(std::string_view text, const std::vector<TextRange>& matches,
                                 bool includeSeparators) {
  std::vector<std::string> out;
  std::size_t position = 0;
  for (const TextRange& r : matches) {
    if (r.begin < position) continue;  // an empty match inside a match already taken
    if (r.begin > position) out.emplace_back(text.substr(position, r.begin - position));
    if (includeSeparators && r.end > r.begin) out.emplace_back(text.substr(r.begin, r.end - r.begin));
    position = r.end;
  }
  if (position < text.size()) out.emplace_back(text.substr(position));
  return out;
}

}  // namespace

std::vector<std::string> split(std::string_view text, const SearchPattern& pattern, bool includeSeparators) {
  return splitAt(text, ranges(text, pattern), includeSeparators);
}

std::vector<std::string> splitPlainText(std::string_view text, std::string_view target, bool includeSeparators) {
  return splitAt(text, rangesOfPlainText(text, target), includeSeparators);
}

std::vector<std::string> splitBeforeMatches(std::string_view text, const SearchPattern& pattern) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (const TextRange& r : ranges(text, pattern)) {
    // A match at the very start would only cut off an empty piece. For "-+" on "a-b--c" the cuts
    // fall at 1 and 3, giving "a", "-b", "--c".
    if (r.begin <= start) continue;
    out.emplace_back(text.substr(start, r.begin - start));
    start = r.begin;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

std::vector<std::string> splitKeepingCaptures(std::string_view text, const SearchPattern& pattern) {
  std::vector<text::RegexGroupMatch> matches = pattern.allMatches(text);
  // Without a match the text comes back whole, even when empty, whereas `split` gives no pieces
  // for an empty text.
  if (matches.empty()) return {std::string(text)};
  std::vector<std::string> out;
  std::size_t position = 0;
  for (const auto& m : matches) {
    if (m.range.begin > position) out.emplace_back(text.substr(position, m.range.begin - position));
    const TextRange group = m.highestParticipatingGroup();
    out.emplace_back(text.substr(group.begin, group.end - group.begin));
    // Continues after the whole match, not the group, so matched text outside the group is
    // dropped: `<(b)>` on "a<b>c" gives "a", "b", "c".
    position = m.range.end;
  }
  if (position < text.size()) out.emplace_back(text.substr(position));
  return out;
}

}  // namespace brintholm
