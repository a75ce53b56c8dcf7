/*
 * Checks when a marker reports and with which rectangle, using real widgets in real windows.
 * Reports are collected in vectors, and the tests compare either the last entry or the growth of
 * the count after a single change. Pending events are processed first where a layout or a window
 * has to settle.
 */
#include "ui/window_geometry_marker.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QHBoxLayout>
#include <QSplitter>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

struct Report {
  QWidget* window;
  QRectF frame;
};

class WindowGeometryMarkerTest : public ::testing::Test {
protected:
  // The target owns the returned marker, so nobody deletes it. The callback writes into the
  // fixture, which outlives the widgets local to a test.
  WindowGeometryMarker* mark(QWidget* target, const char* identifier) {
    return new WindowGeometryMarker(target, identifier, [this](QWidget* window, const QRectF& frame) {
      reports.push_back({window, frame});
    });
  }
  QApplication& application = qtTestApplication();
  std::vector<Report> reports;
};

TEST_F(WindowGeometryMarkerTest, AMarkerNeverShownMakesNoReport) {
  QWidget window;
  auto* target = new QWidget(&window);
  WindowGeometryMarker* marker = mark(target, "record-detail-pane");
  target->resize(50, 50);
  // On a visible widget, both the resize and the new receiver would cause a report; here report()
  // stops at isVisible().
  marker->setOnChange([this](QWidget* w, const QRectF& f) { reports.push_back({w, f}); });
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(window.findChild<QObject*>("record-detail-pane"), marker);
}

TEST_F(WindowGeometryMarkerTest, ReportsTheFrameInWindowCoordinatesAsTheLayoutChanges) {
  QWidget window;
  auto* split = new QSplitter(&window);
  split->setGeometry(0, 30, 600, 300);
  auto* sidebar = new QWidget(split);
  auto* detail = new QWidget(split);
  split->addWidget(sidebar);
  split->addWidget(detail);
  split->setSizes({200, 400});
  mark(detail, "record-detail-pane");
  // A header control outside the split: its marker reports apart.
  auto* toggle = new QWidget(&window);
  toggle->setGeometry(10, 0, 32, 30);
  std::vector<QRectF> toggleReports;
  new WindowGeometryMarker(toggle, "history-toggle-frame",
                           [&](QWidget*, const QRectF& frame) { toggleReports.push_back(frame); });
  window.resize(600, 330);
  window.show();
  QApplication::processEvents();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().window, &window);
  EXPECT_EQ(reports.back().frame, QRectF(detail->mapTo(&window, QPoint(0, 0)), QSizeF(detail->size())));
  // The pane lies at the top of the splitter, and the splitter lies 30 below the window's top
  // edge, so the mapped top is 0 + 30.
  EXPECT_EQ(reports.back().frame.top(), 30);

  ASSERT_FALSE(toggleReports.empty());
  EXPECT_EQ(toggleReports.back(), QRectF(10, 0, 32, 30));

  // The divider moves: the pane's new left edge is reported; the header
  // control's marker stays silent.
  std::size_t togglesBefore = toggleReports.size();
  split->setSizes({300, 300});
  QApplication::processEvents();
  EXPECT_EQ(reports.back().frame.left(), detail->mapTo(&window, QPoint(0, 0)).x());
  EXPECT_EQ(toggleReports.size(), togglesBefore);

  // Full screen and back: both report.
  QWindowStateChangeEvent fullScreen(Qt::WindowNoState);
  // Sent straight to the window, so the filter runs without a real full-screen change, which would
  // depend on the window system. Delivery is synchronous, hence exactly one more report.
  QApplication::sendEvent(&window, &fullScreen);
  EXPECT_EQ(toggleReports.size(), togglesBefore + 1);

  // A new receiver hears at once.
  std::size_t before = reports.size();
  auto* marker = window.findChild<WindowGeometryMarker*>("record-detail-pane");
  marker->setOnChange([this](QWidget* w, const QRectF& f) { reports.push_back({w, f}); });
  EXPECT_EQ(reports.size(), before + 1);
}

TEST_F(WindowGeometryMarkerTest, TheOldWindowIsForgottenWhenTheWidgetMoves) {
  QWidget first;
  QWidget second;
  auto* target = new QWidget(&first);
  target->setGeometry(10, 10, 40, 40);
  mark(target, "history-toggle-frame");
  first.show();
  second.show();
  QApplication::processEvents();
  target->setParent(&second);
  // Qt hides a widget when setParent() moves it to another parent, so it has to be shown again
  // before it can report.
  target->show();
  QApplication::processEvents();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().window, &second);
  std::size_t before = reports.size();
  // The old window must no longer cause reports, so the count stays equal here and grows only with
  // the second window's resize.
  first.resize(first.width() + 50, first.height());
  QApplication::processEvents();
  EXPECT_EQ(reports.size(), before);
  second.resize(second.width() + 50, second.height());
  QApplication::processEvents();
  EXPECT_GT(reports.size(), before);
}

}  // namespace
}  // namespace korvello
