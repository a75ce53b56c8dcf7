/*
 * Turns the written forms of a clock time or a score into numbers, or nothing when any part fails.
 * The two clock readers pass hour and minute through one bounded digit reader. The score reader
 * takes one digit after the colon where the clock readers want two, so no text is both a time and
 * a score.
 */
#include "libs/oskeline/src/tn/time_rules.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::tn::time_rules {

std::optional<std::uint32_t> clock_value(std::string_view text, std::uint32_t maximum) {
  // The digit test comes before parsing, so a sign or an inner space refuses the text.
  if (text.empty() || !text_routines::all_ascii_digits(text)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(text);
  if (!value || *value > maximum) return std::nullopt;
  return value;
}

std::optional<ClockTime> colon_time(std::string_view trimmed) {
  // Splitting at the first colon leaves "30:45" of "12:30:45", which the two-digit test below
  // refuses.
  const auto parts = text_routines::split_at_first(trimmed, U':');
  if (!parts) return std::nullopt;
  const std::optional<std::uint32_t> hour = clock_value(text_routines::trim(parts->first), 23);
  // A clock writes its minutes with two digits: "3:0" is a score, not three o'clock.
  const std::string_view minuteText = text_routines::trim(parts->second);
  if (minuteText.size() != 2) return std::nullopt;
  const std::optional<std::uint32_t> minute = clock_value(minuteText, 59);
  if (!hour || !minute) return std::nullopt;
  return ClockTime{*hour, *minute};
}

std::optional<ClockTime> hour_letter_time(std::string_view trimmed) {
  if (!trimmed.ends_with('h')) return std::nullopt;
  const std::string_view clock = text_routines::trim(trimmed.substr(0, trimmed.size() - 1));
  const std::size_t mark = clock.find_first_of(".:");
  // Three bytes from the mark on are the mark and two digits: "21.30" has size 5 and its mark at
  // 2.
  if (mark == std::string_view::npos || clock.size() - mark != 3) return std::nullopt;
  const std::optional<std::uint32_t> hour = clock_value(clock.substr(0, mark), 23);
  const std::optional<std::uint32_t> minute = clock_value(clock.substr(mark + 1), 59);
  // The bound on `mark` refuses "021.30", whose hour would pass by value.
  if (!hour || !minute || mark > 2) return std::nullopt;
  return ClockTime{*hour, *minute};
}

std::optional<ColonScore> colon_score(std::string_view trimmed) {
  const auto parts = text_routines::split_at_first(trimmed, U':');
  if (!parts) return std::nullopt;
  const std::string_view home = text_routines::trim(parts->first);
  const std::string_view away = text_routines::trim(parts->second);
  if (home.empty() || home.size() > 2 || away.size() != 1 || !text_routines::all_ascii_digits(home) ||
      !text_routines::all_ascii_digits(away)) {
    return std::nullopt;
  }
  // One or two digits always fit, so the value is there.
  return ColonScore{*text_routines::parse_u32(home), static_cast<std::uint32_t>(away[0] - '0')};
}

}  // namespace oskeline::tn::time_rules
