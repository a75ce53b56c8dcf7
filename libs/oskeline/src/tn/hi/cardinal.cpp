/*
 * Reads Hindi cardinals by handing the shared number rules one constant record of Hindi settings;
 * parse tries a plain cardinal first, and only when that fails a number with letters in front.
 */
#include "libs/oskeline/src/tn/hi/cardinal.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kHindiCardinal{U" ,.\u00A0", "rhin ", number_to_words, true, spell_digits};

}  // namespace

const number_rules::CardinalLanguage& language() { return kHindiCardinal; }

RuleResult parse(std::string_view text) {
  if (RuleResult number = number_rules::read_cardinal(text, kHindiCardinal)) return number;
  return number_rules::read_letter_prefixed_number(text, kHindiCardinal);
}

}  // namespace oskeline::tn::hi::cardinal
