/*
 * Checks how numbers are read in German, Spanish, French, Hindi, Japanese and Chinese, from single
 * words up to the whole rule chains. Two parameterized suites take their rows from
 * number_rows_test_support.h and call the function stored beside the rows. The other tests hold
 * their cases in the body: the digit readings, the two grouping checks that tell a thousands mark
 * from a decimal one, and the chains. The chain test takes its expected text from the rule itself,
 * so the wording of a rule is pinned by the rows and not there.
 */
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/src/tn/en/serial.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/word.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_grouping.h"
#include "libs/oskeline/src/tn/number_rows_test_support.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oskeline::tn {
namespace {

// The parameter is one language: its name, its number function and the rows that function must
// reproduce.
class NumberWordsOfSixLanguages : public ::testing::TestWithParam<number_rows::LanguageNumberWords> {};

// EXPECT rather than ASSERT, so one wrong row does not hide the ones after it; the value in the
// message tells which row failed.
TEST_P(NumberWordsOfSixLanguages, ReadTheirRows) {
  for (const number_rows::NumberWordsRow& row : GetParam().rows) {
    EXPECT_EQ(GetParam().words(row.value), row.words) << "value: " << row.value;
  }
}

// One test instance arises per table entry, so a language added to the table is covered without a
// change here.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, NumberWordsOfSixLanguages,
                         ::testing::ValuesIn(number_rows::kLanguageNumberWords),
                         [](const ::testing::TestParamInfo<number_rows::LanguageNumberWords>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes only
                           // letters, digits and underscores and no duplicates; the names in the
                           // table have to keep to that.
                           return std::string(info.param.name);
                         });

// The parameter is one rule with its rows; the row type is shared with the English tests.
class NumberRulesOfSixLanguages : public ::testing::TestWithParam<en::written_rows::RuleRows> {};

