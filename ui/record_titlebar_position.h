// Where the record's row of title-bar controls goes in the header row: it
// starts where the detail pane starts (plus 16), never overlaps the window
// buttons or the navigation controls (history toggle, feedback button) and
// keeps at least 80 points of row. The arithmetic is plain functions;
// `RecordTitlebarPosition` collects the geometry the markers report and
// asks for a new layout only when a value changed.
//
// Main actor only.
#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace korvello {

// A toolbar item's view: its fitting and its frame width; none without a view.
struct TitlebarItemWidths {
  double fitting = 0;
  double frame = 0;
};
// 56 without a view; else the fitting width when it is at least 56 (or the
// frame when wider), otherwise the larger of the frame and 56.
double titlebarItemWidth(const std::optional<TitlebarItemWidths>& item);

struct TitlebarSizeInputs {
  double windowButtonEdge = 0;
  std::vector<std::optional<TitlebarItemWidths>> navigationItems;
  // The largest reported trailing edge of a navigation control (0: none).
  double reportedEdge = 0;
  double windowWidth = 0;
  double titlebarHeight = 0;
};
// The content view's size: the free width right of the reserved edge (at
// least 88) and the title bar's height (at least 32).
QSizeF recordTitlebarContentSize(const TitlebarSizeInputs& inputs);
// The row's frame inside the content view, whose left edge lies at
// `leftInWindow`: inset to the leading edge but at most to 88 from the
// right, ending 8 before the right edge, 32 high and centred.
QRectF recordTitlebarHostFrame(const QRectF& bounds, double leftInWindow, double leadingEdge);

class RecordTitlebarPosition {
public:
  const std::map<std::string, double>& navigationTrailingEdges() const { return navigationTrailingEdges_; }
  double leadingEdge() const { return leadingEdge_; }
  QWidget* window() const { return window_; }
  double largestReportedEdge() const;

  // Runs `updateSize` when the edge is new for the key.
  void setNavigationTrailingEdge(double edge, const std::string& key);
  // The detail pane's frame: the leading edge is its left + 16; runs
  // `layoutHost` when that changed.
  void reportDetailGeometry(QWidget* window, const QRectF& frame);

  std::function<void()> updateSize;
  std::function<void()> layoutHost;

private:
  std::map<std::string, double> navigationTrailingEdges_;
  double leadingEdge_ = 0;
  QWidget* window_ = nullptr;
};

}  // namespace korvello
