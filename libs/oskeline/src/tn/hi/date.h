// Hindi written dates and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace oskeline::tn::hi::date {

// A year of 1100 to 1999 written alone, which Hindi says in hundreds ("1869"
// is "attharah sau unhattar"); the sentence forms read it so only where a
// postposition, punctuation or the end follows, a count elsewhere.
std::optional<std::int64_t> bare_year(std::string_view text);
// The postpositions after which a bare year is one ("1869 में").
std::span<const std::string_view> year_postpositions();
// The postpositions after which a day and a month apart by "/" are a date
// ("24/12 को").
std::span<const std::string_view> day_postpositions();

// The spoken form when the whole text is one of the Hindi written dates, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::hi::date
