// Written forms of English abbreviations and titles and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::en::whitelist {

extern const Lazy<TextTable> WHITELIST;

// The spoken form when the whole text is one of the English abbreviations and fixed forms of the
// whitelist, else nothing.
RuleResult parse(std::string_view text);

// A height in feet and inches ("5'11\"", "6′0″"): one to eight feet and
// up to eleven inches, as words; else nothing.
RuleResult height(std::string_view text);

}  // namespace oskeline::tn::en::whitelist
