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
std::vector<std::string_view> preparedWords(const std::string& lowered) {
  std::vector<std::string_view> words;
  for (const std::string_view word : text_routines::split_white_space(lowered)) {
    if (word != "a" && word != "and") words.push_back(word);
  }
  return words;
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

// The accumulating reading: ones and tens add to the current group,
// "hundred" multiplies it, a larger scale word moves group × scale into the
// total. A bare scale word counts as one of it.
Number accumulatedValue(CardinalWords words) {
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  const WideNumberTable& scales = SCALES.deref();
  __int128 total = 0;
  __int128 group = 0;
  bool read = false;
  for (const std::string_view word : words) {
    std::optional<std::int64_t> value = numberWordValue(ones, word);
    if (!value) value = numberWordValue(tens, word);
    Number next;
    if (value) {
      next = cardinalSum(group, *value);
      if (!next) return std::nullopt;
      group = *next;
    } else if (word == "hundred") {
      next = cardinalProduct(group > 1 ? group : 1, 100);
      if (!next) return std::nullopt;
      group = *next;
    } else {
      const auto scale = scales.find(word);
      if (scale == scales.end()) return std::nullopt;
      const Number part = cardinalProduct(group > 1 ? group : 1, scale->second);
      if (!part) return std::nullopt;
      next = cardinalSum(total, *part);
      if (!next) return std::nullopt;
      total = *next;
      group = 0;
    }
    read = true;
  }
  if (!read) return std::nullopt;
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
// shape "<head> hundred <rest>" the rest is read on its own, as
// `words_to_number` reads it, and added; the rest is read here in place,
// shape after shape, so that a long run of them costs linear time and no
// stack. When a rest reads as nothing, the words of the shape around it
// are read by accumulation instead; a reading that fails by accumulation
// fails for every longer list that ends with it too (its words and its
// partial values only grow), so only that one shape needs the second
// reading.
Number word_list_to_number(CardinalWords words) {
  if (words.empty()) return std::nullopt;
  // words[i...] are all digit words exactly when i >= digitsFrom.
  std::size_t digitsFrom = words.size();
  while (digitsFrom > 0 && digit_word_to_char(words[digitsFrom - 1])) --digitsFrom;

  std::size_t start = 0;
  Number above = 0;  // the hundreds of the shapes that enclose `start`
  std::optional<std::size_t> shapeStart;
  Number aboveShape = 0;
  for (;;) {
    const CardinalWords list = words.subspan(start);
    Number value;
    if (list.size() == 1) {
      value = accumulatedValue(list);
    } else if (start > 0 && start >= digitsFrom) {
      value = digitWordsValue(list);  // a rest of digit words, read digit by digit
    } else if (const auto head = hundredsHead(list)) {
      if (list.size() == 2) {
        value = cardinalProduct(*head, 100);
      } else {
        shapeStart = start;
        aboveShape = above;
        above = above ? cardinalSum(*above, static_cast<__int128>(*head) * 100) : std::nullopt;
        start += 2;
        continue;
      }
    } else {
      value = accumulatedValue(list);
    }
    if (value) return above ? cardinalSum(*above, *value) : std::nullopt;
    if (!shapeStart || !aboveShape) return std::nullopt;
    const Number own = accumulatedValue(words.subspan(*shapeStart));
    if (!own) return std::nullopt;
    return cardinalSum(*aboveShape, *own);
  }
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
  const std::vector<std::string_view> words = preparedWords(lowered);
  if (words.size() >= 2 && allDigitWords(words)) return digitWordsValue(words);
  return word_list_to_number(words);
}

std::optional<__int128> words_to_number_aviation(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  const std::vector<std::string_view> words = preparedWords(lowered);
  if (words.size() < 2) return word_list_to_number(words);
  if (allDigitWords(words)) return digitWordsValue(words);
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
