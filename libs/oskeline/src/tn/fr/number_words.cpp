/*
 * Builds French number words without accents for the other French rules. A signed number loses its
 * sign, is split into long-scale groups of three digits, and each group is worded in hundreds and
 * then in tens and units. Digits can also be read one at a time from a separate word table, which
 * keeps leading zeros that a number would lose.
 */
#include "libs/oskeline/src/tn/fr/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::fr {

const DigitWords SPOKEN_DIGITS = {"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

namespace {

// The words up to 19 are stored whole because the sixties and eighties count on past ten: 75 uses
// entry 15 and 91 uses entry 11.
constexpr std::array<std::string_view, 20> kFrenchUnits = {
    "zero", "un",   "deux",  "trois",    "quatre", "cinq",  "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Indexed by the tens digit. The first two entries are blank because numbers below 20 are answered
// from kFrenchUnits, and the table stops at "soixante" because 70 to 99 are built on sixty and
// eighty.
constexpr std::array<std::string_view, 7> kFrenchTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

struct FrenchScale {
  std::uint64_t value;
  std::string_view word;
};

// The long scale.
constexpr FrenchScale kFrenchScales[] = {
    {1'000'000'000'000'000'000ULL, "trillion"}, {1'000'000'000'000'000ULL, "billiard"},
    {1'000'000'000'000ULL, "billion"},          {1'000'000'000ULL, "milliard"},
    {1'000'000ULL, "million"},
};

// Expects r below 100. Joins with a hyphen except before a final one, where 21 is "vingt et un".
std::string frenchBelowHundred(std::uint64_t r) {
  if (r < 20) return std::string(kFrenchUnits[r]);
  if (r < 70) {
    std::string out(kFrenchTens[r / 10]);
    if (r % 10 == 1) return out + " et un";
    if (r % 10 != 0) out += "-" + std::string(kFrenchUnits[r % 10]);
    return out;
  }
  if (r == 70) return "soixante-dix";
  // 71 alone in its decade takes "et"; 81 and 91 do not, giving "quatre-vingt-un" and
  // "quatre-vingt-onze".
  if (r == 71) return "soixante et onze";
  if (r < 80) return "soixante-" + std::string(kFrenchUnits[r - 60]);
  // Exactly 80 has the plural s, which is lost as soon as a unit follows.
  if (r == 80) return "quatre-vingts";
  return "quatre-vingt-" + std::string(kFrenchUnits[r - 80]);
}

// `ends` marks the last words of the whole number or a count of millions
// and more, where "cents" takes its s ("mille deux cents", "deux cents
// millions"); before "mille" it takes none ("deux cent mille").
std::string frenchBelowThousand(std::uint64_t n, bool ends) {
  std::string out;
  const std::uint64_t rest = n % 100;
  if (n >= 200) {
    // The s needs both a round hundred and `ends`: 200 can be "deux cents", while 201 is "deux
    // cent un".
    out = std::string(kFrenchUnits[n / 100]) + (ends && rest == 0 ? " cents" : " cent");
  } else if (n >= 100) {
    out = "cent";
  }
  if (rest != 0) {
    if (!out.empty()) out += ' ';
    out += frenchBelowHundred(rest);
  }
  return out;
}

// Expects a value above zero, since zero would add no items. The scales must stay in falling
// order: each step leaves a remainder below its scale, so the next count stays under 1000, as
// frenchBelowThousand requires.
std::string frenchMagnitude(std::uint64_t m) {
  std::vector<std::string> items;
  for (const FrenchScale& scale : kFrenchScales) {
    if (m < scale.value) continue;
    const std::uint64_t count = m / scale.value;
    items.push_back(count == 1 ? "un " + std::string(scale.word)
                               : frenchBelowThousand(count, true) + " " + std::string(scale.word) + "s");
    m %= scale.value;
  }
  if (m >= 1000) {
    // One thousand is plain "mille", without the "un" that "un million" has, and "mille" takes no
    // plural s.
    items.push_back(m / 1000 == 1 ? "mille" : frenchBelowThousand(m / 1000, false) + " mille");
    m %= 1000;
  }
  if (m != 0) items.push_back(frenchBelowThousand(m, true));
  return text_routines::join_words(items);
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  if (value == 0) return "zero";
  // The negation is done on the unsigned value because the lowest int64 has no positive
  // counterpart in the signed type; here it becomes 2 to the power 63.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "moins " + frenchMagnitude(magnitude) : frenchMagnitude(magnitude);
}
}  // namespace oskeline::tn::fr
