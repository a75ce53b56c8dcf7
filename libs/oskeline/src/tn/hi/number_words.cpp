#include "libs/oskeline/src/tn/hi/number_words.h"

namespace oskeline::tn::hi {

const DigitWords SPOKEN_DIGITS = {"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::hi
