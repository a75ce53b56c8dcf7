// Hindi spoken ordinals (पाँचवीं, दो सौवां) written with Devanagari digits
// and their suffix inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <string_view>

namespace oskeline::itn::hi::ordinal {

// Tested in this order; the candrabindu forms are no suffixes.
inline constexpr std::array<std::string_view, 3> ORDINAL_SUFFIXES = {"वीं", "वां", "वें"};

// The text with every one of its spoken ordinals written as digits and suffix.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::ordinal
