/*
 * Computes the size and frame of the title bar row and signals when they need computing again. The
 * free functions work on plain numbers, while the class stores reported edges and runs a callback
 * only when one differs. The callbacks carry no values; a handler reads them back through the
 * accessors.
 */
#include "ui/record_titlebar_position.h"

#include <algorithm>

namespace korvello {

double titlebarItemWidth(const std::optional<TitlebarItemWidths>& item) {
  constexpr double kMinimum = 56;
  if (!item) return kMinimum;
  if (item->fitting >= kMinimum) return std::max(item->fitting, item->frame);
  return std::max(item->frame, kMinimum);
}

QSizeF recordTitlebarContentSize(const TitlebarSizeInputs& inputs) {
  double navigation = 0;
  for (const auto& item : inputs.navigationItems) navigation += titlebarItemWidth(item);
  double base = inputs.windowButtonEdge + (navigation + 8 + 32);
  // One item 60 wide with a button edge of 70 gives a base of 170; a reported edge of 200 wins, so
  // 216 is reserved.
  double reserved = std::max(base, inputs.reportedEdge) + 16;
  return {std::max(inputs.windowWidth - reserved, 88.0), std::max(inputs.titlebarHeight, 32.0)};
}

QRectF recordTitlebarHostFrame(const QRectF& bounds, double leftInWindow, double leadingEdge) {
  double available = std::max(bounds.width() - 80 - 8, 0.0);
  double offset = leadingEdge - leftInWindow;
  // A negative offset means the leading edge lies left of this view, so the row starts at the
  // view's own left.
  double inset = offset >= 0 ? std::min(available, offset) : 0;
  return {bounds.x() + inset, bounds.center().y() - 16, bounds.width() - inset - 8, 32};
}

double RecordTitlebarPosition::largestReportedEdge() const {
  double largest = 0;
  for (const auto& [key, edge] : navigationTrailingEdges_) largest = std::max(largest, edge);
  return largest;
}

void RecordTitlebarPosition::setNavigationTrailingEdge(double edge, const std::string& key) {
  auto it = navigationTrailingEdges_.find(key);
  if (it != navigationTrailingEdges_.end() && it->second == edge) return;
  navigationTrailingEdges_[key] = edge;
  if (updateSize) updateSize();
}

void RecordTitlebarPosition::reportDetailGeometry(QWidget* window, const QRectF& frame) {
  // Stored before the early return, so a new window is remembered even when the edge is the same.
  window_ = window;
  double leading = frame.left() + 16;
  if (leading == leadingEdge_) return;
  leadingEdge_ = leading;
  if (layoutHost) layoutHost();
}

}  // namespace korvello
