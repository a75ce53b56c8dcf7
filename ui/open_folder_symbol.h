// The open-folder outline, drawn on a 24 by 24 grid and stretched to any
// rectangle (each axis on its own). One open subpath of lines and quadratic
// curves; the sidebar strokes it for an expanded folder.
// Plain functions; any thread.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace korvello {

struct OpenFolderSegment {
  enum class Kind { move, line, curve };
  Kind kind;
  QPointF end;
  // Curves only.
  std::optional<QPointF> control;
  bool operator==(const OpenFolderSegment&) const = default;
};

std::vector<OpenFolderSegment> openFolderOutline(const QRectF& rect);
QPainterPath openFolderPath(const QRectF& rect);

}  // namespace korvello
