/*
 * Checks the carry, the floor at zero and the fallback text of the duration chip, and that a
 * sample counts only while its own record is being recorded.
 */
#include "presentation/record_detail/record_duration_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvello {
namespace {

TEST(RecordDurationTextTest, RoundsToWholeSecondsAndNeverShowsANegativeTime) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Rounding comes before the split into fields, so 3599.5 becomes 3600 and carries into the hours
  // instead of showing 60 seconds.
  const Case cases[] = {
      {0, "00:00:00"},       {-5, "00:00:00"},        {-0.4, "00:00:00"},
      {59.5, "00:01:00"},    {3599.4, "00:59:59"},    {3599.5, "01:00:00"},
      {360000, "100:00:00"}, {std::numeric_limits<double>::quiet_NaN(), "--:--:--"},
      {1e300, "--:--:--"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationChipText(c.seconds), c.text) << c.seconds;
}

TEST(RecordDurationTextTest, ARecordBeingRecordedShowsOnlyItsOwnSessionSample) {
  const Uuid shown = Uuid::random();
  const Uuid other = Uuid::random();
  const RecordingSessionDurationSample otherSample{other, {}, 42};
  // The chosen duration comes back unrounded: 12.6 stays 12.6 and would become "00:00:13" only in
  // the chip's text.
  const RecordingSessionDurationSample ownSample{shown, {}, 12.6};
  EXPECT_EQ(currentRecordDuration(shown, 90, false, otherSample), 90);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, otherSample), 0);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, std::nullopt), 0);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, ownSample), 12.6);
}

}  // namespace
}  // namespace korvello
