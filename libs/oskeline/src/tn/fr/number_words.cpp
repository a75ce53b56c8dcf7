#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr {

const DigitWords SPOKEN_DIGITS = {"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::fr
