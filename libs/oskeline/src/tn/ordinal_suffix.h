// The ordinal shape that the Japanese and Chinese ordinal rules share:
// digits followed by "st", "nd", "rd" or "th" ("21st"). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oskeline::tn::ordinal_suffix {

// The value (1 or more, signed 64-bit) of the trimmed text when it is
// digits and one of the four suffixes, else nothing.
std::optional<std::int64_t> english_suffixed_value(std::string_view text);

}  // namespace oskeline::tn::ordinal_suffix
