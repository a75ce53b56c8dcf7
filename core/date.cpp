/*
 * Converts instants between a count of nanoseconds, a double of seconds since 1970 and ISO 8601
 * text, and prints the local calendar day. Parsing reads fixed columns through readDigits, checks
 * the fields, shifts them to UTC and hands whole seconds and fraction separately to dateFromParts,
 * which catches instants out of range. The functions keep no state between calls.
 */
#include "core/date.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <type_traits>

namespace korvello {
namespace {

// Takes exactly `count` ASCII digits, with no sign or space, and leaves `out` untouched on
// failure.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

double secondsSince1970(Date date) {
  using namespace std::chrono;
  return duration<double>(date.time_since_epoch()).count();
}

Date dateFromSecondsSince1970(double seconds) {
  using namespace std::chrono;
  return Date(duration_cast<system_clock::duration>(duration<double>(seconds)));
}

std::optional<Date> checkedDateFromSecondsSince1970(double seconds) {
  using namespace std::chrono;
  // The bounds as doubles round outwards to ±2^63 ns, so only values strictly
  // inside them convert without overflow.
  const double lowest = duration<double>(Date::duration::min()).count();
  const double highest = duration<double>(Date::duration::max()).count();
  if (!std::isfinite(seconds) || !(seconds > lowest && seconds < highest)) return std::nullopt;
  return dateFromSecondsSince1970(seconds);
}

std::string formatIso8601(Date date) {
  using namespace std::chrono;
  // Flooring, unlike truncation, keeps the time of day non-negative before 1970: 1 ns before the
  // epoch becomes -1 ms and prints as 1969-12-31T23:59:59.999Z.
  auto ms = floor<milliseconds>(date);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count());
}

std::optional<Date> parseIso8601(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The length test must come before the indexed separators: 19 characters of date and time plus
  // at least one for the zone.
  if (!readDigits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !readDigits(text, 5, 2, mo) ||
      text[7] != '-' || !readDigits(text, 8, 2, d) || text[10] != 'T' || !readDigits(text, 11, 2, h) ||
      text[13] != ':' || !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long value = 0;
    // Stops after nine digits; a tenth stays at `pos`, where the zone test refuses it.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".089" gives 89 with three digits, and six more factors of ten make
    // 89,000,000.
    for (std::size_t i = digits; i < 9; ++i) value *= 10;
    fraction = nanoseconds(value);
  }
  minutes offset{0};
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!readDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !readDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours(oh) + minutes(om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() refuses days such as 2026-02-30, and a leap second written as 60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // Local time minus its offset is UTC: 05:00+02:00 becomes 03:00Z.
  return dateFromParts(sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - offset, fraction);
}

std::optional<Date> dateFromParts(std::chrono::sys_seconds seconds, std::chrono::nanoseconds nanoseconds) {
  static_assert(std::is_same_v<Date::duration, std::chrono::nanoseconds>);
  std::int64_t whole = seconds.time_since_epoch().count();
  std::int64_t fraction = nanoseconds.count();
  // Before 1970 the fraction is taken from the next second up, so that the
  // earliest instant does not overflow on its way.
  if (whole < 0 && fraction > 0) {
    // The earliest instant arrives as -9,223,372,037 s plus 145,224,192 ns, and that many seconds
    // alone overflow as nanoseconds. Shifted, it is -9,223,372,036 s minus 854,775,808 ns, which
    // lands exactly on the 64-bit minimum.
    whole += 1;
    fraction -= 1'000'000'000;
  }
  std::int64_t count = 0;
  if (__builtin_mul_overflow(whole, std::int64_t{1'000'000'000}, &count) ||
      __builtin_add_overflow(count, fraction, &count)) {
    return std::nullopt;
  }
  return Date(std::chrono::nanoseconds(count));
}

std::string formatLocalDay(Date date) {
  std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace korvello
