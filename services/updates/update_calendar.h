// `UpdateCalendar`: the Gregorian calendar of one time zone, reduced to what
// the update check plan asks of it: day starts, hour slots, a day's hour.
// An immutable value; functions are thread-safe.
#pragma once

#include <optional>
#include <string>

#include "core/date.h"

namespace korvello {

class UpdateCalendar {
public:
  // The machine's current zone (TZ, else /etc/localtime), read anew.
  static UpdateCalendar current();
  // A zone by IANA identifier; an unknown identifier reads as "UTC".
  explicit UpdateCalendar(std::string timeZoneIdentifier);

  const std::string& timeZoneIdentifier() const { return zone_; }

  // The first instant of the local day containing `date` (the first valid
  // time when midnight falls in a daylight-saving gap).
  Date startOfDay(Date date) const;
  // hour:00:00 local time on the day of `dayStart`, the first of two when
  // the time repeats; none when that day has no such time.
  std::optional<Date> slot(Date dayStart, int hour) const;
  // The start of the following day; none when the calendar cannot add one.
  std::optional<Date> startOfNextDay(Date dayStart) const;
  bool isSameDay(Date a, Date b) const;
  int hour(Date date) const;

private:
  std::string zone_;
};

}  // namespace korvello
