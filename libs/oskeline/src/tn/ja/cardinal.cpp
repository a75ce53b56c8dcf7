#include "libs/oskeline/src/tn/ja/cardinal.h"

#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::ja::cardinal {

RuleResult parse(std::string_view text) {
  static constexpr number_rules::CardinalLanguage kJapaneseCardinal{U" ,.\u00A0", "mainasu ", number_to_words, false};
  return number_rules::read_cardinal(text, kJapaneseCardinal);
}

}  // namespace oskeline::tn::ja::cardinal
