// The sentence forms' search for expressions inside running text: the
// sentence is cut into pieces (`pretokenize`), runs of consecutive pieces
// (spans) are offered to a span classifier from the longest to the
// shortest at every position, and the output is put together from the
// chosen rewrites and the untouched pieces (`append_pretoken`).
//
//   span_search("I have twenty three dogs.", 16, classify);
//
// A span's text is its first piece followed by each later piece's separator
// and text. An answer is taken only when, trimmed, it is not empty and
// differs from the span's text; the first one taken at a position (the
// longest span) replaces the span's pieces and carries the separator of the
// span's first piece, and one space more where a rewrite would otherwise
// touch an ASCII letter or digit of the text cut apart from it ("8月32").
// Pure functions; any thread; the classifier is called
// on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline {

struct Pretoken {
  // Never empty, never white space.
  std::string text;
  // What preceded the piece as the search sees it: "" or " ".
  std::string_view separator;
  bool operator==(const Pretoken&) const = default;
};

// The pieces of an already trimmed text: chunks between runs of white space,
// their edge punctuation and the inner split characters cut off as pieces of
// their own. A piece with ideographic characters (Han, kana) is cut further:
// each such character alone, the rest where digits begin or end, so that a
// sentence written without spaces shows the rules its numbers.
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends a piece or a span's rewrite: after its separator, or with one
// space when there is none but the output ends in a closing mark and the
// text begins with an ASCII letter or digit.
void append_pretoken(std::string& output, std::string_view separator, std::string_view text);

struct SpanAnswer {
  std::string text;
  std::uint8_t priority = 0;
};

// Takes a span's text, its word count, what follows it (the next
// `kFollowingPieces` pieces, each after its separator: empty only at the end
// of the text) and what precedes it (as many pieces of the text as written,
// each but the first after its separator: empty only at its start); answers
// with a rewrite and the priority of the rule class that made it, or
// nothing.
using SpanClassifier = std::function<std::optional<SpanAnswer>(std::string_view span, std::size_t words,
                                                               std::string_view following, std::string_view preceding)>;

// How far past a span a classifier may look: enough for a number and its unit.
inline constexpr std::size_t kFollowingPieces = 3;

// The most pieces of one span, whatever limit a caller asks for: the search
// costs the limit's square per piece, and no expression of the rules is
// nearly so long.
inline constexpr std::size_t kMaxSpanPieces = 32;

// The trimmed text with spans rewritten; spans hold at most `limit` pieces
// (a limit below 2 counts as 1, one above `kMaxSpanPieces` as that). The
// empty text gives the empty text.
std::string span_search(std::string_view text, std::size_t limit, const SpanClassifier& classify);

}  // namespace oskeline
