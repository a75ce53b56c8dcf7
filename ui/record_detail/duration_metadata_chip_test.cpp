#include "ui/record_detail/duration_metadata_chip.h"

#include <gtest/gtest.h>

#include <limits>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

TEST(DurationMetadataChipTest, RoundsToWholeSecondsAndNeverShowsANegativeTime) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},       {-5, "00:00:00"},        {-0.4, "00:00:00"},
      {59.5, "00:01:00"},    {3599.4, "00:59:59"},    {3599.5, "01:00:00"},
      {360000, "100:00:00"}, {std::numeric_limits<double>::quiet_NaN(), "--:--:--"},
      {1e300, "--:--:--"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationChipText(c.seconds), c.text) << c.seconds;
}

TEST(DurationMetadataChipTest, ARecordBeingRecordedShowsOnlyItsOwnSessionSample) {
  const Uuid shown = Uuid::random();
  const Uuid other = Uuid::random();
  const RecordingSessionDurationSample otherSample{other, {}, 42};
  const RecordingSessionDurationSample ownSample{shown, {}, 12.6};
  EXPECT_EQ(currentRecordDuration(shown, 90, false, otherSample), 90);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, otherSample), 0);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, std::nullopt), 0);
  EXPECT_EQ(currentRecordDuration(shown, 90, true, ownSample), 12.6);
}

TEST(DurationMetadataChipTest, TheChipSamplesOnRefreshAndNamesItselfByItsText) {
  qtTestApplication();
  double duration = 61;
  DurationMetadataChip chip([&] { return RecordDetailDurationSample{duration}; });
  EXPECT_EQ(chip.text(), "00:01:01");
  EXPECT_EQ(chip.accessibleName(), "00:01:01");
  duration = 3600;
  chip.refresh();
  EXPECT_EQ(chip.text(), "01:00:00");
  EXPECT_EQ(chip.accessibleName(), "01:00:00");
}

}  // namespace
}  // namespace korvello
