#include "ui/record_detail/duration_metadata_chip.h"

#include <gtest/gtest.h>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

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
