/*
 * Checks the accepted form in both zones, and texts that must be refused.
 */
#include <gtest/gtest.h>

#include "core/date.h"
#include "core/http_date.h"

namespace korvello {
namespace {

TEST(HttpDate, ReadsTheFixedFormInGmtOrUtc) {
  std::optional<Date> date = parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(date);
  EXPECT_EQ(formatIso8601(*date), "1994-11-06T08:49:37.000Z");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 UTC"), date);
  // These fail in turn on the zone, the length, the calendar, the hour, a leading space that makes
  // 30 characters, and two texts far too short.
  for (const char* bad : {"Sun, 06 Nov 1994 08:49:37 CET", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:49:37 GMT", " Sun, 06 Nov 1994 08:49:37 GMT", "120", ""}) {
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvello
