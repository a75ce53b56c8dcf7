// Japanese numbers in kanji numerals and their digits.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::ja::cardinal {

// The text with the numbers still written in kanji numerals rewritten in digits.
std::string replace_kanji_numbers(std::string_view text);

}  // namespace oskeline::itn::ja::cardinal
