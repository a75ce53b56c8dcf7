/*
 * Reads a time of day by peeling it from the right: parse lowers the text, cuts off a time zone,
 * then a day period, and hands what is left to score or spokenClock. The cut pieces come back in
 * their spoken form and are appended in the written order. "10:15 pm EST" thus leaves "10:15",
 * spoken as "ten fifteen" and followed by "PM EST". clock_words forms the hour and minute wording
 * for both the colon and the full stop style.
 */
#include "libs/oskeline/src/tn/en/time.h"

#include <utility>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::en::time {

namespace {

constexpr std::pair<std::string_view, std::string_view> kEnglishTimeZones[] = {
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
    {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
};

// The longer forms first, so "a.m." is never read as its tail.
constexpr std::pair<std::string_view, std::string_view> kEnglishDayPeriods[] = {
    {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
};

// Trims first, so the blanks in "3 : 15" are accepted; an empty piece, as in "3:", is no number.
std::optional<std::uint32_t> clockNumber(std::string_view piece) {
  const std::string_view digits = text_routines::trim(piece);
  if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
  return text_routines::parse_u32(digits);
}

// Only the value 1 takes the singular, so zero gives "zero minutes".
std::string clockUnit(std::uint32_t value, std::string_view unit) {
  return number_to_words(value) + " " + std::string(unit) + (value == 1 ? "" : "s");
}

// Shortens the caller's view when a form matches and leaves it untouched otherwise. The first
// match wins, and blanks before the suffix stay for the caller to trim.
template <std::size_t N>
std::optional<std::string_view> cutTimeSuffix(std::string_view& text,
                                              const std::pair<std::string_view, std::string_view> (&forms)[N]) {
  for (const auto& [written, spoken] : forms) {
    if (text.ends_with(written)) {
      text.remove_suffix(written.size());
      return spoken;
    }
  }
  return std::nullopt;
}

// "3:0", "10:2": a score, "three to zero".
RuleResult score(std::string_view body) {
  const std::optional<time_rules::ColonScore> score = time_rules::colon_score(body);
  if (!score) return std::nullopt;
  return number_to_words(score->home) + " to " + number_to_words(score->away);
}

// `marked` tells that a day period was cut off. It drops "o'clock" and admits the forms without a
// colon, since "5" or "3.15" alone is no time.
RuleResult spokenClock(std::string_view body, bool marked) {
  if (body.find(':') != std::string_view::npos) {
    std::vector<std::uint32_t> values;
    for (const std::string_view piece : text_routines::split_bounded(body, U':', body.size() + 1)) {
      const std::optional<std::uint32_t> value = clockNumber(piece);
      if (!value) return std::nullopt;
      values.push_back(*value);
    }
    if (values.size() == 2) {
      if (values[0] > 23 || values[1] > 59) return std::nullopt;
      return clock_words(values[0], values[1], !marked);
    }
    // Three values are read as a duration, with the same limits as a clock: "1:01:01" is "one hour
    // one minute and one second".
    if (values.size() == 3) {
      if (values[0] > 23 || values[1] > 59 || values[2] > 59) return std::nullopt;
      return clockUnit(values[0], "hour") + " " + clockUnit(values[1], "minute") + " and " +
             clockUnit(values[2], "second");
    }
    return std::nullopt;
  }
  if (!marked) return std::nullopt;
  // Splits at the first full stop only, so "5.30.10 pm" leaves "30.10" as the minute, which is not
  // all digits and is refused.
  if (const auto point = text_routines::split_at_first(body, U'.')) {
    const std::optional<std::uint32_t> hour = clockNumber(point->first);
    const std::optional<std::uint32_t> minute = clockNumber(point->second);
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return clock_words(*hour, *minute, false);
  }
  const std::optional<std::uint32_t> hour = clockNumber(body);
  if (!hour || *hour > 23) return std::nullopt;
  return number_to_words(*hour);
}

}  // namespace

std::string clock_words(std::uint32_t hour, std::uint32_t minute, bool say_oclock) {
  const std::string hourWords = number_to_words(hour);
  if (minute == 0) return say_oclock ? hourWords + " o'clock" : hourWords;
  // A single-digit minute needs the "oh": 3 and 5 give "three oh five", which keeps it apart from
  // "three fifty".
  if (minute <= 9) return hourWords + " oh " + number_to_words(minute);
  return hourWords + " " + number_to_words(minute);
}

RuleResult parse(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text_routines::trim(text));
  // A view into `lowered`, which therefore has to live until the body has been read.
  std::string_view rest = lowered;
  // The zone stands last in the text, so it has to go before the day period can be found at the
  // end.
  const std::optional<std::string_view> zone = cutTimeSuffix(rest, kEnglishTimeZones);
  rest = text_routines::trim_end(rest);
  const std::optional<std::string_view> marker = cutTimeSuffix(rest, kEnglishDayPeriods);
  const std::string_view body = text_routines::trim(rest);
  // A score is tried before the clock, and only on a bare text: "3:0" is "three to zero".
  if (!zone && !marker) {
    if (RuleResult scored = score(body)) return scored;
  }

  // A zone does not count as a mark: "3:00 gmt" keeps its "o'clock", and "7 gmt" is refused.
  RuleResult spoken = spokenClock(body, marker.has_value());
  if (!spoken) return std::nullopt;
  if (marker) *spoken += " " + std::string(*marker);
  if (zone) *spoken += " " + std::string(*zone);
  return spoken;
}

}  // namespace oskeline::tn::en::time
