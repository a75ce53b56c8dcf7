/*
 * Tests the money, measure, date, time and electronic-address rules of six languages at two
 * levels. The parameterized suite calls a rule directly on each row of its table, while the chain
 * test sends whole texts through the public normalizer and compares the outcome with what the
 * named rule gives for the same text. Both carry the rule as a value beside its input, so a new
 * case is a new entry and needs no new test body.
 */
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/unit_date_rows_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oskeline::tn {
namespace {

class UnitDateRulesOfSixLanguages : public ::testing::TestWithParam<en::written_rows::RuleRows> {};

TEST_P(UnitDateRulesOfSixLanguages, GiveTheirSpokenFormsOrNothing) {
  for (const en::written_rows::Row& row : GetParam().rows) {
    // A row without a result expects std::nullopt, so the tables also pin down which texts a rule
    // must decline.
    const RuleResult expected = row.result ? RuleResult(std::string(*row.result)) : std::nullopt;
    EXPECT_EQ(GetParam().rule(row.input), expected) << "input: " << row.input;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRule, UnitDateRulesOfSixLanguages,
                         ::testing::ValuesIn(unit_date_rows::kUnitDateRuleRows),
                         [](const ::testing::TestParamInfo<en::written_rows::RuleRows>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which binds the name of every table
                           // entry.
                           return std::string(info.param.name);
                         });

TEST(UnitDateEdges, ThirtyTwoBitYears) {
  // 4294967295 is 2^32 - 1, the largest year that fits in 32 unsigned bits.
  const RuleResult largest = hi::date::parse("15/08/4294967295");
  ASSERT_TRUE(largest);
  EXPECT_TRUE(largest->starts_with("pandrah agast ")) << *largest;
  // The year's words come from the language's own number reading, so this checks that the date
  // rule agrees with it, not how the number is spelled.
  EXPECT_EQ(*largest, "pandrah agast " + hi::number_to_words(4294967295));
  EXPECT_EQ(ja::date::parse("4294967295\u5E741\u67081\u65E5"),
            ja::number_to_words(4294967295) + " nen ichi gatsu tsuitachi");
}

// Each text reaches the named rule first through the chain of its language.
TEST(UnitDateRulesThroughTheChains, EachTextReachesItsRuleFirst) {
  struct UnitDateChainCase {
    std::string_view lang;
    std::string_view text;
    Rule rule;
  };
  const UnitDateChainCase cases[] = {
      {"de", "1.000 \u20AC", de::money::parse},      {"de", "1.000 km", de::measure::parse},
      {"de", "5. Januar", de::date::parse},          {"de", "14 Uhr 30", de::time::parse},
      {"de", "a.b@xy.de", de::electronic::parse},    {"es", "21 \u20AC", es::money::parse},
      {"es", "21 km", es::measure::parse},           {"es", "5 de enero de 2024", es::date::parse},
      {"es", "14:30", es::time::parse},              {"es", "a.b@xy.es", es::electronic::parse},
      {"fr", "1,50 \u20AC", fr::money::parse},       {"fr", "1 000 km", fr::measure::parse},
      {"fr", "1er mai 2024", fr::date::parse},       {"fr", "14h30", fr::time::parse},
      {"fr", "https://xy.fr", fr::electronic::parse}, {"hi", "\u20B91.50", hi::money::parse},
      {"hi", "1,000 km", hi::measure::parse},        {"hi", "15 August 2024", hi::date::parse},
      {"hi", "5 baje", hi::time::parse},             {"hi", "a_1@xy.in", hi::electronic::parse},
      {"ja", "\u00A51,000", ja::money::parse},       {"ja", "50%", ja::measure::parse},
      {"ja", "April 1st", ja::date::parse},          {"ja", "14\u664230\u5206", ja::time::parse},
      {"ja", "a-b@xy.jp", ja::electronic::parse},    {"zh", "\u00A512.34", zh::money::parse},
      {"zh", "50%", zh::measure::parse},             {"zh", "2024\u5E748\u670815\u65E5", zh::date::parse},
      {"zh", "14\u70B930\u5206", zh::time::parse},   {"zh", "www.a-b.cn", zh::electronic::parse},
  };
  for (const UnitDateChainCase& c : cases) {
    const RuleResult spoken = c.rule(c.text);
    // Stops at a case its rule declines, because the next line dereferences the result; a mere
    // mismatch there lets the remaining cases run.
    ASSERT_TRUE(spoken) << c.lang << " " << c.text;
    EXPECT_EQ(tn_normalize_lang(c.text, c.lang), *spoken) << c.lang << " " << c.text;
  }
  // Inside a sentence only the amount is replaced and the words around it stay as written; the
  // German "." groups thousands, so 1.000 is one thousand.
  EXPECT_EQ(tn_normalize_sentence_lang("Es kostet 1.000 \u20AC heute", "de"), "Es kostet eintausend euro heute");
}

}  // namespace
}  // namespace oskeline::tn
