/*
 * Binds the Chinese cardinal settings to the shared reader in number_rules: parse reads text with
 * them, and language hands the same constant to other rules.
 */
#include "libs/oskeline/src/tn/zh/cardinal.h"

#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::zh::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kChineseCardinal{U" ,.\u00A0", "fu ", number_to_words, false, spell_digits};

}  // namespace

const number_rules::CardinalLanguage& language() { return kChineseCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kChineseCardinal); }

}  // namespace oskeline::tn::zh::cardinal
