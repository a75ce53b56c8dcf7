// Japanese spoken times (三時十五分) written with digits inside a text. Pure;
// any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::ja::time {

// The text with the kanji numbers before 時 and before 分 (unless 分 is
// followed by の, a fraction) written in digits.
std::string process(std::string_view text);

}  // namespace oskeline::itn::ja::time
