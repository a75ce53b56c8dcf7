/*
 * Turns the fixed 29-character HTTP date into an instant by cutting fields at known offsets
 * instead of scanning. Length and separators are checked first, then names and numbers, then the
 * calendar; a failure at any of these steps gives nullopt.
 */
#include "core/http_date.h"

#include <chrono>

namespace korvello {

namespace {

// Takes exactly `count` ASCII digits; a sign, a space or too short a text gives nullopt, so " 6"
// is not read as 6.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": every field sits at a fixed place.
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first, so the character reads after it stay in range.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text[25] != ' ') {
    return std::nullopt;
  }
  std::string_view zone = text.substr(26);
  if (zone != "GMT" && zone != "UTC") return std::nullopt;
  int weekday = -1;
  for (int i = 0; i < 7; ++i) {
    if (text.substr(0, 3) == kDays[i]) weekday = i;
  }
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  auto day = digitsAt(text, 5, 2);
  auto year = digitsAt(text, 12, 4);
  auto hour = digitsAt(text, 17, 2);
  auto minute = digitsAt(text, 20, 2);
  auto second = digitsAt(text, 23, 2);
  // Second 60, a leap second, is let through; added as a plain count, 23:59:60 becomes 00:00:00 of
  // the next day.
  if (weekday < 0 || month == 0 || !day || !year || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  // The day has no range check above; the calendar refuses day 00 and 31 Feb here, before the
  // conversion to `sys_days` could roll them into another date.
  if (!ymd.ok()) return std::nullopt;
  std::chrono::sys_days days(ymd);
  std::chrono::sys_seconds seconds = days + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                                     std::chrono::seconds(*second);
  return dateFromParts(seconds, std::chrono::nanoseconds(0));
}

}  // namespace korvello
