#include "libs/oskeline/src/tn/en/number_words.h"

#include "libs/oskeline/src/text_routines.h"

#include <cassert>
#include <span>

namespace oskeline::tn::en {

const std::array<std::string_view, 20> ONES = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen",
};

const std::array<std::string_view, 10> TENS = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

namespace {

struct EnglishScale {
  std::string_view word;
  std::uint64_t value;
};

// From the largest down; there is no scale above a quintillion.
constexpr EnglishScale kEnglishScales[] = {
    {"quintillion", 1'000'000'000'000'000'000ULL}, {"quadrillion", 1'000'000'000'000'000ULL},
    {"trillion", 1'000'000'000'000ULL},             {"billion", 1'000'000'000ULL},
    {"million", 1'000'000ULL},                      {"thousand", 1'000ULL},
};

constexpr std::uint64_t kQuintillion = kEnglishScales[0].value;

void appendEnglishGroup(std::string& out, std::string_view words) {
  if (!out.empty()) out += ' ';
  out += words;
}

// The groups of a value below 10^18, from "quadrillion" down, without "and";
// the rest below a thousand is left to the caller.
std::uint64_t appendEnglishLowerScales(std::string& out, std::uint64_t m) {
  for (const EnglishScale& scale : std::span(kEnglishScales).subspan(1)) {
    if (m >= scale.value) {
      appendEnglishGroup(out, group_to_words(static_cast<std::uint32_t>(m / scale.value)) + " " +
                                  std::string(scale.word));
      m %= scale.value;
    }
  }
  return m;
}

// The plain scale walk over 128 bits: a quintillion count of a thousand or
// more is itself walked, so no group ever passes 999.
std::string plainEnglishWords(unsigned __int128 m) {
  std::string out;
  if (m >= kQuintillion) {
    const unsigned __int128 count = m / kQuintillion;
    appendEnglishGroup(out, (count < 1000 ? group_to_words(static_cast<std::uint32_t>(count))
                                          : plainEnglishWords(count)) +
                                " quintillion");
    m %= kQuintillion;
  }
  const std::uint64_t rest = appendEnglishLowerScales(out, static_cast<std::uint64_t>(m));
  if (rest != 0) appendEnglishGroup(out, group_to_words(static_cast<std::uint32_t>(rest)));
  return out;
}

}  // namespace

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(ONES, c); }

std::string group_to_words(std::uint32_t group) {
  assert(group >= 1 && group <= 1999);
  std::vector<std::string_view> words;
  if (group >= 100) {
    words.push_back(ONES[group / 100]);
    words.push_back("hundred");
  }
  const std::uint32_t rest = group % 100;
  if (rest < 20) {
    if (rest != 0) words.push_back(ONES[rest]);
  } else {
    words.push_back(TENS[rest / 10]);
    if (rest % 10 != 0) words.push_back(ONES[rest % 10]);
  }
  return text_routines::join_words(words);
}

std::string number_to_words(std::int64_t n) {
  if (n == 0) return "zero";
  // The magnitude in unsigned arithmetic, so the most negative value needs
  // no negation that overflows.
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string words = plainEnglishWords(magnitude);
  return n < 0 ? "minus " + words : words;
}

std::string number_to_words_and(unsigned __int128 n) {
  if (n == 0) return "zero";
  std::string out;
  if (n >= kQuintillion) {
    const unsigned __int128 count = n / kQuintillion;
    appendEnglishGroup(out, (count < 2000 ? group_to_words(static_cast<std::uint32_t>(count))
                                          : plainEnglishWords(count)) +
                                " quintillion");
    n %= kQuintillion;
  }
  const std::uint64_t rest = appendEnglishLowerScales(out, static_cast<std::uint64_t>(n));
  if (rest >= 100 && rest % 100 != 0) {
    appendEnglishGroup(out, std::string(ONES[rest / 100]) + " hundred and " +
                                group_to_words(static_cast<std::uint32_t>(rest % 100)));
  } else if (rest >= 100) {
    appendEnglishGroup(out, std::string(ONES[rest / 100]) + " hundred");
  } else if (rest != 0) {
    appendEnglishGroup(out, group_to_words(static_cast<std::uint32_t>(rest)));
  }
  return out;
}

std::vector<std::string_view> digit_words(std::string_view text) {
  std::vector<std::string_view> words;
  // Bytes of a multi-byte character are never ASCII digits, so walking the
  // bytes meets exactly the digit characters.
  for (const char c : text) {
    if (const auto word = digit_word(static_cast<unsigned char>(c))) words.push_back(*word);
  }
  return words;
}

std::string spell_digits(std::string_view text) { return text_routines::join_words(digit_words(text)); }

}  // namespace oskeline::tn::en
