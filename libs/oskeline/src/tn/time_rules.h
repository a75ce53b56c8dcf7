// The colon form of clock times that every language but English reads the
// same way ("14:30", "07:05", "14 : 30"). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace oskeline::tn::time_rules {

struct ClockTime {
  std::uint32_t hour = 0;    // 0 to 23
  std::uint32_t minute = 0;  // 0 to 59
};

// The hour and minute of the trimmed text when it is digits, a colon and
// digits (each side trimmed) within the clock's ranges, else nothing.
std::optional<ClockTime> colon_time(std::string_view trimmed);

struct ColonScore {
  std::uint32_t home = 0;  // 0 to 99
  std::uint32_t away = 0;  // 0 to 9
};

// "3:0", "10:2": one or two digits, a colon and one digit (each side
// trimmed) is a score, since a clock writes two digits of minutes.
std::optional<ColonScore> colon_score(std::string_view trimmed);

// "21.30 h", "21:30 h": a clock time with the hour's letter after it, its
// minutes in two digits.
std::optional<ClockTime> hour_letter_time(std::string_view trimmed);

// Non-empty ASCII digits up to `maximum`, else nothing.
std::optional<std::uint32_t> clock_value(std::string_view text, std::uint32_t maximum);

}  // namespace oskeline::tn::time_rules
