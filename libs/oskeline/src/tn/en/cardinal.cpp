/*
 * Reads a whole text as one integer, either as a number with "and" or digit by digit, once the
 * sign is off and the grouping of thousands is checked.
 */
#include "libs/oskeline/src/tn/en/cardinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/number_grouping.h"
#include "libs/oskeline/src/tn/units.h"

namespace oskeline::tn::en::cardinal {

RuleResult parse(std::string_view text) {
  std::string_view rest = text_routines::trim(text);
  if (rest.empty()) return std::nullopt;
  const bool negative = rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  // Commas, or spaces, separate thousands only: a comma anywhere else would
  // make a list such as "1,2,3" read as one number.
  if (!number_grouping::groups_thousands(rest, U", ")) return std::nullopt;
  const bool hadComma = rest.find_first_of(", ") != std::string_view::npos;
  std::string digits = text_routines::remove_commas(rest);
  std::erase(digits, ' ');

  // A sign, a separator, a lone digit, or two to four digits without a leading zero make a number.
  // "1234" passes by its length and "12,345" by its comma, while "12345" and "007" are spelled.
  const bool numberReading =
      negative || hadComma || digits.size() < 2 || (digits.front() != '0' && digits.size() < 5);
  if (!numberReading) return text_routines::join_words(digit_words(digits));
  const std::optional<unsigned __int128> value = parse_u128(digits);
  if (!value) return std::nullopt;
  const std::string words = number_to_words_and(*value);
  return negative ? "minus " + words : words;
}

}  // namespace oskeline::tn::en::cardinal
