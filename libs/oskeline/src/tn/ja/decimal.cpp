/*
 * Reads Japanese decimals and, when the text is not one, version numbers, with "ten" for the point
 * in both.
 */
#include "libs/oskeline/src/tn/ja/decimal.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::ja::decimal {

namespace {

constexpr std::string_view kJapaneseDecimalScales[] = {"oku", "man"};

constexpr number_rules::DecimalLanguage kJapaneseDecimal{
    number_rules::DecimalSeparator::point_else_comma, "{} ten {}", "mainasu {} ten {}", kJapaneseDecimalScales, number_to_words,
    spell_digits, ',', '.', false, "\u30D0\u30FC\u30B8\u30E7\u30F3"};

}  // namespace

const number_rules::DecimalLanguage& language() { return kJapaneseDecimal; }

// The order decides how a text that fits more than one form is spoken: the plain decimal comes
// first, then the dotted number, then the two lettered version forms. Only the last of these takes
// the lead word "バージョン" from the language constant. Each reader gets the untouched text.
RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kJapaneseDecimal)) return decimal;
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "ten")) return version;
  if (RuleResult named = number_rules::read_named_lettered_version(text, number_to_words, spell_digits, "ten")) {
    return named;
  }
  return number_rules::read_lettered_version(text, kJapaneseDecimal.version_lead, number_to_words, spell_digits, "ten");
}

}  // namespace oskeline::tn::ja::decimal
