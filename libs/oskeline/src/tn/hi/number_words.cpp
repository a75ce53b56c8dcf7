/*
 * Builds the romanised Hindi words for digits, integers and years. The digit functions only bind
 * SPOKEN_DIGITS to the shared digit reading. number_to_words splits off zero and the sign, then
 * hindiMagnitude peels the scales from the largest down, with hindiCount wording the count before
 * each scale. year_words skips that path for 1100 to 1999 and looks up both halves of the year
 * directly. All of them read constant tables only.
 */
#include "libs/oskeline/src/tn/hi/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::hi {

const DigitWords SPOKEN_DIGITS = {"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

// Indexed by value: the words below a hundred do not follow from their digits, so each is listed
// and an entry out of place would misname its number.
const std::array<std::string_view, 100> HUNDRED_WORDS = {
    "shunya",  "ek",         "do",        "teen",        "chaar",       "paanch",      "chhah",       "saat",
    "aath",    "nau",        "das",       "gyaarah",     "baarah",      "terah",       "chaudah",     "pandrah",
    "solah",   "satrah",     "atthaarah", "unees",       "bees",        "ikkees",      "baees",       "teis",
    "chaubees", "pachchees", "chhabees",  "sattaees",    "atthaees",    "untees",      "tees",        "ikattees",
    "battees", "taintees",   "chautees",  "paintees",    "chhattees",   "saintees",    "adtees",      "untaalees",
    "chaalis", "iktaalees",  "bayaalees", "taintaalees", "chauvaalees", "paintaalees", "chhiyaalees", "saintaalees",
    "adtaalees", "unchaas",  "pachaas",   "ikyaavan",    "baavan",      "tirpan",      "chauvan",     "pachpan",
    "chhappan", "sattaavan", "atthaavan", "unsath",      "saath",       "iksath",      "baasath",     "tirsath",
    "chausath", "painsath",  "chhiyaasath", "sarsath",   "adsath",      "unhattar",    "sattar",      "ikhattar",
    "bahattar", "tihattar",  "chauhattar", "pachahattar", "chhihattar", "satahattar",  "athahattar",  "unyaasi",
    "assi",    "ikyaasi",    "bayaasi",   "tiraasi",     "chauraasi",   "pachaasi",    "chhiyaasi",   "sataasi",
    "athaasi", "navaasi",    "nabbe",     "ikyaanbe",    "baanbe",      "tiraanbe",    "chauraanbe",  "pachaanbe",
    "chhiyaanbe", "sataanbe", "athaanbe", "ninyaanbe"};

namespace {

struct HindiScale {
  std::uint64_t value;
  std::string_view word;
};

// Must stay in descending order, since each step passes its remainder on to the next. Below
// "kharab" each scale is a hundredth of the one before, which keeps those counts under 100.
constexpr HindiScale kHindiScales[] = {{100'000'000'000ULL, "kharab"},
                                       {1'000'000'000ULL, "arab"},
                                       {10'000'000ULL, "crore"},
                                       {100'000ULL, "lakh"},
                                       {1'000ULL, "hazaar"}};

// A count in front of a scale word; only "kharab" takes counts of a hundred
// or more, whose hundreds nest ("ek sau chauraasi sau chhiyaalees").
std::string hindiCount(std::uint64_t count) {
  if (count < 100) return std::string(HUNDRED_WORDS[count]);
  // The recursion words the hundreds as a count of their own: 18446 splits into 184 and 46, and
  // 184 again into 1 and 84.
  std::string out = hindiCount(count / 100) + " sau";
  if (count % 100 != 0) out += " " + std::string(HUNDRED_WORDS[count % 100]);
  return out;
}

// Expects a value above zero, as zero would give an empty string. 125340 gives "ek lakh",
// "pachchees hazaar", "teen sau" and "chaalis", joined in that order.
std::string hindiMagnitude(std::uint64_t m) {
  std::vector<std::string> items;
  for (const HindiScale& scale : kHindiScales) {
    if (m < scale.value) continue;
    items.push_back(hindiCount(m / scale.value) + " " + std::string(scale.word));
    m %= scale.value;
  }
  if (m >= 100) {
    items.push_back(std::string(HUNDRED_WORDS[m / 100]) + " sau");
    m %= 100;
  }
  if (m != 0) items.emplace_back(HUNDRED_WORDS[m]);
  return text_routines::join_words(items);
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  if (value == 0) return "shunya";
  // Negating after the cast wraps as unsigned arithmetic does, whereas negating the most negative
  // value as signed would overflow.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "rhin " + hindiMagnitude(magnitude) : hindiMagnitude(magnitude);
}

std::string year_words(std::int64_t value) {
  // The range keeps value / 100 within 11 to 19. 1947 gives "unees sau saintaalees", 1900 just
  // "unees sau", and 2000 falls through to "do hazaar".
  if (value < 1100 || value > 1999) return number_to_words(value);
  std::string words = std::string(HUNDRED_WORDS[static_cast<std::size_t>(value / 100)]) + " sau";
  if (value % 100 != 0) words += " " + std::string(HUNDRED_WORDS[static_cast<std::size_t>(value % 100)]);
  return words;
}

}  // namespace oskeline::tn::hi
