/*
 * Reads decimals, dotted version numbers and numbers with a scale word or letter. The trimmed text
 * first goes to the shared version readers; if neither takes it, a scale ending is cut off, the
 * number before it turned into words and the ending put back as written. "2.5 K" is thus "two
 * point five K".
 */
#include "libs/oskeline/src/tn/en/decimal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::en::decimal {

namespace {

constexpr std::string_view kDecimalScaleWords[] = {"thousand", "million", "billion", "trillion", "quadrillion",
                                                   "quintillion"};
constexpr std::string_view kDecimalScaleLetters = "KMBGT";

// Both views borrow, from the text given or from the constant word list, so they must not outlive
// that text.
struct DecimalSuffix {
  std::string_view number;
  std::string_view suffix;
};

// The number part and the scale word or letter that ends the text, if one
// does with a number before it.
std::optional<DecimalSuffix> decimalScaleSuffix(std::string_view text) {
  // A blank before a scale word is optional, so "5million" is cut like "5 million"; a word with no
  // number before it is not accepted.
  for (const std::string_view word : kDecimalScaleWords) {
    if (!text.ends_with(word)) continue;
    const std::string_view number = text_routines::trim_end(text.substr(0, text.size() - word.size()));
    if (!number.empty()) return DecimalSuffix{number, word};
  }
  // A single letter needs a blank before it, so "2.5K" gets no suffix here and then fails the
  // digit test.
  if (text.size() >= 2 && kDecimalScaleLetters.find(text.back()) != std::string_view::npos &&
      text[text.size() - 2] == ' ') {
    const std::string_view number = text_routines::trim_end(text.substr(0, text.size() - 1));
    if (!number.empty()) return DecimalSuffix{number, text.substr(text.size() - 1)};
  }
  return std::nullopt;
}

bool decimalDigitsOnly(std::string_view text) { return !text.empty() && text_routines::all_ascii_digits(text); }

// The words of a number part, or nothing.
RuleResult decimalNumberWords(std::string_view number, bool hasSuffix) {
  // The split is at the first full stop, so a second one lands in the fraction and fails its digit
  // test.
  if (const auto point = text_routines::split_at_first(number, U'.')) {
    std::string_view integer = point->first;
    const std::string_view fraction = point->second;
    const bool negative = integer.starts_with('-');
    if (negative) integer.remove_prefix(1);
    // The integer part may be missing: ".5" is "point five" and "-.5" is "minus point five".
    if (!(integer.empty() || decimalDigitsOnly(integer)) || !decimalDigitsOnly(fraction)) return std::nullopt;
    const std::string fractionWords = spell_digits(fraction);
    const std::string_view sign = negative ? "minus " : "";
    if (integer.empty()) return std::string(sign) + "point " + fractionWords;
    const std::optional<std::int64_t> value = text_routines::parse_i64(integer);
    if (!value) return std::nullopt;
    return std::string(sign) + number_to_words(*value) + " point " + fractionWords;
  }
  // A number without a point is read only when a scale follows, as in "5 million"; a plain "5" is
  // nothing here.
  if (!hasSuffix) return std::nullopt;
  const bool negative = number.starts_with('-');
  if (negative) number.remove_prefix(1);
  if (!decimalDigitsOnly(number)) return std::nullopt;
  // The integer has to fit 64 bits, while a fraction is spelled digit by digit and has no such
  // limit.
  const std::optional<std::int64_t> value = text_routines::parse_i64(number);
  if (!value) return std::nullopt;
  return (negative ? "minus " : "") + number_to_words(*value);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (RuleResult version = number_rules::read_dotted_number(trimmed, number_to_words, spell_digits, "point")) {
    return version;
  }
  // "v2.4.1" is said as "version 2.4.1".
  if (RuleResult version = number_rules::read_lettered_version(trimmed, "version ", number_to_words, spell_digits, "point")) {
    return version;
  }
  const std::optional<DecimalSuffix> suffix = decimalScaleSuffix(trimmed);
  // Whether a scale was found is passed along because it decides if a whole number is accepted.
  RuleResult words = decimalNumberWords(suffix ? suffix->number : trimmed, suffix.has_value());
  if (!words || !suffix) return words;
  return *words + " " + std::string(suffix->suffix);
}

}  // namespace oskeline::tn::en::decimal
