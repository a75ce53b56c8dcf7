// The Chinese word rule, which no chain calls: it keeps its text as it is.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::zh::word {

// An unchanged copy of the text.
std::string process(std::string_view text);

}  // namespace oskeline::itn::zh::word
