/*
 * Checks the UTF-8 and UTF-16 helpers against literal expected values: first conversions and the
 * measuring or cutting of graphemes, then case folding, equivalence, name ordering and sentence
 * breaks. Inputs sit where units disagree, so bytes, UTF-16 units and graphemes give different
 * numbers for one text. The tests share no state and can run in any order.
 */
#include "core/text/text.h"

#include <gtest/gtest.h>

namespace korvello::text {
namespace {

TEST(Text, GraphemesCountUserPerceivedCharacters) {
  // Both expected counts are for the same text. The ZWJ sequence is one grapheme but 2 + 1 + 2 = 5
  // UTF-16 units.
  struct Case {
    const char* text;
    std::size_t graphemes;
    std::size_t utf16;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"Привет", 6, 6},
      {"e\u0301", 1, 2},                         // e + combining acute
      {"\U0001F469\u200D\U0001F4BB", 1, 5},       // woman technologist (ZWJ sequence)
      {"\U0001F1E9\U0001F1EA", 1, 4},             // flag
      {"a\r\nb", 3, 4},                           // CR LF is one grapheme
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text;
    EXPECT_EQ(utf16Length(c.text), c.utf16) << c.text;
  }
  EXPECT_EQ(prefixGraphemes("e\u0301xy", 1), "e\u0301");
  // The emoji takes 4 + 3 + 4 = 11 bytes. With a limit of 5 it does not fit, and the result stops
  // there instead of skipping ahead to "ab".
  EXPECT_EQ(prefixGraphemesFittingBytes("\U0001F469\u200D\U0001F4BBab", 5), "");
  // "ab" plus the first half of the flag would be 6 bytes, within the limit of 7, but the flag is
  // one 8-byte grapheme and must not be split.
  EXPECT_EQ(prefixGraphemesFittingBytes("ab\U0001F1E9\U0001F1EA", 7), "ab");
  // Byte 5 lies after "a" (1 byte, 1 unit) and the emoji (4 bytes, 2 units), so the offset is 3.
  EXPECT_EQ(utf16OffsetOfByte("a\U0001F600b", 5), 3u);
}

TEST(Text, Utf8ValidityAndConversions) {
  EXPECT_TRUE(isValidUtf8("Grüße"));
  // A lead byte without its continuation byte is incomplete.
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(toUtf8(toUtf16("日本語 \U0001F600")), "日本語 \U0001F600");
  EXPECT_EQ(fromUtf32(toUtf32("Ωé\U0001F600")), "Ωé\U0001F600");
  EXPECT_EQ(replacingInvalidUtf8("Grüße"), "Grüße");
  EXPECT_EQ(replacingInvalidUtf8("caf\xC3"), "caf\uFFFD");
  // The stray continuation byte is replaced alone; the later pair C3 A9 is well formed and stays.
  EXPECT_EQ(replacingInvalidUtf8("\xA9t\xC3\xA9"), "\uFFFDt\u00E9");
}

TEST(Text, Utf16ConversionsKeepEveryEncodingLengthAndReplaceIllFormedText) {
  // The first and last code points of the UTF-8 lengths, plus the neighbours of the surrogate
  // range, where a wrong limit in a decoder would show.
  const std::u16string edges = u"\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF";
  EXPECT_EQ(toUtf16("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                    "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"),
            edges);
  EXPECT_EQ(toUtf16(toUtf8(edges)), edges);
  // The explicit length keeps the zero byte inside the text; a plain literal would end at it.
  EXPECT_EQ(toUtf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));

  // Overlong forms, an encoded surrogate, past U+10FFFF, cut short, a stray
  // continuation byte, a byte that never starts a sequence.
  const char* illFormed[] = {"x\xC0\xAFy", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "ab\xE2\x82",  "\x80z",         "\xF5\x80",      "\xE2\x82\xACx\xF0\x9F\x98"};
  for (const char* text : illFormed) {
    const std::u16string converted = toUtf16(text);
    EXPECT_NE(converted.find(u'\uFFFD'), std::u16string::npos) << text;
    // Direct conversion and repair before conversion must agree exactly, so both have to emit the
    // same number of U+FFFD for one ill-formed run.
    EXPECT_EQ(converted, toUtf16(replacingInvalidUtf8(text))) << text;
  }

  EXPECT_EQ(toUtf8(u"\U0001F600\u00E9"), "\U0001F600\u00E9");
  EXPECT_EQ(toUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\uFFFDb");
  EXPECT_EQ(toUtf8(std::u16string(u"a") + char16_t(0xDC00)), "a\uFFFD");
  // A low surrogate before a high one is no pair, so each is replaced separately.
  EXPECT_EQ(toUtf8(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}), "\uFFFD\uFFFD");
}

TEST(Text, CaseAndSearchFolding) {
  // Full folding turns "ß" into "ss", so texts of different length can compare equal.
  EXPECT_EQ(compareCaseInsensitive("STRASSE", "straße"), 0);
  EXPECT_NE(compareCaseInsensitive("a", "b"), 0);
  EXPECT_EQ(searchFold("Café"), searchFold("CAFE"));
  EXPECT_EQ(searchFold("ＡＢＣ１"), searchFold("abc1"));
  // "Ё" decomposes to "Е" and a combining diaeresis, which the search form drops.
  EXPECT_EQ(searchFold("Ёлка"), searchFold("елка"));
  EXPECT_NE(searchFold("cafe"), searchFold("cafa"));
}

TEST(Text, CapitalizedWordsTitleCaseEachWordInTheRootLocale) {
  EXPECT_EQ(capitalizedWords("whisper"), "Whisper");
  EXPECT_EQ(capitalizedWords("t5"), "T5");
  EXPECT_EQ(capitalizedWords("LLAMA"), "Llama");
  EXPECT_EQ(capitalizedWords("gPT neo-x"), "Gpt Neo-X");
  // "ß" has the two-letter title case "Ss", and the root locale gives a plain "I" where Turkish
  // rules would give a dotted one.
  EXPECT_EQ(capitalizedWords("istanbul ßtraße"), "Istanbul Sstraße");
  EXPECT_EQ(capitalizedWords(""), "");
}

TEST(Text, CanonicalEquivalenceAndCaselessMatch) {
  const std::string composed = "Caf\u00E9";      // é as one scalar
  const std::string decomposed = "Cafe\u0301";   // e + combining acute
  EXPECT_EQ(normalizedNFC(decomposed), composed);
  EXPECT_TRUE(canonicallyEquivalent(composed, decomposed));
  // Only the case of the first letter differs: canonical equivalence ignores composition, not
  // case.
  EXPECT_FALSE(canonicallyEquivalent(composed, "caf\u00E9"));
  EXPECT_TRUE(canonicalCaselessMatch("CAFE\u0301", "caf\u00E9"));
  // Caseless matching still respects accents, unlike searchFold.
  EXPECT_FALSE(canonicalCaselessMatch("cafe", "caf\u00E9"));
  // Distinct invalid byte runs would both read as U+FFFD.
  EXPECT_FALSE(canonicallyEquivalent("\xFF", "\xFE"));
  EXPECT_FALSE(canonicalCaselessMatch("\xFF", "\xFE"));
}

TEST(Text, LocalizedStandardOrderComparesNumbersByValue) {
  // By characters "1" sorts before "2"; by value 2 is less than 10.
  EXPECT_LT(localizedStandardCompare("Folder 2", "Folder 10", "en"), 0);
  EXPECT_LT(localizedStandardCompare("apple", "Banana", "en"), 0);
  EXPECT_EQ(localizedStandardCompare("Notes", "notes", "en"), 0);
  EXPECT_GT(localizedStandardCompare("b", "a", "en"), 0);
  // The POSIX locale (no LANG configured) still orders case-insensitively.
  EXPECT_GT(localizedStandardCompare("Same", "alpha", "en_US_POSIX"), 0);
  EXPECT_EQ(localizedStandardCompare("Same", "same", "en_US_POSIX"), 0);
  EXPECT_LT(localizedStandardCompare("Folder 9", "folder 10", "en_US_POSIX"), 0);
}

TEST(Text, SentenceBoundaries) {
  auto b = sentenceBoundaries("One. Two? Three", "en");
  // Expected offsets are 0, 5, 10 and 15: the space after a terminator belongs to the sentence it
  // ends.
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[1], 5u);
  EXPECT_EQ(b[2], 10u);
  EXPECT_TRUE(isHorizontalWhitespace(U'\u00A0'));
  EXPECT_FALSE(isHorizontalWhitespace(U'\n'));
  EXPECT_TRUE(isWhitespaceOrNewline(U'\n'));
}

}  // namespace
}  // namespace korvello::text
