// The small text routines whose exact behaviour decides the rules' results,
// told once for both directions: trimming of the Unicode White_Space set,
// the unsigned 32-bit and signed 64-bit decimal parses, the ASCII digit
// test, digit collection, comma removal, the bounded, first-occurrence and
// white-space splits, joining with single spaces, and the case changes
// (one of them keeping where each lowered byte was typed).
// Trims and splits narrow views of the caller's text and copy nothing; the
// views live as long as that text. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskeline::text_routines {

// The White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);
// Han, kana, the CJK marks and the full-width forms: scripts written
// without spaces, whose characters each begin a word.
bool is_ideographic(char32_t c);

// One character of UTF-8 text and its length in bytes; a byte that starts
// no valid sequence reads as U+FFFD of length 1.
struct CodePoint {
  char32_t value = 0;
  std::size_t size = 0;
};
CodePoint decode_at(std::string_view text, std::size_t position);
// The character that ends at `end` (a character boundary above 0).
CodePoint decode_before(std::string_view text, std::size_t end);
void append_utf8(std::string& out, char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// 0 to 4294967295, one leading "+" allowed, leading zeros allowed; anything
// else (a "-", white space, a non-ASCII digit, overflow) fails.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// The signed 64-bit range with one leading "+" or "-"; anything else fails.
std::optional<std::int64_t> parse_i64(std::string_view text);

// True when every byte is an ASCII digit, also for the empty text.
bool all_ascii_digits(std::string_view text);
std::string collect_digits(std::string_view text);
std::string remove_commas(std::string_view text);

// At most `max_pieces` pieces cut at the first occurrences of `separator`;
// the last piece is the whole rest. Empty pieces count.
std::vector<std::string_view> split_bounded(std::string_view text, char32_t separator, std::size_t max_pieces);
// The text before and after the first `separator`, or nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> split_at_first(std::string_view text,
                                                                            char32_t separator);
// The non-empty words between runs of white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// The words with exactly one space between neighbours.
template <typename Words>
std::string join_words(const Words& words) {
  std::string out;
  bool first = true;
  for (const auto& word : words) {
    if (!first) out += ' ';
    out += word;
    first = false;
  }
  return out;
}

// The text with each minus sign (U+2212) before a digit as the hyphen that
// the rules and grammars read as a minus.
std::string with_hyphen_minus(std::string_view text);

// The text with full-width and Devanagari digits as ASCII digits, and the
// full-width marks of a number ("１，２００", "１．５", "１５：３０", "１５％")
// as their ASCII marks, so that every rule and grammar reads such a number
// as it reads one in ASCII; every other character stays.
std::string with_ascii_digits(std::string_view text);

// The text with a times sign between two digits set apart by spaces
// ("1920×1080" as "1920 × 1080"), as the rules and grammars read a dimension;
// a small "x" between two numbers of digits alone is that sign ("1920x1080").
std::string with_spaced_times_sign(std::string_view text);

// Every `from` of the text replaced by `to`, left to right, the search going
// on behind each replacement; an empty `from` replaces nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Only "A" to "Z" and "a" to "z" change.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// The full Unicode lower-case mapping in the root locale (one character may
// become several).
std::string unicode_lower(std::string_view text);
// The full Unicode upper-case mapping in the root locale.
std::string unicode_upper(std::string_view text);

// The same mapping character by character, remembering where each lowered
// byte was typed, so that a position found in the lowered text can cut the
// typed text. Lower-casing may change a character's length ("\u0130"
// becomes "i" and U+0307, one byte longer).
struct LoweredText {
  std::string text;
  // For each byte of `text`, the typed offset of the character it comes
  // from; one more entry, the typed length, for the end.
  std::vector<std::size_t> origin;

  // The typed offset of a lowered position, or nothing when the position
  // falls inside one character's lowered form.
  std::optional<std::size_t> typed_offset(std::size_t position) const;
};
LoweredText lower_keeping_origins(std::string_view typed);

// The end of the typed text that lowered to an ASCII `suffix` of the
// lowered text: its last bytes, as typed, when they equal the suffix but
// for ASCII case, else `suffix` itself.
std::string_view typed_ascii_suffix(std::string_view typed, std::string_view suffix);

}  // namespace oskeline::text_routines
