#include "core/text/utf16_text.h"

#include <gtest/gtest.h>

#include "core/text/unicode_properties.h"

namespace korvello::text {
namespace {

TEST(Utf16Text, GraphemeBoundariesAreCodeUnitOffsets) {
  EXPECT_EQ(graphemeBoundariesUtf16(u""), (std::vector<std::size_t>{0}));
  // e + combining acute is one character of two units; CR LF is one; a
  // surrogate pair is one.
  EXPECT_EQ(graphemeBoundariesUtf16(u"e\u0301x\r\n\U0001F600"), (std::vector<std::size_t>{0, 2, 3, 5, 7}));
}

TEST(Utf16Text, LowercasingIsFullAndIgnoresTheProcessLocale) {
  EXPECT_EQ(lowercasedUtf16(u"\u00C4B"), u"\u00E4b");
  // The root mapping of capital I is i in every locale (Turkish would give a dotless i).
  EXPECT_EQ(lowercasedUtf16(u"I"), u"i");
  // Full mapping: capital I with dot above becomes two code points.
  EXPECT_EQ(lowercasedUtf16(u"\u0130"), u"i\u0307");
}

TEST(Utf16Text, UppercasingIsFullAndIgnoresTheProcessLocale) {
  EXPECT_EQ(uppercasedUtf8("b.c."), "B.C.");
  // The root mapping of small i is I in every locale (Turkish would give a dotted capital).
  EXPECT_EQ(uppercasedUtf8("i"), "I");
  // Full mapping: sharp s becomes two letters.
  EXPECT_EQ(uppercasedUtf8("stra\u00DFe"), "STRASSE");
}

TEST(Utf16Text, ReplacementMatchesCanonicalEquivalentsOnly) {
  struct Case {
    std::u16string text, target, replacement, expected;
  };
  const Case cases[] = {
      {u"caf\u00E9 caf\u00E9", u"e\u0301", u"E", u"cafE cafE"},  // decomposed target, precomposed text
      {u"cafe\u0301", u"\u00E9", u"E", u"cafE"},                  // and the other way round
      {u"Cafe", u"c", u"x", u"Cafe"},                             // case counts
      {u"caf\u00E9", u"e", u"x", u"caf\u00E9"},                   // so do accents
      {u"aaa", u"aa", u"b", u"ba"},                               // matches do not overlap
      {u"abc", u"", u"x", u"abc"},                                // an empty target changes nothing
      {u"", u"a", u"x", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacingOccurrencesCanonical(c.text, c.target, c.replacement), c.expected)
        << "case with " << c.text.size() << " units";
  }
}

TEST(Utf16Text, UppercaseOrTitlecaseLetters) {
  EXPECT_TRUE(isUppercaseOrTitlecaseLetter(U'A'));
  EXPECT_TRUE(isUppercaseOrTitlecaseLetter(U'\u01C5'));  // Dž, title case
  EXPECT_FALSE(isUppercaseOrTitlecaseLetter(U'a'));
  EXPECT_FALSE(isUppercaseOrTitlecaseLetter(U'2'));
  EXPECT_FALSE(isUppercaseOrTitlecaseLetter(U'\u2160'));  // Roman numeral one: Nl, not a letter
}

}  // namespace
}  // namespace korvello::text
