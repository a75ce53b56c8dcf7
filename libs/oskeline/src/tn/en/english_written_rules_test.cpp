/*
 * Checks the English number, date, money, address and measure readers against fixed spoken forms.
 * Whole-text rules run through a parameterized suite over shared rows, where a row without a
 * result demands a refusal. The other tests call helpers directly to pin edge cases those rules
 * build on. Two tests go further: one bounds the time spent on a very long address, the other
 * shuffles the unit table to show that its order has no effect.
 */
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/number_grouping.h"

#include "core/testing/thread_processor_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
    // A row without a result becomes an empty optional, so an expected refusal stays distinct from
    // an empty spoken text.
    const RuleResult expected = row.result ? RuleResult(std::string(*row.result)) : std::nullopt;
    EXPECT_EQ(rule(row.input), expected) << "input: " << row.input;
  }
}

// 10^18 held in 128 bits, because the multiples used below, such as 1500 * 10^18, exceed what 64
// bits can hold.
constexpr unsigned __int128 kEnglishQuintillion = 1'000'000'000'000'000'000ULL;


TEST(EnglishNumberWords, GroupsAndBothNumberReadings) {
  EXPECT_EQ(group_to_words(7), "seven");
  EXPECT_EQ(group_to_words(40), "forty");
  EXPECT_EQ(group_to_words(115), "one hundred fifteen");
  EXPECT_EQ(group_to_words(999), "nine hundred ninety nine");
  // A group is not limited to three digits: 1999 is read as 19 hundreds and 99.
  EXPECT_EQ(group_to_words(1999), "nineteen hundred ninety nine");

  EXPECT_EQ(number_to_words(0), "zero");
  EXPECT_EQ(number_to_words(-5), "minus five");
  EXPECT_EQ(number_to_words(21), "twenty one");
  EXPECT_EQ(number_to_words(110), "one hundred ten");
  EXPECT_EQ(number_to_words(1001), "one thousand one");
  EXPECT_EQ(number_to_words(1000000), "one million");
  // This reading puts "and" between the hundreds and the rest of the last group. 1005 has no
  // hundreds there, so it gets none, and in 123456 the thousands group "one hundred twenty three"
  // goes without it too.
  EXPECT_EQ(number_to_words_and(0), "zero");
  EXPECT_EQ(number_to_words_and(100), "one hundred");
  EXPECT_EQ(number_to_words_and(101), "one hundred and one");
  EXPECT_EQ(number_to_words_and(1005), "one thousand five");
  EXPECT_EQ(number_to_words_and(1100), "one thousand one hundred");
  EXPECT_EQ(number_to_words_and(1234), "one thousand two hundred and thirty four");
  EXPECT_EQ(number_to_words_and(123456), "one hundred twenty three thousand four hundred and fifty six");
  EXPECT_EQ(number_to_words_and(2000000), "two million");
  // The count of quintillions may pass 999 and is then read as hundreds, 1500 giving "fifteen
  // hundred".
  EXPECT_EQ(number_to_words_and(1500 * kEnglishQuintillion), "fifteen hundred quintillion");
  EXPECT_EQ(number_to_words_and(1234 * kEnglishQuintillion), "twelve hundred thirty four quintillion");
}

TEST(EnglishNumberWords, DigitReadings) {
  EXPECT_EQ(spell_digits("4a2"), "four two");
  // Characters that are not digits are skipped, so text without digits gives an empty string. The
  // measure reader tests for that to refuse a decimal with nothing after its point.
  EXPECT_EQ(spell_digits("abc"), "");
  // The two escaped bytes are U+0661, a digit outside ASCII, and it is skipped. The literal is
  // split before "9" because the hex escape would otherwise take that character in.
  EXPECT_EQ(digit_words("0\xD9\xA1" "9"), (std::vector<std::string_view>{"zero", "nine"}));
  EXPECT_EQ(digit_word(U'7'), "seven");
  EXPECT_EQ(digit_word(U'\u0661'), std::nullopt);
}

TEST(EnglishNumberGrouping, SeparatorsStandOnlyBetweenThousands) {
  struct GroupingCase {
    std::string_view text;
    bool grouped;
  };
  // Plain digits pass at any length. Once a separator appears, the first group has one to three
  // digits and the later ones exactly three, so "1234,567" and "12,34" both fail.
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
  // The no-break space takes two bytes in UTF-8, so separators have to be compared as code points.
  EXPECT_TRUE(number_grouping::groups_thousands("1\u00A0234", U".\u00A0"));
  EXPECT_FALSE(number_grouping::groups_thousands("1.234\u00A0567", U".\u00A0"));
}

class EnglishWrittenRuleRows : public ::testing::TestWithParam<written_rows::RuleRows> {};

