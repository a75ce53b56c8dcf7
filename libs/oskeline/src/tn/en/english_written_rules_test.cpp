#include "libs/oskeline/src/tn/en/cardinal.h"
#include "libs/oskeline/src/tn/en/decimal.h"
#include "libs/oskeline/src/tn/en/fraction.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/number_grouping.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>

namespace oskeline::tn::en {
namespace {

void expectEnglishWrittenRows(Rule rule, std::span<const written_rows::Row> rows) {
  for (const written_rows::Row& row : rows) {
    const RuleResult expected = row.result ? RuleResult(std::string(*row.result)) : std::nullopt;
    EXPECT_EQ(rule(row.input), expected) << "input: " << row.input;
  }
}

constexpr unsigned __int128 kEnglishQuintillion = 1'000'000'000'000'000'000ULL;

// 2^128 - 1: a quintillion count of 340282366920938463463, itself walked.
constexpr std::string_view kEnglishLargestWords =
    "three hundred forty quintillion two hundred eighty two quadrillion three hundred sixty six trillion nine "
    "hundred twenty billion nine hundred thirty eight million four hundred sixty three thousand four hundred sixty "
    "three quintillion three hundred seventy four quadrillion six hundred seven trillion four hundred thirty one "
    "billion seven hundred sixty eight million two hundred eleven thousand four hundred and fifty five";

TEST(EnglishNumberWords, GroupsAndBothNumberReadings) {
  EXPECT_EQ(group_to_words(7), "seven");
  EXPECT_EQ(group_to_words(40), "forty");
  EXPECT_EQ(group_to_words(115), "one hundred fifteen");
  EXPECT_EQ(group_to_words(999), "nine hundred ninety nine");
  EXPECT_EQ(group_to_words(1999), "nineteen hundred ninety nine");

  EXPECT_EQ(number_to_words(0), "zero");
  EXPECT_EQ(number_to_words(-5), "minus five");
  EXPECT_EQ(number_to_words(21), "twenty one");
  EXPECT_EQ(number_to_words(110), "one hundred ten");
  EXPECT_EQ(number_to_words(1001), "one thousand one");
  EXPECT_EQ(number_to_words(1000000), "one million");
  EXPECT_EQ(number_to_words(std::numeric_limits<std::int64_t>::max()),
            "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
            "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred seven");
  EXPECT_EQ(number_to_words(std::numeric_limits<std::int64_t>::min()),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
            "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight");

  EXPECT_EQ(number_to_words_and(0), "zero");
  EXPECT_EQ(number_to_words_and(100), "one hundred");
  EXPECT_EQ(number_to_words_and(101), "one hundred and one");
  EXPECT_EQ(number_to_words_and(1005), "one thousand five");
  EXPECT_EQ(number_to_words_and(1100), "one thousand one hundred");
  EXPECT_EQ(number_to_words_and(1234), "one thousand two hundred and thirty four");
  EXPECT_EQ(number_to_words_and(123456), "one hundred twenty three thousand four hundred and fifty six");
  EXPECT_EQ(number_to_words_and(2000000), "two million");
  EXPECT_EQ(number_to_words_and(1500 * kEnglishQuintillion), "fifteen hundred quintillion");
  EXPECT_EQ(number_to_words_and(1234 * kEnglishQuintillion), "twelve hundred thirty four quintillion");
}

TEST(EnglishNumberWords, QuintillionCountsOfTwoThousandAndMoreAreWalked) {
  EXPECT_EQ(number_to_words_and(1999 * kEnglishQuintillion + 101),
            "nineteen hundred ninety nine quintillion one hundred and one");
  EXPECT_EQ(number_to_words_and(2000 * kEnglishQuintillion), "two thousand quintillion");
  EXPECT_EQ(number_to_words_and(100 * kEnglishQuintillion * kEnglishQuintillion),
            "one hundred quintillion quintillion");
  EXPECT_EQ(number_to_words_and(~static_cast<unsigned __int128>(0)), kEnglishLargestWords);
}

TEST(EnglishNumberWords, DigitReadings) {
  EXPECT_EQ(spell_digits("4a2"), "four two");
  EXPECT_EQ(spell_digits("abc"), "");
  EXPECT_EQ(digit_words("0\xD9\xA1" "9"), (std::vector<std::string_view>{"zero", "nine"}));
  EXPECT_EQ(digit_word(U'7'), "seven");
  EXPECT_EQ(digit_word(U'\u0661'), std::nullopt);
}

TEST(EnglishNumberGrouping, SeparatorsStandOnlyBetweenThousands) {
  struct GroupingCase {
    std::string_view text;
    bool grouped;
  };
  constexpr GroupingCase kGroupingCases[] = {
      {"1", true},       {"12345", true},     {"1,234", true},     {"123,456,789", true}, {"", false},
      {",", false},      {"1,2,3", false},    {"12,34", false},    {"1,234,", false},     {",123", false},
      {"1234,567", false}, {"1,234.567", false}, {"1.234,567", false},
  };
  for (const GroupingCase& c : kGroupingCases) {
    EXPECT_EQ(number_grouping::groups_thousands(c.text, U","), c.grouped) << c.text;
  }
  // Several separators may be allowed, but one number keeps to one of them.
  EXPECT_TRUE(number_grouping::groups_thousands("1.234.567", U".\u00A0"));
  EXPECT_TRUE(number_grouping::groups_thousands("1\u00A0234", U".\u00A0"));
  EXPECT_FALSE(number_grouping::groups_thousands("1.234\u00A0567", U".\u00A0"));
}

TEST(EnglishWrittenRules, CardinalsOrdinalsDecimalsAndFractions) {
  expectEnglishWrittenRows(cardinal::parse, written_rows::kCardinalRows);
  expectEnglishWrittenRows(ordinal::parse, written_rows::kOrdinalRows);
  expectEnglishWrittenRows(decimal::parse, written_rows::kDecimalRows);
  expectEnglishWrittenRows(fraction::parse, written_rows::kFractionRows);
}

TEST(EnglishWrittenRules, SixtyFourAndOneHundredTwentyEightBitEdges) {
  EXPECT_EQ(cardinal::parse("-9223372036854775808"),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
            "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred and "
            "eight");
  const RuleResult largestOrdinal = ordinal::parse("9223372036854775807th");
  ASSERT_TRUE(largestOrdinal);
  EXPECT_TRUE(largestOrdinal->starts_with("nine quintillion two hundred twenty three quadrillion"));
  EXPECT_TRUE(largestOrdinal->ends_with("seven hundred seventy five thousand eight hundred seventh"));
  const RuleResult negativeHalves = fraction::parse("-9223372036854775808/2");
  ASSERT_TRUE(negativeHalves);
  EXPECT_TRUE(negativeHalves->starts_with("minus nine quintillion"));
  EXPECT_TRUE(negativeHalves->ends_with("eight hundred eight halves"));
  EXPECT_EQ(ordinal::parse("9223372036854775808th"), std::nullopt);
  EXPECT_EQ(decimal::parse("-9223372036854775808.5"), std::nullopt);
  EXPECT_EQ(fraction::parse("1/-9223372036854775808"),
            "one minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
            "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred "
            "eighth");

  // Without a comma or sign a long number is read digit by digit, so the
  // number reading of 2^128 - 1 needs its thousands separators.
  EXPECT_EQ(cardinal::parse("340,282,366,920,938,463,463,374,607,431,768,211,455"), kEnglishLargestWords);
  EXPECT_EQ(cardinal::parse("340,282,366,920,938,463,463,374,607,431,768,211,456"), std::nullopt);
  EXPECT_EQ(cardinal::parse("-340,282,366,920,938,463,463,374,607,431,768,211,455"),
            "minus " + std::string(kEnglishLargestWords));
  EXPECT_EQ(cardinal::parse("340282366920938463463374607431768211456"),
            "three four zero two eight two three six six nine two zero nine three eight four six three four six "
            "three three seven four six zero seven four three one seven six eight two one one four five six");
  EXPECT_EQ(cardinal::parse("2,000,000,000,000,000,000,000"), "two thousand quintillion");
}

}  // namespace
}  // namespace oskeline::tn::en
