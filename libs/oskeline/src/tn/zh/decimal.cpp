/*
 * Reads decimals and dotted or lettered version numbers with Chinese words, using one settings
 * constant that language also hands out. The integer side is read as a number and the digits after
 * the point one by one.
 */
#include "libs/oskeline/src/tn/zh/decimal.h"

#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::zh::decimal {

namespace {

constexpr std::string_view kChineseDecimalScales[] = {"yi", "wan"};

constexpr number_rules::DecimalLanguage kChineseDecimal{
    number_rules::DecimalSeparator::point_only, "{} dian {}", "fu {} dian {}", kChineseDecimalScales, number_to_words,
    spell_digits, '\0', '\0', false, "\u7248\u672C"};

}  // namespace

const number_rules::DecimalLanguage& language() { return kChineseDecimal; }

RuleResult parse(std::string_view text) {
  // The order matters: a text that the decimal reader accepts never reaches the version readers,
  // and the lettered version with its lead word comes last.
  if (RuleResult decimal = number_rules::read_decimal(text, kChineseDecimal)) return decimal;
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "dian")) return version;
  if (RuleResult named = number_rules::read_named_lettered_version(text, number_to_words, spell_digits, "dian")) {
    return named;
  }
  return number_rules::read_lettered_version(text, kChineseDecimal.version_lead, number_to_words, spell_digits, "dian");
}

}  // namespace oskeline::tn::zh::decimal
