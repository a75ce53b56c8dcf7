#include "libs/oskeline/src/tn/de/decimal.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::decimal {

namespace {

constexpr std::string_view kGermanDecimalScales[] = {"billiarden", "billiarde", "billionen", "billion", "milliarden", "milliarde", "millionen", "million", "tausend"};

constexpr number_rules::DecimalLanguage kGermanDecimal{
    number_rules::DecimalSeparator::comma_only, "{} komma {}", "minus {} komma {}", kGermanDecimalScales, number_to_words,
    spell_digits, '\0', '\0', false};

}  // namespace

const number_rules::DecimalLanguage& language() { return kGermanDecimal; }

RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kGermanDecimal)) return decimal;
  return number_rules::read_dotted_number(text, number_to_words, spell_digits, "punkt");
}

}  // namespace oskeline::tn::de::decimal
