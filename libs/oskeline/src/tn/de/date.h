// German written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/de/ordinal.h"

#include <cstdint>
#include <optional>

namespace oskeline::tn::de::date {

// The month names and templates this rule reads, which the grammar builder reads too.
const date_rules::EuropeanDateLanguage& language();
// The same with the day's ending after an article or preposition.
const date_rules::EuropeanDateLanguage& language_after(ordinal::Ending ending);

// A year of 1100 to 1999 written alone, which German says in hundreds
// ("1749" is "siebzehnhundertneunundvierzig"); a count before a noun is a
// cardinal, which the sentence forms see.
std::optional<std::int64_t> bare_year(std::string_view text);

// Day and month without a year ("1.10.", "am 1.10." after `ending`'s word)
// as two ordinals with that ending, else nothing; the grammar builder reads
// it too.
RuleResult day_month_ordinals(std::string_view text, ordinal::Ending ending);

// The spoken form when the whole text is one of the German written dates
// ("3. Juni", "am 3. Juni", "1980er", "1749"), else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::de::date
