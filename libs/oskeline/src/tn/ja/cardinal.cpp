/*
 * Supplies the Japanese marks and number words for whole numbers; `parse` hands them to the shared
 * `read_cardinal`, and `language` gives other callers the same constant.
 */
#include "libs/oskeline/src/tn/ja/cardinal.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::ja::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kJapaneseCardinal{U" ,.\u00A0", "mainasu ", number_to_words, false, spell_digits};

}  // namespace

const number_rules::CardinalLanguage& language() { return kJapaneseCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kJapaneseCardinal); }

}  // namespace oskeline::tn::ja::cardinal
