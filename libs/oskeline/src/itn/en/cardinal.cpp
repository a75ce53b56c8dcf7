#include "libs/oskeline/src/itn/en/cardinal.h"

#include "core/text/unicode_forms.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace oskeline::itn::en::cardinal {

namespace {

using Number = std::optional<__int128>;
using NumberReader = Number (*)(std::string_view text);
using CardinalWords = std::span<const std::string_view>;

Number cardinalSum(__int128 a, __int128 b) {
  __int128 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

Number cardinalProduct(__int128 a, __int128 b) {
  __int128 product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// The lower-cased words without "a" and "and"; views of `lowered`.
// `joined` tells whether one was dropped.
std::vector<std::string_view> preparedWords(const std::string& lowered, bool* joined = nullptr) {
  std::vector<std::string_view> words;
  for (const std::string_view word : text_routines::split_white_space(lowered)) {
    if (word != "a" && word != "and") {
      words.push_back(word);
    } else if (joined) {
      *joined = true;
    }
  }
  return words;
}

// An "and" before a number, or an "a" or "and" after it, is the sentence's
// word: a span that holds one is no number ("twenty one and", "and one").
bool edgedByJoiningWord(std::string_view lowered) {
  const std::vector<std::string_view> words = text_routines::split_white_space(lowered);
  return !words.empty() && (words.front() == "and" || words.back() == "and" || (words.size() > 1 && words.back() == "a"));
}

// Digit words read as one decimal number; leading zeros vanish.
Number digitWordsValue(CardinalWords words) {
  __int128 value = 0;
  for (const std::string_view word : words) {
    const Number shifted = cardinalProduct(value, 10);
    if (!shifted) return std::nullopt;
    const Number next = cardinalSum(*shifted, *digit_word_to_char(word) - '0');
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

// A decimal digit string as a number, or nothing past the 128-bit range.
Number digitStringValue(std::string_view digits) {
  __int128 value = 0;
  for (const char c : digits) {
    const Number shifted = cardinalProduct(value, 10);
    if (!shifted) return std::nullopt;
    const Number next = cardinalSum(*shifted, c - '0');
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

std::optional<std::int64_t> numberWordValue(const NumberTable& table, std::string_view word) {
  const auto found = table.find(word);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// What the word before the current one was, for the order English
// number words keep ("twenty one", "one hundred five", never "one twenty").
enum class Previous { none, zero, unit, teen, tens, tensAndUnit, hundred, scale };

// The accumulating reading of words that form one number: ones and tens
// add to the current group, "hundred" multiplies it once, a scale word
// moves group × scale into the total, and a scale larger than every one
// before it multiplies all that was read ("fifteen hundred thousand",
// "one thousand million"). A bare scale word counts as one of it. Words
// out of that order ("twenty twenty", "one twenty") form no one number:
// nothing, so that a sentence reads them as numbers of their own.
Number accumulatedValue(CardinalWords words) {
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  const WideNumberTable& scales = SCALES.deref();
  __int128 total = 0;
  __int128 group = 0;
  __int128 largestScale = 0;
  __int128 lastScale = 0;
  bool groupHasHundred = false;
  Previous previous = Previous::none;
  for (const std::string_view word : words) {
    Number next;
    if (const auto one = numberWordValue(ones, word)) {
      if (*one == 0) {
        if (previous != Previous::none || words.size() != 1) return std::nullopt;
        previous = Previous::zero;
      } else if (*one < 10) {
        if (previous == Previous::tens) {
          previous = Previous::tensAndUnit;
        } else if (previous == Previous::none || previous == Previous::hundred || previous == Previous::scale) {
          previous = Previous::unit;
        } else {
          return std::nullopt;
        }
      } else {
        if (previous != Previous::none && previous != Previous::hundred && previous != Previous::scale) {
          return std::nullopt;
        }
        previous = Previous::teen;
      }
      next = cardinalSum(group, *one);
    } else if (const auto ten = numberWordValue(tens, word)) {
      if (previous != Previous::none && previous != Previous::hundred && previous != Previous::scale) {
        return std::nullopt;
      }
      previous = Previous::tens;
      next = cardinalSum(group, *ten);
    } else if (word == "hundred") {
      if (groupHasHundred || previous == Previous::hundred || previous == Previous::zero) return std::nullopt;
      groupHasHundred = true;
      previous = Previous::hundred;
      next = cardinalProduct(group > 1 ? group : 1, 100);
    } else {
      const auto scale = scales.find(word);
      if (scale == scales.end() || previous == Previous::zero) return std::nullopt;
      const __int128 value = scale->second;
      if (value > largestScale) {
        // A larger scale multiplies everything before it.
        const Number before = cardinalSum(total, total == 0 && group == 0 ? 1 : group);
        if (!before) return std::nullopt;
        const Number stacked = cardinalProduct(*before, value);
        if (!stacked) return std::nullopt;
        total = *stacked;
        largestScale = value;
      } else {
        if (value >= lastScale) return std::nullopt;
        const Number part = cardinalProduct(group > 1 ? group : 1, value);
        if (!part) return std::nullopt;
        const Number sum = cardinalSum(total, *part);
        if (!sum) return std::nullopt;
        total = *sum;
      }
      lastScale = value;
      group = 0;
      groupHasHundred = false;
      previous = Previous::scale;
      continue;
    }
    if (!next) return std::nullopt;
    group = *next;
  }
  if (previous == Previous::none) return std::nullopt;
  return cardinalSum(total, group);
}

// The value of "eleven" to "nineteen" or a tens word standing before
// "hundred" (the shape "nineteen hundred ..."), else nothing.
std::optional<std::int64_t> hundredsHead(CardinalWords words) {
  if (words.size() < 2 || words[1] != "hundred") return std::nullopt;
  if (const auto value = numberWordValue(ONES.deref(), words[0]); value && *value >= 11) return value;
  return numberWordValue(TENS.deref(), words[0]);
}

// The word-list reading of lower-case words without "a" and "and". In the
// shape "<head> hundred <rest>" the rest below a hundred is added
// ("nineteen hundred eighty four" is 1984); any other rest leaves the words
// to the accumulating reading ("fifteen hundred thousand" is 1500000). The
// rest is read without this shape, so a long list costs linear time and no
// stack.
Number word_list_to_number(CardinalWords words) {
  if (words.empty()) return std::nullopt;
  if (const auto head = hundredsHead(words)) {
    if (words.size() == 2) return cardinalProduct(*head, 100);
    const CardinalWords rest = words.subspan(2);
    bool digits = rest.size() >= 2;
    for (const std::string_view word : rest) digits = digits && digit_word_to_char(word).has_value();
    const Number value = digits ? digitWordsValue(rest) : accumulatedValue(rest);
    if (value && *value < 100) return static_cast<__int128>(*head) * 100 + *value;
  }
  return accumulatedValue(words);
}

bool allDigitWords(CardinalWords words) {
  for (const std::string_view word : words) {
    if (!digit_word_to_char(word)) return false;
  }
  return true;
}

// Groups of the aviation reading: a tens word with a following unit word,
// or one word of ONES or TENS; nothing when a word is neither.
std::optional<std::vector<std::int64_t>> aviationGroups(CardinalWords words) {
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  std::vector<std::int64_t> groups;
  for (std::size_t i = 0; i < words.size();) {
    if (const auto ten = numberWordValue(tens, words[i])) {
      if (i + 1 < words.size()) {
        if (const auto unit = numberWordValue(ones, words[i + 1]); unit && *unit >= 1 && *unit <= 9) {
          groups.push_back(*ten + *unit);
          i += 2;
          continue;
        }
      }
      groups.push_back(*ten);
    } else if (const auto one = numberWordValue(ones, words[i])) {
      groups.push_back(*one);
    } else {
      return std::nullopt;
    }
    ++i;
  }
  return groups;
}

RuleResult parse_with_converter(std::string_view text, NumberReader reader) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::string lowered = text_routines::unicode_lower(trimmed);
  if (lowered == "zero") return std::string(trimmed);
  if (!trimmed.empty() && korvello::text::generalCategory(text_routines::decode_at(trimmed, 0).value) == "Lu" &&
      trimmed.find(' ') == std::string_view::npos && lowered == "twelve") {
    return std::string(trimmed);
  }
  std::string_view rest = lowered;
  bool negative = false;
  if (rest.starts_with("minus ")) {
    negative = true;
    rest.remove_prefix(6);
  } else if (rest.size() >= 9 && rest.starts_with("negative ")) {
    negative = true;
    rest.remove_prefix(9);
  }
  if (edgedByJoiningWord(rest)) return std::nullopt;
  // "zero zero seven one" is a code: its zeros are kept ("0071").
  if (!negative && rest.starts_with("zero ")) {
    std::string code;
    for (const std::string_view word : text_routines::split_white_space(rest)) {
      const std::optional<char> digit = digit_word_to_char(word);
      if (!digit) {
        code.clear();
        break;
      }
      code += *digit;
    }
    if (!code.empty()) return code;
  }
  const Number value = reader(rest);
  if (!value) return std::nullopt;
  return negative ? fmt::format("-{}", *value) : fmt::format("{}", *value);
}

}  // namespace

RuleResult parse(std::string_view text) { return parse_with_converter(text, words_to_number); }

RuleResult parse_aviation(std::string_view text) { return parse_with_converter(text, words_to_number_aviation); }

std::optional<char> digit_word_to_char(std::string_view word) {
  static constexpr std::string_view kDigitWords[] = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};
  if (word == "o" || word == "oh") return '0';
  for (std::size_t digit = 0; digit < std::size(kDigitWords); ++digit) {
    if (word == kDigitWords[digit]) return static_cast<char>('0' + digit);
  }
  return std::nullopt;
}

std::optional<__int128> words_to_number(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  bool joined = false;
  const std::vector<std::string_view> words = preparedWords(lowered, &joined);
  // Digits are spelled one after another: "five six and seven" is no digit string.
  if (words.size() >= 2 && !joined && allDigitWords(words)) return digitWordsValue(words);
  return word_list_to_number(words);
}

std::optional<__int128> words_to_number_aviation(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  bool joined = false;
  const std::vector<std::string_view> words = preparedWords(lowered, &joined);
  if (words.size() < 2) return word_list_to_number(words);
  if (!joined && allDigitWords(words)) return digitWordsValue(words);
  const WideNumberTable& scales = SCALES.deref();
  if (std::any_of(words.begin(), words.end(), [&](std::string_view word) { return scales.contains(word); })) {
    return word_list_to_number(words);
  }
  const auto groups = aviationGroups(words);
  if (!groups || groups->size() == 1) return word_list_to_number(words);
  std::string digits;
  for (const std::int64_t group : *groups) fmt::format_to(std::back_inserter(digits), "{}", group);
  return digitStringValue(digits);
}

bool holds_scale_above(std::string_view text, __int128 scale) {
  const WideNumberTable& scales = SCALES.deref();
  for (const std::string_view word : text_routines::split_white_space(text)) {
    const auto found = scales.find(word);
    if (found != scales.end() && found->second > scale) return true;
  }
  return false;
}

}  // namespace oskeline::itn::en::cardinal
