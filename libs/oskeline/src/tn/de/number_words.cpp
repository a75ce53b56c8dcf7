/*
 * Builds the German words for integers, years and single digits that the other German rules share.
 * number_to_words splits off the sign and zero, and germanMagnitude then breaks the rest into
 * scales, thousands and a remainder, using the helpers for numbers below a thousand and below a
 * hundred. year_words adds the count in hundreds used for 1100 to 1999. Words are lower case, with
 * umlauts and sharp s written as plain letters.
 */
#include "libs/oskeline/src/tn/de/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::de {

const DigitWords SPOKEN_DIGITS = {"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

namespace {

// Zero to twelve follow no pattern and are looked up whole. "null" is not reached through
// germanMagnitude, which skips zero parts.
constexpr std::array<std::string_view, 13> kGermanOnes = {"null", "eins",  "zwei",  "drei", "vier", "fuenf", "sechs",
                                                          "sieben", "acht", "neun", "zehn", "elf", "zwoelf"};
// The forms before "und" and "hundert".
constexpr std::array<std::string_view, 10> kGermanJoiningUnits = {"",      "ein",    "zwei", "drei", "vier",
                                                                  "fuenf", "sechs", "sieben", "acht", "neun"};
// The empty entries let the number itself be the index; germanBelowHundred looks here only from 13
// to 19.
constexpr std::array<std::string_view, 20> kGermanTeens = {"", "", "", "", "", "", "", "", "", "", "", "", "",
                                                           "dreizehn", "vierzehn", "fuenfzehn", "sechzehn",
                                                           "siebzehn", "achtzehn", "neunzehn"};
constexpr std::array<std::string_view, 10> kGermanTens = {"",        "",         "zwanzig",  "dreissig", "vierzig",
                                                          "fuenfzig", "sechzig", "siebzig", "achtzig",  "neunzig"};

struct GermanScale {
  std::uint64_t value;
  std::string_view singular;
  std::string_view plural;
};

// Beyond "billionen" the scale goes on with the words the decimal and money
// rules name, so that every 64-bit magnitude has a count below a thousand.
constexpr GermanScale kGermanScales[] = {
    {1'000'000'000'000'000'000ULL, "eine trillion", "trillionen"},
    {1'000'000'000'000'000ULL, "eine billiarde", "billiarden"},
    {1'000'000'000'000ULL, "eine billion", "billionen"},
    {1'000'000'000ULL, "eine milliarde", "milliarden"},
    {1'000'000ULL, "eine million", "millionen"},
};

std::string germanBelowHundred(std::uint64_t n) {
  if (n <= 12) return std::string(kGermanOnes[n]);
  if (n < 20) return std::string(kGermanTeens[n]);
  if (n % 10 == 0) return std::string(kGermanTens[n / 10]);
  // The unit is spoken before the ten: 21 is "ein" + "und" + "zwanzig".
  return std::string(kGermanJoiningUnits[n % 10]) + "und" + std::string(kGermanTens[n / 10]);
}

// Expects a value below 1000, since the hundreds digit indexes a table of ten. Zero gives an empty
// string, so callers pass only counts or remainders above zero.
std::string germanBelowThousand(std::uint64_t n) {
  std::string out;
  if (n >= 100) out = std::string(kGermanJoiningUnits[n / 100]) + "hundert";
  if (n % 100 != 0) out += germanBelowHundred(n % 100);
  return out;
}

// Takes the scales from largest to smallest, an order the table must keep: each remainder is below
// the scale just used, which holds the next count under 1000. 2'345'678 gives "zwei millionen",
// "dreihundertfuenfundvierzigtausend" and "sechshundertachtundsiebzig" as separate items.
std::string germanMagnitude(std::uint64_t m) {
  std::vector<std::string> items;
  for (const GermanScale& scale : kGermanScales) {
    if (m < scale.value) continue;
    const std::uint64_t count = m / scale.value;
    items.push_back(count == 1 ? std::string(scale.singular)
                               : germanBelowThousand(count) + " " + std::string(scale.plural));
    m %= scale.value;
  }
  if (m >= 1000) {
    const std::uint64_t count = m / 1000;
    const std::uint64_t rest = m % 1000;
    std::string thousands = "eintausend";
    if (count != 1) {
      std::string countWords = germanBelowThousand(count);
      // "einhunderteintausend": a count ending in "eins" joins as "ein".
      if (countWords.ends_with("eins")) countWords.pop_back();
      thousands = countWords + "tausend";
    }
    // A remainder below a hundred is written together with the thousands, as in 2024,
    // "zweitausendvierundzwanzig"; 2100 stays two items. Clearing m keeps the remainder from being
    // added again below.
    if (rest >= 1 && rest <= 99) {
      items.push_back(thousands + germanBelowHundred(rest));
      m = 0;
    } else {
      items.push_back(std::move(thousands));
      m = rest;
    }
  }
  if (m != 0) items.push_back(germanBelowThousand(m));
  return text_routines::join_words(items);
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  // germanMagnitude would produce no words for zero.
  if (value == 0) return "null";
  // Negating after the cast to unsigned is defined for the smallest 64-bit value too, whose
  // magnitude does not fit in a signed integer.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "minus " + germanMagnitude(magnitude) : germanMagnitude(magnitude);
}

// 1749 is split into 17 and 49, giving "siebzehnhundertneunundvierzig". A full century such as
// 1900 stops at "neunzehnhundert", without a "null". Values outside the range, including two-digit
// decades, take the plain number words.
std::string year_words(std::int64_t value) {
  if (value < 1100 || value > 1999) return number_to_words(value);
  const std::int64_t rest = value % 100;
  return number_to_words(value / 100) + "hundert" + (rest == 0 ? std::string() : number_to_words(rest));
}

}  // namespace oskeline::tn::de
