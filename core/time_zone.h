// Time zones for calendar-day texts: the machine's current zone or a named
// IANA zone, and the "yyyy-MM-dd" day of an instant in a zone (Gregorian
// calendar, POSIX locale). Immutable values; functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"

namespace korvello {

class TimeZone {
public:
  // The machine's zone (TZ, else /etc/localtime), read anew on every call.
  static TimeZone current();
  // A zone by IANA identifier ("Europe/Moscow", "UTC"); none when unknown.
  static std::optional<TimeZone> named(std::string_view identifier);

  const std::string& identifier() const { return identifier_; }
  friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
  explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

// "yyyy-MM-dd" of the instant in the zone.
std::string formatDay(Date date, const TimeZone& zone);

}  // namespace korvello
