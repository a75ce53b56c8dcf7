// German words for the digits 0 to 9 ("fuenf" in ASCII): the words that the
// German written-to-spoken rules read digits with, one at a time.
#pragma once

#include "libs/oskeline/src/digit_words.h"

namespace oskeline::tn::de {

extern const DigitWords SPOKEN_DIGITS;

// The word of an ASCII digit; nothing for any other character.
std::optional<std::string_view> digit_word(char32_t c);

}  // namespace oskeline::tn::de
