/*
 * Drives a real QSplitter with synthetic mouse events to check what writes the remembered sidebar
 * width and what restores it. The fixture builds an unshown two-pane split over fake settings; a
 * test shows a split, lets the event queue run, then compares pane widths with the fake store. A
 * preset width has to be in place before the first show, because that show uses up the pending
 * restore.
 */
#include "ui/sidebar_split.h"

#include <QApplication>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include "presentation/testing/fake_environment.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

class SidebarSplitTest : public ::testing::Test {
protected:
  SidebarSplitTest() {
    sidebar = new QWidget(&splitter);
    detail = new QWidget(&splitter);
    splitter.addWidget(sidebar);
    splitter.addWidget(detail);
    splitter.setChildrenCollapsible(false);
    // Extra room goes to the detail pane, so the sidebar stays at 200 when the window grows from
    // 900 to 1200.
    splitter.setStretchFactor(1, 1);
    splitter.setSizes({SidebarSplit::kIdealWidth, 600});
    // The splitter becomes the parent and deletes this object.
    split = new SidebarSplit(&splitter, sidebar, *fakes.settings);
    // Nothing is visible yet, so this resize leaves the restore pending until a test shows the
    // splitter.
    splitter.resize(900, 400);
  }
  std::optional<double> stored() const {
    auto value = fakes.defaults.object("historySidebarWidth");
    if (!value) return std::nullopt;
    return fakes.settings->historySidebarWidth();
  }
  // Press, three moves and release, as one drag. Multiplying before dividing makes the last step
  // land exactly on dx: -80 gives -26, -53, -80. The global position is mapped from where the
  // handle stands at that step, so tests compare with the resulting width, not with the start plus
  // dx.
  void dragHandleBy(int dx) {
    QSplitterHandle* handle = splitter.handle(1);
    QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 3; ++step) {
      QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx * step / 3, 0)),
                       handle->mapToGlobal(QPointF(start + QPoint(dx * step / 3, 0))), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(handle, &move);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
  }

  // Members are built in this order and destroyed in reverse: widgets need the application first,
  // and the settings in `fakes` must outlive the split owned by `splitter`.
  QApplication& application = qtTestApplication();
  FakeContentEnvironment fakes;
  QSplitter splitter{Qt::Horizontal};
  QWidget* sidebar = nullptr;
  QWidget* detail = nullptr;
  SidebarSplit* split = nullptr;
};

TEST_F(SidebarSplitTest, TheRememberedWidthIsClampedAndRestoredOnFirstDisplay) {
  struct Case {
    double stored;
    int shown;
  };
  for (const Case& c : {Case{500, 400}, Case{100, 160}, Case{250, 250}}) {
    fakes.defaults.preset("historySidebarWidth", c.stored);
    // A new splitter per case, because a split restores on its first display and then only after a
    // hide.
    QSplitter other(Qt::Horizontal);
    auto* pane = new QWidget(&other);
    other.addWidget(pane);
    other.addWidget(new QWidget(&other));
    other.setSizes({200, 600});
    new SidebarSplit(&other, pane, *fakes.settings);
    other.resize(900, 400);
    other.show();
    QApplication::processEvents();
    EXPECT_EQ(pane->width(), c.shown) << c.stored;
  }
}

TEST_F(SidebarSplitTest, OnlyADragOfTheDividerWritesTheWidthOnce) {
  splitter.show();
  QApplication::processEvents();
  EXPECT_EQ(sidebar->width(), SidebarSplit::kIdealWidth) << "no remembered width: the ideal one";
  EXPECT_FALSE(fakes.defaults.object("historySidebarWidth"));
  splitter.resize(1200, 400);
  QApplication::processEvents();
  EXPECT_FALSE(fakes.defaults.object("historySidebarWidth")) << "a window resize writes nothing";

  dragHandleBy(60);
  EXPECT_EQ(fakes.defaults.writesTo("historySidebarWidth").size(), 1u) << "one write for the whole drag";
  ASSERT_TRUE(stored());
  EXPECT_EQ(*stored(), sidebar->width());
  EXPECT_GT(sidebar->width(), SidebarSplit::kIdealWidth);

  // Hidden and shown again, the sidebar gets the remembered width back.
  double remembered = *stored();
  // Moves the pane off the remembered width without a drag, so the check below can pass only if
  // showing it again restores the width.
  splitter.setSizes({SidebarSplit::kMinimumWidth, 1000});
  sidebar->hide();
  sidebar->show();
  QApplication::processEvents();
  EXPECT_EQ(sidebar->width(), remembered);
}

TEST_F(SidebarSplitTest, AHiddenPaneNeverOverwritesTheWidth) {
  fakes.defaults.preset("historySidebarWidth", 300.0);
  splitter.show();
  QApplication::processEvents();
  sidebar->hide();
  QApplication::processEvents();
  dragHandleBy(-80);
  EXPECT_EQ(stored(), 300);

  // Nor does a pane dragged shut.
  sidebar->show();
  // Without this the handle would stop at the 160 minimum and the pane could not reach size 0.
  splitter.setChildrenCollapsible(true);
  QApplication::processEvents();
  dragHandleBy(-400);
  // A collapsed pane keeps its minimum width; the split counts it as 0.
  ASSERT_EQ(splitter.sizes().front(), 0) << "collapsed";
  EXPECT_EQ(stored(), 300);
  EXPECT_TRUE(fakes.defaults.writesTo("historySidebarWidth").empty());
}

TEST_F(SidebarSplitTest, RightToLeftPutsTheSidebarOnTheRight) {
  splitter.setLayoutDirection(Qt::RightToLeft);
  splitter.show();
  QApplication::processEvents();
  EXPECT_GT(sidebar->x(), detail->x());
  EXPECT_EQ(sidebar->width(), SidebarSplit::kIdealWidth);
  // 900 - 1 - 200 = 699: the divider's left edge when the sidebar fills the right side.
  EXPECT_DOUBLE_EQ(sidebarDividerPosition(true, 900, 1, 200), 699);
  EXPECT_DOUBLE_EQ(sidebarDividerPosition(false, 900, 1, 200), 200);
}

}  // namespace
}  // namespace korvello
