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

// The Indian grouping ("1,00,000", "12,34,567"): a first group of one or two
// digits, then groups of two digits, the last group of three, each after one
// separator; one number uses one separator throughout. A plain run of digits
// is grouped too.
bool groups_indian(std::string_view text, std::u32string_view separators);

// Whether `text` (after its sign) is an integer grouped by the thousands
// mark `mark` rather than a decimal: `mark` occurs, `other` does not, and
// the groups are a first group of one to three digits not beginning with
// "0", then groups of exactly three digits (with `indian`, the Indian
// grouping as well). "1.000" is grouped; "0.125", "3.14" and "1.50" are not.
bool marks_thousands(std::string_view text, char mark, char other, bool indian);

}  // namespace oskeline::tn::number_grouping
