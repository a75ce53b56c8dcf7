/*
 * Feeds the monitor plain presses, drags and releases against a fake window whose states are
 * public fields, and checks what arms a drag, what starts a move and what clears a pending press.
 * Moves are counted, not made, so these tests need no window system. The last test uses real
 * widgets instead, to check which children of a header are reported as marked controls.
 */
#include "ui/main_window_titlebar.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using Shape = MainWindowTitlebarControlShape;
using Type = TitlebarMouseEvent::Type;

// Stands in for the window with a strip of 800 by 52, a rectangle marker and a circle marker. A
// test changes a field between two events to imitate a window that changes under the mouse.
class FakeWindowFacts final : public MainWindowFacts {
public:
  bool isMovable() const override { return movable; }
  bool isInLiveResize() const override { return liveResize; }
  bool isFullScreen() const override { return fullScreen; }
  bool hasAttachedSheet() const override { return sheet; }
  QPointF frameOrigin() const override { return origin; }
  QRectF strip() const override { return QRectF(0, 0, 800, 52); }
  std::vector<TitlebarMarkerGeometry> markers() const override {
    return {{QRectF(100, 10, 40, 32), Shape::rectangle, workspaceVisible},
            {QRectF(700, 10, 32, 32), Shape::circle, workspaceVisible}};
  }
  void startSystemMove() override { ++moves; }

  bool movable = true, liveResize = false, fullScreen = false, sheet = false, workspaceVisible = true;
  QPointF origin{50, 60};
  int moves = 0;
};

TitlebarMouseEvent press(QPointF p, int clicks = 1) { return {Type::press, true, p, clicks}; }
// The monitor does not look at a drag's position, so the default point will do.
TitlebarMouseEvent drag(QPointF p = {0, 0}) { return {Type::drag, true, p, 1}; }

TEST(MainWindowTitlebarTest, PressAndDragOnEmptyStripMovesOnce) {
  FakeWindowFacts facts;
  MainWindowTitlebarMonitor monitor(facts);
  EXPECT_FALSE(monitor.handle(press({400, 20}))) << "the press itself is passed on";
  EXPECT_TRUE(monitor.handle(drag()));
  EXPECT_FALSE(monitor.handle(drag())) << "one press, at most one move";
  EXPECT_EQ(facts.moves, 1);
}

// Each case gets its own facts and monitor, so no pending press carries over from the case before.
TEST(MainWindowTitlebarTest, WherePressesArmADrag) {
  struct Case {
    const char* what;
    QPointF point;
    int clicks;
    bool workspaceVisible;
    bool arms;
  };
  // The strip covers y from 0 up to but not including 52, so y = 52 is already below it. The
  // circle's centre is (716, 26) with radius 16: (701, 11) lies 15 away on both axes, inside the
  // frame but outside the circle, and therefore arms.
  const Case cases[] = {
      {"empty strip", {400, 20}, 1, true, true},
      {"second press of a double click", {400, 20}, 2, true, false},
      {"below the strip", {400, 52}, 1, true, false},
      {"left of the window", {-1, 20}, 1, true, false},
      {"rectangle marker", {101, 11}, 1, true, false},
      {"inside the circle's oval", {716, 26}, 1, true, false},
      {"corner of the circle's bounds", {701, 11}, 1, true, true},
      {"rectangle marker, workspace hidden", {101, 11}, 1, false, true},
      {"circle marker, workspace hidden", {716, 26}, 1, false, true},
  };
  for (const Case& c : cases) {
    FakeWindowFacts facts;
    facts.workspaceVisible = c.workspaceVisible;
    MainWindowTitlebarMonitor monitor(facts);
    monitor.handle(press(c.point, c.clicks));
    EXPECT_EQ(monitor.hasPendingPress(), c.arms) << c.what;
    // Nothing about the window changed since the press, so the drag starts a move exactly where
    // the press armed.
    EXPECT_EQ(monitor.handle(drag()), c.arms) << c.what;
  }
}

TEST(MainWindowTitlebarTest, WindowStatesThatNeverMove) {
  for (int which = 0; which < 4; ++which) {
    FakeWindowFacts facts;
    MainWindowTitlebarMonitor monitor(facts);
    // Armed first, then the state changes before the drag.
    monitor.handle(press({400, 20}));
    ASSERT_TRUE(monitor.hasPendingPress());
    // The first three flags forbid a move when true, while movable forbids it when false; hence
    // index 3 is set to false and the others to true.
    bool* flag[] = {&facts.fullScreen, &facts.liveResize, &facts.sheet, &facts.movable};
    *flag[which] = which != 3;
    EXPECT_FALSE(monitor.handle(drag())) << which;
    // The refused drag has used up the first press; the state still holds, so a new press must not
    // arm either.
    monitor.handle(press({400, 20}));
    EXPECT_FALSE(monitor.hasPendingPress()) << which;
    EXPECT_EQ(facts.moves, 0);
  }
}

TEST(MainWindowTitlebarTest, PendingPressIsClearedByMovesReleasesAndOtherWindows) {
  FakeWindowFacts facts;
  MainWindowTitlebarMonitor monitor(facts);
  monitor.handle(press({400, 20}));
  // One pixel is enough, as the origins are compared exactly.
  facts.origin = {51, 60};  // the system moved the window meanwhile
  EXPECT_FALSE(monitor.handle(drag()));
  // The refused drag before this one consumed the press, so this one finds nothing pending.
  EXPECT_FALSE(monitor.handle(drag()));

  monitor.handle(press({400, 20}));
  EXPECT_FALSE(monitor.handle({Type::release, true, {400, 20}, 1}));
  EXPECT_FALSE(monitor.handle(drag()));

  monitor.handle(press({400, 20}));
  EXPECT_FALSE(monitor.handle({Type::drag, false, {400, 20}, 1})) << "another window's event is passed on";
  EXPECT_FALSE(monitor.hasPendingPress());
  EXPECT_EQ(facts.moves, 0);
}

// The header's other children (widgets, helpers) are no markers: only the
// marked control's place comes back, and nothing else's memory is read as
// a marker's.
TEST(MainWindowTitlebarTest, TheHeaderReportsOnlyItsMarkedControls) {
  // Qt needs an application object before the first widget is made.
  qtTestApplication();
  QWidget header;
  header.resize(800, 52);
  auto* marked = new QPushButton("Feedback", &header);
  marked->setGeometry(100, 10, 40, 32);
  new MainWindowTitlebarControlMarker(marked, Shape::circle);
  auto* plain = new QLabel("Title", &header);
  // A helper below an unmarked child, and the plain object on the header, are there to be passed
  // over by the recursive search.
  new QTimer(plain);
  new QObject(&header);

  EXPECT_NE(MainWindowTitlebarControlMarker::of(marked), nullptr);
  EXPECT_EQ(MainWindowTitlebarControlMarker::of(plain), nullptr);
  // The marker sits one level further down, on the button, and of() does not search that deep.
  EXPECT_EQ(MainWindowTitlebarControlMarker::of(&header), nullptr);
  // The header has no parent and is its own window, so the frame equals the geometry set on the
  // button. It is not shown, yet the marker is listed: visibility is a field of the result, not a
  // condition for being in it.
  const std::vector<TitlebarMarkerGeometry> markers = WidgetMainWindowFacts(&header).markers();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].frame, QRectF(100, 10, 40, 32));
  EXPECT_EQ(markers[0].shape, Shape::circle);
}

}  // namespace
}  // namespace korvello
