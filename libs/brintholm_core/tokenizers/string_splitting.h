// Search patterns and the text-splitting operations the tokenizer components
// rest on: all match ranges, the matched pieces, a split that keeps or drops
// the separators, a split where every match starts a piece, and a split that
// keeps one capture per match. Texts are UTF-8; ranges are byte offsets.
// Patterns are read as the reference library that writes tokenizer files
// reads them (`\s` is any White_Space code point, `\w` a letter, mark,
// decimal digit or connector); plain texts match byte for byte.
//
// A pattern read from a tokenizer file runs under a time limit: ICU
// backtracking on a hostile pattern such as "(a+)+$" would otherwise hold a
// transcription for minutes. A search that runs out of time counts as no
// match from there on, and the pattern logs that once.
//
//   SearchPattern dash("-+", SearchPattern::Origin::file);
//   split("a-b--c", dash, true);   // "a", "-", "b", "--", "c"
//
// `SearchPattern` is immutable but for its one report flag; any thread may
// search with it at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/regex.h"

namespace brintholm {

using TextRange = korvello::text::RegexMatch;

class SearchPattern {
public:
  enum class Origin { fixed, file };
  // The time limit of file patterns, in ICU match-time units.
  static constexpr std::int32_t kFilePatternTimeLimit = 1000;

  // Throws std::invalid_argument when the pattern does not compile.
  SearchPattern(std::string pattern, Origin origin);

  const std::string& pattern() const { return pattern_; }
  // ICU's left-to-right search; ends early (and reports once) on a timeout.
  std::vector<korvello::text::RegexGroupMatch> allMatches(std::string_view text) const;
  std::optional<korvello::text::RegexGroupMatch> findFrom(std::string_view text, std::size_t from) const;
  // Every match replaced by the template ("$1", backslash escapes).
  std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;

private:
  void reportTimeout() const;

  std::string pattern_;
  korvello::text::Regex regex_;
  mutable std::atomic<bool> timeoutReported_{false};
};

// Ranges of all matches, left to right: after an empty match the search goes
// on one code point after its start, and ends once that is the end.
std::vector<TextRange> ranges(std::string_view text, const SearchPattern& pattern);
// Ranges of every plain-text occurrence, byte for byte, without overlaps.
std::vector<TextRange> rangesOfPlainText(std::string_view text, std::string_view target);
// The texts of all matches; the text between them is dropped.
std::vector<std::string> matchedPieces(std::string_view text, const SearchPattern& pattern);
// The non-empty gaps between matches and, with `includeSeparators`, each
// non-empty match as a piece of its own. An empty match moves the search on
// one code point, so every code point lands in a piece.
std::vector<std::string> split(std::string_view text, const SearchPattern& pattern, bool includeSeparators);
std::vector<std::string> splitPlainText(std::string_view text, std::string_view target, bool includeSeparators);
// Each match starts a new piece; the pieces cover the text.
std::vector<std::string> splitBeforeMatches(std::string_view text, const SearchPattern& pattern);
// The non-empty gaps and, per match, its highest-numbered capture group that
// took part (the whole match when none did).
std::vector<std::string> splitKeepingCaptures(std::string_view text, const SearchPattern& pattern);

}  // namespace brintholm
