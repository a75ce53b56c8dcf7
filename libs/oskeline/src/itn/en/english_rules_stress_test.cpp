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

#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace oskeline::itn::en {
namespace {

// The single-threaded tests below are for the address and undefined-
// behaviour sanitizers; the thread sanitizer's run would only repeat them,
// several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStressUnderThreadSanitizer = true;
#else
// An ordinary constant rather than conditional compilation around the tests, so their bodies are
// compiled in both builds and only skipped at run time.
constexpr bool kStressUnderThreadSanitizer = false;
#endif

// Lets unique_ptr return the library's string through the library's free function, also when an
// assertion or exception leaves the scope early. The deleter is not called for null.
struct StressStringFree {
  void operator()(char* s) const { oskeline_free_string(s); }
};

// Copies the answer into a string of its own before the library's buffer is freed. A null answer
// is given as "<null>", so that it can be compared and printed like any other.
std::string stressNormalized(const std::string& input) {
  const std::unique_ptr<char, StressStringFree> result(oskeline_normalize(input.c_str()));
  return result ? std::string(result.get()) : std::string("<null>");
}

// Gathers only the inputs of the example rows. Their expected outputs are left aside, because the
// threads are compared with a single-threaded run and not with the tables.
std::vector<std::string> stressRowInputs() {
  std::vector<std::string> inputs;
  for (const auto& table : example_rows::kChainRuleRows) {
    for (const auto& row : table.rows) inputs.emplace_back(row.input);
  }
  for (const auto& row : example_rows::kAviationRows) inputs.emplace_back(row.input);
  for (const auto& row : example_rows::kNumberReaderRows) inputs.emplace_back(row.input);
  return inputs;
}

// First in this file: in a process of its own, no English table of the
// library is built before the threads meet.
TEST(EnglishRulesStress, EightThreadsBuildTheTablesAndAgreeWithOne) {
  const std::vector<std::string> inputs = stressRowInputs();
  constexpr int kThreads = 8;
  // One slot per thread, made before the threads start. Each thread appends only to its own slot
  // and the outer vector never changes size, so no lock is needed.
  std::vector<std::vector<std::string>> answers(kThreads);
  // The count must equal the number of threads started: with fewer arrivals everyone would wait
  // for ever.
  std::latch start(kThreads);
  {
    // jthread joins when destroyed, so the end of this block waits for all eight. Only then may
    // the answers be read, and until then the locals captured by reference stay alive.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, since the loop goes on changing its own copy.
      threads.emplace_back([&, t] {
        // Holds each thread until all have arrived, so that the first calls into the library fall
        // as close together as possible.
        start.arrive_and_wait();
        // Each thread starts at another row, so that first uses differ.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Thread 0 starts at row 0, thread 1 at row 37 and thread 7 at row 259, wrapped to the
          // table's size. Every thread still visits each row once.
          const std::size_t row = (i + static_cast<std::size_t>(t) * 37) % inputs.size();
          answers[static_cast<std::size_t>(t)].push_back(stressNormalized(inputs[row]));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // Must be the same formula as in the threads, as it finds the row that answer i belongs to.
      const std::size_t row = (i + static_cast<std::size_t>(t) * 37) % inputs.size();
      // The reference answer is computed now, with the other threads gone, so a table damaged by a
      // racing first build could show up as a difference.
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], stressNormalized(inputs[row])) << inputs[row];
    }
  }
}

TEST(EnglishRulesStress, ALongRunOfHundredsReadsInLinearTimeAndConstantStack) {
  // GTEST_SKIP returns from the test at once, before the long text is built.
  if (kStressUnderThreadSanitizer) GTEST_SKIP() << "one thread only";
  std::string words;
  words.reserve(100000 * 17 + 5);
  for (int i = 0; i < 100000; ++i) words += "nineteen hundred ";
  words += "five";
  // The expected value is the sum of the run: 100000 times 1900 is 190000000, and the closing
  // "five" makes 190000005.
  EXPECT_EQ(cardinal::words_to_number(words), 190000005);
  EXPECT_EQ(stressNormalized(words), "190000005");
}

// Throws the rules' own words together at random, to reach odd mixtures no example row holds. An
// answer may be anything or nothing, but it must be valid UTF-8.
TEST(EnglishRulesStress, TextsOfTheRulesOwnWordsNeverBreakARule) {
  if (kStressUnderThreadSanitizer) GTEST_SKIP() << "one thread only";
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  // The engine's sequence is fixed by the C++ standard, and plain remainders are used instead of
  // library distributions, so a seed gives the same texts on every platform.
  std::mt19937_64 random(seed);
  // Some entries change their byte length when lowered: U+1E9E takes three bytes in UTF-8 and its
  // small form two. They test rules that carry positions from the lowered text over to the typed
  // one.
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
  static constexpr std::string_view kSpaces[] = {" ", " ", " ", "  ", "\t", "\u00A0", "\u3000", "\n", " \u2028 "};
  using Rule = RuleResult (*)(std::string_view);
  // Plain function pointers, so a new rule with the same signature joins the test by being listed
  // here.
  static constexpr Rule kRules[] = {
      whitelist::parse, punctuation::parse, word::parse,      time::parse,       date::parse,
      money::parse,     measure::parse,     decimal::parse,   telephone::parse,  electronic::parse,
      ordinal::parse,   cardinal::parse,    cardinal::parse_aviation};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // About one text in four starts with white space, and the same chance is drawn again for its
    // end, to exercise the trimming.
    if (random() % 4 == 0) text += kSpaces[random() % std::size(kSpaces)];
    const std::size_t count = 1 + random() % 9;
    for (std::size_t w = 0; w < count; ++w) {
      if (w > 0) text += kSpaces[random() % std::size(kSpaces)];
      text += kVocabulary[random() % std::size(kVocabulary)];
    }
    if (random() % 4 == 0) text += kSpaces[random() % std::size(kSpaces)];
    for (const Rule rule : kRules) {
      if (const RuleResult answer = rule(text)) {
        // ASSERT ends the test at the first bad answer, printing the text along with the seed.
        ASSERT_TRUE(korvello::text::isValidUtf8(*answer)) << text << " gave " << *answer;
      }
    }
    cardinal::words_to_number(text);
    cardinal::words_to_number_aviation(text);
  }
}

}  // namespace
}  // namespace oskeline::itn::en
