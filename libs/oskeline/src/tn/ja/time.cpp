/*
 * Reads clock times in romanised Japanese. `parse` tries the colon form first and then the form
 * with the hour and minute marks; both end in `verbalize`, which joins the hour and minute words.
 * Hours and minutes have helpers of their own because the counters change the sound of the number
 * before them.
 */
#include "libs/oskeline/src/tn/ja/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/time_rules.h"

namespace oskeline::tn::ja::time {

namespace {

constexpr std::string_view kJapaneseHourMark = "\u6642";
constexpr std::string_view kJapaneseMinuteMark = "\u5206";

// The listed hours differ from the plain number words: 4 is "yo ji", where the default branch
// would give "yon ji". Other hours are regular, so 20 gives "ni juu ji".
std::string japaneseHour(std::uint32_t hour) {
  switch (hour) {
    case 0: return "zero ji";
    case 4: return "yo ji";
    case 7: return "shichi ji";
    case 9: return "ku ji";
    case 14: return "juu yo ji";
    case 17: return "juu shichi ji";
    case 19: return "juu ku ji";
    default: return number_to_words(hour) + " ji";
  }
}

constexpr std::string_view kJapaneseMinuteOnes[] = {"",       "ippun",  "ni fun",   "sanpun", "yonpun",
                                                    "go fun", "roppun", "nana fun", "happun", "kyuu fun"};

// Minute 0 would give an empty string, so `verbalize` leaves it out beforehand.
std::string japaneseMinute(std::uint32_t minute) {
  if (minute < 10) return std::string(kJapaneseMinuteOnes[minute]);
  const std::uint32_t tens = minute / 10;
  // Full tens end in "juppun" instead of "juu" plus a counter: 10 is "juppun", 30 is "san juppun".
  if (minute % 10 == 0) return tens == 1 ? "juppun" : number_to_words(tens) + " juppun";
  // For 45 this is "yon juu", and the ones table adds "go fun". For 1 the count is dropped, as
  // "ichi juu" is not said.
  const std::string tensPart = tens == 1 ? "juu" : number_to_words(tens) + " juu";
  return tensPart + " " + std::string(kJapaneseMinuteOnes[minute % 10]);
}

std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  if (minute == 0) return japaneseHour(hour);
  return japaneseHour(hour) + " " + japaneseMinute(minute);
}

// "14時30分", "14時30", "7時"; nothing may follow "分".
RuleResult japaneseMarkerTime(std::string_view trimmed) {
  // `find` returns a byte offset, so the mark's own byte length is added later to step past it.
  const std::size_t at = trimmed.find(kJapaneseHourMark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> hour = time_rules::clock_value(trimmed.substr(0, at), 23);
  if (!hour) return std::nullopt;
  const std::string_view rest = trimmed.substr(at + kJapaneseHourMark.size());
  std::string_view minuteText;
  if (const std::size_t minuteAt = rest.find(kJapaneseMinuteMark); minuteAt != std::string_view::npos) {
    // The minute mark must close the text; words after it make this no plain time.
    if (minuteAt + kJapaneseMinuteMark.size() != rest.size()) return std::nullopt;
    minuteText = rest.substr(0, minuteAt);
    if (minuteText.empty()) return verbalize(*hour, 0);
  } else {
    minuteText = text_routines::trim(rest);
    if (minuteText.empty()) return verbalize(*hour, 0);
  }
  const std::optional<std::uint32_t> minute = time_rules::clock_value(minuteText, 59);
  if (!minute) return std::nullopt;
  return verbalize(*hour, *minute);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (const auto clock = time_rules::colon_time(trimmed)) return verbalize(clock->hour, clock->minute);
  return japaneseMarkerTime(trimmed);
}

}  // namespace oskeline::tn::ja::time
