// Rewrites dates, clock times, currency amounts, percentages, fractions,
// decimals and integers written with digits into Chinese words, so that the
// pinyin dictionaries can read them: "12:05" → "十二点五分".
//
// Pure functions; any thread. The patterns are compiled once, on first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sondrel::MandarinNumberNormalizer {

// The fourteen rules in order, each on the previous one's output. Never fails.
std::string normalize(std::string_view text);

// The readings the rules write, for tests of their own.
std::string digits(std::string_view text);       // digit by digit: 2024 → 二零二四
std::string integer(std::string_view text);      // a quantity, or the text when it is no ASCII int64
std::string number(std::string_view text);       // integer or decimal: 12.50 → 十二点五
std::string reading(std::int64_t value);         // 100010 → 十万零一十

}  // namespace sondrel::MandarinNumberNormalizer
