// Locale-aware number texts on ICU, shared by the interface texts: integers
// in a locale's digits without grouping, and decimals with its separator.
// `localeID` is a BCP 47 identifier ("en", "zh-Hans", "nb"); "en_US_POSIX"
// gives plain ASCII formatting. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace korvello {

std::string formatIntegerWithoutGrouping(const std::string& localeID, std::int64_t value);

// `value` with exactly `fractionDigits` digits after the separator (rounded
// half-even), no grouping. Not-finite values are written "nan", "inf", "-inf".
std::string formatDecimalWithoutGrouping(const std::string& localeID, double value, int fractionDigits);

}  // namespace korvello