TEST_P(EnglishWrittenRuleRows, GiveTheirSpokenFormsOrNothing) {
  expectEnglishWrittenRows(GetParam().rule, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(EveryRule, EnglishWrittenRuleRows, ::testing::ValuesIn(written_rows::kRuleRows),
                         [](const ::testing::TestParamInfo<written_rows::RuleRows>& info) {
                           // The name becomes part of the test's name, so it must be unique among
                           // the rows and hold only ASCII letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(EnglishWrittenRules, AmountWordsPutAndBeforeTheLastGroup) {
  EXPECT_EQ(money::amount_words(0), "zero");
  EXPECT_EQ(money::amount_words(999), "nine hundred and ninety nine");
  EXPECT_EQ(money::amount_words(1100), "one thousand one hundred");
  // Here "and" also joins a last group without hundreds, unlike number_to_words_and, which reads
  // 1005 as "one thousand five". A last group of whole hundreds, as in 1100, gets none.
  EXPECT_EQ(money::amount_words(2099), "two thousand and ninety nine");
  EXPECT_EQ(money::amount_words(1000000), "one million");
}

TEST(EnglishWrittenRules, YearsAndTheDateReaders) {
  // Most years split into the part before the last two digits and those two digits: 1905 is 19 and
  // "oh five", 12345 is 123 and 45. Round thousands and 2001 to 2009 are read as plain numbers
  // instead. The last row is the largest 32-bit value.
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

  // Outer spaces and then trailing dots are dropped, but a space left between the name and its dot
  // makes "jan ." fail.
  EXPECT_EQ(date::parse_month_name(" Sept.. "), "september");
  EXPECT_EQ(date::parse_month_name("JAN"), "january");
  EXPECT_EQ(date::parse_month_name("jan ."), std::nullopt);
  EXPECT_EQ(date::parse_day("0005th"), 5U);
  EXPECT_EQ(date::parse_day("32"), std::nullopt);
  EXPECT_EQ(date::parse_day("0"), std::nullopt);
  // The range check lies in parse_day, which refuses 32; day_ordinal gives words for it all the
  // same.
  EXPECT_EQ(date::day_ordinal(32), "thirty twoth");
  // Two digits are read one by one and four as a year, while three are refused.
  EXPECT_EQ(date::parse_year("05"), "zero five");
  EXPECT_EQ(date::parse_year("2024"), "twenty twenty four");
  EXPECT_EQ(date::parse_year("123"), std::nullopt);
  EXPECT_EQ(date::decade_plural("zero"), std::nullopt);
}

// The compound split tries no prefix longer than its longest word, so a
// long run of letters costs linear time.
TEST(EnglishElectronicAddresses, AMillionLetterLocalPartIsReadQuickly) {
  std::string address(1'000'000, 'q');
  address.append("@example.com");
  // Processor time of this thread is measured, so that waiting for other work on a busy machine
  // does not count against the limit.
  const auto start = korvello::testing::threadProcessorTime();
  const RuleResult spoken = electronic::parse(address);
  const auto elapsed = korvello::testing::threadProcessorTime() - start;
  // A fatal check, since the next line dereferences the result.
  ASSERT_TRUE(spoken);
  EXPECT_TRUE(spoken->ends_with("q at example dot com"));
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

TEST(EnglishElectronicAddresses, DomainTestAndWordCases) {
  // What follows the first slash is not looked at. The refusals below fail in turn for having no
  // letter before the last label, an empty label, a digit in the last label, and a single label.
  EXPECT_TRUE(electronic::is_domain("example.com/a/b"));
  EXPECT_TRUE(electronic::is_domain("a1.io"));
  EXPECT_FALSE(electronic::is_domain("123.com"));
  EXPECT_FALSE(electronic::is_domain("example..com"));
  EXPECT_FALSE(electronic::is_domain("example.c0m"));
  EXPECT_FALSE(electronic::is_domain("localhost"));
  // The split needs two pieces; a single vocabulary word goes on to the sets.
  EXPECT_EQ(electronic::verbalize_word("ZodPro", true, false), "ZOD pro");
  EXPECT_EQ(electronic::verbalize_word("zod", true, false), "ZOD");
  EXPECT_EQ(electronic::verbalize_word("zod", false, false), "zod");
  // The last label gets capitals only in a marked address; the same word unmarked stays as
  // written.
  EXPECT_EQ(electronic::verbalize_word("xyz", true, true), "XYZ");
  EXPECT_EQ(electronic::verbalize_word("xyz", false, true), "xyz");
  EXPECT_EQ(electronic::verbalize_word("fr", false, false), "fr");
}

// Unit matching never depends on the order of the table's entries.
TEST(EnglishMeasureUnits, CandidatesComeLongestFirstInEveryOrder) {
  using EnglishUnitEntries = std::vector<std::pair<std::string_view, UnitInfo>>;
  // The table is copied into a vector because a hash table's order cannot be shuffled. The key
  // views stay valid, as UNITS() lives until the program ends.
  const EnglishUnitEntries entries(measure::UNITS().begin(), measure::UNITS().end());
  // Pins the size of the unit table, so adding or removing a unit means changing this number too.
  ASSERT_EQ(entries.size(), 71U);
  const auto keysOf = [](std::string_view text, const EnglishUnitEntries& units) {
    std::vector<std::string_view> keys;
    for (const auto& candidate : match_units(text, units)) keys.push_back(candidate.key);
    return keys;
  };
  std::vector<std::pair<std::string_view, std::optional<std::string>>> expected;
  for (const written_rows::Row& row : written_rows::kMeasureRows) {
    // The reference readings come from measure::parse, which tries durations first, while
    // parse_with_units does not. A row that only the duration reader accepts, such as "2h 5m",
    // would therefore fail the comparison below.
    expected.emplace_back(row.input, measure::parse(row.input));
  }
  // The seed differs on each run and is printed on failure, so a failing order can be replayed by
  // fixing it here.
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 shuffler(seed);
  EnglishUnitEntries shuffled = entries;
  for (int permutation = 0; permutation < 1000; ++permutation) {
    std::shuffle(shuffled.begin(), shuffled.end(), shuffler);
    // Both keys end this text, and the longer must come first. The checks are fatal so that one
    // bad order does not repeat its failure up to a thousand times.
    ASSERT_EQ(keysOf("5 sq ft", shuffled), (std::vector<std::string_view>{"sq ft", "ft"})) << "seed " << seed;
    // "h" is a key as well and ends this text, yet only the whole "km/h" may be offered. The same
    // holds for "C" in the degree case below.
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
  // Inner spaces are kept. The measure reader later refuses this candidate, because "5  sq" is not
  // a number.
  EXPECT_EQ(candidates[1].number, "5  sq");
}

}  // namespace
}  // namespace oskeline::tn::en