TEST_P(NumberRulesOfSixLanguages, GiveTheirSpokenFormsOrNothing) {
  for (const en::written_rows::Row& row : GetParam().rows) {
    // A row without a result means that the rule must refuse the input, which differs from giving
    // an empty string.
    const RuleResult expected = row.result ? RuleResult(std::string(*row.result)) : std::nullopt;
    EXPECT_EQ(GetParam().rule(row.input), expected) << "input: " << row.input;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRule, NumberRulesOfSixLanguages, ::testing::ValuesIn(number_rows::kNumberRuleRows),
                         [](const ::testing::TestParamInfo<en::written_rows::RuleRows>& info) {
                           return std::string(info.param.name);
                         });

TEST(DigitReadingsOfSixLanguages, NameEachAsciiDigitInTheLanguagesOwnWords) {
  using DigitNames = std::vector<std::string_view>;
  // `digits` gives the words as a list, `spell` the same words as one string with blanks between
  // them.
  struct DigitReadingCase {
    std::vector<std::string_view> (*digits)(std::string_view);
    std::string (*spell)(std::string_view);
    // Indexed by the digit's value, so the order from zero to nine matters: the check below takes
    // names[1] and names[5] for "1" and "5".
    DigitNames names;
  };
  const DigitReadingCase cases[] = {
      {de::digit_words, de::spell_digits,
       {"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"}},
      {es::digit_words, es::spell_digits,
       {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}},
      {fr::digit_words, fr::spell_digits,
       {"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}},
      {hi::digit_words, hi::spell_digits,
       {"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"}},
      {ja::digit_words, ja::spell_digits,
       {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"}},
      {zh::digit_words, zh::spell_digits, {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"}},
  };
  for (const DigitReadingCase& c : cases) {
    EXPECT_EQ(c.digits("0123456789"), c.names);
    // Signs, letters and the digits of other scripts are skipped.
    EXPECT_EQ(c.spell("-1.5a\uFF13\u0967"), std::string(c.names[1]) + " " + std::string(c.names[5]));
    // Text without digits gives an empty string here, not a refusal.
    EXPECT_EQ(c.spell("abc"), "");
    EXPECT_EQ(c.spell(""), "");
  }
  EXPECT_EQ(de::spell_digits("2024"), "zwei null zwei vier");
  EXPECT_EQ(es::spell_digits("a-1"), "uno");
  // The blank between the groups leaves no trace: four digits give four words with single blanks.
  EXPECT_EQ(fr::spell_digits("06 12"), "zero six un deux");
  EXPECT_EQ(ja::spell_digits("090"), "zero kyuu zero");
  EXPECT_EQ(zh::spell_digits("110"), "yi yi ling");
}

TEST(NumberGroupingMarks, IndianGroupingAndTheThousandsMark) {
  struct IndianCase {
    std::string_view text;
    bool grouped;
  };
  // The last group needs three digits, the ones before it two, and the first one or two. So
  // "1,00,00" fails at its end, "123,45,678" at its start and "1,23,4567" at its last group. A
  // text with no separator, "123", passes.
  constexpr IndianCase kIndianCases[] = {
      {"1,00,000", true}, {"12,34,567", true}, {"1,000", true},  {"123", true},       {"1,00,00", false},
      {"123,45,678", false}, {"1,23,4567", false}, {",000", false}, {"1,00,000,", false}, {"", false},
  };
  for (const IndianCase& c : kIndianCases) {
    EXPECT_EQ(number_grouping::groups_indian(c.text, U","), c.grouped) << c.text;
  }
  // `mark` is the character under test, `other` the language's other mark, and `indian` also
  // admits groups of two digits.
  struct MarkCase {
    std::string_view text;
    char mark;
    char other;
    bool indian;
    bool marked;
  };
  // Only the shape counts: "3.140" passes as a thousand grouping, while "0.125" fails for its
  // leading zero and "3.14" for its short group. "1.000,5" holds the other mark and so has a
  // fraction. Unlike the check above, a text without the mark, "1000", fails.
  constexpr MarkCase kMarkCases[] = {
      {"1.000", '.', ',', false, true},      {"12.345.678", '.', ',', false, true},
      {"3.140", '.', ',', false, true},      {"3.14", '.', ',', false, false},
      {"0.125", '.', ',', false, false},     {"1.50", '.', ',', false, false},
      {"1.000,5", '.', ',', false, false},   {"1000", '.', ',', false, false},
      {"1,00,000", ',', '.', true, true},    {"1,00,000", ',', '.', false, false},
      {"1,000", ',', '.', false, true},      {",500", ',', '.', false, false},
  };
  for (const MarkCase& c : kMarkCases) {
    EXPECT_EQ(number_grouping::marks_thousands(c.text, c.mark, c.other, c.indian), c.marked) << c.text;
  }
}

// The chains try decimals before cardinals and dates before telephone
// numbers: each text below reaches the rule named beside it first.
TEST(NumberRulesThroughTheChains, EachTextReachesItsRuleFirst) {
  struct ChainCase {
    std::string_view lang;
    std::string_view text;
    Rule rule;
    // Chooses the entry point: true runs the text through tn_normalize_sentence_lang, false
    // through tn_normalize_lang.
    bool sentence;
  };
  // "1.000" in Spanish and French has the look of a decimal, yet must come out as the cardinal;
  // "101." in German must reach the ordinal rule with its full stop.
  const ChainCase cases[] = {
      {"de", "1 234", de::cardinal::parse, false},
      {"de", "-42", de::cardinal::parse, false},
      {"de", "101.", de::ordinal::parse, false},
      {"de", "3,14", de::decimal::parse, false},
      {"de", "+49 30 1234567", de::telephone::parse, false},
      {"es", "1.000", es::cardinal::parse, false},
      {"fr", "1.000", fr::cardinal::parse, false},
      {"ja", "1,000", ja::cardinal::parse, false},
      {"ja", "03-1234-5678", ja::telephone::parse, false},
      {"zh", "+86 10 1234 5678", zh::telephone::parse, false},
      {"hi", "1,00,000", hi::cardinal::parse, false},
      {"en", "jane.doe@example.com", en::electronic::parse, false},
      {"en", "(555) 123-4567", en::telephone::parse, false},
      {"en", "1-800-CALL-NOW", en::telephone::parse, false},
      {"en", "1905 N Main St, Springfield, IL 62704", en::address::parse, true},
      {"en", "ABC123", en::serial::parse, true},
      {"en", "x^2", en::word::parse, true},
  };
  for (const ChainCase& c : cases) {
    const RuleResult spoken = c.rule(c.text);
    // ASSERT, since the next statement dereferences the result.
    ASSERT_TRUE(spoken) << c.text;
    // The texts are compared, not the rule that ran, so a new case should be one that competing
    // rules would read differently.
    EXPECT_EQ(c.sentence ? tn_normalize_sentence_lang(c.text, c.lang) : tn_normalize_lang(c.text, c.lang), *spoken)
        << c.lang << " " << c.text;
  }
  // "1,5" is no Chinese decimal and no grouped cardinal: it stays.
  EXPECT_EQ(tn_normalize_lang("1,5", "zh"), "1,5");
  // Here the words are spelled out, as the loop above would accept whatever the rule itself says.
  EXPECT_EQ(tn_normalize_lang("1.000", "es"), "mil");
  EXPECT_EQ(tn_normalize_lang("1.000", "fr"), "mille");
}

}  // namespace
}  // namespace oskeline::tn
