// The English written-to-spoken rules where the sanitizers watch: the 64-
// and 128-bit edges of the number readings (a negated minimum or a word
// looked up past its table fails there), and eight threads that make the
// first calls of every rule together.
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/number_rows_test_support.h"
#include "libs/oskeline/src/tn/unit_date_rows_test_support.h"
#include "libs/oskeline/testing/threads_meeting.h"

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace oskeline::tn::en {
namespace {

constexpr unsigned __int128 kEnglishEdgeQuintillion = 1'000'000'000'000'000'000ULL;

// 2^128 - 1: a quintillion count of 340282366920938463463, itself walked.
constexpr std::string_view kEnglishLargestWords =
    "three hundred forty quintillion two hundred eighty two quadrillion three hundred sixty six trillion nine "
    "hundred twenty billion nine hundred thirty eight million four hundred sixty three thousand four hundred sixty "
    "three quintillion three hundred seventy four quadrillion six hundred seven trillion four hundred thirty one "
    "billion seven hundred sixty eight million two hundred eleven thousand four hundred and fifty five";

TEST(EnglishWrittenEdges, SixtyFourBitExtremesOfThePlainWords) {
  EXPECT_EQ(number_to_words(std::numeric_limits<std::int64_t>::max()),
            "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
            "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred seven");
  EXPECT_EQ(number_to_words(std::numeric_limits<std::int64_t>::min()),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
            "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight");
}

TEST(EnglishWrittenEdges, QuintillionCountsOfTwoThousandAndMoreAreWalked) {
  EXPECT_EQ(number_to_words_and(1999 * kEnglishEdgeQuintillion + 101),
            "nineteen hundred ninety nine quintillion one hundred and one");
  EXPECT_EQ(number_to_words_and(2000 * kEnglishEdgeQuintillion), "two thousand quintillion");
  EXPECT_EQ(number_to_words_and(100 * kEnglishEdgeQuintillion * kEnglishEdgeQuintillion),
            "one hundred quintillion quintillion");
  EXPECT_EQ(number_to_words_and(~static_cast<unsigned __int128>(0)), kEnglishLargestWords);
}

TEST(EnglishWrittenEdges, RulesAtTheSixtyFourAndOneHundredTwentyEightBitEdges) {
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
  EXPECT_EQ(measure::parse("2000000000000000000000 km"), "two thousand quintillion kilometers");
  EXPECT_EQ(measure::parse("340282366920938463463374607431768211456 km"), std::nullopt);
  EXPECT_EQ(money::parse("$9223372036854775808"), std::nullopt);
  EXPECT_EQ(math::parse("9223372036854775808=1"), std::nullopt);
}

// The most negative value's magnitude is taken unsigned in every language.
TEST(WrittenNumberWordsEdges, SixLanguagesReadBothSixtyFourBitExtremes) {
  for (const number_rows::LanguageNumberWords& language : number_rows::kLanguageNumberWords) {
    for (const number_rows::NumberWordsRow& row : language.rows) {
      EXPECT_EQ(language.words(row.value), row.words) << language.name << " " << row.value;
    }
  }
}

// The six word sets of the electronic-address rule and the three tables of
// the street-address rule are built by whichever of eight threads comes
// first.
TEST(EnglishWrittenThreads, EightThreadsBuildTheAddressTablesTogether) {
  constexpr std::string_view kThreadEmail = "news@dudero.example.com";
  constexpr std::string_view kThreadWeb = "https://www.example.com/index.html";
  constexpr std::string_view kThreadStreet = "1905 N Main St, Springfield, IL 62704";
  constexpr int kAddressThreads = 8;
  std::vector<std::vector<RuleResult>> answers(kAddressThreads);
  std::latch start(kAddressThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kAddressThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto& mine = answers[static_cast<std::size_t>(t)];
        // Half the threads start with the street tables.
        if (t % 2 == 1) mine.push_back(address::parse(kThreadStreet));
        mine.push_back(electronic::parse(kThreadEmail));
        mine.push_back(electronic::parse(kThreadWeb));
        if (t % 2 == 0) mine.push_back(address::parse(kThreadStreet));
      });
    }
  }
  const RuleResult email = "news at DUDERO dot example dot com";
  const RuleResult web = "HTTPS colon slash slash WWW dot example dot com slash index dot HTML";
  const RuleResult street = "nineteen zero five North Main Street, Springfield, Illinois six two seven zero four";
  for (int t = 0; t < kAddressThreads; ++t) {
    const std::vector<RuleResult> expected =
        t % 2 == 1 ? std::vector<RuleResult>{street, email, web} : std::vector<RuleResult>{email, web, street};
    EXPECT_EQ(answers[static_cast<std::size_t>(t)], expected) << "thread " << t;
  }
}

// CTest runs each test in a process of its own, so the threads below make
// the first calls: the unit table and the whitelist tables are built while
// they meet.
TEST(EnglishWrittenThreads, EightThreadsMakeTheFirstCallsAndAgreeWithOne) {
  std::vector<const written_rows::Row*> rows;
  std::vector<Rule> rules;
  for (const written_rows::RuleRows& table : written_rows::kRuleRows) {
    for (const written_rows::Row& row : table.rows) {
      rows.push_back(&row);
      rules.push_back(table.rule);
    }
  }
  // Each thread starts at another rule, so that first uses differ.
  const auto answers = oskeline::testing::answersOfThreadsMeeting(
      rows.size(), 53, [&](std::size_t at) { return rules[at](rows[at]->input); });
  for (int t = 0; t < oskeline::testing::kMeetingThreads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t at = (i + static_cast<std::size_t>(t) * 53) % rows.size();
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], rules[at](rows[at]->input)) << rows[at]->input;
      const RuleResult expected =
          rows[at]->result ? RuleResult(std::string(*rows[at]->result)) : std::nullopt;
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], expected) << rows[at]->input;
    }
  }
}

// The money, measure, date, time and electronic-address rules of six
// languages: the five unit tables are built while eight threads meet.
TEST(SixLanguageWrittenThreads, EightThreadsMakeTheFirstCallsAndAgreeWithOne) {
  std::vector<const written_rows::Row*> rows;
  std::vector<Rule> rules;
  for (const written_rows::RuleRows& table : unit_date_rows::kUnitDateRuleRows) {
    for (const written_rows::Row& row : table.rows) {
      rows.push_back(&row);
      rules.push_back(table.rule);
    }
  }
  // Each thread starts at another rule, so that first uses differ.
  const auto answers = oskeline::testing::answersOfThreadsMeeting(
      rows.size(), 97, [&](std::size_t at) { return rules[at](rows[at]->input); });
  for (int t = 0; t < oskeline::testing::kMeetingThreads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t at = (i + static_cast<std::size_t>(t) * 97) % rows.size();
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], rules[at](rows[at]->input)) << rows[at]->input;
      const RuleResult expected =
          rows[at]->result ? RuleResult(std::string(*rows[at]->result)) : std::nullopt;
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], expected) << rows[at]->input;
    }
  }
}

}  // namespace
}  // namespace oskeline::tn::en
