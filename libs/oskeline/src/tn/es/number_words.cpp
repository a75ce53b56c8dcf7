/*
 * Turns integers and digit strings into unaccented Spanish words for the other Spanish rules.
 * Digit by digit reading passes one shared word table to the common digit helpers. Whole numbers
 * go from number_to_words, which settles zero and the sign, to spanishMagnitude, which peels off
 * the large scales, then the thousands, then the rest. Each group is worded by
 * spanishBelowThousand, and a final "uno" is shortened only where "mil" or a scale word follows.
 */
#include "libs/oskeline/src/tn/es/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::es {

const DigitWords SPOKEN_DIGITS = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

namespace {

// Indexed by the value itself: 0 to 29 are single words, while from 30 on tens and units are
// joined by "y".
constexpr std::array<std::string_view, 30> kSpanishUnits = {
    "cero",       "uno",        "dos",         "tres",       "cuatro",     "cinco",        "seis",
    "siete",      "ocho",       "nueve",       "diez",       "once",       "doce",         "trece",
    "catorce",    "quince",     "dieciseis",   "diecisiete", "dieciocho",  "diecinueve",   "veinte",
    "veintiuno",  "veintidos",  "veintitres",  "veinticuatro", "veinticinco", "veintiseis", "veintisiete",
    "veintiocho", "veintinueve"};
// The first three places stay empty because a remainder below 30 is read from kSpanishUnits.
constexpr std::array<std::string_view, 10> kSpanishTens = {"",          "",         "",        "treinta", "cuarenta",
                                                           "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
constexpr std::array<std::string_view, 10> kSpanishHundreds = {
    "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};

struct SpanishScale {
  std::uint64_t value;
  std::string_view singular;
  std::string_view plural;
};

// Largest first, since spanishMagnitude divides in this order and carries the remainder on.
// Neighbours are a factor of a million apart, which keeps each count below 1000000, as
// spanishCount requires.
constexpr SpanishScale kSpanishScales[] = {
    {1'000'000'000'000'000'000ULL, "trillon", "trillones"},
    {1'000'000'000'000ULL, "billon", "billones"},
    {1'000'000ULL, "millon", "millones"},
};

// Takes 0 to 999; a larger n would index past the hundreds table. 345 becomes "trescientos", then
// "cuarenta", then " y cinco". Callers drop a zero remainder themselves, because 0 yields "cero"
// here.
std::string spanishBelowThousand(std::uint64_t n) {
  if (n == 100) return "cien";
  std::string out;
  if (n >= 100) {
    out = kSpanishHundreds[n / 100];
    // Without this return 200 would read "doscientos cero".
    if (n % 100 == 0) return out;
    out += ' ';
  }
  const std::uint64_t rest = n % 100;
  if (rest < 30) return out + std::string(kSpanishUnits[rest]);
  out += kSpanishTens[rest / 10];
  if (rest % 10 != 0) out += " y " + std::string(kSpanishUnits[rest % 10]);
  return out;
}

// A count before "mil" or a scale word drops the last letter of a final
// "uno": "veintiun mil", "treinta y un millones".
std::string beforeScale(std::string words) {
  if (words == "uno" || words.ends_with(" uno") || words.ends_with("iuno")) words.pop_back();
  return words;
}

// A count of 1 to 999999: "mil" reads the thousands of a count in front of
// "millones" or "billones" ("mil quinientos millones").
std::string spanishCount(std::uint64_t count) {
  if (count < 1000) return spanishBelowThousand(count);
  std::string out = count / 1000 == 1 ? "mil" : beforeScale(spanishBelowThousand(count / 1000)) + " mil";
  if (count % 1000 != 0) out += " " + spanishBelowThousand(count % 1000);
  return out;
}

// Needs a value above zero, as 0 would leave no items to join. For 2001500 the items are "dos
// millones", "mil" and "quinientos". A last group of 1 keeps its full "uno", since no scale word
// follows it.
std::string spanishMagnitude(std::uint64_t m) {
  std::vector<std::string> items;
  for (const SpanishScale& scale : kSpanishScales) {
    if (m < scale.value) continue;
    const std::uint64_t count = m / scale.value;
    items.push_back(count == 1 ? "un " + std::string(scale.singular)
                               : beforeScale(spanishCount(count)) + " " + std::string(scale.plural));
    m %= scale.value;
  }
  if (m >= 1000) {
    items.push_back(m / 1000 == 1 ? "mil" : beforeScale(spanishBelowThousand(m / 1000)) + " mil");
    m %= 1000;
  }
  if (m != 0) items.push_back(spanishBelowThousand(m));
  return text_routines::join_words(items);
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  if (value == 0) return "cero";
  // Negating in unsigned arithmetic also covers the lowest int64 value, whose magnitude does not
  // fit in int64 and whose signed negation would overflow.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "menos " + spanishMagnitude(magnitude) : spanishMagnitude(magnitude);
}
}  // namespace oskeline::tn::es
