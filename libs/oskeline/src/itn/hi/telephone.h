// Hindi spoken telephone numbers: runs of digit words written as one
// number, with the country code apart after a plus word. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/cardinal.h"

namespace oskeline::itn::hi::telephone {

// The text with its runs of digit words joined into telephone numbers.
std::string process(std::string_view text);

// The consecutive Devanagari digit words from `position` joined, and the
// number of words used; nothing below 4 digits.
std::optional<std::pair<std::string, std::size_t>> collect_digit_words(cardinal::Words words, std::size_t position);

// The Devanagari digit of "zero" to "nine" (exact lower case).
std::optional<std::string> english_digit_value(std::string_view word);

// A non-empty word of the Devanagari digits only.
bool is_devanagari_digit_word(std::string_view word);

}  // namespace oskeline::itn::hi::telephone
