// Trimming of white space and line breaks (the Unicode White_Space
// property) at both ends of a UTF-8 text. Pure; any thread.
#pragma once

#include <string_view>

namespace korvello {

// The part of `text` without leading and trailing white space and line
// breaks; a view into `text`.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

inline bool isBlankText(std::string_view text) { return trimmingWhitespaceAndNewlines(text).empty(); }

}  // namespace korvello
