// Digit grouping of written numbers: whether separators stand only between
// groups of thousands ("12,345", never "1,2,3" or "12,34"). Each language
// names its own separator characters. Pure functions; any thread.
#pragma once

#include <string_view>

namespace oskeline::tn::number_grouping {

// True when `text` is a non-empty run of ASCII digits, or a first group of
// one to three digits followed by groups of exactly three digits, each after
// one separator. `separators` lists the characters that may separate groups
// (UTF-8); one number uses one of them throughout.
bool groups_thousands(std::string_view text, std::u32string_view separators);

}  // namespace oskeline::tn::number_grouping
