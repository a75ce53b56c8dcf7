// The English rules where the sanitizers look: eight threads meeting the
// tables' first build, texts made from the rules' own words, and a number
// phrase long enough to expose reading that grows the stack or the time
// with the square of its length.
#include "core/text/text.h"
#include "libs/oskeline/oskeline.h"
#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/date.h"
#include "libs/oskeline/src/itn/en/decimal.h"
#include "libs/oskeline/src/itn/en/electronic.h"
#include "libs/oskeline/src/itn/en/example_rows_test_support.h"
#include "libs/oskeline/src/itn/en/measure.h"
#include "libs/oskeline/src/itn/en/money.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/itn/en/punctuation.h"
#include "libs/oskeline/src/itn/en/telephone.h"
#include "libs/oskeline/src/itn/en/time.h"
#include "libs/oskeline/src/itn/en/whitelist.h"
#include "libs/oskeline/src/itn/en/word.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace oskeline::itn::en {
namespace {

// The string comes from the library's C interface, so it must go back through the library's own
// free function, not through delete.
struct StressStringFree {
  void operator()(char* s) const { oskeline_free_string(s); }
};

// A null result becomes the visible text "<null>", because building a std::string from a null
// pointer is undefined, and an empty string would hide the difference from an empty answer.
std::string stressNormalized(const std::string& input) {
  const std::unique_ptr<char, StressStringFree> result(oskeline_normalize(input.c_str()));
  return result ? std::string(result.get()) : std::string("<null>");
}

// No clock is read here. The 200001 words are the measure: quadratic work would make the run
// crawl, and one stack frame per word could exhaust the stack.
TEST(EnglishRulesStress, ALongRunOfHundredsReadsInLinearTimeAndConstantStack) {
  std::string words;
  // "nineteen hundred " is 17 characters, so the text is built without growing the buffer again.
  words.reserve(100000 * 17 + 5);
  for (int i = 0; i < 100000; ++i) words += "nineteen hundred ";
  words += "five";
  // Each "nineteen hundred" begins a number of its own: no one number.
  EXPECT_EQ(cardinal::words_to_number(words), std::nullopt);
  // The same text goes through the public entry point, which is expected to hand it back
  // unchanged.
  EXPECT_EQ(stressNormalized(words), words);
}

// Random texts from known words reach far into the rules, where random bytes would mostly be
// refused early. What is checked is that nothing crashes and that every answer is valid UTF-8, not
// which answer comes.
TEST(EnglishRulesStress, TextsOfTheRulesOwnWordsNeverBreakARule) {
  const std::uint64_t seed = std::random_device{}();
  // Each run draws a new seed, and a failed assertion prints it. Putting that number in place of
  // the random one replays the same texts, as long as the tables and the order of the draws stay
  // unchanged.
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  static constexpr std::string_view kVocabulary[] = {
      // numbers, scales and ordinals
      "zero", "o", "oh", "one", "two", "three", "five", "nine", "ten", "eleven", "twelve", "fifteen", "nineteen",
      "twenty", "thirty", "forty", "fifty", "ninety", "hundred", "thousand", "million", "billion", "trillion",
      "sextillion", "lakh", "crore", "a", "and", "minus", "negative", "first", "second", "third", "twelfth",
      "twentieth", "hundredth", "thousandth", "double", "triple", "plus",
      // units and currencies
      "kilometers", "meters", "feet", "square", "cubic", "per", "hour", "miles", "degrees", "celsius", "percent",
      "kilo", "watt", "hours", "megawatts", "kilograms", "force", "centimeter", "seconds", "c", "dollars", "dollar",
      "cents", "cent", "united", "states", "won", "yen", "yuan",
      // dates, times and zones
      "january", "may", "june", "december", "the", "of", "quarter", "half", "past", "to", "o'clock", "oclock",
      "minutes", "min", "in", "morning", "evening", "am", "pm", "p", "m", "g", "t", "gmt", "est", "pst", "b", "d",
      "ad", "bc", "nineties", "twenties",
      // punctuation, addresses and the rest
      "question", "mark", "comma", "back", "slash", "colon", "dash", "underscore", "point", "dot", "at", "ssn",
      "is", "h", "s", "w", "www", "x", "r", "doctor", "saint", "mister", "for", "example", "seven", "Doctor",
      "SSN", "P", "M", "\u0130", "\u1E9E", "\u00E9t\u00E9", ".", "!", "?", ",", "'", "x1", "a.b"};
  // The plain space stands three times among nine entries, so about a third of the gaps are
  // ordinary and the others try tabs, line breaks and multi-byte spaces.
  static constexpr std::string_view kSpaces[] = {" ", " ", " ", "  ", "\t", "\u00A0", "\u3000", "\n", " \u2028 "};
  using Rule = RuleResult (*)(std::string_view);
  static constexpr Rule kRules[] = {
      whitelist::parse, punctuation::parse, word::parse,      time::parse,       date::parse,
      money::parse,     measure::parse,     decimal::parse,   telephone::parse,  electronic::parse,
      ordinal::parse,   cardinal::parse,    cardinal::parse_aviation};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (random() % 4 == 0) text += kSpaces[random() % std::size(kSpaces)];
    // One to nine words.
    const std::size_t count = 1 + random() % 9;
    for (std::size_t w = 0; w < count; ++w) {
      if (w > 0) text += kSpaces[random() % std::size(kSpaces)];
      text += kVocabulary[random() % std::size(kVocabulary)];
    }
    if (random() % 4 == 0) text += kSpaces[random() % std::size(kSpaces)];
    // Every rule gets every text directly, so one rule's answer does not keep the text from the
    // others.
    for (const Rule rule : kRules) {
      if (const RuleResult answer = rule(text)) {
        ASSERT_TRUE(korvello::text::isValidUtf8(*answer)) << text << " gave " << *answer;
      }
    }
    // The number readers return values, not text, so there is nothing to validate; the calls only
    // have to finish cleanly under the sanitizers.
    cardinal::words_to_number(text);
    cardinal::words_to_number_aviation(text);
  }
}

}  // namespace
}  // namespace oskeline::itn::en
