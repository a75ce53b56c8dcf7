/*
 * Reads Spanish decimals and, failing that, dotted numbers and lettered versions, by giving the
 * shared readers this language's words. Decimals join their parts with "coma", the other two are
 * given "punto".
 */
#include "libs/oskeline/src/tn/es/decimal.h"

#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::es::decimal {

namespace {

// Longer phrases stand before those they begin with, such as "mil millones" before "mil"; a
// first-match search depends on that.
constexpr std::string_view kSpanishDecimalScales[] = {"billones", "billon", "mil millones", "millones", "millon", "mil"};

constexpr number_rules::DecimalLanguage kSpanishDecimal{
    number_rules::DecimalSeparator::point_else_comma, "{} coma {}", "menos {} coma {}", kSpanishDecimalScales, number_to_words,
    spell_digits, '.', ',', false, "versi\u00F3n "};

}  // namespace

const number_rules::DecimalLanguage& language() { return kSpanishDecimal; }

// Decimals are tried first, so text that several readers would accept is spoken as a decimal.
RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kSpanishDecimal)) return decimal;
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "punto")) return version;
  return number_rules::read_lettered_version(text, kSpanishDecimal.version_lead, number_to_words, spell_digits, "punto");
}

}  // namespace oskeline::tn::es::decimal
