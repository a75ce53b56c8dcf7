/*
 * Checks that one instant falls on different days in different zones, and that lookup rejects an
 * unknown name.
 */
#include "core/time_zone.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(TimeZone, DayDependsOnTheZone) {
  Date instant = *parseIso8601("2025-03-04T22:30:00Z");
  EXPECT_EQ(formatDay(instant, *TimeZone::named("UTC")), "2025-03-04");
  // 22:30 UTC is 01:30 the next day at Moscow's UTC+3.
  EXPECT_EQ(formatDay(instant, *TimeZone::named("Europe/Moscow")), "2025-03-05");
  EXPECT_EQ(formatDay(instant, *TimeZone::named("America/Los_Angeles")), "2025-03-04");
  EXPECT_FALSE(TimeZone::named("Not/AZone").has_value());
  EXPECT_FALSE(TimeZone::current().identifier().empty());
}

}  // namespace
}  // namespace korvello
