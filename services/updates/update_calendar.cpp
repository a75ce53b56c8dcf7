/*
 * Answers questions about local days by building a fresh ICU calendar for the stored zone on each
 * call, so the const functions share no mutable state. An instant is split into year, month and
 * day, and those fields plus an hour are turned back into an instant. ICU failures stay inside:
 * the public functions fall back to the input date, to none or to 0.
 */
#include "services/updates/update_calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

#include "core/time_zone.h"

namespace korvello {

namespace {

std::unique_ptr<icu::GregorianCalendar> makeUpdateIcuCalendar(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
  if (U_FAILURE(status)) return nullptr;
  // Dates before the Gregorian reform never occur here; a proleptic calendar
  // keeps the arithmetic uniform.
  calendar->setGregorianChange(-1e300, status);
  // When clocks go back and an hour occurs twice, the earlier instant is taken.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  // A wall time inside a gap moves to the first valid instant after it. `startOfDay` relies on
  // this: a missing 00:00 becomes 01:00 when the gap is one hour.
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  return calendar;
}

UDate toUpdateUDate(Date date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromUpdateUDate(UDate millis) {
  return Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::milliseconds(static_cast<long long>(millis))));
}

// The month is ICU's zero-based one (January is 0) and goes back into `set` unchanged.
struct UpdateLocalDay {
  int32_t year;
  int32_t month;
  int32_t day;
};

std::optional<UpdateLocalDay> localDayOf(icu::Calendar& calendar, Date date) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(toUpdateUDate(date), status);
  UpdateLocalDay day{calendar.get(UCAL_YEAR, status), calendar.get(UCAL_MONTH, status),
                     calendar.get(UCAL_DATE, status)};
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

std::optional<Date> localTime(icu::Calendar& calendar, const UpdateLocalDay& day, int hour) {
  UErrorCode status = U_ZERO_ERROR;
  // `localDayOf` left the calendar at a full instant. Clearing drops its leftover milliseconds and
  // other fields, so the result is exactly on the hour.
  calendar.clear();
  calendar.set(day.year, day.month, day.day, hour, 0, 0);
  UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUpdateUDate(millis);
}

}  // namespace

UpdateCalendar UpdateCalendar::current() { return UpdateCalendar(TimeZone::current().identifier()); }

UpdateCalendar::UpdateCalendar(std::string timeZoneIdentifier) {
  zone_ = TimeZone::named(timeZoneIdentifier) ? std::move(timeZoneIdentifier) : std::string("UTC");
}

Date UpdateCalendar::startOfDay(Date date) const {
  auto calendar = makeUpdateIcuCalendar(zone_);
  if (!calendar) return date;
  auto day = localDayOf(*calendar, date);
  if (!day) return date;
  return localTime(*calendar, *day, 0).value_or(date);
}

std::optional<Date> UpdateCalendar::slot(Date dayStart, int hour) const {
  auto calendar = makeUpdateIcuCalendar(zone_);
  if (!calendar) return std::nullopt;
  auto day = localDayOf(*calendar, dayStart);
  if (!day) return std::nullopt;
  auto candidate = localTime(*calendar, *day, hour);
  if (!candidate) return std::nullopt;
  // A time in a daylight-saving gap resolves to a later one; strict matching
  // wants the exact wall time or nothing.
  UErrorCode status = U_ZERO_ERROR;
  // Reads the resolved instant back to compare it with the request. If clocks jump from 02:00 to
  // 03:00, asking for hour 2 yields 03:00, the hours differ and the slot is none.
  calendar->setTime(toUpdateUDate(*candidate), status);
  if (calendar->get(UCAL_HOUR_OF_DAY, status) != hour || calendar->get(UCAL_MINUTE, status) != 0 ||
      calendar->get(UCAL_SECOND, status) != 0 || calendar->get(UCAL_DATE, status) != day->day ||
      U_FAILURE(status))
    return std::nullopt;
  return candidate;
}

std::optional<Date> UpdateCalendar::startOfNextDay(Date dayStart) const {
  auto calendar = makeUpdateIcuCalendar(zone_);
  if (!calendar) return std::nullopt;
  auto day = localDayOf(*calendar, dayStart);
  if (!day) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->clear();
  // Steps from noon, because midnight may be missing on either day while noon stays well inside
  // its day. `startOfDay` then finds the real first instant of the day reached.
  calendar->set(day->year, day->month, day->day, 12, 0, 0);
  calendar->add(UCAL_DATE, 1, status);
  if (U_FAILURE(status)) return std::nullopt;
  UDate noon = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return startOfDay(fromUpdateUDate(noon));
}

bool UpdateCalendar::isSameDay(Date a, Date b) const { return startOfDay(a) == startOfDay(b); }

// A result of 0 means either the midnight hour or an ICU failure.
int UpdateCalendar::hour(Date date) const {
  auto calendar = makeUpdateIcuCalendar(zone_);
  if (!calendar) return 0;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUpdateUDate(date), status);
  int value = calendar->get(UCAL_HOUR_OF_DAY, status);
  return U_FAILURE(status) ? 0 : value;
}

}  // namespace korvello
