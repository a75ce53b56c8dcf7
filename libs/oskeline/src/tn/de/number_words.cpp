#include "libs/oskeline/src/tn/de/number_words.h"

namespace oskeline::tn::de {

const DigitWords SPOKEN_DIGITS = {"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::de
