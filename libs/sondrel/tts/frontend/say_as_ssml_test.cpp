// Say-as interpretation and SSML rewriting, as tables of inputs and results.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/ssml_processor.h"
#include "libs/sondrel/testing/megabyte_text.h"

namespace sondrel {
namespace {

// Runs interpret on each row and compares the whole string, blanks included. A failed expectation
// does not stop the rows after it.
TEST(SayAsInterpreterTest, EveryRuleOnItsCases) {
  struct SayAsRow {
    std::string content;
    std::string interpretAs;
    std::optional<std::string> format;
    std::string expected;
  };
  // Kept apart so that rows with a seconds mark can be put together without an escape inside the
  // literal.
  const std::string quote = "\"";
  // The large numbers mark two limits. 9223372036854775808 is one above the signed 64-bit range
  // and comes back as written, while the same digits with a minus still fit. 1000000000000000000
  // is read, but the formatter writes it as grouped digits, so the ordinal ending in 011 finds no
  // word to change and takes "th". In the row with the Arabic-Indic digit the escape uses four hex
  // digits, so the final 5 is a character of its own.
  const std::vector<SayAsRow> rows = {
      {"1,234", " Cardinal ", std::nullopt, "one thousand two hundred thirty-four"},
      {"-7", "number", std::nullopt, "minus seven"},
      {"abc", "cardinal", std::nullopt, "abc"},
      {"1000000000000000000", "cardinal", std::nullopt, "1,000,000,000,000,000,000"},
      {"9223372036854775808", "cardinal", std::nullopt, "9223372036854775808"},
      {"-9223372036854775808", "cardinal", std::nullopt, "-9223372036854775808"},
      {"112th", "ordinal", std::nullopt, "one hundred twelfth"},
      {"21", "ordinal", std::nullopt, "twenty-first"},
      {"30", "ordinal", std::nullopt, "thirtieth"},
      {"0", "ordinal", std::nullopt, "zeroth"},
      {"13", "ordinal", std::nullopt, "thirteenth"},
      {"100", "ordinal", std::nullopt, "one hundredth"},
      {"24", "ordinal", std::nullopt, "twenty-fourth"},
      {"1000000000000000011", "ordinal", std::nullopt, "1,000,000,000,000,000,011th"},
      {"2000", "year", std::nullopt, "two thousand"},
      {"2008", "year", std::nullopt, "two thousand eight"},
      {"1800", "year", std::nullopt, "eighteen hundred"},
      {"1905", "year", std::nullopt, "nineteen oh five"},
      {"2024", "year", std::nullopt, "twenty twenty-four"},
      {"12345", "year", std::nullopt, "twelve thousand three hundred forty-five"},
      {"  abc ", "year", std::nullopt, "  abc "},
      {"4-0-1", "digits", std::nullopt, "four zero one"},
      {"(555) 010-9999", "telephone", std::nullopt, "five five five zero one zero nine nine nine nine"},
      // An Arabic-Indic digit has a numeric value but no ASCII reading: skipped.
      {"5\u06635", "telephone", std::nullopt, "five five"},
      {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
      {"25.12.2023", "date", "dmy", "twenty-fifth December twenty twenty-three"},
      {"2023-12-25", "date", "YMD", "twenty twenty-three December twenty-fifth"},
      {"13/01/2020", "date", std::nullopt, "13/01/2020"},
      {"12/25", "date", "xyz", "12/25"},
      {"7", "date", "m", "July"},
      {"10:00", "time", std::nullopt, "ten o'clock"},
      {"10:30", "time", std::nullopt, "ten thirty"},
      {"9:05", "time", std::nullopt, "nine oh five"},
      {"5" + quote, "time", std::nullopt, "five seconds"},
      {"1'", "time", std::nullopt, "one minute"},
      {"3'45" + quote, "time", std::nullopt, "three minutes forty-five seconds"},
      {"noon", "time", std::nullopt, "noon"},
      {"2/4", "fraction", std::nullopt, "two quarters"},
      {"1 1/2", "fraction", std::nullopt, "one and one half"},
      {"1+1/2", "fraction", std::nullopt, "one and one half"},
      {"3/8", "fraction", std::nullopt, "three eighths"},
      {"1/3", "fraction", std::nullopt, "one third"},
      {"5/0", "fraction", std::nullopt, "5/0"},
      {"A B", "characters", std::nullopt, "A   B"},
      {"e\u0301t", "spell-out", std::nullopt, "e\u0301 t"},
      {" keep me ", "unknown", std::nullopt, " keep me "},
  };
  for (const SayAsRow& row : rows) {
    // The row owns its format as a string, while interpret takes an optional view. The view points
    // into the row, which outlives the call.
    const std::optional<std::string_view> format =
        row.format ? std::optional<std::string_view>(*row.format) : std::nullopt;
    // The message names the rule and the content, because the loop alone would not show which row
    // failed.
    EXPECT_EQ(SayAsInterpreter::interpret(row.content, row.interpretAs, format), row.expected)
        << row.interpretAs << ": " << row.content;
  }
}

// Checks the rewritten text together with the word index of each override. Tokens and the raw
// value are checked in a test of their own below.
TEST(SSMLProcessorTest, RewritesElementsAndCollectsOverrides) {
  // An empty wordIndexes list states that the row must produce no override at all; it is compared
  // like the others.
  struct SsmlRow {
    std::string input;
    std::string text;
    std::vector<std::int64_t> wordIndexes;
  };
  // A phoneme element without a ph attribute stays as written. A say-as element around a sub
  // element stays too, and is not looked at again once the inner one is replaced. Attributes run
  // to the next closing bracket, so an opening sub tag inside them is swallowed by the phoneme
  // element. "no closer" is the text "no close" followed by the alias "r". In the last row nine
  // words precede the second element: a, b, phoneme, ph, x, y, w, phoneme and c.
  const std::vector<SsmlRow> rows = {
      {"Say <sub alias='World Health Organization'>WHO</sub>.", "Say World Health Organization.", {}},
      {"<phoneme alphabet='x-sampa'>word</phoneme>", "<phoneme alphabet='x-sampa'>word</phoneme>", {}},
      {"<say-as interpret-as='characters'>ABC</say-as>", "A B C", {}},
      {"<speak>Hello</speak>", "<speak>Hello</speak>", {}},
      {"no markup at all", "no markup at all", {}},
      {"<say-as interpret-as='cardinal'><sub alias='x'>y</sub></say-as>", "<say-as interpret-as='cardinal'>x</say-as>",
       {}},
      {"The <phoneme ph='t ə m eɪ t oʊ'>tomato</phoneme> and <sub alias='x'>y</sub>", "The tomato and x", {1}},
      {"I say <phoneme ph='t ə m eɪ t oʊ'>tomato</phoneme>", "I say tomato", {2}},
      // Earlier markup is still in the text when the index is taken: sub, alias, 'x', y, sub.
      {"<sub alias='x'>y</sub> <phoneme ph='a'>b</phoneme>", "x b", {5}},
      // An emoji and a modifier apostrophe are word characters.
      {"\U0001F600 \u02BC <phoneme ph='a'>b</phoneme>", "\U0001F600 \u02BC b", {2}},
      {"ab\U0001F600cd <phoneme ph='a'>b</phoneme>", "ab\U0001F600cd b", {1}},
      // The second index counts the first element's markup: phoneme, ph, a, one, phoneme.
      {"<phoneme ph=\"a\">one</phoneme> <phoneme ph='b'>two</phoneme>", "one two", {0, 5}},
      // Elements are found as "<tag\s+([^>]+)>([^<]*)</tag>" finds them, leftmost first.
      {"<phoneme\t\n ph='a'>b</phoneme>", "b", {0}},
      {"<PHONEME ph='a'>x</Phoneme>", "x", {0}},
      {"<sub\u00A0alias='x'>y</sub>", "x", {}},
      {"<sub \u017Fub alias='x'>y</\u017Fub>", "x", {}},  // long s folds to s
      {"<sub alias='x'>y</sub> <sub alias='z'>w</SUB>", "x z", {}},
      {"<phoneme ph='a' <sub alias='y'>c</phoneme>", "c", {0}},
      {"<phoneme ph='a'>b<phoneme ph='c'>d</phoneme>", "<phoneme ph='a'>bd", {3}},
      {"<phoneme ph='a'>b</phoneme", "<phoneme ph='a'>b</phoneme", {}},
      {"<phoneme  >x</phoneme>", "<phoneme  >x</phoneme>", {}},
      {"<sub alias='q'>no close<sub alias='r'>s</sub>", "<sub alias='q'>no closer", {}},
      // A prepended mark before "<" ends the text counted for the element.
      {"ab\u0600<phoneme ph='a'>b</phoneme>", "ab\u0600b", {1}},
      {"a b <phoneme ph='x y'>w</phoneme> c <phoneme ph='z'>v</phoneme>", "a b w c v", {2, 9}},
  };
  for (const SsmlRow& row : rows) {
    const SSMLProcessingResult result = SSMLProcessor::process(row.input);
    EXPECT_EQ(result.text, row.text) << row.input;
    // Reduces the overrides to their indexes in list order, so a wrong order fails as well as a
    // wrong number.
    std::vector<std::int64_t> indexes;
    for (const TtsPhoneticOverride& entry : result.phoneticOverrides) indexes.push_back(entry.wordIndex);
    EXPECT_EQ(indexes, row.wordIndexes) << row.input;
  }
}

// Guards against searches whose time grows with the square of the input. In the unfinished
// openings no closing bracket follows, so a search that scans to the end from each opening would
// repeat almost the whole text each time. In the time case the leading quote selects the duration
// rule, and the digits after it are followed by no mark, so both the minutes and the seconds
// search have to fail on one very long run.
TEST(SSMLProcessorTest, AMegabyteOfMarkupIsProcessedInSeconds) {
  testing::expectEachWithinTheTimeBound(
      {{"openings without an end", testing::repeatedTo("<phoneme a")},
       {"an opening and blanks", "<phoneme" + std::string(testing::kMegabyte, ' ')},
       {"attributes without an end", testing::repeatedTo("<say-as interpret-as=\"a")},
       {"elements", testing::repeatedTo("<phoneme ph='f o'>word</phoneme> and <sub alias='x'>y</sub> ")},
       {"say-as elements", testing::repeatedTo("<say-as interpret-as=\"time\">1'2\"</say-as> ")}},
      [](const std::string& text) { return SSMLProcessor::process(text).text.size(); });
  // The minutes and seconds of a time read a run of digits from its first digit.
  testing::expectEachWithinTheTimeBound(
      {{"a quote and digits", "'" + std::string(testing::kMegabyte, '1')}},
      [](const std::string& text) { return SayAsInterpreter::interpret(text, "time", std::nullopt).size(); });
  // The bound alone would also hold for expressions that match nothing, so this checks that each
  // number is still taken from the digits before its own mark.
  EXPECT_EQ(SayAsInterpreter::interpret("12'34\"", "time", std::nullopt), "twelve minutes thirty-four seconds");
}

// Tag and attribute names are in capitals here to show that both are matched without regard to
// case. The text keeps the blanks around the word, while the override's word is trimmed.
TEST(SSMLProcessorTest, AnOverrideKeepsTokensScalarsRawValueAndWord) {
  const SSMLProcessingResult result = SSMLProcessor::process("<PHONEME PH='t ə m eɪ t oʊ'> tomato </PHONEME>");
  EXPECT_EQ(result.text, " tomato ");
  // Asserted, not just expected, because the next line indexes the first entry and must not run on
  // an empty list.
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  const TtsPhoneticOverride& entry = result.phoneticOverrides[0];
  EXPECT_EQ(entry.wordIndex, 0);
  // Splitting at blanks keeps a two-letter sound such as "eɪ" as one token.
  EXPECT_EQ(entry.tokens, (std::vector<std::string>{"t", "ə", "m", "eɪ", "t", "oʊ"}));
  // One entry for each Unicode scalar, blanks included: six tokens, two of them with two scalars,
  // and five blanks make 13 entries.
  EXPECT_EQ(entry.scalarTokens,
            (std::vector<std::string>{"t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"}));
  EXPECT_EQ(entry.raw, "t ə m eɪ t oʊ");
  EXPECT_EQ(entry.word, "tomato");

  // An empty ph value still counts as an override. The two lists differ for it: tokens holds one
  // empty string, scalarTokens holds nothing.
  const SSMLProcessingResult empty = SSMLProcessor::process("<phoneme ph=''>x</phoneme>");
  ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
  EXPECT_EQ(empty.phoneticOverrides[0].tokens, (std::vector<std::string>{""}));
  EXPECT_TRUE(empty.phoneticOverrides[0].scalarTokens.empty());
}

TEST(SSMLProcessorTest, SayAsFormatAndInvalidBytes) {
  // The format attribute has to reach the date rule: with "dm" the 4 is the day and the 7 the
  // month, while the default layout would need a third number and leave "4/7" as it is.
  EXPECT_EQ(SSMLProcessor::process("On <say-as interpret-as=\"date\" format=\"dm\">4/7</say-as>.").text,
            "On fourth July.");
  // The byte 0xFF cannot occur in UTF-8 and comes out as U+FFFD. The hex escape ends at the
  // opening bracket, which is no hex digit; a letter from a to f in that place would become part
  // of the escape. The other escape takes exactly four digits, so the "b" after it is the alias.
  EXPECT_EQ(SSMLProcessor::process("a\xFF<sub alias='b'>c</sub>").text, "a\uFFFDb");
}

}  // namespace
}  // namespace sondrel
