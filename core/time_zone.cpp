/*
 * Finds the host's zone or checks a named one through ICU, and formats an instant's calendar day
 * in a zone. A TimeZone carries only its identifier text, so formatDay has ICU build the zone
 * again from that text on each call.
 */
#include "core/time_zone.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace korvello {

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

TimeZone TimeZone::current() {
  // detectHostTimeZone reads the environment and the system each time, unlike
  // ICU's cached default zone.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  // The id stays empty when detection gives no zone, and the result then falls back to UTC.
  icu::UnicodeString id;
  if (zone) zone->getID(id);
  return TimeZone(id.isEmpty() ? std::string("UTC") : toUtf8(id));
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  // ICU answers an unrecognized name with its unknown zone rather than an error, so a result equal
  // to that zone counts as no match.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
  return TimeZone(std::string(identifier));
}

std::string formatDay(Date date, const TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale posix("en_US_POSIX");
  icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd"), posix, status);
  if (U_FAILURE(status)) throw std::runtime_error("date formatter unavailable");
  auto* calendar = new icu::GregorianCalendar(posix, status);
  if (U_FAILURE(status)) {
    delete calendar;
    throw std::runtime_error("calendar unavailable");
  }
  // The formatter keeps its zone inside its calendar, so the calendar goes in first; adopting it
  // later would drop the zone. Both adopt calls take ownership.
  formatter.adoptCalendar(calendar);
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.identifier())));
  auto millis = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch());
  icu::UnicodeString out;
  formatter.format(static_cast<UDate>(millis.count()), out);
  return toUtf8(out);
}

}  // namespace korvello
