#include "core/text/date_skeleton.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(DateSkeleton, TheLocaleOrdersTwoDigitDayAndMonthAndTheYear) {
  // Noon UTC: the same day in every time zone a test machine runs in.
  Date date = *parseIso8601("2025-03-05T12:00:00Z");
  struct Case {
    const char* locale;
    const char* expected;
  };
  for (const Case& c : {Case{"en_US", "03/05/2025"}, Case{"de_DE", "05.03.2025"}, Case{"en_GB", "05/03/2025"},
                        Case{"ru_RU", "05.03.2025"}}) {
    EXPECT_EQ(formatDateWithSkeleton(date, "ddMMyyyy", c.locale), c.expected) << c.locale;
  }
}

}  // namespace
}  // namespace korvello
