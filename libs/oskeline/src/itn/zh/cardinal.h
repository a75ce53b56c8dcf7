// Chinese numbers in Chinese numerals and their digits.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::zh::cardinal {

// The text with the numbers still written in Chinese numerals rewritten in digits.
std::string replace_zh_numbers(std::string_view text);

}  // namespace oskeline::itn::zh::cardinal
