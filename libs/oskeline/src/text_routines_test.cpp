/*
 * Pins the exact results of the trims, parses, splits, replacements, case changes and UTF-8
 * decoding. Several tests run a table of inputs with their expected results and print the input
 * when a row fails; the others check single calls. Many inputs sit right at the edge of a rule,
 * such as the largest number that still parses, because a small change in a routine shows there
 * first. The tests share no state, so their order does not matter.
 */
#include "libs/oskeline/src/text_routines.h"

#include "core/text/text.h"

#include <gtest/gtest.h>

namespace oskeline::text_routines {
namespace {

TEST(TextRoutines, TrimRemovesExactlyTheWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"  12  ", "12"},
      {"\u00A0\u3000", ""},
      {"12\u200B", "12\u200B"},  // zero-width space is no white space
      {"\uFEFF12", "\uFEFF12"},  // nor is the byte-order mark
      {"\t\n\v\f\r\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F x y \u3000", "x y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.trimmed) << c.input;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a \u00A0"), "  a");
  // A view of the input, not a copy.
  const std::string text = " abc ";
  // The pointer comparison proves that the result points into the caller's bytes, one past the
  // leading space. The text is a named string so that it outlives the view.
  EXPECT_EQ(trim(text).data(), text.data() + 1);
}

TEST(TextRoutines, WhiteSpaceIsTheUnicodePropertyAtEveryCodePoint) {
  // The range runs through the last code point, surrogate values included. The assertion ends the
  // test at the first mismatch, and the cast prints the character as a number.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), korvello::text::isWhitespaceOrNewline(c)) << static_cast<unsigned>(c);
  }
}

TEST(TextRoutines, NumberParsesAcceptOnlyTheirShapes) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
  };
  // The two result columns differ where the ranges or the signs do: "4294967296" is one above the
  // unsigned maximum and parses only as 64-bit, and "-0" is a signed zero but no unsigned number.
  const std::vector<Case> cases = {
      {"+5", 5, 5},
      {"0004294967295", 4294967295u, 4294967295},
      {"4294967296", std::nullopt, 4294967296},
      {"-5", std::nullopt, -5},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"1,000", std::nullopt, std::nullopt},
      {"\uFF11", std::nullopt, std::nullopt},
      {"+0", 0, 0},
      {"-0", std::nullopt, 0},
      {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::nullopt, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_i64(c.text), c.i64) << c.text;
  }
}

TEST(TextRoutines, DigitsAndCommas) {
  EXPECT_TRUE(all_ascii_digits(""));
  EXPECT_TRUE(all_ascii_digits("0123"));
  EXPECT_FALSE(all_ascii_digits("12a"));
  EXPECT_FALSE(all_ascii_digits("\uFF11\uFF12"));
  // The full-width six is dropped, not converted, so 1, 234, 5 and 7 remain. Likewise only the
  // ASCII comma is removed below; the ideographic one stays.
  EXPECT_EQ(collect_digits("+1 (234) 5\uFF16-7"), "123457");
  EXPECT_EQ(remove_commas("1,234,5\u3001"), "12345\u3001");
}

TEST(TextRoutines, ReplaceAllGoesOnBehindEachReplacement) {
  struct Case {
    std::string_view text, from, to, replaced;
  };
  // In "aaaa" the matches at 0 and 2 each become "a", giving "aa"; a second pass would shrink that
  // to "a".
  for (const Case& c : {
           Case{"a und b und c", " und ", " ", "a b c"},
           Case{"aaaa", "aa", "a", "aa"},        // not overlapping, and no second pass
           Case{"a  b", " ", "  ", "a    b"},    // what is written in is not searched again
           Case{"纪元前五年", "纪元", "公元", "公元前五年"},
           Case{"abc", "x", "y", "abc"},
           Case{"", "a", "b", ""},
           Case{"abc", "", "-", "abc"},          // an empty pattern replaces nothing and ends
       }) {
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.replaced) << c.text << " / " << c.from;
  }
}

