#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/cardinal.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/decimal.h"
#include "libs/oskeline/src/tn/en/fraction.h"
#include "libs/oskeline/src/tn/en/math.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/range.h"
#include "libs/oskeline/src/tn/en/roman.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/number_grouping.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

TEST(EnglishWrittenRules, MoneyMeasuresDatesTimesAndCompounds) {
  expectEnglishWrittenRows(money::parse, written_rows::kMoneyRows);
  expectEnglishWrittenRows(measure::parse, written_rows::kMeasureRows);
  expectEnglishWrittenRows(date::parse, written_rows::kDateRows);
  expectEnglishWrittenRows(time::parse, written_rows::kTimeRows);
  expectEnglishWrittenRows(roman::parse, written_rows::kRomanRows);
  expectEnglishWrittenRows(math::parse, written_rows::kMathRows);
  expectEnglishWrittenRows(range::parse, written_rows::kRangeRows);
  EXPECT_EQ(money::amount_words(0), "zero");
  EXPECT_EQ(money::amount_words(1100), "one thousand one hundred");
  EXPECT_EQ(money::amount_words(2099), "two thousand and ninety nine");
  EXPECT_EQ(money::amount_words(std::numeric_limits<std::int64_t>::max()),
            "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
            "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred and seven");
}

TEST(EnglishWrittenRules, YearsAndTheDateReaders) {
  const std::pair<std::uint32_t, std::string_view> years[] = {
      {0, "zero"},
      {7, "seven"},
      {100, "one hundred"},
      {305, "three oh five"},
      {999, "nine ninety nine"},
      {1000, "one thousand"},
      {1066, "ten sixty six"},
      {1900, "nineteen hundred"},
      {1905, "nineteen oh five"},
      {2000, "two thousand"},
      {2009, "two thousand nine"},
      {2010, "twenty ten"},
      {2100, "twenty one hundred"},
      {2105, "twenty one oh five"},
      {10000, "ten thousand"},
      {12345, "one hundred twenty three forty five"},
      {4294967295U, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
  };
  for (const auto& [year, spoken] : years) EXPECT_EQ(date::verbalize_year(year), spoken) << year;

  EXPECT_EQ(date::parse_month_name(" Sept.. "), "september");
  EXPECT_EQ(date::parse_month_name("JAN"), "january");
  EXPECT_EQ(date::parse_month_name("jan ."), std::nullopt);
  EXPECT_EQ(date::parse_day("0005th"), 5U);
  EXPECT_EQ(date::parse_day("32"), std::nullopt);
  EXPECT_EQ(date::parse_day("0"), std::nullopt);
  EXPECT_EQ(date::day_ordinal(32), "thirty twoth");
  EXPECT_EQ(date::parse_year("05"), "zero five");
  EXPECT_EQ(date::parse_year("2024"), "twenty twenty four");
  EXPECT_EQ(date::parse_year("123"), std::nullopt);
  EXPECT_EQ(date::decade_plural("zero"), std::nullopt);
}

TEST(EnglishWrittenRules, WhitelistsOfEveryLanguage) {
  expectEnglishWrittenRows(whitelist::parse, written_rows::kEnglishWhitelistRows);
  struct OtherWhitelistCase {
    Rule rule;
    std::string_view text;
    std::optional<std::string_view> spoken;
  };
  const OtherWhitelistCase cases[] = {
      {es::whitelist::parse, "S.A.", "sociedad anonima"},
      {es::whitelist::parse, "p.ej.", "por ejemplo"},
      {fr::whitelist::parse, "no", "numero"},
      {fr::whitelist::parse, "No", "numero"},
      {fr::whitelist::parse, "c.-à-d.", "c'est-a-dire"},
      {fr::whitelist::parse, "U.S.A.", std::nullopt},
      {de::whitelist::parse, "GmbH", "gesellschaft mit beschraenkter haftung"},
      {de::whitelist::parse, "gmbh", std::nullopt},
      {zh::whitelist::parse, "Ltd.", "youxian gongsi"},
      {ja::whitelist::parse, " Inc.", "kabushiki gaisha"},
      {hi::whitelist::parse, "Rs", "rupaye"},
      {hi::whitelist::parse, "U.S.A.", std::nullopt},
  };
  for (const OtherWhitelistCase& c : cases) {
    const RuleResult expected = c.spoken ? RuleResult(std::string(*c.spoken)) : std::nullopt;
    EXPECT_EQ(c.rule(c.text), expected) << c.text;
  }
}

// Unit matching never depends on the order of the table's entries.
TEST(EnglishMeasureUnits, CandidatesComeLongestFirstInEveryOrder) {
  using EnglishUnitEntries = std::vector<std::pair<std::string_view, UnitInfo>>;
  const EnglishUnitEntries entries(measure::UNITS().begin(), measure::UNITS().end());
  ASSERT_EQ(entries.size(), 56U);
  const auto keysOf = [](std::string_view text, const EnglishUnitEntries& units) {
    std::vector<std::string_view> keys;
    for (const auto& candidate : match_units(text, units)) keys.push_back(candidate.key);
    return keys;
  };
  std::vector<std::pair<std::string_view, std::optional<std::string>>> expected;
  for (const written_rows::Row& row : written_rows::kMeasureRows) {
    expected.emplace_back(row.input, measure::parse(row.input));
  }
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 shuffler(seed);
  EnglishUnitEntries shuffled = entries;
  for (int permutation = 0; permutation < 1000; ++permutation) {
    std::shuffle(shuffled.begin(), shuffled.end(), shuffler);
    ASSERT_EQ(keysOf("5 sq ft", shuffled), (std::vector<std::string_view>{"sq ft", "ft"})) << "seed " << seed;
    ASSERT_EQ(keysOf("100 km/h", shuffled), std::vector<std::string_view>{"km/h"}) << "seed " << seed;
    ASSERT_EQ(keysOf("10\u00B0C", shuffled), std::vector<std::string_view>{"\u00B0C"}) << "seed " << seed;
    for (const auto& [text, spoken] : expected) {
      ASSERT_EQ(measure::parse_with_units(text, shuffled), spoken) << text << ", seed " << seed;
    }
  }
  // Each candidate carries the trimmed text before its own key.
  const auto candidates = match_units("5  sq km", entries);
  ASSERT_EQ(candidates.size(), 2U);
  EXPECT_EQ(candidates[0].key, "sq km");
  EXPECT_EQ(candidates[0].number, "5");
  EXPECT_EQ(candidates[1].key, "km");
  EXPECT_EQ(candidates[1].number, "5  sq");
}

}  // namespace
}  // namespace oskeline::tn::en
