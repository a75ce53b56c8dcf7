// The Spanish number reader, decimals and telephone numbers checked against
// a speller of our own on random numbers and digits, and random texts of the
// rules' vocabulary given to every rule. A failure names its seed; set
// OSKELINE_SPANISH_SEED to it to run the same numbers again.
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/spanish_random_texts_test_support.h"
#include "libs/oskeline/src/itn/es/telephone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>

namespace oskeline::itn::es {
namespace {


// Each of the three number tests builds its input and its expected answer from one random draw: a
// value is spelled into words, the words go to a reader, and the result is compared with the
// digits of that same value. Spelling works from the top down, splitting a number into groups of
// six digits, each group into thousands and rest, and each of those into hundreds, tens and units.
// A test seeds its own generator, puts the seed in the trace, and leaves its loop at the first
// failure. The last test hands random texts to the shared support code.
constexpr auto kSpanishSpellOnes = std::to_array<std::string_view>(
    {"cero",       "uno",        "dos",        "tres",         "cuatro",      "cinco",       "seis",
     "siete",      "ocho",       "nueve",      "diez",         "once",        "doce",        "trece",
     "catorce",    "quince",     "dieciséis",  "diecisiete",   "dieciocho",   "diecinueve",  "veinte",
     "veintiuno",  "veintidós",  "veintitrés", "veinticuatro", "veinticinco", "veintiséis",  "veintisiete",
     "veintiocho", "veintinueve"});
// The first three entries are empty and unread, because numbers below 30 are taken from the table
// of single words before this one is indexed.
constexpr auto kSpanishSpellTens = std::to_array<std::string_view>(
    {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"});
constexpr auto kSpanishSpellHundreds = std::to_array<std::string_view>(
    {"", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
     "ochocientos", "novecientos"});

// 1 to 999; before a scale word "uno" becomes "un" ("veintiún mil").
std::string spellSpanishBelowThousand(int n, bool beforeScale) {
  std::string out;
  // Exactly one hundred is "cien", but 101 is "ciento uno", so this case has to come before the
  // hundreds table, whose entry for 1 is "ciento".
  if (n == 100) return "cien";
  if (n >= 100) {
    out = kSpanishSpellHundreds[static_cast<std::size_t>(n / 100)];
    n %= 100;
    // Round hundreds leave before the space is added; otherwise 200 would end in a blank.
    if (n == 0) return out;
    out += ' ';
  }
  const int unit = n % 10;
  if (n < 30) {
    if (beforeScale && n == 1) return out + "un";
    if (beforeScale && n == 21) return out + "veintiún";
    return out + std::string(kSpanishSpellOnes[static_cast<std::size_t>(n)]);
  }
  out += kSpanishSpellTens[static_cast<std::size_t>(n / 10)];
  if (unit == 0) return out;
  // From 30 up the unit is joined with "y": 31 gives "treinta y uno", or "treinta y un" before a
  // scale word.
  return out + " y " + (beforeScale && unit == 1 ? "un" : std::string(kSpanishSpellOnes[static_cast<std::size_t>(unit)]));
}

// 1 to 999999: "mil" alone for one thousand.
std::string spellSpanishGroup(int n, bool beforeScale) {
  const int thousands = n / 1000;
  const int rest = n % 1000;
  std::string out;
  if (thousands == 1) out = "mil";
  // A count of thousands stands before "mil", so it takes the short form whatever the caller asked
  // for: 21001 gives "veintiún mil uno". The rest below one thousand follows the caller's flag.
  if (thousands > 1) out = spellSpanishBelowThousand(thousands, true) + " mil";
  if (rest > 0) out += fmt::format("{}{}", out.empty() ? "" : " ", spellSpanishBelowThousand(rest, beforeScale));
  return out;
}

// Below 10^30, in the long scale.
std::string spellSpanish(__int128 n) {
  if (n == 0) return "cero";
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> scales = {
      {{"cuatrillón", "cuatrillones"}, {"trillón", "trillones"}, {"billón", "billones"}, {"millón", "millones"}}};
  std::string out;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    // The units run 10^24, 10^18, 10^12 and 10^6. With n below 10^30 the first group is at most
    // 999999, and the remainder keeps every later group under that limit too, so the cast to int
    // loses nothing.
    const __int128 unit = powerOfTen(6 * static_cast<int>(scales.size() - i));
    const int group = static_cast<int>(n / unit);
    n %= unit;
    if (group == 0) continue;
    if (!out.empty()) out += ' ';
    // The singular is for a group of exactly one. 2000001000000 gives "dos billones un millón",
    // while a group of 1001 gives "mil un millones".
    out += spellSpanishGroup(group, true) + " " + std::string(group == 1 ? scales[i].first : scales[i].second);
  }
  if (n > 0) out += fmt::format("{}{}", out.empty() ? "" : " ", spellSpanishGroup(static_cast<int>(n), false));
  return out;
}

// Numbers of every length below 10^30, with many zero groups of three so that
// "mil millones" and its kind come up.
__int128 randomSpanishNumber(std::mt19937_64& random) {
  const int digits = std::uniform_int_distribution<int>(1, 30)(random);
  __int128 n = 0;
  // The last group takes the one or two digits left over: a length of 8 gives groups of 3, 3 and
  // 2, so n stays below 10^8.
  for (int group = 0; group * 3 < digits; ++group) {
    const int size = std::min(3, digits - group * 3);
    const int base = size == 3 ? 1000 : size == 2 ? 100 : 10;
    // About one group in three is forced to zero. A leading group can be zero as well, so the
    // number may be shorter than the length drawn, or zero.
    const bool zero = std::uniform_int_distribution<int>(0, 2)(random) == 0;
    n = n * base + (zero ? 0 : std::uniform_int_distribution<int>(0, base - 1)(random));
  }
  return n;
}

TEST(SpanishReadings, SpelledNumbersReadBack) {
  const std::uint64_t seed = testing::spanishRandomSeed();
  SCOPED_TRACE("OSKELINE_SPANISH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i) {
    const __int128 n = randomSpanishNumber(random);
    const std::string spoken = spellSpanish(n);
    const std::string digits = fmt::format("{}", n);
    EXPECT_TRUE(cardinal::words_to_number(spoken) == n) << spoken << " should be " << digits;
    // The rule leaves a lone number below ten in words, though the number reader above still
    // returns its value.
    EXPECT_EQ(cardinal::parse(spoken), n < 10 ? spoken : digits) << spoken;
  }
}

TEST(SpanishReadings, DecimalsKeepTheirLeadingZeros) {
  const std::uint64_t seed = testing::spanishRandomSeed();
  SCOPED_TRACE("OSKELINE_SPANISH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 2000 && !::testing::Test::HasFailure(); ++i) {
    const __int128 n = randomSpanishNumber(random);
    std::string words;
    std::string digits;
    const int count = std::uniform_int_distribution<int>(1, 6)(random);
    for (int k = 0; k < count; ++k) {
      const int digit = std::uniform_int_distribution<int>(0, 9)(random);
      // Every digit is a word of its own with a space before it, so zeros stay in the row: 0 and 5
      // become " cero cinco" and must read back as "05".
      words += fmt::format(" {}", kSpanishSpellOnes[static_cast<std::size_t>(digit)]);
      digits += static_cast<char>('0' + digit);
    }
    const std::string whole = spellSpanish(n);
    // The mark follows the spoken word, a comma for "coma" and a point for "punto". The whole part
    // is in digits even below ten: "cinco coma cero tres" is "5,03".
    EXPECT_EQ(decimal::parse(whole + " coma" + words), fmt::format("{},{}", n, digits)) << whole << words;
    EXPECT_EQ(decimal::parse(whole + " punto" + words), fmt::format("{}.{}", n, digits)) << whole << words;
  }
}

TEST(SpanishReadings, DigitRowsAreGroupedByTheirCount) {
  const std::uint64_t seed = testing::spanishRandomSeed();
  SCOPED_TRACE("OSKELINE_SPANISH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Rows of 7 to 10 digits are split 3-4, 4-4, 3-3-3 and 3-3-4; other lengths stay in one piece.
  // The counts drawn below, 2 to 12, reach past both ends of that range.
  const auto grouped = [](const std::string& digits) -> std::string {
    switch (digits.size()) {
      case 7: return digits.substr(0, 3) + "-" + digits.substr(3);
      case 8: return digits.substr(0, 4) + "-" + digits.substr(4);
      case 9: return digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
      case 10: return digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
      default: return digits;
    }
  };
  for (int i = 0; i < 2000 && !::testing::Test::HasFailure(); ++i) {
    const int count = std::uniform_int_distribution<int>(2, 12)(random);
    std::string words;
    std::string digits;
    for (int k = 0; k < count; ++k) {
      const int digit = std::uniform_int_distribution<int>(0, 9)(random);
      words += fmt::format("{}{}", k > 0 ? " " : "", kSpanishSpellOnes[static_cast<std::size_t>(digit)]);
      digits += static_cast<char>('0' + digit);
    }
    EXPECT_EQ(telephone::parse(words), grouped(digits)) << words;
  }
}

TEST(SpanishRandomTexts, EveryRuleAnswersValidUtf8OrNothing) { testing::expectSpanishRulesAnswerValidUtf8(20000); }

}  // namespace
}  // namespace oskeline::itn::es
