// Dates: the instant type of the system and its text forms.
//   ISO 8601 in UTC with milliseconds and "Z" ("2026-03-04T05:06:07.089Z"),
//   the local calendar day "yyyy-MM-dd".
// Stateless functions; the wall clock is injectable through `WallClock`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

using Date = std::chrono::system_clock::time_point;

// Seconds since 1970-01-01T00:00:00Z, as a double (the form the store keeps).
double secondsSince1970(Date date);
// For seconds the caller knows to lie within what a date holds.
Date dateFromSecondsSince1970(double seconds);
// The same for seconds from outside (a stored file): nothing when they are
// not finite or lie outside what a date holds, where they would wrap.
std::optional<Date> checkedDateFromSecondsSince1970(double seconds);

// "yyyy-MM-ddTHH:mm:ss.SSSZ", truncated to milliseconds.
std::string formatIso8601(Date date);
// Accepts "yyyy-MM-ddTHH:mm:ssZ" and "yyyy-MM-ddTHH:mm:ss.fffZ" (1 to 9 fraction
// digits) and numeric offsets "+HH:MM"/"-HH:MM" in place of "Z". A date holds
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z; an
// instant outside is refused.
std::optional<Date> parseIso8601(std::string_view text);

// `seconds` plus `nanoseconds` (0 to 999,999,999) as a date; nothing when the
// instant lies outside what a date holds, where it would otherwise wrap.
std::optional<Date> dateFromParts(std::chrono::sys_seconds seconds, std::chrono::nanoseconds nanoseconds);

// "yyyy-MM-dd" of the date in the process's local time zone.
std::string formatLocalDay(Date date);

class WallClock {
public:
  virtual ~WallClock() = default;
  virtual Date now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
  Date now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace korvello
