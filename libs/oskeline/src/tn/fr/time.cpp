/*
 * Reads a clock time written with "h" or with a colon and speaks it in French. Both forms are
 * reduced to an hour and a minute, so the wording does not depend on how the time was written.
 */
#include "libs/oskeline/src/tn/fr/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::fr::time {

namespace {

// Hours 0 and 12 are named rather than counted and drop "heures": 0:15 is "minuit quinze" and
// 12:00 is "midi", while 14:30 is "quatorze heures trente".
std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  if (hour == 0) return minute == 0 ? "minuit" : "minuit " + number_to_words(minute);
  if (hour == 12) return minute == 0 ? "midi" : "midi " + number_to_words(minute);
  if (minute == 0) return number_to_words(hour) + " heures";
  return number_to_words(hour) + " heures " + number_to_words(minute);
}

// "14h30", "7h": no space between the hour and "h".
std::optional<time_rules::ClockTime> hTime(std::string_view trimmed) {
  // Lowering the text lets "14H30" read like "14h30".
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::size_t at = lowered.find('h');
  if (at == std::string::npos) return std::nullopt;
  const std::optional<std::uint32_t> hour = time_rules::clock_value(std::string_view(lowered).substr(0, at), 23);
  // Spaces are trimmed after the "h" but not before it, so "14h 30" keeps its minutes.
  const std::string_view minuteText = text_routines::trim(std::string_view(lowered).substr(at + 1));
  // With nothing after the "h" the minute is 0, so "7h" is "sept heures"; otherwise it may be at
  // most 59.
  const std::optional<std::uint32_t> minute =
      minuteText.empty() ? std::optional<std::uint32_t>(0) : time_rules::clock_value(minuteText, 59);
  if (!hour || !minute) return std::nullopt;
  return time_rules::ClockTime{*hour, *minute};
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  std::optional<time_rules::ClockTime> clock = hTime(trimmed);
  // The colon form is tried whenever the "h" form fails, be it for a missing "h" or for a value
  // out of range.
  if (!clock) clock = time_rules::colon_time(trimmed);
  if (!clock) return std::nullopt;
  return verbalize(clock->hour, clock->minute);
}

}  // namespace oskeline::tn::fr::time
