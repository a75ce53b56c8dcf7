/*
 * Checks the arithmetic with tables of inputs and expected results, and the change detection by
 * counting callbacks.
 */
#include "ui/record_titlebar_position.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(RecordTitlebarPosition, ToolbarItemWidths) {
  struct Case {
    std::optional<TitlebarItemWidths> item;
    double width;
  };
  // A fitting width of 40 is under the minimum, so a frame of 70 decides; with a frame of 30 the
  // minimum of 56 does. A fitting width of 60 is raised only by a wider frame.
  for (const Case& c : {Case{std::nullopt, 56}, Case{TitlebarItemWidths{40, 70}, 70}, Case{TitlebarItemWidths{60, 50}, 60},
                        Case{TitlebarItemWidths{40, 30}, 56}, Case{TitlebarItemWidths{60, 90}, 90}}) {
    EXPECT_EQ(titlebarItemWidth(c.item), c.width);
  }
}

TEST(RecordTitlebarPosition, ContentSizeKeepsTheNavigationFreeAndAMinimumSize) {
  struct Case {
    const char* name;
    TitlebarSizeInputs inputs;
    QSizeF size;
  };
  // In the narrow window the reported 244 beats the base of 40; with 16 added, 260 of 300 are
  // reserved, and the remaining 40 is raised to 88.
  std::vector<Case> cases = {
      // Two absent items: 56 + 56 + 8 + 32 = 152 past the window buttons, then 16.
      {"no toolbar", {70, {std::nullopt, std::nullopt}, 0, 1000, 52}, {1000 - (70 + 152 + 16), 52}},
      {"reported edge wins", {70, {std::nullopt, std::nullopt}, 400, 1000, 52}, {1000 - 416, 52}},
      {"narrow window", {0, {}, 260 - 16, 300, 52}, {88, 52}},
      {"low title bar", {0, {}, 0, 1000, 20}, {1000 - 56, 32}},
  };
  for (const Case& c : cases) EXPECT_EQ(recordTitlebarContentSize(c.inputs), c.size) << c.name;
}

TEST(RecordTitlebarPosition, HostFrameInsetsToTheLeadingEdgeWithinBounds) {
  struct Case {
    const char* name;
    QRectF bounds;
    double left;
    double leadingEdge;
    QRectF frame;
  };
  // With the edge inside, 420 - 300 insets the row by 120 and leaves 500 - 120 - 8 = 372. Far
  // right, the offset of 4700 is capped at 412, which keeps 80. The narrow view has no room to
  // inset, so its offset of 20 is dropped.
  std::vector<Case> cases = {
      {"edge left of the view", {0, 0, 500, 52}, 300, 100, {0, 10, 492, 32}},
      {"edge inside", {0, 0, 500, 52}, 300, 420, {120, 10, 372, 32}},
      {"edge far right", {0, 0, 500, 52}, 300, 5000, {412, 10, 80, 32}},
      {"narrow view", {0, 0, 50, 52}, 300, 320, {0, 10, 42, 32}},
  };
  for (const Case& c : cases) EXPECT_EQ(recordTitlebarHostFrame(c.bounds, c.left, c.leadingEdge), c.frame) << c.name;
}

TEST(RecordTitlebarPosition, ReportsLayOutOnlyWhenAValueChanged) {
  RecordTitlebarPosition position;
  int sizes = 0;
  int hosts = 0;
  position.updateSize = [&] { ++sizes; };
  position.layoutHost = [&] { ++hosts; };
  position.setNavigationTrailingEdge(80, "history");
  // The repeated value for the same key must not count, so the three calls give two size updates.
  position.setNavigationTrailingEdge(80, "history");
  position.setNavigationTrailingEdge(120, "feedback");
  EXPECT_EQ(sizes, 2);
  EXPECT_EQ(position.largestReportedEdge(), 120);
  position.reportDetailGeometry(nullptr, QRectF(200, 52, 600, 500));
  // Only the width differs here; the left stays at 200 and the leading edge at 216, so no second
  // layout is asked for.
  position.reportDetailGeometry(nullptr, QRectF(200, 52, 700, 500));
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(position.leadingEdge(), 216);
}

}  // namespace
}  // namespace korvello
