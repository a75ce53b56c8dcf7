// Spanish written ordinal numbers and how they are spoken.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <span>
#include <string_view>

namespace oskeline::tn::es::ordinal {

// The words after which "1.º" and "3.º" stay "primero" and "tercero": no
// noun follows them.
std::span<const std::string_view> non_nouns();

// The spoken form when the whole text is one of the Spanish written ordinal
// numbers, or "primero" or "tercero" before a noun ("3.º piso" is "tercer
// piso"), else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::tn::es::ordinal
