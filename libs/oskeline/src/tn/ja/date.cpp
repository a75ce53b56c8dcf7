/*
 * Turns a whole text holding a Japanese date into romanised speech, in the order year, month, day.
 * `parse` trims the text and tries a decade, the forms with 年, 月 and 日, a date with a month name,
 * and last three plain numbers. A reader that doesn't recognise its form returns nothing, and the
 * next one gets the same trimmed text. The month and day readings come from `verbalize_month` and
 * `verbalize_day`, whichever form matched.
 */
#include "libs/oskeline/src/tn/ja/date.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/ja/number_words.h"

namespace oskeline::tn::ja::date {

namespace {

constexpr std::string_view kJapaneseYearMark = "\u5E74";
constexpr std::string_view kJapaneseMonthMark = "\u6708";
constexpr std::string_view kJapaneseDayMark = "\u65E5";

// April, July and September are "shi", "shichi" and "ku gatsu", never the
// plain "yon", "nana" and "kyuu".
std::string verbalize_month(unsigned month) {
  switch (month) {
    case 4: return "shi gatsu";
    case 7: return "shichi gatsu";
    case 9: return "ku gatsu";
    default: return number_to_words(month) + " gatsu";
  }
}

// Days 1 to 10 have readings of their own, and 14, 20 and 24 are irregular too; the others are the
// number's words with "nichi". The empty first entry lets the day serve as its own index, and the
// check for 1 to 10 keeps that entry from being spoken and the index inside the array.
std::string verbalize_day(std::uint32_t day) {
  constexpr std::string_view kJapaneseFirstDays[] = {"",      "tsuitachi", "futsuka", "mikka",    "yokka", "itsuka",
                                                     "muika", "nanoka",    "youka",   "kokonoka", "tooka"};
  if (day >= 1 && day <= 10) return std::string(kJapaneseFirstDays[day]);
  if (day == 14) return "juu yokka";
  if (day == 20) return "hatsuka";
  if (day == 24) return "ni juu yokka";
  return number_to_words(day) + " nichi";
}

std::string japaneseFullDate(std::uint32_t year, unsigned month, std::uint32_t day) {
  return number_to_words(year) + " nen " + verbalize_month(month) + " " + verbalize_day(day);
}

// Both limits are included. Text that `digits_value` refuses and a number outside the limits both
// end as nothing, so callers need a single check.
std::optional<std::uint32_t> japaneseRanged(std::string_view text, std::uint32_t low, std::uint32_t high) {
  const std::optional<std::uint32_t> value = date_rules::digits_value(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// "2024年8月15日", "2024年8月 15"; nothing may follow the day.
RuleResult japaneseMarkers(std::string_view trimmed) {
  const std::size_t yearAt = trimmed.find(kJapaneseYearMark);
  if (yearAt == std::string_view::npos) return std::nullopt;
  // The year has no lower limit here, unlike in the plain number form, because the mark after it
  // already says that it is a year.
  const std::optional<std::uint32_t> year = date_rules::digits_value(trimmed.substr(0, yearAt));
  if (!year) return std::nullopt;
  const std::string_view rest = trimmed.substr(yearAt + kJapaneseYearMark.size());
  const std::size_t monthAt = rest.find(kJapaneseMonthMark);
  if (monthAt == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> month = japaneseRanged(rest.substr(0, monthAt), 1, 12);
  if (!month) return std::nullopt;
  const std::string_view dayRest = rest.substr(monthAt + kJapaneseMonthMark.size());
  const std::size_t dayAt = dayRest.find(kJapaneseDayMark);
  // The day mark, if there is one, must end the text. In "15日" it starts at byte 2 and takes 3
  // bytes, which is the full length of 5; "15日間" is longer and is refused.
  if (dayAt != std::string_view::npos && dayAt + kJapaneseDayMark.size() != dayRest.size()) return std::nullopt;
  const std::string_view dayText =
      dayAt == std::string_view::npos ? text_routines::trim(dayRest) : dayRest.substr(0, dayAt);
  const std::optional<std::uint32_t> day = japaneseRanged(dayText, 1, 31);
  if (!day) return std::nullopt;
  return japaneseFullDate(*year, *month, *day);
}

// "5月1日": a month and its day without a year; the day mark is needed, so
// that "5月1" stays a month and a number.
RuleResult japaneseMonthDay(std::string_view trimmed) {
  const std::size_t monthAt = trimmed.find(kJapaneseMonthMark);
  if (monthAt == std::string_view::npos || !trimmed.ends_with(kJapaneseDayMark)) return std::nullopt;
  const std::optional<std::uint32_t> month = japaneseRanged(trimmed.substr(0, monthAt), 1, 12);
  // The length is counted in bytes. "5月1日" has 8: less 1 before the month mark and 3 for each
  // mark, 1 is left, the "1". The subtraction can't go below zero, since the month mark was found
  // and a different mark ends the text.
  const std::string_view dayText = trimmed.substr(monthAt + kJapaneseMonthMark.size(),
                                                  trimmed.size() - monthAt - kJapaneseMonthMark.size() -
                                                      kJapaneseDayMark.size());
  const std::optional<std::uint32_t> day = japaneseRanged(dayText, 1, 31);
  if (!month || !day) return std::nullopt;
  return verbalize_month(*month) + " " + verbalize_day(*day);
}

// The year is optional in this form, and without one only month and day are spoken. Whatever the
// shared reader left in `trailing` is put back after the spoken date.
RuleResult japaneseMonthNameFirst(std::string_view trimmed) {
  const auto date = date_rules::parse_month_name_date(trimmed);
  if (!date) return std::nullopt;
  if (!date->year) return verbalize_month(date->month) + " " + verbalize_day(date->day) + date->trailing;
  const std::optional<std::uint32_t> year = date_rules::digits_value(*date->year);
  if (!year) return std::nullopt;
  return japaneseFullDate(*year, date->month, date->day) + date->trailing;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // A decade is spoken as its number with "nen dai" and has no month or day to check.
  if (const std::optional<std::uint32_t> decade = date_rules::decade_value(trimmed)) {
    return number_to_words(*decade) + " nen dai";
  }
  if (RuleResult spoken = japaneseMarkers(trimmed)) return spoken;
  if (RuleResult spoken = japaneseMonthDay(trimmed)) return spoken;
  if (RuleResult spoken = japaneseMonthNameFirst(trimmed)) return spoken;
  const auto parts = date_rules::numeric_split(trimmed, false);
  if (!parts) return std::nullopt;
  const std::optional<std::uint32_t> year = date_rules::digits_value((*parts)[0]);
  const std::optional<std::uint32_t> month = japaneseRanged((*parts)[1], 1, 12);
  const std::optional<std::uint32_t> day = japaneseRanged((*parts)[2], 1, 31);
  // A first number below 32 could just as well be a day, so it isn't taken for a year: "5/8/15" is
  // refused here, while 2024, 8 and 15 pass.
  if (!year || *year < 32 || !month || !day) return std::nullopt;
  return japaneseFullDate(*year, *month, *day);
}

}  // namespace oskeline::tn::ja::date