TEST(TextRoutines, SplitsKeepEmptyPiecesWhereTheyCount) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_bounded("a:b:c", U':', 2), (Pieces{"a", "b:c"}));
  EXPECT_EQ(split_bounded("12:", U':', 2), (Pieces{"12", ""}));
  // The limit of 9 is not reached here, so every separator cuts, and the leading and the doubled
  // colon each leave an empty piece.
  EXPECT_EQ(split_bounded(":a::b", U':', 9), (Pieces{"", "a", "", "b"}));
  EXPECT_EQ(split_bounded("abc", U':', 3), (Pieces{"abc"}));
  EXPECT_EQ(split_bounded("3点5", U'点', 2), (Pieces{"3", "5"}));

  const auto split = split_at_first("10:30:00", U':');
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "10");
  EXPECT_EQ(split->second, "30:00");
  EXPECT_FALSE(split_at_first("1030", U':').has_value());

  EXPECT_EQ(split_white_space(" \t one\u00A0\u00A0two\nthree \u3000"), (Pieces{"one", "two", "three"}));
  EXPECT_TRUE(split_white_space(" \u2028 ").empty());
  // The empty word still gets a space on either side, hence two spaces in the result.
  EXPECT_EQ(join_words(Pieces{"a", "", "b"}), "a  b");
  EXPECT_EQ(join_words(std::vector<std::string>{}), "");
}

TEST(TextRoutines, CaseChanges) {
  EXPECT_EQ(ascii_lower("ÄBC Straße"), "Äbc straße");
  EXPECT_EQ(ascii_upper("äbc"), "äBC");
  // Full lower-casing: İ becomes i and a combining dot above.
  EXPECT_EQ(unicode_lower("İSTANBUL ÄRGER"), "i\u0307stanbul ärger");
  // The last sigma lowers to its word-final form, which depends on the neighbouring letters; a
  // mapping that looks at one character alone would give the ordinary small sigma.
  EXPECT_EQ(unicode_lower("ΣΟΦΌΣ"), "σοφός");
  // The signs "@", "[" and "`" lie directly beside the ASCII letter ranges, so a bound that is off
  // by one would change them.
  EXPECT_EQ(unicode_lower("Mil CIEN\t@Z[`"), "mil cien\t@z[`");
}

TEST(TextRoutines, DecodingReadsBadBytesAsOneReplacementEach) {
  EXPECT_EQ(decode_at("\xE2\x80\x93x", 0).value, U'\u2013');
  EXPECT_EQ(decode_at("\xE2\x80\x93x", 0).size, 3u);
  // In order: a lone continuation byte, an overlong form, an encoded surrogate, a value above
  // U+10FFFF and a sequence cut short. Size 1 lets a caller step on to the next byte.
  for (const std::string bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80"}) {
    EXPECT_EQ(decode_at(bad, 0).value, U'\uFFFD') << bad.size();
    EXPECT_EQ(decode_at(bad, 0).size, 1u);
  }
  EXPECT_EQ(decode_before("a\xE2\x80\x93", 4).value, U'\u2013');
  EXPECT_EQ(decode_before("a\x93", 2).value, U'\uFFFD');
}

TEST(TextRoutines, LoweringKeepsWhereEachByteWasTyped) {
  // "\u0130" (2 bytes) lowers to "i" and U+0307 (3 bytes).
  const LoweredText lowered = lower_keeping_origins("\u0130X\u00C9");
  EXPECT_EQ(lowered.text, "i\u0307x\u00E9");
  EXPECT_EQ(lowered.typed_offset(0), 0u);
  EXPECT_EQ(lowered.typed_offset(1), std::nullopt);  // inside one character's lowered form
  EXPECT_EQ(lowered.typed_offset(3), 2u);
  EXPECT_EQ(lowered.typed_offset(4), 3u);
  EXPECT_EQ(lowered.typed_offset(6), 5u);
  EXPECT_EQ(lowered.typed_offset(7), std::nullopt);
  EXPECT_EQ(typed_ascii_suffix("Five MILLION", "million"), "MILLION");
  // The typed text is shorter than the suffix, so there are no bytes to cut and the suffix itself
  // comes back.
  EXPECT_EQ(typed_ascii_suffix("lion", "million"), "million");
}

}  // namespace
}  // namespace oskeline::text_routines
