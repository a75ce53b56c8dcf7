#include "libs/oskeline/src/tn/hi/cardinal.h"

#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::hi::cardinal {

RuleResult parse(std::string_view text) {
  static constexpr number_rules::CardinalLanguage kHindiCardinal{U" ,.\u00A0", "rhin ", number_to_words, true};
  return number_rules::read_cardinal(text, kHindiCardinal);
}

}  // namespace oskeline::tn::hi::cardinal
