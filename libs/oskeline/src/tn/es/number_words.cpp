#include "libs/oskeline/src/tn/es/number_words.h"

namespace oskeline::tn::es {

const DigitWords SPOKEN_DIGITS = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::es
