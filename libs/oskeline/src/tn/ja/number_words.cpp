#include "libs/oskeline/src/tn/ja/number_words.h"

namespace oskeline::tn::ja {

const DigitWords SPOKEN_DIGITS = {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"};

std::optional<std::string_view> digit_word(char32_t c) { return digitWordIn(SPOKEN_DIGITS, c); }

}  // namespace oskeline::tn::ja
