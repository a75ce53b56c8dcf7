/*
 * Checks that text compares and matches prefixes by exact UTF-16 units, while its length,
 * positions and slices count whole characters. Replacement is the exception, since its search
 * treats canonical equivalents as equal. Each test builds its own values, so they can run in any
 * order. Out-of-range positions end the process and therefore sit in a death test, and merging is
 * tried with three key types.
 */
#include "libs/brintholm_core/binary_distinct_string.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "core/testing/starting_values.h"

namespace brintholm {
namespace {

using BDS = BinaryDistinctString;

TEST(BinaryDistinctString, CanonicalEquivalentsStayDistinct) {
  const BDS precomposed(u"\u00E9");
  const BDS decomposed(u"e\u0301");
  EXPECT_NE(precomposed, decomposed);
  EXPECT_FALSE(precomposed.hasPrefix(decomposed));
  EXPECT_FALSE(decomposed.hasPrefix(precomposed));
  std::unordered_map<BDS, int> keys{{precomposed, 1}, {decomposed, 2}};
  EXPECT_EQ(keys.size(), 2u);

  EXPECT_EQ(precomposed.count(), 1);
  EXPECT_EQ(precomposed.value().size(), 1u);
  EXPECT_EQ(decomposed.count(), 1);
  EXPECT_EQ(decomposed.value().size(), 2u);
  const auto characters = decomposed.characters();
  ASSERT_EQ(characters.size(), 1u);
  EXPECT_EQ(characters[0].bytes(), u"e\u0301");
  // UTF-8 construction gives the same units as UTF-16.
  EXPECT_EQ(BDS("e\u0301"), decomposed);
  // CR LF joins into one character, so four units give a, CR LF and b.
  EXPECT_EQ(BDS("a\r\nb").count(), 3);
}

TEST(BinaryDistinctString, OrderingPrefixAndSuffix) {
  struct Order {
    BDS less, greater;
  };
  // U+00FF against U+0100 needs whole units compared: byte by byte in little-endian memory, FF 00
  // would sort after 00 01. B before a shows that case is not folded, as 0x42 is below 0x61.
  const Order orders[] = {{"", "a"}, {"Ab", "ab"}, {"ab", "abc"}, {"B", "a"}, {u"\u00FF", u"\u0100"}};
  for (const auto& o : orders) {
    EXPECT_LT(o.less, o.greater) << o.less.string() << " < " << o.greater.string();
    EXPECT_FALSE(o.greater < o.less);
    EXPECT_TRUE(o.less <= o.greater);
    EXPECT_TRUE(o.greater >= o.less);
  }
  EXPECT_FALSE(BDS("ab") < BDS("ab"));

  struct Affix {
    BDS text, affix;
    bool prefix, suffix;
  };
  const Affix affixes[] = {
      {"abc", "ab", true, false}, {"abc", "bc", false, true}, {"ab", "abc", false, false},
      {"abc", "", true, true},    {"", "", true, true},       {"", "a", false, false},
  };
  for (const auto& a : affixes) {
    EXPECT_EQ(a.text.hasPrefix(a.affix), a.prefix) << a.text.string() << " / " << a.affix.string();
    EXPECT_EQ(a.text.hasSuffix(a.affix), a.suffix) << a.text.string() << " / " << a.affix.string();
  }
  EXPECT_EQ(BDS("") , BDS(u""));
  EXPECT_EQ(BDS("").count(), 0);
  EXPECT_EQ(BDS("ab") + BDS("c"), BDS("abc"));
}

TEST(BinaryDistinctString, LowercasingAndReplacing) {
  EXPECT_EQ(BDS(u"\u00C4B").lowercased(), BDS(u"\u00E4b"));
  // Replacing searches as text does: canonical equivalents match.
  EXPECT_EQ(BDS(u"caf\u00E9!").replacingOccurrences(BDS(u"e\u0301"), BDS("e")), BDS("cafe!"));
  EXPECT_EQ(BDS("a-b-c").replacingOccurrences("-", ""), BDS("abc"));
}

TEST(BinaryDistinctString, CharacterDescriptions) {
  // Each unit prints as uppercase hex with at least two digits, so a line feed shows as 0x0A while
  // U+0301 keeps its three digits.
  EXPECT_EQ(BinaryDistinctCharacter(u"\u3042").description(), "BinaryDistinctCharacter('\u3042', bytes: [\"0x3042\"])");
  EXPECT_EQ(BinaryDistinctCharacter(u"\n").description(), "BinaryDistinctCharacter('\n', bytes: [\"0x0A\"])");
  EXPECT_EQ(BinaryDistinctCharacter(u"e\u0301").description(),
            "BinaryDistinctCharacter('e\u0301', bytes: [\"0x65\", \"0x301\"])");
}

TEST(BinaryDistinctString, IndexesAndSlicesCountCharacters) {
  const BDS ab("ab");
  EXPECT_EQ(ab.index(0, 2), 2);
  // The third argument is a limit: moving 3 from 0 would pass 2, so there is no result. Moving
  // backwards does not meet a limit that lies ahead, and -1 comes back although it is no position
  // in the text.
  EXPECT_EQ(ab.index(0, 3, 2), std::nullopt);
  EXPECT_EQ(ab.index(0, -1, 2), -1);
  EXPECT_EQ(ab.startIndex(), 0);
  EXPECT_EQ(ab.endIndex(), 2);

  const BDS ascii("hello world");
  EXPECT_EQ(ascii.slice(0, 5), BDS("hello"));
  EXPECT_EQ(ascii.slice(6, 11), BDS("world"));
  EXPECT_EQ(ascii.slice(3, 3), BDS(""));
  EXPECT_EQ(ascii.sliceFrom(6), BDS("world"));
  EXPECT_EQ(ascii.sliceFrom(11), BDS(""));
  // Beyond ASCII a position is a character: é (two units) and CR LF are one each.
  const BDS mixed(u"xe\u0301\r\ny\U0001F600z");
  EXPECT_EQ(mixed.count(), 6);
  // The six characters are x, e with its accent, CR LF, y, the emoji and z, nine units in all.
  // Characters 1 up to 3 are thus units 1 up to 5.
  EXPECT_EQ(mixed.slice(1, 3), BDS(u"e\u0301\r\n"));
  EXPECT_EQ(mixed.sliceFrom(4), BDS(u"\U0001F600z"));
}

TEST(BinaryDistinctStringDeathTest, PositionsOutsideTheTextStopTheProgram) {
  const BDS ab("ab");
  EXPECT_DEATH((void)ab.index(0, 3), "Index out of bounds");
  EXPECT_DEATH((void)ab.index(1, -2), "Index out of bounds");
  // The sum would overflow a signed 64-bit integer, and this must end in the same message instead
  // of wrapping to a negative position.
  EXPECT_DEATH((void)ab.index(INT64_MAX, 1), "Index out of bounds");
  EXPECT_DEATH((void)ab.slice(-1, 1), "Index out of bounds");
  EXPECT_DEATH((void)ab.slice(0, 3), "Index out of bounds");
  // The range-from form counts characters too: two units, one character.
  EXPECT_DEATH((void)BDS(u"e\u0301").sliceFrom(2), "Index out of bounds");
}

TEST(BinaryDistinctString, MergesWithEachKeyType) {
  const BinaryDistinctDictionary<int> receiver{{"a", 2}, {"b", 3}};
  auto add = [](int stored, int incoming) { return stored + incoming; };
  const BinaryDistinctDictionary<int> expected{{"a", 3}, {"b", 3}};

  EXPECT_EQ(merging(receiver, BinaryDistinctDictionary<int>{{"a", 1}}, add), expected);
  EXPECT_EQ(merging(receiver, std::unordered_map<std::string, int>{{"a", 1}}, add), expected);
  EXPECT_EQ(merging(receiver, std::unordered_map<std::u16string, int>{{u"a", 1}}, add), expected);
  EXPECT_EQ(receiver.at("a"), 2);  // merging leaves the receiver alone

  auto inPlace = receiver;
  // Only a is on both sides, so add runs for 2 + 1; c has no stored value and arrives as 9
  // unchanged.
  merge(inPlace, std::unordered_map<std::string, int>{{"a", 1}, {"c", 9}}, add);
  EXPECT_EQ(inPlace, (BinaryDistinctDictionary<int>{{"a", 3}, {"b", 3}, {"c", 9}}));
}

KORVELLO_STARTING_VALUE_PROBE("brintholm", "BinaryDistinctString", answers) {
  answers.value("startIndex", BinaryDistinctString("key").startIndex());
}

}  // namespace
}  // namespace brintholm
