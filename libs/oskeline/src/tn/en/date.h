// English written dates and years and how they are spoken: "January 5, 2024"
// is "january fifth, twenty twenty four", "1990s" "nineteen nineties",
// "1Q2024" "the first quarter of twenty twenty four", "500 BC" "five hundred
// BC". The year reading is shared with the range and street-address rules.
// Pure functions over constant tables; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskeline::tn::en::date {

// The spoken form when the whole text is one of the English written dates, else nothing.
RuleResult parse(std::string_view text);

// A year as English years are read aloud: 1999 "nineteen ninety nine",
// 2005 "two thousand five", 2010 "twenty ten", 1900 "nineteen hundred".
std::string verbalize_year(std::uint32_t year);

// The readers the rule is built of.
// The lower-case month name of "Jan", "jan.", "SEPT." and the like.
std::optional<std::string_view> parse_month_name(std::string_view piece);
// A day 1 to 31, with any ordinal suffix ("05", "5th").
std::optional<std::uint32_t> parse_day(std::string_view piece);
// "first" to "thirty first"; other values the number words and "th".
std::string day_ordinal(std::uint32_t day);
// The spoken form of a two- or four-digit year ("05" is "zero five").
std::optional<std::string> parse_year(std::string_view piece);
// "nineties" for "ninety", "hundreds" for "hundred"; nothing for words
// without a decade plural.
std::optional<std::string_view> decade_plural(std::string_view word);
// A date with a month name: month and day, or day and month, with an
// optional four-digit year.
std::optional<std::string> parse_written_date(std::string_view text);

}  // namespace oskeline::tn::en::date
