/*
 * Reads written fractions and mixed numbers as words. parse tidies the spaces around the slash,
 * takes off a whole number if one stands in front, and hands the rest to fraction_words, which
 * reads both sides as 64-bit integers and picks the denominator's word. A part that cannot be read
 * refuses the whole text.
 */
#include "libs/oskeline/src/tn/en/fraction.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"

namespace oskeline::tn::en::fraction {

namespace {

bool isFractionAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The denominator without an ordinal suffix in any letter case after its
// digits ("4th", "4TH"); the suffix need not fit the number.
std::string_view denominatorWithoutSuffix(std::string_view text) {
  // A suffix needs at least one digit before it, and the check also keeps the subtraction below
  // from wrapping around on short text.
  if (text.size() <= 2) return text;
  const std::string_view digits = text.substr(0, text.size() - 2);
  const std::string_view letters = text.substr(text.size() - 2);
  if (!isFractionAsciiLetter(letters[0]) || !isFractionAsciiLetter(letters[1]) ||
      !text_routines::all_ascii_digits(digits)) {
    return text;
  }
  const std::string lowered = text_routines::ascii_lower(letters);
  if (lowered != "st" && lowered != "nd" && lowered != "rd" && lowered != "th") return text;
  return digits;
}

}  // namespace

RuleResult fraction_words(std::string_view text, bool after_whole_number) {
  const auto slash = text_routines::split_at_first(text, U'/');
  if (!slash) return std::nullopt;
  const std::optional<std::int64_t> numerator = text_routines::parse_i64(text_routines::trim(slash->first));
  if (!numerator) return std::nullopt;
  const std::optional<std::int64_t> denominator =
      text_routines::parse_i64(denominatorWithoutSuffix(text_routines::trim(slash->second)));
  if (!denominator) return std::nullopt;

  std::string denominatorWord;
  // Handled before the plural forms, so "3/1" is "three over one" and not built from an ordinal.
  if (*denominator == 1) return number_to_words(*numerator) + " over one";
  // "2 1/2" ends in "a half", whereas "1/2" standing alone falls through to "one half".
  if (*numerator == 1 && after_whole_number && *denominator == 2) return std::string("a half");
  // Only a numerator of exactly 1 takes the singular, so "0/3" is "zero thirds".
  const bool one = *numerator == 1;
  switch (*denominator) {
    case 2: denominatorWord = one ? "half" : "halves"; break;
    case 3: denominatorWord = one ? "third" : "thirds"; break;
    case 4: denominatorWord = one ? "quarter" : "quarters"; break;
    default: denominatorWord = ordinal::ordinal_words(*denominator) + (one ? "" : "s"); break;
  }
  return number_to_words(*numerator) + " " + denominatorWord;
}

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.find('/') == std::string_view::npos) return std::nullopt;
  // One space directly before and one directly after a slash disappear.
  const std::string joined = text_routines::replace_all(text_routines::replace_all(trimmed, " /", "/"), "/ ", "/");
  // With the spaces at the slash gone, the first space left divides the whole number from the
  // fraction: "2 1 / 2" has become "2 1/2".
  const std::size_t space = joined.find(' ');
  if (space == std::string::npos) return fraction_words(joined, false);
  const std::string_view whole = text_routines::trim(std::string_view(joined).substr(0, space));
  const std::optional<std::int64_t> wholeValue = text_routines::parse_i64(whole);
  if (!wholeValue) return std::nullopt;
  // Trimming lets further spaces stand after the whole number, as in "2  1/2".
  const RuleResult fractionPart = fraction_words(text_routines::trim(std::string_view(joined).substr(space + 1)), true);
  if (!fractionPart) return std::nullopt;
  return number_to_words(*wholeValue) + " and " + *fractionPart;
}

}  // namespace oskeline::tn::en::fraction
