#include "ui/open_folder_symbol.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(OpenFolderSymbolTest, GridPointsStretchToTheRectangle) {
  auto grid = openFolderOutline(QRectF(0, 0, 24, 24));
  ASSERT_EQ(grid.size(), 18u);
  EXPECT_EQ(grid.front().kind, OpenFolderSegment::Kind::move);
  EXPECT_EQ(grid.front().end, QPointF(6, 14));
  EXPECT_EQ(grid[2].end, QPointF(9.24, 10));
  EXPECT_EQ(grid[2].control, QPointF(8, 10));
  EXPECT_EQ(grid[4].control, QPointF(22.6, 10));
  EXPECT_EQ(grid.back().end, QPointF(20, 10));
  EXPECT_EQ(grid.back().kind, OpenFolderSegment::Kind::line);

  auto wide = openFolderOutline(QRectF(10, 0, 48, 24));
  EXPECT_EQ(wide.front().end, QPointF(22, 14));
  EXPECT_EQ(wide[12].control, QPointF(28, 3));  // x stretches, y does not

  for (const auto& s : openFolderOutline(QRectF(5, 7, 0, 0))) {
    EXPECT_EQ(s.end, QPointF(5, 7));
  }
}

TEST(OpenFolderSymbolTest, PathIsOneOpenSubpath) {
  QPainterPath path = openFolderPath(QRectF(0, 0, 24, 24));
  EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
  EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(6, 14));
  EXPECT_EQ(path.currentPosition(), QPointF(20, 10));
  int moves = 0;
  for (int i = 0; i < path.elementCount(); ++i) moves += path.elementAt(i).isMoveTo();
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(path.boundingRect().left(), 2);
}

}  // namespace
}  // namespace korvello
