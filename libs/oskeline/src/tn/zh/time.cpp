/*
 * Reads a whole text as a Chinese time of day and words it in Latin transliteration. parse trims
 * the text and tries the forms with an hour or point mark first, then the form with a colon. Both
 * hand an hour and a minute to the same wording, save for the half hour and the bare hour, which
 * are worded on the spot. A text that neither form accepts gives nothing.
 */
#include "libs/oskeline/src/tn/zh/time.h"

#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/time_rules.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::time {

namespace {

constexpr std::string_view kChineseHourMark = "\u65F6";
constexpr std::string_view kChinesePointMark = "\u70B9";
constexpr std::string_view kChineseMinuteMark = "\u5206";
constexpr std::string_view kChineseHalf = "\u534A";

// Two o'clock is "liang dian", as two is before any measure word.
std::string hourWords(std::uint32_t hour) { return hour == 2 ? "liang" : number_to_words(hour); }

// The minute picks the wording: 14:00 ends in "dian zheng", 14:05 puts "ling" before its single
// digit ("dian ling wu fen"), and 14:30 needs no filler ("dian san shi fen").
std::string verbalize(std::uint32_t hour, std::uint32_t minute) {
  if (minute == 0) return hourWords(hour) + " dian zheng";
  if (minute < 10) return hourWords(hour) + " dian ling " + number_to_words(minute) + " fen";
  return hourWords(hour) + " dian " + number_to_words(minute) + " fen";
}

// "14点30分", "14时30分", "14点".
RuleResult chineseMarkerTime(std::string_view trimmed) {
  std::size_t at = trimmed.find(kChineseHourMark);
  std::size_t markSize = kChineseHourMark.size();
  if (at == std::string_view::npos) {
    // The point mark is tried only when no hour mark stands anywhere; markSize must follow the
    // mark found, as the rest begins that many bytes after it.
    at = trimmed.find(kChinesePointMark);
    markSize = kChinesePointMark.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> hour = time_rules::clock_value(trimmed.substr(0, at), 23);
  if (!hour) return std::nullopt;
  std::string_view rest = trimmed.substr(at + markSize);
  // "7点半": the half hour keeps its word.
  if (rest == kChineseHalf) return hourWords(*hour) + " dian ban";
  // "14点": the hour as written, no "zheng" the text does not say.
  if (rest.empty()) return hourWords(*hour) + " dian";
  while (rest.ends_with(kChineseMinuteMark)) rest.remove_suffix(kChineseMinuteMark.size());
  rest = text_routines::trim(rest);
  const std::optional<std::uint32_t> minute =
      rest.empty() ? std::optional<std::uint32_t>(0) : time_rules::clock_value(rest, 59);
  if (!minute) return std::nullopt;
  return verbalize(*hour, *minute);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // A marker form refused here still goes on to the colon form.
  if (RuleResult spoken = chineseMarkerTime(trimmed)) return spoken;
  const auto clock = time_rules::colon_time(trimmed);
  if (!clock) return std::nullopt;
  return verbalize(clock->hour, clock->minute);
}

}  // namespace oskeline::tn::zh::time
