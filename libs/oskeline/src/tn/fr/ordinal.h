// French written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <string>

namespace oskeline::tn::fr::ordinal {

// The ordinal of a number from its number words, formed at their end: a
// final "cinq" takes "uieme", a final "neuf" becomes "neuvieme", a final "e"
// gives way to "ieme", and any other end takes "ieme".
std::string ordinal_words(std::string words);

// The spoken form when the whole text is one of the French written ordinal numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::ordinal
