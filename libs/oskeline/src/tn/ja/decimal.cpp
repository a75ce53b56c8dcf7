#include "libs/oskeline/src/tn/ja/decimal.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::ja::decimal {

namespace {

constexpr std::string_view kJapaneseDecimalScales[] = {"oku", "man"};

constexpr number_rules::DecimalLanguage kJapaneseDecimal{
    number_rules::DecimalSeparator::point_else_comma, "{} ten {}", "mainasu {} ten {}", kJapaneseDecimalScales, number_to_words,
    spell_digits, ',', '.', false};

}  // namespace

const number_rules::DecimalLanguage& language() { return kJapaneseDecimal; }

RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kJapaneseDecimal)) return decimal;
  return number_rules::read_dotted_number(text, number_to_words, spell_digits, "ten");
}

}  // namespace oskeline::tn::ja::decimal
