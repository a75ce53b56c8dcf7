// Chinese spoken dates rewritten in written form inside a text.
#pragma once

#include "libs/oskeline/src/rule.h"

namespace oskeline::itn::zh::date {

// The text with every one of its spoken dates rewritten in written form.
std::string process(std::string_view text);

}  // namespace oskeline::itn::zh::date
