#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh {

const DigitWords SPOKEN_DIGITS = {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::zh
