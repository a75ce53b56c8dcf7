// Japanese spoken ordinals (第三, 三番目) written with digits inside a text.
// Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::ja::ordinal {

// The text with the kanji number before every 番目 and after every 第
// written in digits; 第 and 番目 stay.
std::string process(std::string_view text);

}  // namespace oskeline::itn::ja::ordinal
