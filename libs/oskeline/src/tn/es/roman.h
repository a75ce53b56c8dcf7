// Spanish Roman numerals and how they are spoken:
// "Carlos III" is "Carlos tercero", "siglo XVIII" "siglo dieciocho". Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <span>
#include <string_view>

namespace oskeline::tn::es::roman {

// The words after which a numeral counts what they name.
std::span<const std::string_view> keywords();
// Capitalized words that begin sentences, after which a numeral is none.
std::span<const std::string_view> non_names();
// The articles before a numeral and a noun ("El XV Congreso") with which
// its ordinal agrees.
std::span<const std::string_view> masculine_articles();
std::span<const std::string_view> feminine_articles();

// The spoken form when the whole text is one of the Spanish written Roman numerals, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::roman
