/*
 * Turns integers into romanised Japanese and binds the shared digit readers to the Japanese digit
 * names. A number is cut into groups of four decimal digits, each read by one helper and followed
 * by its scale word. `number_to_words` settles zero and the sign first, so the helpers below it
 * work on a positive unsigned magnitude.
 */
#include "libs/oskeline/src/tn/ja/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::ja {

const DigitWords SPOKEN_DIGITS = {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

// These tables are indexed by the decimal digit. They hold whole words because the sounds shift
// ("sanzen", "hassen", "roppyaku") and because one thousand, hundred or ten is spoken without
// "ichi". Entry 0 is empty and is skipped by the reader.
const std::array<std::string_view, 10> THOUSANDS_WORDS = {
    "", "sen", "ni sen", "sanzen", "yon sen", "go sen", "roku sen", "nana sen", "hassen", "kyuu sen"};
const std::array<std::string_view, 10> HUNDREDS_WORDS = {"",         "hyaku",     "ni hyaku",   "sanbyaku",
                                                         "yon hyaku", "go hyaku", "roppyaku",   "nana hyaku",
                                                         "happyaku", "kyuu hyaku"};
const std::array<std::string_view, 10> TENS_WORDS = {"",        "juu",      "ni juu",     "san juu",   "yon juu",
                                                     "go juu",  "roku juu", "nana juu",   "hachi juu", "kyuu juu"};

namespace {

// Scale words step by 10^4, and 10^12 is "man" times "oku". The constants are unsigned because a
// magnitude can reach 2^63.
constexpr std::uint64_t kJapaneseMan = 10'000ULL;
constexpr std::uint64_t kJapaneseOku = 100'000'000ULL;
constexpr std::uint64_t kJapaneseManOku = 1'000'000'000'000ULL;
constexpr std::uint64_t kJapaneseKei = 10'000'000'000'000'000ULL;

// Needs n below 10000, since n / 1000 indexes a table of ten. Zero digits add no word: 3805 gives
// "sanzen happyaku go".
std::string japaneseBelowTenThousand(std::uint64_t n) {
  std::vector<std::string_view> items;
  if (n / 1000 != 0) items.push_back(THOUSANDS_WORDS[n / 1000]);
  if (n / 100 % 10 != 0) items.push_back(HUNDREDS_WORDS[n / 100 % 10]);
  if (n / 10 % 10 != 0) items.push_back(TENS_WORDS[n / 10 % 10]);
  if (n % 10 != 0) items.push_back(SPOKEN_DIGITS[n % 10]);
  return text_routines::join_words(items);
}

// Below 10^16: "man oku" names 10^12.
std::string japaneseBelowKei(std::uint64_t m) {
  std::vector<std::string> items;
  if (m >= kJapaneseOku) {
    if (m < kJapaneseManOku) {
      items.push_back(japaneseBelowTenThousand(m / kJapaneseOku) + " oku");
    } else {
      // For 12'000'500'000'000 the quotient is 12 and `oku` is 120005 % 10000 = 5, giving "juu ni
      // man go oku". The word "oku" is added once, after both parts.
      std::string item = japaneseBelowTenThousand(m / kJapaneseManOku) + " man";
      const std::uint64_t oku = m / kJapaneseOku % kJapaneseMan;
      if (oku != 0) item += " " + japaneseBelowTenThousand(oku);
      items.push_back(item + " oku");
    }
    // Keeps what lies below 10^8, so the "man" count that follows is under 10000.
    m %= kJapaneseOku;
  }
  if (m >= kJapaneseMan) {
    items.push_back(japaneseBelowTenThousand(m / kJapaneseMan) + " man");
    m %= kJapaneseMan;
  }
  if (m != 0) items.push_back(japaneseBelowTenThousand(m));
  return text_routines::join_words(items);
}

// From 10^16 the count of "kei" (at most 922) comes first.
std::string japaneseMagnitude(std::uint64_t m) {
  if (m < kJapaneseKei) return japaneseBelowKei(m);
  std::string out = japaneseBelowTenThousand(m / kJapaneseKei) + " kei";
  // A remainder of zero is skipped, otherwise the reading would end in a stray blank.
  if (m % kJapaneseKei != 0) out += " " + japaneseBelowKei(m % kJapaneseKei);
  return out;
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  if (value == 0) return "zero";
  // Negates in unsigned arithmetic, because the smallest 64-bit value has no positive signed
  // counterpart; it becomes 2^63 here.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "mainasu " + japaneseMagnitude(magnitude) : japaneseMagnitude(magnitude);
}
}  // namespace oskeline::tn::ja
