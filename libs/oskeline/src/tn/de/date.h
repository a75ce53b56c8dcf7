// German written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/date_rules.h"

namespace oskeline::tn::de::date {

// The month names and templates this rule reads, which the grammar builder reads too.
const date_rules::EuropeanDateLanguage& language();

// The spoken form when the whole text is one of the German written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::date
