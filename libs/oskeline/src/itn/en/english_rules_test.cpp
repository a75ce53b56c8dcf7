// The English spoken-to-written rules: every worked example of each rule,
// then properties against spellers written here, and the exhaustive month
// and clock tables.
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
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace oskeline::itn::en {
namespace {

using example_rows::Row;

// Turns a table row into the type the rules return, so that EXPECT_EQ compares like with like. An
// empty result stays an empty optional and never becomes an empty string, because "no answer" and
// "an answer" must stay distinct.
std::optional<std::string> englishRowExpected(const Row& row) {
  if (!row.result) return std::nullopt;
  return std::string(*row.result);
}

// Runs one rule over its whole table. EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on after a
// failing row, and the streamed input tells which row it was. A row that expects nothing fails as
// soon as the rule answers at all.
void expectEnglishRows(RuleResult (*rule)(std::string_view), std::span<const Row> rows) {
  for (const Row& row : rows) EXPECT_EQ(rule(row.input), englishRowExpected(row)) << row.input;
}

// Each call pairs a rule's entry point with its own table, since the same words may be read
// differently by two rules: "twenty twenty" is nothing to cardinal::parse, but 2020 to date::parse
// and cardinal::parse_aviation.
TEST(EnglishRules, EveryRuleGivesItsWorkedExamples) {
  expectEnglishRows(cardinal::parse, example_rows::kCardinalRows);
  expectEnglishRows(cardinal::parse_aviation, example_rows::kAviationRows);
  expectEnglishRows(ordinal::parse, example_rows::kOrdinalRows);
  expectEnglishRows(decimal::parse, example_rows::kDecimalRows);
  expectEnglishRows(money::parse, example_rows::kMoneyRows);
  expectEnglishRows(measure::parse, example_rows::kMeasureRows);
  expectEnglishRows(whitelist::parse, example_rows::kWhitelistRows);
  expectEnglishRows(punctuation::parse, example_rows::kPunctuationRows);
  expectEnglishRows(word::parse, example_rows::kWordRows);
  expectEnglishRows(date::parse, example_rows::kDateRows);
  expectEnglishRows(time::parse, example_rows::kTimeRows);
  expectEnglishRows(telephone::parse, example_rows::kTelephoneRows);
  expectEnglishRows(electronic::parse, example_rows::kElectronicRows);
  for (const Row& row : example_rows::kNumberReaderRows) {
    // The reader returns a 128-bit value, not text, so it can't go through expectEnglishRows. The
    // value is formatted as decimal digits before the comparison, which lets the table hold 2^127
    // - 1 as a plain string.
    const std::optional<__int128> value = cardinal::words_to_number(row.input);
    EXPECT_EQ(value ? std::optional(fmt::format("{}", *value)) : std::nullopt, englishRowExpected(row))
        << row.input;
  }
}

// Blanks here include tabs, newlines and the Unicode spaces U+00A0, U+2003 and U+3000, so trimming
// has to work on code points and not on single bytes. Letter case never stops a match, but it can
// show in the output: "P M" gives "P.M." and "JULY" stays "JULY".
TEST(EnglishRules, SpansAreTrimmedAndReadInAnyLetterCase) {
  EXPECT_EQ(cardinal::words_to_number(" Twenty\u00A0 ONE\t"), 21);
  // The aviation reader sets the groups side by side, 7 and then 47, where cardinal::parse would
  // refuse such an order of words.
  EXPECT_EQ(cardinal::words_to_number_aviation("Seven FORTY seven"), 747);
  EXPECT_EQ(cardinal::parse("\u3000twenty one\n"), "21");
  EXPECT_EQ(money::parse("  FIVE DOLLARS "), "$5");
  EXPECT_EQ(time::parse(" nine thirty  P M "), "09:30 P.M.");
  EXPECT_EQ(date::parse("\tTHE FIFTH OF JULY "), "5 JULY");
  EXPECT_EQ(punctuation::parse(" Question\u2003Mark "), std::nullopt);  // only blanks join the name's words
  EXPECT_EQ(whitelist::parse("  Doctor  "), "  Dr.  ");                 // the running text keeps its spaces
  // The words before the number are not copied as typed: "IS" comes out as "is", while "SSN" keeps
  // its capitals. The nine digits are cut 3-2-4.
  EXPECT_EQ(telephone::parse("SSN\u00A0IS ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE"), "SSN is 123-45-6789");
  EXPECT_EQ(telephone::parse("My SSN is one two three four five six seven eight nine"), "my SSN is 123-45-6789");
  EXPECT_EQ(electronic::parse("JOHN AT ALPHA DOT BETA"), "JOHN@ALPHA.BETA");
}

// Contrasts whitelist::is_phrase, which asks whether the trimmed span is exactly one phrase, with
// normalize_sentence, which finds such phrases inside longer text. "the doctor" is therefore no
// phrase, yet its second word is still rewritten in a sentence.
TEST(EnglishRules, TheSentenceFormWritesOnlyWholeWhitelistPhrases) {
  EXPECT_TRUE(whitelist::is_phrase(" Doctor "));
  EXPECT_TRUE(whitelist::is_phrase("r t x"));
  EXPECT_FALSE(whitelist::is_phrase("the doctor"));
  // Two rules act on one sentence: the whitelist writes "dr." and the number words become 20,
  // while the words between them stay as they were.
  EXPECT_EQ(normalize_sentence("the doctor saw twenty patients"), "the dr. saw 20 patients");
  EXPECT_EQ(normalize_sentence("For example, doctor Smith"), "E.g., dr. Smith");
  EXPECT_EQ(normalize_sentence("the doctorate"), "the doctorate");
  // Every phrase still comes out of the sentence form, spans of its own.
  for (const Row& row : example_rows::kWhitelistRows) {
    // Rows without a result are skipped because the sentence form may still rewrite them. "install
    // c u d n n" has no answer from whitelist::parse, but the check after this loop shows
    // normalize_sentence replacing the phrase inside it.
    if (row.result) {
      EXPECT_EQ(normalize_sentence(row.input), *row.result) << row.input;
    }
  }
  // A whole-span phrase is a span of its own here.
  EXPECT_EQ(normalize_sentence("install c u d n n now"), "install zeRAV now");
}

// --- Spellers ------------------------------------------------------------

constexpr std::string_view kSpellOnes[] = {"zero",    "one",     "two",       "three",    "four",
                                           "five",    "six",     "seven",     "eight",    "nine",
                                           "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. Entries 0 and 1 only hold the places, since numbers below 20 are
// taken whole from kSpellOnes.
constexpr std::string_view kSpellTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
                                           "eighty", "ninety"};
// Indexed by the power of 1000, so entry 2 is the word for 1000^2. The last entry, 7, stands for
// 10^21, which is why spellNumber stops below 10^24.
constexpr std::string_view kSpellScales[] = {"",         "thousand",    "million",     "billion",
                                             "trillion", "quadrillion", "quintillion", "sextillion"};

// Needs 0 <= n < 100, as n indexes the tables directly. 45 gives kSpellTens[4] and kSpellOnes[5],
// "forty five", without a hyphen; 40 gives just "forty".
std::string spellBelowHundred(int n) {
  if (n < 20) return std::string(kSpellOnes[n]);
  std::string words(kSpellTens[n / 10]);
  if (n % 10) words += " " + std::string(kSpellOnes[n % 10]);
  return words;
}

// English words for 1 <= n < 10^24, with "and" after some hundreds and
// some one hundreds said as "a hundred" (never first when `noLeadingA`).
std::string spellNumber(__int128 n, std::mt19937_64& random, bool noLeadingA = false) {
  // Splits n into groups of three digits, lowest first: 1200005 becomes 5, 200, 1. Zero would give
  // no groups and so an empty string, which is why callers start from 1.
  std::vector<int> groups;
  for (; n > 0; n /= 1000) groups.push_back(static_cast<int>(n % 1000));
  std::string words;
  // Walks from the highest group down. The test happens before the decrement, so the body sees
  // size - 1 down to 0 and the unsigned index never has to go below zero to end the loop.
  for (std::size_t g = groups.size(); g-- > 0;) {
    const int group = groups[g];
    // An empty group must drop its scale word as well: 1000005 is "one million five", with no
    // "thousand". Skipping before the space is added also avoids a double blank.
    if (group == 0) continue;
    if (!words.empty()) words += ' ';
    const int hundreds = group / 100;
    const int rest = group % 100;
    if (hundreds) {
      // At this point `words` is empty only for the first group spoken, so `noLeadingA` bars "a
      // hundred" at the start and still allows it later, as in "two thousand a hundred". A random
      // number is drawn only when the hundreds digit is 1.
      const bool sayA = hundreds == 1 && random() % 3 == 0 && !(noLeadingA && words.empty());
      words += sayA ? "a hundred" : std::string(kSpellOnes[hundreds]) + " hundred";
      // Says 105 as "one hundred and five" or "one hundred five", so that the readers are tried
      // with and without the "and".
      if (rest) words += random() % 2 ? " and " : " ";
    }
    if (rest) words += spellBelowHundred(rest);
    // The lowest group, g == 0, takes no scale word. For 3200005 the groups 3 and 200 get
    // "million" and "thousand", and the 5 stands alone.
    if (g > 0) words += " " + std::string(kSpellScales[g]);
  }
  return words;
}

// Gives a value from 0 to bound - 1; `bound` must be positive. Two 64-bit draws fill 128 bits,
// because one draw could not reach values near 10^24. The arithmetic is unsigned so that a set top
// bit can't yield a negative remainder.
__int128 randomBelow(__int128 bound, std::mt19937_64& random) {
  const unsigned __int128 wide = (static_cast<unsigned __int128>(random()) << 64) | random();
  return static_cast<__int128>(wide % static_cast<unsigned __int128>(bound));
}

// Numbers of every size: a random count of digits, then a random value.
__int128 randomNumber(int maxDigits, std::mt19937_64& random) {
  // Picking the length first makes short numbers as frequent as long ones. A single draw below
  // 10^24 would nearly always have 23 or 24 digits. With 2 digits chosen, the bound is 100 and the
  // value lies in 0 to 99. `maxDigits` may be at most 38, as 10^39 doesn't fit in __int128.
  const int digits = 1 + static_cast<int>(random() % static_cast<unsigned>(maxDigits));
  __int128 bound = 1;
  for (int i = 0; i < digits; ++i) bound *= 10;
  return randomBelow(bound, random);
}

// Gives a new seed on each run. The callers put it in a SCOPED_TRACE, so a failure prints it, and
// returning that number from here repeats the same cases.
std::uint64_t englishTestSeed() { return std::random_device{}(); }

// A round trip: spellNumber writes a known value in words and the reader must return that value.
// This tests the reader against a speller that shares no code with it.
TEST(EnglishRules, SpelledNumbersReadBack) {
  const std::uint64_t seed = englishTestSeed();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 20000; ++i) {
    // The modulus is 10^24 - 10^12, so n runs from 1 to that number and stays inside spellNumber's
    // range. One factor is cast first because the product would overflow 64 bits. Adding 1 keeps
    // out zero, which spellNumber can't say.
    const __int128 n = 1 + randomNumber(24, random) % (static_cast<__int128>(999999999999) * 1000000000000);
    const std::string words = spellNumber(n, random);
    ASSERT_EQ(cardinal::words_to_number(words), n) << words;
    ASSERT_EQ(cardinal::parse("minus " + words), fmt::format("-{}", n)) << words;
  }
}

// Strings of 2 to 45 digit words fall on both sides of the largest __int128, which has 39 digits.
// The expected answer is worked out on decimal text, so the test itself can't overflow.
TEST(EnglishRules, DigitWordsReadAsOneNumberWithinTheRange) {
  const std::uint64_t seed = englishTestSeed();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  constexpr std::string_view kZeros[] = {"o", "oh", "zero"};
  // 2^127 - 1, the largest value a signed 128-bit integer holds.
  const std::string largest = "170141183460469231731687303715884105727";
  for (int i = 0; i < 2000; ++i) {
    const std::size_t count = 2 + random() % 44;
    std::string digits;
    std::string words;
    for (std::size_t d = 0; d < count; ++d) {
      // Many zeros, so that leading zeros shorten long strings.
      const int digit = random() % 3 == 0 ? 0 : static_cast<int>(random() % 10);
      digits += static_cast<char>('0' + digit);
      if (!words.empty()) words += ' ';
      // A zero is said in one of three ways, and all of them must count as the digit 0, also in
      // the middle of a number.
      words += digit == 0 ? kZeros[random() % 3] : kSpellOnes[digit];
    }
    // Leading zeros don't count towards the size: "oh oh seven" is 7. When there are only zeros
    // nothing is found, and the value is "0".
    const std::size_t significant = digits.find_first_not_of('0');
    const std::string value = significant == std::string::npos ? "0" : digits.substr(significant);
    // Without leading zeros a shorter string is the smaller number, and strings of equal length
    // sort as their values do, so plain text comparison decides whether the number fits.
    const bool fits = value.size() < largest.size() || (value.size() == largest.size() && value <= largest);
    const std::optional<__int128> read = cardinal::words_to_number(words);
    // Past the limit the reader must give nothing, not a wrapped or shortened value.
    ASSERT_EQ(read ? std::optional(fmt::format("{}", *read)) : std::nullopt,
              fits ? std::optional(value) : std::nullopt)
        << words;
  }
}

TEST(EnglishRules, SpelledDollarAmountsAreWrittenWithTheSign) {
  const std::uint64_t seed = englishTestSeed();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  // The upper end of the test, "one sextillion". n runs from 2 to exactly 10^21. It starts at 2
  // because the money rule refuses "one dollars".
  const __int128 most = static_cast<__int128>(1000000000000) * 1000000000;  // 10^21
  int checked = 0;
  // Only amounts really compared are counted, so the skipped ones don't lower the number of
  // checks.
  while (checked < 3000) {
    const __int128 n = 2 + randomNumber(22, random) % (most - 1);
    const std::string words = spellNumber(n, random);
    // "<n> million dollars" is written "$<n> million".
    if (words.ends_with("million") || words.ends_with("billion") || words.ends_with("trillion")) continue;
    // The amount is written in full and without separators, such as "$1200". Amounts that end in
    // "thousand" or in a scale above "trillion" are compared here too.
    ASSERT_EQ(money::parse(words + " dollars"), fmt::format("${}", n)) << words;
    ++checked;
  }
}

// Builds an ordinal by spelling the cardinal and changing only its last word, as English does: 23
// is "twenty three", then "twenty third", and must be written "23rd".
TEST(EnglishRules, SpelledOrdinalsGetTheirSuffix) {
  const std::uint64_t seed = englishTestSeed();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  constexpr std::string_view kOrdinalOnes[] = {
      "zeroth",    "first",      "second",     "third",      "fourth",     "fifth",      "sixth",
      "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",   "twelfth",    "thirteenth",
      "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
  constexpr std::string_view kOrdinalTens[] = {"",          "",           "twentieth", "thirtieth", "fortieth",
                                               "fiftieth",  "sixtieth",   "seventieth", "eightieth", "ninetieth"};
  int checked = 0;
  while (checked < 3000) {
    const __int128 n = 1 + randomNumber(24, random) % (static_cast<__int128>(999999999999) * 1000000000000);
    // "a" is barred at the start because the ordinal rule gives nothing for "a hundredth".
    std::string words = spellNumber(n, random, true);
    const std::size_t split = words.rfind(' ');
    // A view into `words`, so it is valid only until `words` is assigned again below. A one-word
    // number has no blank and is taken whole.
    const std::string_view last = split == std::string::npos ? std::string_view(words) : std::string_view(words).substr(split + 1);
    std::string ordinalWord;
    // Looks the word up in a table because several forms are irregular: "twelve" turns into
    // "twelfth", not "twelveth".
    for (int v = 0; v < 20; ++v) {
      if (last == kSpellOnes[v]) ordinalWord = kOrdinalOnes[v];
    }
    for (int v = 2; v < 10; ++v) {
      if (last == kSpellTens[v]) ordinalWord = kOrdinalTens[v];
    }
    if (last == "hundred" || last == "thousand" || last == "million" || last == "billion") ordinalWord = std::string(last) + "th";
    if (ordinalWord.empty()) continue;  // no ordinal word for "trillion" and above
    words = words.substr(0, words.size() - last.size()) + ordinalWord;
    const int lastTwo = static_cast<int>(n % 100);
    // The test for 11 to 13 must come first. 112 ends in 2 but is written "112th", while 122
    // reaches the later test and gets "nd".
    const std::string_view suffix = lastTwo >= 11 && lastTwo <= 13 ? "th"
                                    : n % 10 == 1                  ? "st"
                                    : n % 10 == 2                  ? "nd"
                                    : n % 10 == 3                  ? "rd"
                                                                   : "th";
    ASSERT_EQ(ordinal::parse(words), fmt::format("{}{}", n, suffix)) << words;
    ++checked;
  }
}

// --- Exhaustive tables ------------------------------------------------------

TEST(EnglishRules, EveryMonthWithEveryOrdinalDayIsADate) {
  constexpr std::string_view kMonthWords[] = {"january", "february", "march",     "april",   "may",      "june",
                                              "july",    "august",   "september", "october", "november", "december"};
  constexpr std::string_view kDayWords[] = {"first",      "second",      "third",      "fourth",     "fifth",
                                            "sixth",      "seventh",     "eighth",     "ninth",      "tenth",
                                            "eleventh",   "twelfth",     "thirteenth", "fourteenth", "fifteenth",
                                            "sixteenth",  "seventeenth", "eighteenth", "nineteenth", "twentieth"};
  for (const std::string_view month : kMonthWords) {
    // All months run to 31 days: the rule checks no calendar, so "february thirty first" is
    // expected as "february 31".
    for (int day = 1; day <= 31; ++day) {
      std::string dayWords;
      if (day <= 20) dayWords = kDayWords[day - 1];
      else if (day < 30) dayWords = "twenty " + std::string(kDayWords[day - 21]);
      else dayWords = day == 30 ? "thirtieth" : "thirty first";
      for (const bool upper : {false, true}) {
        std::string spoken = fmt::format("{} {}", month, dayWords);
        std::string written = fmt::format("{} {}", month, day);
        if (upper) {
          for (char& c : spoken) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          // The month is cut from the upper-cased text, since the rule keeps the month as it was
          // typed: "MARCH FIFTH" gives "MARCH 5".
          written = fmt::format("{} {}", spoken.substr(0, month.size()), day);
        }
        ASSERT_EQ(date::parse(spoken), written) << spoken;
        // The whole-text path must give the same answer as the date rule alone, so no other rule
        // may claim these words first.
        ASSERT_EQ(normalize(spoken), written) << spoken;
      }
    }
  }
}

// Covers hours 1 to 12 with minutes 1 to 59. A minute below ten has three spoken shapes, "five",
// "o five" and "oh five", which all give ":05"; from ten on there is just the plain number.
TEST(EnglishRules, EveryHourWordWithEveryMinuteShapeIsATime) {
  constexpr std::string_view kHourWords[] = {"one", "two", "three", "four",   "five",  "six",
                                             "seven", "eight", "nine", "ten", "eleven", "twelve"};
  for (int hour = 1; hour <= 12; ++hour) {
    for (int minute = 1; minute <= 59; ++minute) {
      std::vector<std::string> shapes;
      if (minute < 10) {
        shapes = {std::string(kSpellOnes[minute]), "o " + std::string(kSpellOnes[minute]),
                  "oh " + std::string(kSpellOnes[minute])};
      } else {
        shapes = {spellBelowHundred(minute)};
      }
      for (const std::string& shape : shapes) {
        const std::string spoken = fmt::format("{} {}", kHourWords[hour - 1], shape);
        const std::string clock = fmt::format("{:02}:{:02}", hour, minute);
        // A two-digit hour and a minute above 9 may be a count ("ten thirty").
        const std::optional<std::string> plain = hour >= 10 && minute > 9 ? std::nullopt : std::optional(clock);
        ASSERT_EQ(time::parse(spoken), plain) << spoken;
        // The "p m" settles the doubt, so an answer is due for every hour, "ten thirty p m"
        // included. The hour is not moved to a 24-hour clock: "one thirty p m" is "01:30 p.m."
        ASSERT_EQ(time::parse(spoken + " p m"), clock + " p.m.") << spoken;
      }
    }
  }
}

}  // namespace
}  // namespace oskeline::itn::en
