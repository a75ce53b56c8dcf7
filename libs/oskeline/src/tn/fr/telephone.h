// French written telephone numbers read as spoken digits, group by group:
// "01 23 45 67 89" is "zero un, deux trois, quatre cinq, six sept, huit neuf".
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::fr::telephone {

// The words and marks this rule reads, which the grammar builder reads too.
const number_rules::TelephoneLanguage& language();

// The spoken form when the trimmed text has at least seven ASCII digits, no
// character but digits, space, "(", ")", "+", "-" and ".", and at least one
// separator (a run of digits alone is no telephone number); else nothing.
RuleResult parse(std::string_view text);

// The digit groups every telephone rule reads.
using number_rules::split_digit_groups;

}  // namespace oskeline::tn::fr::telephone
