/*
 * Builds the Chinese words for integers and digit strings that the other readers share. A number
 * is cut into groups of four digits, from the largest scale down; each group is worded on its own
 * and followed by its scale word. count_words then adjusts a leading two in the finished words.
 */
#include "libs/oskeline/src/tn/zh/number_words.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/digit_reading.h"

#include <array>

namespace oskeline::tn::zh {

const DigitWords SPOKEN_DIGITS = {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

std::vector<std::string_view> digit_words(std::string_view text) { return digit_names_of(SPOKEN_DIGITS, text); }

std::string spell_digits(std::string_view text) { return spell_digits_with(SPOKEN_DIGITS, text); }

// The order is fixed by the indices that chineseBelowTenThousand uses.
const std::array<std::string_view, 3> PLACE_WORDS = {"qian", "bai", "shi"};

namespace {

struct ChineseScale {
  std::uint64_t value;
  std::string_view word;
};

constexpr ChineseScale kChineseScales[] = {{10'000'000'000'000'000ULL, "jing"},
                                           {1'000'000'000'000ULL, "zhao"},
                                           {100'000'000ULL, "yi"},
                                           {10'000ULL, "wan"}};

// Words one group, 1 to 9999; zero would give an empty string, and chineseMagnitude never passes
// it. One "ling" stands for a gap between spoken digits, however wide: 1005 is "yi qian ling wu"
// and 105 "yi bai ling wu".
std::string chineseBelowTenThousand(std::uint64_t n) {
  const std::uint64_t q = n / 1000;
  const std::uint64_t h = n / 100 % 10;
  const std::uint64_t t = n / 10 % 10;
  const std::uint64_t u = n % 10;
  std::vector<std::string> items;
  if (q != 0) {
    items.push_back(std::string(SPOKEN_DIGITS[q]) + " " + std::string(PLACE_WORDS[0]));
    if (h == 0 && (t != 0 || u != 0)) items.emplace_back("ling");
  }
  if (h != 0) {
    items.push_back(std::string(SPOKEN_DIGITS[h]) + " " + std::string(PLACE_WORDS[1]));
    if (t == 0 && u != 0) items.emplace_back("ling");
  }
  if (t != 0) {
    // From 10 to 19 the ten has no digit before it: 15 is "shi wu", but 115 is "yi bai yi shi wu".
    items.push_back(n < 20 ? std::string(PLACE_WORDS[2])
                           : std::string(SPOKEN_DIGITS[t]) + " " + std::string(PLACE_WORDS[2]));
  }
  if (u != 0) items.emplace_back(SPOKEN_DIGITS[u]);
  return text_routines::join_words(items);
}

std::string chineseMagnitude(std::uint64_t m) {
  std::vector<std::string> items;
  // The scales must stay in falling order, each ten thousand times the next, so that every
  // quotient fits a group of four digits.
  for (const ChineseScale& scale : kChineseScales) {
    if (m < scale.value) continue;
    items.push_back(chineseBelowTenThousand(m / scale.value) + " " + std::string(scale.word));
    m %= scale.value;
  }
  if (m != 0) {
    // A last group under 1000 after a larger scale needs "ling" for its missing thousands: 10005
    // is "yi wan ling wu".
    if (m < 1000 && !items.empty()) items.emplace_back("ling");
    items.push_back(chineseBelowTenThousand(m));
  }
  return text_routines::join_words(items);
}

}  // namespace

std::string number_to_words(std::int64_t value) {
  // chineseMagnitude yields no words for zero, so it is answered here.
  if (value == 0) return "ling";
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return value < 0 ? "fu " + chineseMagnitude(magnitude) : chineseMagnitude(magnitude);
}
std::string count_words(std::int64_t value) {
  std::string words = number_to_words(value);
  if (words == "er") return "liang";
  for (const std::string_view next : {"bai", "qian", "wan", "yi"}) {
    // The next word must match to its end. Just the leading two changes: 2200 goes from "er qian
    // er bai" to "liang qian er bai".
    if (words.starts_with("er ") && std::string_view(words).substr(3).starts_with(next) &&
        (words.size() == 3 + next.size() || words[3 + next.size()] == ' ')) {
      return "liang" + words.substr(2);
    }
  }
  return words;
}

}  // namespace oskeline::tn::zh
