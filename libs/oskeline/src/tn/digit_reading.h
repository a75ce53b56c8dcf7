// The digit-by-digit reading every language's number words share: the name
// of each ASCII digit of a text from the language's ten digit names, every
// other character (signs, separators, digits of other scripts) skipped.
// Pure; any thread.
#pragma once

#include "libs/oskeline/src/digit_words.h"

#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn {

// Views into `names`, one per ASCII digit of the text, in order.
std::vector<std::string_view> digit_names_of(const DigitWords& names, std::string_view text);
// The same names joined with single spaces (empty without a digit).
std::string spell_digits_with(const DigitWords& names, std::string_view text);

}  // namespace oskeline::tn
