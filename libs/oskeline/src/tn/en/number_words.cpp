#include "libs/oskeline/src/tn/en/number_words.h"

namespace oskeline::tn::en {

const DigitWords SPOKEN_DIGITS = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::en
