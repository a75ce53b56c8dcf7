// Reading a number from outside text (a header, a child's output, a metric)
// the way the C library reads it in the "C" locale, whatever the process's
// locale: the whole text must be the number, with no white space around it.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

// strtod's forms ("120", "1.5", "-5", "1e3", "0x10", "inf", "nan"); nothing
// when the text is empty, starts with white space or has anything left over.
std::optional<double> parseWholeCLocaleDouble(std::string_view text);

}  // namespace korvello
