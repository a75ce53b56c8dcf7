// Chinese spoken dates (二零二四年三月五日, 纪元前) written with digits inside a
// text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::zh::date {

// The text with the era words in their usual form, years read digit by
// digit, and the numbers before 月 and 日 written in digits.
std::string process(std::string_view text);

// The text with the run of Chinese numerals right before every `marker`
// written in digits (an unreadable run stays).
std::string replace_zh_number_before_marker(std::string_view text, std::string_view marker);

}  // namespace oskeline::itn::zh::date
