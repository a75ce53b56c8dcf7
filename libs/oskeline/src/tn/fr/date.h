// French written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include <span>
#include <string_view>
#include "libs/oskeline/src/tn/date_rules.h"

namespace oskeline::tn::fr::date {

// The month names and templates this rule reads, which the grammar builder reads too.
const date_rules::EuropeanDateLanguage& language();

// The articles after which a day and a month apart by "/" are a date.
std::span<const std::string_view> articles_before_day();

// The spoken form when the whole text is one of the French written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::fr::date
