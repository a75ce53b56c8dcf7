/*
 * Turns a French written decimal, or failing that a version number, into words. The text passes
 * through up to three shared readers in turn and the first result wins. They are all given
 * number_to_words and spell_digits, so the French number words are the same whichever reader
 * matches.
 */
#include "libs/oskeline/src/tn/fr/decimal.h"

#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::fr::decimal {

namespace {

constexpr std::string_view kFrenchDecimalScales[] = {"billiard", "billion", "milliard", "milliards", "million", "millions", "mille"};

constexpr number_rules::DecimalLanguage kFrenchDecimal{
    number_rules::DecimalSeparator::point_else_comma, "{} virgule {}", "moins {} virgule {}", kFrenchDecimalScales, number_to_words,
    spell_digits, '.', ',', false, "version "};

}  // namespace

const number_rules::DecimalLanguage& language() { return kFrenchDecimal; }

RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kFrenchDecimal)) return decimal;
  // Reached only once read_decimal has declined the text; from here on the separator word is
  // "point" instead of "virgule".
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "point")) return version;
  return number_rules::read_lettered_version(text, kFrenchDecimal.version_lead, number_to_words, spell_digits, "point");
}

}  // namespace oskeline::tn::fr::decimal
