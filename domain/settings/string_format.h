// printf-style filling of interface formats, as the string tables use them:
// "%@" (text), "%d"/"%lld"/"%u"... (integers), "%f"/"%.1f"/"%g"... (reals),
// "%%", positional forms ("%2$@"), flags "-", "0" and a width. Numbers are
// written for a locale: its digits and decimal separator, never grouped.
// Thread-safe.
//
// Arguments that do not fit their placeholder are written in their own kind
// (text under "%lld" stays text); a placeholder without an argument writes
// nothing; an unknown conversion is copied as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvello {

using FormatArgument = std::variant<std::string, std::int64_t, double>;

// `localeID` is a BCP 47 identifier ("en", "de", "zh-Hans"); empty means
// plain formatting without a locale (ASCII digits, "." separator).
std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments,
                         const std::string& localeID);

// The placeholders of a format in order of appearance, as their kinds: 's'
// (text), 'i' (integer) or 'r' (real); positional placeholders are listed by
// position. Used to check tables against the callers' arguments.
std::string formatPlaceholderKinds(std::string_view format);

}  // namespace korvello
