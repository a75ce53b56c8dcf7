/*
 * Reads Hindi decimals and dotted version numbers through the shared number rules, using one
 * constant record of Hindi settings. parse tries the decimal first and the first success wins: a
 * decimal is spoken with "dashmlav", whereas the two version readings after it are given "point".
 */
#include "libs/oskeline/src/tn/hi/decimal.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::decimal {

namespace {

constexpr std::string_view kHindiDecimalScales[] = {"crore", "lakh", "hazaar"};

constexpr number_rules::DecimalLanguage kHindiDecimal{
    number_rules::DecimalSeparator::point_only, "{} dashmlav {}", "rhin {} dashmlav {}", kHindiDecimalScales, number_to_words,
    spell_digits, ',', '.', true, "Version "};

}  // namespace

const number_rules::DecimalLanguage& language() { return kHindiDecimal; }

RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kHindiDecimal)) return decimal;
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "point")) return version;
  return number_rules::read_lettered_version(text, kHindiDecimal.version_lead, number_to_words, spell_digits, "point");
}

}  // namespace oskeline::tn::hi::decimal
