// French words for the digits 0 to 9 (zero without an accent): the words that the
// French written-to-spoken rules read digits with, one at a time.
#pragma once

#include "libs/oskeline/src/digit_words.h"

namespace oskeline::tn::fr {

extern const DigitWords SPOKEN_DIGITS;

// The word of an ASCII digit; nothing for any other character.
std::optional<std::string_view> digit_word(char32_t c);

}  // namespace oskeline::tn::fr
