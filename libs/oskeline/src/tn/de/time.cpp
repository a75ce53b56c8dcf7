/*
 * Reads German clock times and scores written with a colon. `parse` trims the text and tries one
 * written form after another; the first that matches wins. A score is spoken at once, while the
 * clock forms all yield an hour and a minute that `verbalize` turns into words, so "14:30" and
 * "14:30 Uhr" sound the same.
 */
#include "libs/oskeline/src/tn/de/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::de::time {

namespace {

std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  // Only the full hour has a name of its own: 12:00 is "mittag", but 12:03 goes on to "zwoelf uhr
  // drei".
  if (minute == 0 && hour == 0) return "mitternacht";
  if (minute == 0 && hour == 12) return "mittag";
  // One before "uhr" is "ein".
  const std::string hours = hour == 1 ? "ein" : number_to_words(hour);
  if (minute == 0) return hours + " uhr";
  return hours + " uhr " + number_to_words(minute);
}

// "14 Uhr 30", "7 Uhr".
std::optional<time_rules::ClockTime> uhrTime(std::string_view trimmed) {
  // Lower-casing can change byte lengths, so `at` is valid in `lowered` only and both parts are
  // cut from it.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::size_t at = lowered.find(" uhr");
  if (at == std::string::npos) return std::nullopt;
  const std::optional<std::uint32_t> hour =
      time_rules::clock_value(text_routines::trim(std::string_view(lowered).substr(0, at)), 23);
  const std::string_view minuteText = text_routines::trim(std::string_view(lowered).substr(at + 4));
  // Nothing after "uhr" means minute 0, as in "7 Uhr"; text that is no minute rejects the whole.
  const std::optional<std::uint32_t> minute =
      minuteText.empty() ? std::optional<std::uint32_t>(0) : time_rules::clock_value(minuteText, 59);
  if (!hour || !minute) return std::nullopt;
  return time_rules::ClockTime{*hour, *minute};
}

// "14:30 Uhr": the written "Uhr" after a colon time is the reading's own.
std::optional<time_rules::ClockTime> colonUhrTime(std::string_view trimmed) {
  constexpr std::string_view kUhr = " uhr";
  // The size test comes first because the subtraction would wrap around on a shorter text.
  if (trimmed.size() < kUhr.size() || text_routines::ascii_lower(trimmed.substr(trimmed.size() - kUhr.size())) != kUhr) {
    return std::nullopt;
  }
  return time_rules::colon_time(text_routines::trim(trimmed.substr(0, trimmed.size() - kUhr.size())));
}

// "3:0", "10:2": a score, "drei zu null".
RuleResult score(std::string_view trimmed) {
  const std::optional<time_rules::ColonScore> score = time_rules::colon_score(trimmed);
  if (!score) return std::nullopt;
  return number_to_words(score->home) + " zu " + number_to_words(score->away);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // Goes before the clock forms, since a score is written with a colon too: "3:0" ends here as
  // "drei zu null".
  if (RuleResult spoken = score(trimmed)) return spoken;
  std::optional<time_rules::ClockTime> clock = time_rules::colon_time(trimmed);
  if (!clock) clock = colonUhrTime(trimmed);
  if (!clock) clock = uhrTime(trimmed);
  if (!clock) clock = time_rules::hour_letter_time(trimmed);
  if (!clock) return std::nullopt;
  return verbalize(clock->hour, clock->minute);
}

}  // namespace oskeline::tn::de::time
