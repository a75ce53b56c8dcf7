/*
 * Reads a clock time in colon form or, failing that, in hour letter form, and words the hour and
 * minute it yields.
 */
#include "libs/oskeline/src/tn/es/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::es::time {

namespace {

// Does no range check of its own. 0:00 and 12:00 have their own words; 0:30 is "cero treinta".
// Only the hour is made feminine, so 15:21 ends in "veintiuno".
std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  if (minute == 0 && hour == 0) return "medianoche";
  if (minute == 0 && hour == 12) return "mediodia";
  // The hour is "la hora": "la una", "las veintiuna".
  const std::string hourWords = cardinal::feminine(number_to_words(hour));
  if (minute == 0) return hourWords + " en punto";
  return hourWords + " " + number_to_words(minute);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  std::optional<time_rules::ClockTime> clock = time_rules::colon_time(trimmed);
  if (!clock) clock = time_rules::hour_letter_time(trimmed);
  if (!clock) return std::nullopt;
  return verbalize(clock->hour, clock->minute);
}

}  // namespace oskeline::tn::es::time
