/*
 * Checks the formatter's whole output for a fixed instant, mostly in US English and UTC, so the
 * results do not depend on the machine's settings. Durations, blank sections and another locale
 * are then varied one at a time.
 */
#include "records/files/record_materials_markdown_formatter.h"

#include <cmath>

#include <gtest/gtest.h>

namespace korvello {
namespace {

// The instant is 2025-03-05 09:15:30 UTC; the short time form drops the 30 seconds. The title
// holds a CRLF, so each expected text also checks its cleanup.
RecordMaterialsSnapshot snapshot(double duration) {
  return RecordMaterialsSnapshot{Uuid::random(), "Sync\r\nweekly", dateFromSecondsSince1970(1741166130), duration,
                                 "", "", ""};
}

const RecordMaterialsMarkdownFormatter kFormatter{"en_US", *TimeZone::named("UTC")};

// The short time form of ICU puts a narrow no-break space before "AM"; the
// formatter adds exactly one plain space on each side of the time.
TEST(RecordMaterialsMarkdownFormatterTest, EmptyMaterialsGiveThreeLines) {
  EXPECT_EQ(kFormatter.markdown(snapshot(61)), "# Sync\nweekly\n\n3/5/25 9:15\u202FAM 00:01:01");
}

TEST(RecordMaterialsMarkdownFormatterTest, DurationsAreRoundedAndClamped) {
  const std::pair<double, const char*> cases[] = {
      {3725.5, "01:02:06"}, {-5, "00:00:00"}, {360000, "100:00:00"}, {0.49, "00:00:00"}, {std::nan(""), "00:00:00"}};
  for (const auto& [duration, text] : cases) {
    std::string markdown = kFormatter.markdown(snapshot(duration));
    // With all bodies empty the duration ends the text, so it is whatever follows the last space.
    EXPECT_EQ(markdown.substr(markdown.rfind(' ') + 1), text) << duration;
  }
}

TEST(RecordMaterialsMarkdownFormatterTest, SectionsAreWrittenWhenNotBlank) {
  RecordMaterialsSnapshot s = snapshot(0);
  s.summary = "Итоги";
  s.notes = "a\r\nb\rc";
  s.transcript = " \n\t";
  EXPECT_EQ(kFormatter.markdown(s),
            "# Sync\nweekly\n\n3/5/25 9:15\u202FAM 00:00:00\n\n## Саммари\n\nИтоги\n\n## Заметки\n\na\nb\nc");
  // The body is not trimmed: its own leading newline adds a third one after the heading.
  s.transcript = "\n  text  \n";
  std::string markdown = kFormatter.markdown(s);
  EXPECT_EQ(markdown.substr(markdown.find("## Транскрипт")), "## Транскрипт\n\n\n  text  \n");
}

TEST(RecordMaterialsMarkdownFormatterTest, DateAndTimeFollowLocaleAndZone) {
  RecordMaterialsMarkdownFormatter moscow{"ru_RU", *TimeZone::named("Europe/Moscow")};
  // Moscow is three hours ahead of UTC, so 09:15 becomes 12:15.
  EXPECT_EQ(moscow.markdown(snapshot(0)), "# Sync\nweekly\n\n05.03.2025 12:15 00:00:00");
}

}  // namespace
}  // namespace korvello
