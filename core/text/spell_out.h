// English spell-out of integers: ICU's rule-based spell-out for the locale
// "en_US_POSIX" ("one thousand two hundred thirty-four", "minus seven").
// From 10^18 up ICU writes digits with grouping ("1,000,000,000,000,000,000"),
// and the smallest 64-bit integer comes back as plain digits: callers that
// want words test the result for digits.
//
// Thread rule: any thread; each thread keeps its own formatter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvello::text {

// None only when the formatter cannot be made or fails.
std::optional<std::string> spelledOutNumber(std::int64_t value);

}  // namespace korvello::text
